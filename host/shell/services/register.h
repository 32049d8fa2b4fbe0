// Registers every service the page calls directly ("plugin:<ns>|<cmd>").
#pragma once

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace services {

// In this order: file access (commands and the byte routes; grants made at
// run time are kept by `scope` in its grant file), dialogs, then path,
// window, event, app and the namespaces the page never uses.
void register_all(shell::CommandRegistry& registry, shell::Scope& scope = shell::app_scope());

}  // namespace services
