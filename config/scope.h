// The file-system scope of the file service, as data. Entries name folders
// through variables ($APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG,
// $EXE) that the shell resolves at start; "/**" means everything below.
#pragma once

#include <string_view>
#include <vector>

namespace config {

const std::vector<std::string_view>& scope_allow();
const std::vector<std::string_view>& scope_deny();

}  // namespace config
