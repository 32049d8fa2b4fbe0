/*
 * Registers the app service's fixed answers and the event service's commands in the shared command
 * registry. Each app command answers a value captured once, at registration. The emit and emit_to
 * commands share one handler, which checks the arguments and hands the event to the context's
 * emit. listen and unlisten keep no listener state of their own.
 */
#include "host/shell/services/app_event.h"

#include <atomic>

#include "config/app_config.h"
#include "host/shell/command_args.h"

namespace services::app_event {
namespace {

using shell::Json;
using shell::Reply;

// The value is copied into the handler, so every call answers the same value whatever its
// arguments.
void add_value(shell::CommandRegistry& registry, const std::string& name, Json value) {
  registry.add(name, [value](shell::Context&, const Json&, shell::Responder respond) {
    respond(Reply(value));
  });
}

}  // namespace

void register_app(shell::CommandRegistry& registry) {
  add_value(registry, "plugin:app|name", std::string(config::kProductName));
  add_value(registry, "plugin:app|version", std::string(config::kVersion));
  add_value(registry, "plugin:app|identifier", std::string(config::kIdentifier));
  add_value(registry, "plugin:app|supports_multiple_windows", false);
}

void register_event(shell::CommandRegistry& registry) {
  // The page's listeners live in the injected bridge object; these commands
  // only deliver events raised by the page itself.
  auto add_emit = [&registry](const std::string& name) {
    registry.add(name, [name](shell::Context& ctx, const Json& json, shell::Responder respond) {
      shell::CommandArgs args(name, json);
      auto event = args.text("event");
      // A missing or non-text event is answered with the argument reader's error, and an empty one
      // is refused as invalid.
      if (!event) return respond(event.error());
      if (event->empty()) return respond(args.invalid("event"));
      auto target = args.optional_text("target");
      if (!target) return respond(target.error());
      // No such window: nobody listens.
      if (*target && **target != "main") return respond(Reply(nullptr));
      // When the context has no emit function, the event is dropped, yet the call still answers
      // null.
      if (ctx.emit) ctx.emit(*event, args.raw("payload"));
      respond(Reply(nullptr));
    });
  };
  add_emit("plugin:event|emit");
  add_emit("plugin:event|emit_to");
  // One counter serves the whole process and every registry: ids start at 1 and rise by one per
  // listen call. Nothing is stored under them, and unlisten only answers null.
  static std::atomic<std::uint64_t> next_id{1};
  registry.add("plugin:event|listen", [](shell::Context&, const Json&, shell::Responder respond) {
    respond(Reply(next_id.fetch_add(1)));
  });
  registry.add("plugin:event|unlisten", [](shell::Context&, const Json&, shell::Responder respond) {
    respond(Reply(nullptr));
  });
}

}  // namespace services::app_event
