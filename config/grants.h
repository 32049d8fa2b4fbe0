// The commands the page may call on the shell's own services, as data.
#pragma once

#include <string_view>
#include <vector>

namespace config {

// Every name is "plugin:<namespace>|<command>".
const std::vector<std::string_view>& granted_commands();

// True when `cmd` is on the grant list for the window `window_label`. Grants
// hold for the window "main" only; the host's own commands are not on it.
bool is_command_granted(std::string_view cmd, std::string_view window_label);

}  // namespace config
