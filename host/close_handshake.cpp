#include "host/close_handshake.h"

#include <cstdio>
#include <thread>

#include <unistd.h>

namespace host {

HandshakeEnv system_handshake_env() {
  HandshakeEnv env;
  env.after = [](std::chrono::milliseconds delay, std::function<void()> fn) {
    std::thread([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    }).detach();
  };
  // Flush what was written, then end at once: static destructors would race
  // the main thread, which may still be running the loop.
  env.exit_process = [](int code) {
    std::fflush(nullptr);
    _exit(code);
  };
  return env;
}

CloseHandshake& process_handshake() {
  // Never destroyed: sleeping watchdogs may still use it while the process ends.
  static CloseHandshake* handshake = new CloseHandshake(system_handshake_env());
  return *handshake;
}

void CloseHandshake::handle_window_event(const std::shared_ptr<shell::AppHandle>& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  if (exit_allowed_.load()) return;
  event.prevent_close();
  const std::uint64_t seq = close_request_seq_.fetch_add(1) + 1;
  if (app) app->emit("app-exit-requested", shell::Json(seq));
  close_ack_watchdog(app, seq);
}

void CloseHandshake::close_ack_watchdog(const std::shared_ptr<shell::AppHandle>& app, std::uint64_t seq) {
  env_.after(kAckTimeout, [this, app, seq] {
    if (acked_close_seq_.load() >= seq) return;
    if (app) allow_exit_and_quit(*app);
    env_.after(kWatchdogExitDelay, [this] { env_.exit_process(0); });
  });
}

void CloseHandshake::ack_close_request(std::uint64_t seq) { acked_close_seq_.exchange(seq); }

void CloseHandshake::quit_app(const std::shared_ptr<shell::AppHandle>& app) {
  env_.after(kQuitFallbackDelay, [this] { env_.exit_process(0); });
  if (app) allow_exit_and_quit(*app);
}

void CloseHandshake::allow_exit_and_quit(shell::AppHandle& app) {
  exit_allowed_.exchange(true);
  app.queue_destroy_window("main");
  app.request_exit(0);
}

}  // namespace host
