// The host: start-up, the command dispatcher and the window-event listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "config/app_config.h"
#include "host/commands.h"
#include "host/shell/app.h"
#include "host/shell/scope.h"

namespace host {

// Throws when the context cannot be built.
using ContextBuilder = std::function<std::unique_ptr<config::AppContext>()>;

// Assembles and runs the application; returns the exit code of the loop.
// A context or an application that cannot be built ends the process with
// exit code 101 after a message on standard error, before any window shows.
int run(const ContextBuilder& build_context = config::build_app_context);

// The bodies the dispatcher calls; replaceable so routing can be checked
// without touching the disk or the window.
struct CommandBodies {
  std::function<shell::Reply(const std::string& path, DataRootStep step, bool create_if_missing, bool move_target)>
      prepare_data_root;
  std::function<shell::Reply(const std::string& path)> disk_space;
  std::function<shell::Reply(shell::Context&)> print_system;
  std::function<shell::Reply(std::uint64_t seq)> ack_close_request;
  std::function<shell::Reply(const std::shared_ptr<shell::AppHandle>&)> quit_app;
};
const CommandBodies& default_command_bodies();

// Adds the five host commands to the registry. Each reads and checks its
// arguments before its body runs.
void register_commands(shell::CommandRegistry& registry, const CommandBodies& bodies = default_command_bodies());

// Every command and page route of the program, as `run` registers them:
// the services, then the host's own commands.
void register_all_commands(shell::CommandRegistry& registry, shell::Scope& scope);

void handle_window_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view label,
                         shell::WindowEvent& event);

}  // namespace host
