/*
 * Runs the close handshake on the executor's timers. A close request is stopped, numbered and
 * announced to the page, and a watchdog quits unless an acknowledgement with at least that number
 * arrives within kAckTimeout. The three atomics are shared between the main loop, the command
 * bodies and the timer callbacks.
 */
#include "host/close_handshake.h"

#include "host/core/executor.h"

namespace host {

HandshakeEnv system_handshake_env() {
  HandshakeEnv env;
  env.after = [](std::chrono::milliseconds delay, std::function<void()> fn) {
    core::Executor::after(delay, std::move(fn));
  };
  env.exit_after = [](std::chrono::milliseconds delay, int code) { core::executor().exit_after(delay, code); };
  return env;
}

CloseHandshake& process_handshake() {
  // Never destroyed: a watchdog timer still queued when the loop ends may
  // hold it.
  static CloseHandshake* handshake = new CloseHandshake(system_handshake_env());
  return *handshake;
}

void CloseHandshake::handle_window_event(const std::shared_ptr<shell::AppHandle>& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // Once exit is allowed, later close requests are let through rather than prevented.
  if (exit_allowed_.load()) return;
  event.prevent_close();
  // fetch_add returns the old count, so the first request is 1 and an acknowledged value of 0
  // means none yet.
  const std::uint64_t seq = close_request_seq_.fetch_add(1) + 1;
  if (app) app->emit("app-exit-requested", shell::Json(seq));
  close_ack_watchdog(app, seq);
}

void CloseHandshake::close_ack_watchdog(const std::shared_ptr<shell::AppHandle>& app, std::uint64_t seq) {
  env_.after(kAckTimeout, [this, app, seq] {
    // An acknowledgement of this or any later request cancels the watchdog. With requests 1 and 2
    // and acknowledgement 2, both watchdogs stay silent.
    if (acked_close_seq_.load() >= seq) return;
    if (app) allow_exit_and_quit(*app);
    env_.exit_after(kWatchdogExitDelay, 0);
  });
}

void CloseHandshake::ack_close_request(std::uint64_t seq) { acked_close_seq_.exchange(seq); }

void CloseHandshake::quit_app(const std::shared_ptr<shell::AppHandle>& app) {
  // The hard exit is armed before the app is asked to quit, so it ends the process even if the
  // loop never finishes.
  env_.exit_after(kQuitFallbackDelay, 0);
  if (app) allow_exit_and_quit(*app);
}

void CloseHandshake::allow_exit_and_quit(shell::AppHandle& app) {
  exit_allowed_.exchange(true);
  app.queue_destroy_window("main");
  app.request_exit(0);
}

}  // namespace host
