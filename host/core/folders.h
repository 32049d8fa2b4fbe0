// The program's per-user folders, named after its identifier, and the
// executable's folder.
#pragma once

#include <string>
#include <string_view>

namespace core {

struct AppFolders {
  std::string config;      // $APPCONFIG = $XDG_CONFIG_HOME/<identifier>
  std::string data;        // $APPDATA = $XDG_DATA_HOME/<identifier>
  std::string local_data;  // $APPLOCALDATA, the same folder
  std::string cache;       // $APPCACHE = $XDG_CACHE_HOME/<identifier>
  std::string log;         // $APPLOG = $APPDATA/logs
  std::string exe;         // $EXE
  std::string home;
  std::string documents;
  // Read from the environment now (XDG variables with their defaults under
  // $HOME; relative values are ignored), not cached, so tests can point them
  // at temporary folders.
  static AppFolders from_environment();
};

// The user's home folder: $HOME when it is an absolute path, else the
// system's record of it.
std::string home_folder();

// A path typed from the home folder: "~" and "~/…" stand for `home` (an
// absolute path); any other text is returned as it is, "~name" too (in a
// shell that is another user's home, never this one's).
std::string expand_home(std::string_view text, std::string_view home);

// "dir" + "/" + name, without doubling the root's slash; "" for an empty dir.
std::string join_path(const std::string& dir, std::string_view name);

// True when `inner` is `outer` or lies below it. Text only: both absolute
// and normalised (no "." or "..", no doubled or trailing "/").
bool at_or_below(std::string_view inner, std::string_view outer);

}  // namespace core
