#include "config/grants.h"

#include <algorithm>
#include <string>

namespace config {
namespace {

struct Namespace {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// Exactly the service commands the shell registers: the application's
// identity, the dialogs, the page's own events, the file commands the page
// uses, path arithmetic, and the window commands the page-drawn title bar and
// its state queries need. A name the shell does not answer is not granted.
const std::vector<Namespace>& namespaces() {
  static const std::vector<Namespace> list = {
      {"app", {"identifier", "name", "supports_multiple_windows", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "exists", "lstat", "mkdir", "read_dir", "read_text_file", "remove", "rename", "stat",
        "write_text_file"}},
      {"path", {"join", "resolve_directory"}},
      {"window",
       {"close", "destroy", "get_all_windows", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
        "outer_position", "outer_size", "scale_factor", "set_theme", "start_dragging", "theme",
        "title", "toggle_maximize"}},
  };
  return list;
}

std::vector<std::string_view> build_full_names() {
  static std::vector<std::string> storage;
  for (const auto& ns : namespaces())
    for (auto cmd : ns.commands)
      storage.push_back("plugin:" + std::string(ns.name) + "|" + std::string(cmd));
  std::sort(storage.begin(), storage.end());
  return {storage.begin(), storage.end()};
}

}  // namespace

const std::vector<std::string_view>& granted_commands() {
  static const std::vector<std::string_view> names = build_full_names();
  return names;
}

bool is_command_granted(std::string_view cmd, std::string_view window_label) {
  if (window_label != "main") return false;
  const auto& names = granted_commands();
  return std::binary_search(names.begin(), names.end(), cmd);
}

}  // namespace config
