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

// "dir" + "/" + name, without doubling the root's slash; "" for an empty dir.
std::string join_path(const std::string& dir, std::string_view name);

}  // namespace core
