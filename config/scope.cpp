#include "config/scope.h"

namespace config {

// The program's own folders, read-write. The executable's folder is not in
// the scope: no part of the page reads from it.
const std::vector<std::string_view>& scope_allow() {
  static const std::vector<std::string_view> entries = {
      "$APPCONFIG", "$APPCONFIG/**", "$APPDATA",  "$APPDATA/**",
      "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPLOG", "$APPLOG/**",
  };
  return entries;
}

// The webview's own storage (the page's database and browser storage), its
// cache, and the lock file that keeps a second program off the catalogue.
const std::vector<std::string_view>& scope_deny() {
  static const std::vector<std::string_view> entries = {"$APPLOCALDATA/EBWebView/**", "$APPCACHE/**",
                                                         "$APPLOCALDATA/moravel.lock"};
  return entries;
}

}  // namespace config
