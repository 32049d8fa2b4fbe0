#include <stdexcept>

#include "host/shell/service.h"

namespace shell {

void CommandRegistry::add(std::string name, CommandHandler handler) {
  if (handlers_.count(name)) throw std::logic_error("command registered twice: " + name);
  handlers_.emplace(std::move(name), std::move(handler));
}

const CommandHandler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

bool CommandRegistry::dispatch(const std::string& name, Context& context, const Json& args,
                               Responder respond) const {
  const CommandHandler* handler = find(name);
  if (!handler) return false;
  (*handler)(context, args.is_object() ? args : Json::object(), std::move(respond));
  return true;
}

void CommandRegistry::set_byte_handler(ByteHandler handler) {
  if (bytes_) throw std::logic_error("byte routes registered twice");
  bytes_ = std::move(handler);
}

}  // namespace shell
