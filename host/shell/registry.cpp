/*
 * Maps command names to handlers and keeps an ordered list of page routes. Registering a name or a
 * prefix twice throws logic_error.
 */
#include <stdexcept>

#include "host/shell/service.h"

namespace shell {

// The error shape sent to the page: ok false, the text, and the code's name.
Json error_json(const core::Error& e) {
  return Json{{"ok", false}, {"error", e.text}, {"code", core::code_name(e.code)}};
}

void CommandRegistry::add(std::string name, CommandHandler handler) {
  if (handlers_.count(name)) throw std::logic_error("command registered twice: " + name);
  handlers_.emplace(std::move(name), std::move(handler));
}

const CommandHandler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

// Returns false for an unknown name without calling respond. Arguments that are not an object
// reach the handler as an empty object.
bool CommandRegistry::dispatch(const std::string& name, Context& context, const Json& args,
                               Responder respond) const {
  const CommandHandler* handler = find(name);
  if (!handler) return false;
  (*handler)(context, args.is_object() ? args : Json::object(), std::move(respond));
  return true;
}

void CommandRegistry::add_route(PageRoute route) {
  for (const auto& r : routes_)
    if (r.prefix == route.prefix) throw std::logic_error("page route registered twice: " + route.prefix);
  routes_.push_back(std::move(route));
}

// The first route registered whose prefix starts the path wins. Example: with "/a" before "/ab",
// the path "/abc" goes to "/a".
const PageRoute* CommandRegistry::find_route(std::string_view path) const {
  for (const auto& r : routes_)
    if (path.substr(0, r.prefix.size()) == r.prefix) return &r;
  return nullptr;
}

}  // namespace shell
