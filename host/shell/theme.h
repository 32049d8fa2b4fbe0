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
// Writes the choice unless it is kept already. On the calling thread.
void save_theme_choice(const core::AppFolders& folders, const std::string& choice);
// The same off the main loop, on the executor's serial lane: choices are
// kept in the order they were made, so the last one is what the next start
// finds.
void keep_theme_choice(const core::AppFolders& folders, const std::string& choice);

struct Rgb {
  double r, g, b;
  bool operator==(const Rgb&) const = default;
};
// The page's background for a choice; "system" and none follow `system_dark`.
Rgb theme_background(const std::optional<std::string>& choice, bool system_dark);

// Sets the view's background from the kept choice. Main thread, before the
// page loads and before the main loop runs: the first frame needs it, and
// nothing waits for the loop yet.
void apply_kept_theme(WebKitWebView* view, const core::AppFolders& folders);

}  // namespace shell
