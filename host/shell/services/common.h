// Small helpers shared by the services.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/shell/service.h"

namespace services {

// The answer of a granted command this program does not provide.
inline core::Error not_available(std::string_view cmd) {
  return core::fail(core::Errc::unavailable, "这个功能在本程序里不可用：" + std::string(cmd));
}

inline core::Error missing_argument(std::string_view name) {
  return core::fail(core::Errc::invalid_argument, "缺少参数或参数类型不对：" + std::string(name));
}

inline std::optional<std::string> string_arg(const shell::Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline bool bool_arg(const shell::Json& args, const char* key, bool fallback = false) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace services
