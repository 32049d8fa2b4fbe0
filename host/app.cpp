#include "host/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "host/close_handshake.h"
#include "host/commands.h"
#include "host/shell/services/register.h"

namespace host {

namespace {

using shell::Json;
using shell::Reply;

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

std::string missing_text(std::string_view cmd, std::string_view arg) {
  return "命令 " + std::string(cmd) + " 缺少参数 " + std::string(arg);
}
std::string type_text(std::string_view cmd, std::string_view arg, std::string_view type) {
  return "命令 " + std::string(cmd) + " 的参数 " + std::string(arg) + " 类型不对，应为" + std::string(type);
}

// Reads one argument; answers the call with the rejection and returns
// nullptr when it is missing or of the wrong type.
const Json* argument(shell::CommandCall& call, std::string_view arg, bool (*is_type)(const Json&),
                     std::string_view type_name) {
  auto it = call.args.find(std::string(arg));
  if (it == call.args.end()) {
    call.respond(Reply::Error(missing_text(call.name, arg)));
    return nullptr;
  }
  if (!is_type(*it)) {
    call.respond(Reply::Error(type_text(call.name, arg, type_name)));
    return nullptr;
  }
  return &*it;
}

bool is_string(const Json& j) { return j.is_string(); }
bool is_boolean(const Json& j) { return j.is_boolean(); }
// An unsigned 64-bit number; a JSON integer that is not negative.
bool is_u64(const Json& j) {
  return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

}  // namespace

const CommandBodies& default_command_bodies() {
  static const CommandBodies bodies{
      [](const std::string& path, bool create) { return prepare_data_root(path, create); },
      [](const std::string& path) { return disk_space(path); },
      [](shell::Context& ctx) { return print_system(ctx); },
      [](std::uint64_t seq) {
        process_handshake().ack_close_request(seq);
        return Reply::Value(nullptr);
      },
      [](const std::shared_ptr<shell::AppHandle>& app) {
        process_handshake().quit_app(app);
        return Reply::Value(nullptr);
      },
  };
  return bodies;
}

bool dispatch_command(shell::CommandCall& call, const CommandBodies& bodies) {
  const std::string& name = call.name;
  if (!call.args.is_object()) call.args = Json::object();
  switch (name.size()) {
    case 8:
      if (name != "quit_app") return false;
      call.respond(bodies.quit_app(call.app));
      return true;
    case 10: {
      if (name != "disk_space") return false;
      const Json* path = argument(call, "path", is_string, "字符串");
      if (path) call.respond(bodies.disk_space(path->get<std::string>()));
      return true;
    }
    case 12:
      if (name != "print_system") return false;
      call.respond(bodies.print_system(call.context));
      return true;
    case 17:
      if (name == "prepare_data_root") {
        const Json* path = argument(call, "path", is_string, "字符串");
        if (!path) return true;
        const Json* create = argument(call, "createIfMissing", is_boolean, "布尔值");
        if (!create) return true;
        call.respond(bodies.prepare_data_root(path->get<std::string>(), create->get<bool>()));
        return true;
      }
      if (name == "ack_close_request") {
        const Json* seq = argument(call, "seq", is_u64, "非负整数");
        if (seq) call.respond(bodies.ack_close_request(seq->get<std::uint64_t>()));
        return true;
      }
      return false;
    default:
      return false;
  }
}

void handle_window_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view, shell::WindowEvent& event) {
  process_handshake().handle_window_event(app, event);
}

int run(const ContextBuilder& build_context) {
  shell::Builder builder;
  // File access with its scope and grant persistence, then the dialogs: the
  // order is kept by register_all.
  builder.register_service([](shell::ServiceRegistry& registry) { services::register_all(registry); });
  builder.invoke_handler([](shell::CommandCall& call) { return dispatch_command(call); });
  builder.on_window_event(handle_window_event);
  builder.setup([](shell::AppHandle&) { return true; });

  std::unique_ptr<config::AppContext> context = build_context_on_thread(build_context);

  std::string error;
  std::shared_ptr<shell::App> app = builder.build(std::move(context), error);
  if (!app) fail_start("failed to build the application: " + error);
  return app->run([] {});
}

}  // namespace host
