/*
 * Keeps the page's theme choice as one short line in the config folder and turns it into the web
 * view's background colour. read_theme_choice accepts only the three known names, and
 * save_theme_choice writes only a known choice that differs from the kept one, replacing the file
 * whole. keep_theme_choice runs that save on the executor's serial lane, so writes land in the
 * order they were asked for. apply_kept_theme combines the kept choice with GTK's dark preference.
 */
#include "host/shell/theme.h"

#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/core/executor.h"
#include "host/core/files.h"

namespace shell {
namespace {

constexpr const char* kThemeFile = "window-theme";
// The page may write the file: anything longer than a theme's name is not
// one, and is not read.
constexpr size_t kMaxThemeBytes = 64;
// The page's --app-bg of each theme.
constexpr Rgb kLight{0xf2 / 255.0, 0xf2 / 255.0, 0xf7 / 255.0};
constexpr Rgb kDark{0x1a / 255.0, 0x1a / 255.0, 0x20 / 255.0};

bool known(const std::string& choice) { return choice == "light" || choice == "dark" || choice == "system"; }

}  // namespace

std::optional<std::string> read_theme_choice(const core::AppFolders& folders) {
  const std::string path = core::join_path(folders.config, kThemeFile);
  auto text = core::read_small_file(path, kMaxThemeBytes);
  if (!text) {
    // Only an invalid_data failure is reported on stderr; every failure, reported or not, reads as
    // no choice.
    if (text.error().code == core::Errc::invalid_data)
      std::fprintf(stderr, "窗口主题记录无效，按未设置处理（%s）：%s\n", path.c_str(), text.message().c_str());
    return std::nullopt;
  }
  std::string choice = *text;
  while (!choice.empty() && (choice.back() == '\n' || choice.back() == ' ')) choice.pop_back();
  if (!known(choice)) return std::nullopt;
  return choice;
}

void save_theme_choice(const core::AppFolders& folders, const std::string& choice) {
  // Only known names reach disk, so a later read never finds one it rejects. An empty config
  // folder leaves nowhere to write.
  if (!known(choice) || folders.config.empty()) return;
  // Comparing nullopt with a string is false, so a missing or invalid record is always rewritten.
  if (read_theme_choice(folders) == choice) return;
  (void)core::make_dirs(folders.config);
  (void)core::replace_file(core::join_path(folders.config, kThemeFile), choice + "\n");
}

void keep_theme_choice(const core::AppFolders& folders, const std::string& choice) {
  // Captures by value because the job runs after this call has returned.
  core::executor().submit(core::Executor::Lane::serial, [folders, choice] { save_theme_choice(folders, choice); });
}

Rgb theme_background(const std::optional<std::string>& choice, bool system_dark) {
  if (choice == "dark") return kDark;
  if (choice == "light") return kLight;
  // "system", nullopt and anything else follow the desktop.
  return system_dark ? kDark : kLight;
}

void apply_kept_theme(WebKitWebView* view, const core::AppFolders& folders) {
  gboolean system_dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &system_dark, nullptr);
  const Rgb c = theme_background(read_theme_choice(folders), system_dark);
  const GdkRGBA rgba{c.r, c.g, c.b, 1.0};
  webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace shell
