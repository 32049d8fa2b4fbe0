// Disk work that can block runs on the application's executor
// (core::Executor), never on the GTK main loop; the answer goes back through
// the responder, which hands it to the main loop.
#pragma once

#include <functional>

#include "host/core/executor.h"
#include "host/shell/service.h"

namespace services {

// Runs `work` on a lane of the executor and answers with its reply; a
// `work` that throws answers the failure with its reason.
void run_off_main(std::function<shell::Reply()> work, shell::Responder respond,
                  core::Executor::Lane lane = core::Executor::Lane::io);

// Runs a whole command body on a lane of the executor (its checks of paths
// included); the body answers through the responder it is given, and a body
// that throws answers the failure with its reason.
void handle_off_main(std::function<void(shell::Responder)> body, shell::Responder respond,
                     core::Executor::Lane lane = core::Executor::Lane::io);

// A command whose whole body runs off the main loop (handle_off_main).
shell::CommandHandler off_main_command(std::function<void(const shell::Json& args, shell::Responder)> body);

// Runs `fn` on the GTK main loop: at once when called there, else queued.
void on_main(std::function<void()> fn);

}  // namespace services
