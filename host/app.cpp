#include "host/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "host/close_handshake.h"
#include "host/commands.h"
#include "host/core/executor.h"
#include "host/core/unfinished.h"
#include "host/ingest_commands.h"
#include "host/maintenance_commands.h"
#include "host/pixel_commands.h"
#include "host/shell/command_args.h"
#include "host/shell/print.h"
#include "host/shell/services/register.h"
#include "host/shell/services/worker.h"

namespace host {

namespace {

using shell::Json;
using shell::Reply;

constexpr core::Executor::Lane kDiskLane = core::Executor::Lane::serial;

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "moravel: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

struct ContextJob {
  const ContextBuilder* build;
  std::unique_ptr<config::AppContext> context;
  std::string error;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = (*job->build)();
    if (!job->context) job->error = "no context";
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// Built on a thread with an 8 MiB stack; the main thread keeps its own.
std::unique_ptr<config::AppContext> build_context_on_thread(const ContextBuilder& build) {
  ContextJob job{&build, nullptr, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 0x800000) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
    fail_start("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) fail_start("failed to build the application context during creation: " + job.error);
  return std::move(job.context);
}

}  // namespace

const CommandBodies& default_command_bodies() {
  static const CommandBodies bodies{
      [](const std::string& path, DataRootStep step, bool create, bool move_target) {
        return prepare_data_root(path, step, create, move_target);
      },
      [](const std::string& path) { return disk_space(path); },
      [](shell::Context& ctx) -> Reply {
        if (auto started = shell::start_print_dialog(ctx); !started) return started.error();
        return nullptr;
      },
      [](std::uint64_t seq) -> Reply {
        process_handshake().ack_close_request(seq);
        return nullptr;
      },
      [](const std::shared_ptr<shell::AppHandle>& app) -> Reply {
        process_handshake().quit_app(app);
        return nullptr;
      },
  };
  return bodies;
}

void register_commands(shell::CommandRegistry& registry, const CommandBodies& bodies) {
  // quit_app, ack_close_request and print_system run on the main thread and
  // answer at once. disk_space and prepare_data_root touch the disk (a slow
  // or network mount can block for long): they run on the executor's serial
  // lane, one after the other in the order they came, and answer from there.
  registry.add("quit_app", [b = bodies](shell::Context& ctx, const Json&, shell::Responder respond) {
    respond(b.quit_app(ctx.app.lock()));
  });
  registry.add("disk_space", [b = bodies](shell::Context&, const Json& json, shell::Responder respond) {
    auto path = shell::CommandArgs("disk_space", json).text("path");
    if (!path) return respond(path.error());
    services::run_off_main([b, path = *path] { return b.disk_space(path); }, std::move(respond), kDiskLane);
  });
  registry.add("print_system", [b = bodies](shell::Context& ctx, const Json&, shell::Responder respond) {
    respond(b.print_system(ctx));
  });
  registry.add("prepare_data_root", [b = bodies](shell::Context&, const Json& json, shell::Responder respond) {
    shell::CommandArgs args("prepare_data_root", json);
    auto path = args.text("path");
    if (!path) return respond(path.error());
    // {accept: true}: the page has checked the folder it bound last against
    // its catalogue and opens it as the library.
    auto accept = args.flag_or("accept", false);
    if (!accept) return respond(accept.error());
    if (*accept) {
      services::run_off_main([b, path = *path] { return b.prepare_data_root(path, DataRootStep::accept, false, false); },
                             std::move(respond), kDiskLane);
      return;
    }
    auto create = args.flag("createIfMissing");
    if (!create) return respond(create.error());
    // Only {bind: true} binds the library folder; without it the call is a
    // probe that looks and grants nothing.
    auto bind = args.flag_or("bind", false);
    if (!bind) return respond(bind.error());
    // {bind: true, moveTarget: true}: the folder is the copy a move made,
    // recorded by the host as the move's target before the page switches to
    // it, so that a move cut short is finished from the host's record.
    auto move_target = args.flag_or("moveTarget", false);
    if (!move_target) return respond(move_target.error());
    const DataRootStep step = *bind ? DataRootStep::bind : DataRootStep::probe;
    services::run_off_main([b, path = *path, step, create = *create, move = *bind && *move_target] {
      return b.prepare_data_root(path, step, create, move);
    },
                           std::move(respond), kDiskLane);
  });
  registry.add("ack_close_request", [b = bodies](shell::Context&, const Json& json, shell::Responder respond) {
    auto seq = shell::CommandArgs("ack_close_request", json).count("seq");
    respond(seq ? b.ack_close_request(*seq) : Reply(seq.error()));
  });
}

void handle_window_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view, shell::WindowEvent& event) {
  process_handshake().handle_window_event(app, event);
}

void register_all_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  services::register_all(registry, scope);
  register_commands(registry);
  register_ingest_commands(registry, scope);
  register_maintenance_commands(registry, scope);
  register_pixel_commands(registry, scope);
}

int run(const ContextBuilder& build_context) {
  // The application's workers, main-loop posts and timers. Everything their
  // jobs use (the app, the scope, the caches, the jobs in flight) outlives
  // the shutdown below: the lanes are joined before this returns.
  core::Executor executor;
  core::Executor::Installed installed(executor);
  // Temporary files of writes killed in an earlier run go, off the main
  // loop; this run's writes are recorded from then on.
  executor.submit(core::Executor::Lane::io, [records = core::unfinished_records_folder(core::AppFolders::from_environment())] {
    core::record_unfinished_writes_in(records);
    core::remove_unfinished_writes(records);
  });
  shell::Builder builder;
  // File access with its scope and grant persistence, then the dialogs: the
  // order is kept by register_all. The host's own commands join the same
  // registry.
  builder.register_commands([](shell::CommandRegistry& registry) { register_all_commands(registry, shell::app_scope()); });
  builder.on_window_event(handle_window_event);
  builder.setup([](shell::AppHandle&) { return true; });

  std::unique_ptr<config::AppContext> context = build_context_on_thread(build_context);

  std::string error;
  std::shared_ptr<shell::App> app = builder.build(std::move(context), error);
  if (!app) {
    executor.shutdown();
    fail_start("failed to build the application: " + error);
  }
  const int code = app->run([] {});
  // The loop has ended: no job is taken any more, the waiting ones go, and
  // the running ones end before the app and the statics they use are gone.
  executor.shutdown();
  return code;
}

}  // namespace host
