// The program never closes on a bare close request: the page is asked
// ("app-exit-requested" with a sequence number) and answers with
// ack_close_request, then quits through quit_app. A watchdog per request (a
// main-loop timer) quits when the page stays silent for 5 s; every quit has
// a hard exit behind it that does not depend on the main loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/shell/app_handle.h"

namespace host {

struct HandshakeEnv {
  // Runs `fn` on the main loop after `delay`.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> after;
  // Ends the process with `code` after `delay`, from a thread of its own, so
  // a stuck main loop cannot keep the process alive.
  std::function<void(std::chrono::milliseconds delay, int code)> exit_after;
};

// Main-loop timers and the hard exit of the application's executor.
HandshakeEnv system_handshake_env();

class CloseHandshake {
 public:
  static constexpr std::chrono::milliseconds kAckTimeout{5000};
  static constexpr std::chrono::milliseconds kWatchdogExitDelay{1000};
  static constexpr std::chrono::milliseconds kQuitFallbackDelay{1500};

  explicit CloseHandshake(HandshakeEnv env) : env_(std::move(env)) {}

  void handle_window_event(const std::shared_ptr<shell::AppHandle>& app, shell::WindowEvent& event);
  void ack_close_request(std::uint64_t seq);
  void quit_app(const std::shared_ptr<shell::AppHandle>& app);
  void allow_exit_and_quit(shell::AppHandle& app);

  bool exit_allowed() const { return exit_allowed_.load(); }
  std::uint64_t acked_close_seq() const { return acked_close_seq_.load(); }

 private:
  void close_ack_watchdog(const std::shared_ptr<shell::AppHandle>& app, std::uint64_t seq);

  HandshakeEnv env_;
  std::atomic<bool> exit_allowed_{false};
  std::atomic<std::uint64_t> close_request_seq_{0};
  std::atomic<std::uint64_t> acked_close_seq_{0};
};

// The one handshake of this process.
CloseHandshake& process_handshake();

}  // namespace host
