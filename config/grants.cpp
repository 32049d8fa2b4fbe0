#include "config/grants.h"

#include <algorithm>
#include <string>

namespace config {
namespace {

struct Namespace {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// The shell's default set of each core namespace, the window widened by the
// commands the page-drawn title bar needs, the dialog service's default set
// and the file commands.
const std::vector<Namespace>& namespaces() {
  static const std::vector<Namespace> list = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open",
        "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "remove", "rename", "seek", "stat", "truncate",
        "unwatch", "watch", "write", "write_file", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
        "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
        "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "scene_identifier", "set_theme", "start_dragging", "theme", "title",
        "toggle_maximize"}},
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
