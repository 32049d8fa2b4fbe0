// The program never closes on a bare close request: the page is asked
// ("app-exit-requested" with a sequence number) and answers with
// ack_close_request, then quits through quit_app. A watchdog per request
// quits when the page stays silent for 5 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/shell/app_handle.h"

namespace host {

struct HandshakeEnv {
  // Runs `fn` on a thread of its own after `delay`.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> after;
  // Ends the process at once with `code`.
  std::function<void(int code)> exit_process;
};

// Threads that sleep, and an exit that does not wait for the main thread.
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
