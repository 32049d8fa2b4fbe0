// The app and event services.
#pragma once

#include "host/shell/service.h"

namespace services::app_event {

void register_app(shell::CommandRegistry& registry);
void register_event(shell::CommandRegistry& registry);

}  // namespace services::app_event
