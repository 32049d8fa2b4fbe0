// The dialog service: GTK file choosers and message boxes, modal to the
// window and answered when the user closes them (closing or Escape is a
// cancel). What the user picks joins the file scope.
#pragma once

#include <string>
#include <string_view>

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace services::dialog {

// "jpg" -> "*.[jJ][pP][gG]": GTK's patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension);

void register_dialog(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace services::dialog
