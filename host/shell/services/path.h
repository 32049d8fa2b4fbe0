// The path service: the program's folders and the joining of paths (POSIX
// forms: "." and ".." resolved, one "/" between parts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace services::path {

std::string join(const std::vector<std::string>& parts);
std::string normalize(std::string_view p);

// Folder names as the page asks for them: "AppConfig", "AppData",
// "AppLocalData", "AppCache", "AppLog", "Document", "Home", "Executable".
const std::string* folder(const shell::AppFolders& folders, std::string_view name);

void register_path(shell::CommandRegistry& registry, const shell::AppFolders& folders);

}  // namespace services::path
