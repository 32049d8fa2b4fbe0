#include "config/scope.h"

namespace config {

const std::vector<std::string_view>& scope_allow() {
  static const std::vector<std::string_view> entries = {
      "$APPCONFIG",       "$APPDATA",          "$APPLOCALDATA", "$APPCACHE",
      "$APPLOG",          "$APPCONFIG",        "$APPCONFIG/**", "$APPDATA",
      "$APPDATA/**",      "$APPLOCALDATA",     "$APPLOCALDATA/**",
      "$APPCACHE",        "$APPCACHE/**",      "$APPLOG",       "$APPLOG/**",
      "$APPLOCALDATA",    "$APPLOCALDATA/**",  "$APPLOCALDATA", "$APPLOCALDATA/**",
      "$EXE",             "$EXE/**",           "$EXE",          "$EXE/**",
  };
  return entries;
}

// The webview's own storage (the page's database and browser storage).
const std::vector<std::string_view>& scope_deny() {
  static const std::vector<std::string_view> entries = {"$APPLOCALDATA/EBWebView/**"};
  return entries;
}

}  // namespace config
