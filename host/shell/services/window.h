// The window service: controls of the page-drawn title bar and questions
// about the window. Runs on the main thread.
#pragma once

#include "host/core/folders.h"
#include "host/shell/service.h"

namespace services::window {

// set_theme keeps the page's choice in $APPCONFIG for the next start.
void register_window(shell::CommandRegistry& registry, const core::AppFolders& folders);

}  // namespace services::window
