// The app and event services, and the namespaces the page never uses.
#pragma once

#include "host/shell/service.h"

namespace services::app_event {

void register_app(shell::CommandRegistry& registry);
void register_event(shell::CommandRegistry& registry);
// menu, tray, image, resources, webview: granted, but not provided here.
void register_unavailable(shell::CommandRegistry& registry);

}  // namespace services::app_event
