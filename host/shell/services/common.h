// Small helpers shared by the services.
#pragma once

#include <string>
#include <string_view>

#include "host/shell/service.h"

namespace services {

// The answer of a granted command this program does not provide.
inline core::Error not_available(std::string_view cmd) {
  return core::fail(core::Errc::unavailable, "这个功能在本程序里不可用：" + std::string(cmd));
}

}  // namespace services
