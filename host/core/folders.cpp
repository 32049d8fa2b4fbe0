/*
 * Builds the program's per-user folder paths from the environment, plus the path-text helpers they
 * use. The config, data and cache folders each take their XDG variable or a default under the home
 * folder, joined with the program's identifier. The log folder lies inside data, the executable's
 * folder comes from /proc, and documents falls back to home plus "Documents".
 */
#include "host/core/folders.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include <glib.h>

#include "config/app_config.h"

namespace core {
namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // Relative values are invalid for XDG variables and are ignored.
  if (v && v[0] == '/') return v;
  return fallback;
}

std::string executable_dir() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length; a
  // failure leaves the folder empty.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  // "/usr/bin/app" gives "/usr/bin"; "/app" gives "/", not "".
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

std::string join_path(const std::string& dir, std::string_view name) {
  if (dir.empty()) return {};
  std::string out = dir;
  if (out != "/") out += '/';
  out += name;
  return out;
}

bool at_or_below(std::string_view inner, std::string_view outer) {
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  // The prefix must end at a separator: "/ab" is not below "/a", since inner[2] is 'b'.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

std::string home_folder() {
  const char* h = std::getenv("HOME");
  return (h && h[0] == '/') ? std::string(h) : std::string(g_get_home_dir());
}

std::string expand_home(std::string_view text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  const bool typed_home = text == "~" || text.substr(0, 2) == "~/";
  if (!typed_home || home.empty() || home[0] != '/') return std::string(text);
  std::string out(home == "/" ? "" : home);
  out += text.substr(1);
  // With home "/", "~" would leave the text empty, so "/" is returned; "~/x" gives "/x".
  return out.empty() ? "/" : out;
}

AppFolders AppFolders::from_environment() {
  AppFolders f;
  f.home = home_folder();
  const std::string id(config::kIdentifier);
  f.config = join_path(env_or("XDG_CONFIG_HOME", f.home + "/.config"), id);
  f.data = join_path(env_or("XDG_DATA_HOME", f.home + "/.local/share"), id);
  f.local_data = f.data;
  f.cache = join_path(env_or("XDG_CACHE_HOME", f.home + "/.cache"), id);
  f.log = join_path(f.data, "logs");
  f.exe = executable_dir();
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  f.documents = docs ? std::string(docs) : join_path(f.home, "Documents");
  return f;
}

}  // namespace core
