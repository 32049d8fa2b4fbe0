// The window's theme from the first frame: the page's last choice of theme is
// kept in $APPCONFIG, and at start the web view gets that theme's background
// before the page paints.
#pragma once

#include <optional>
#include <string>

#include "host/core/folders.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// "light", "dark", or "system" (follow the desktop); nullopt when none is kept.
std::optional<std::string> read_theme_choice(const core::AppFolders& folders);
void save_theme_choice(const core::AppFolders& folders, const std::string& choice);

struct Rgb {
  double r, g, b;
  bool operator==(const Rgb&) const = default;
};
// The page's background for a choice; "system" and none follow `system_dark`.
Rgb theme_background(const std::optional<std::string>& choice, bool system_dark);

// Sets the view's background from the kept choice. Main thread, before the
// page loads.
void apply_kept_theme(WebKitWebView* view, const core::AppFolders& folders);

}  // namespace shell
