/*
 * Moves command work off the GTK main loop onto an executor lane, funnelling both replies and
 * thrown failures into one responder.
 */
#include "host/shell/services/worker.h"

#include <memory>

namespace services {

void run_off_main(std::function<shell::Reply()> work, shell::Responder respond, core::Executor::Lane lane) {
  handle_off_main([work = std::move(work)](shell::Responder answer) { answer(work()); }, std::move(respond), lane);
}

void handle_off_main(std::function<void(shell::Responder)> body, shell::Responder respond, core::Executor::Lane lane) {
  // Shared so the work closure and the failure closure, handed to the executor separately, answer
  // through one responder.
  auto answer = std::make_shared<shell::Responder>(std::move(respond));
  core::executor().submit(
      lane, [body = std::move(body), answer] { body(*answer); },
      [answer](const core::Error& why) { (*answer)(why); });
}

shell::CommandHandler off_main_command(std::function<void(const shell::Json& args, shell::Responder)> body) {
  return [body = std::move(body)](shell::Context&, const shell::Json& args, shell::Responder respond) {
    // args is captured by copy, so the body keeps its own arguments after this handler returns.
    handle_off_main([body, args](shell::Responder answer) { body(args, std::move(answer)); }, std::move(respond));
  };
}

void on_main(std::function<void()> fn) { core::Executor::on_main(std::move(fn)); }

}  // namespace services
