// The window service: controls of the page-drawn title bar and questions
// about the window. Runs on the main thread.
#pragma once

#include "host/shell/service.h"

namespace services::window {

void register_window(shell::CommandRegistry& registry);

}  // namespace services::window
