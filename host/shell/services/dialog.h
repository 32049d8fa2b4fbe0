// The dialog service: GTK file choosers and message boxes, modal to the
// window and answered when the user closes them (closing or Escape is a
// cancel). What the user picks joins the file scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace services::dialog {

// What the user picked in a file chooser, and how it is granted.
struct Picked {
  std::vector<std::string> paths;  // none: cancelled
  bool folder = false;             // in the folder chooser
  bool recursive = false;          // a folder with everything below it
  bool multiple = false;           // answered as a list
  bool writes = false;             // a file to save into, a folder to write into
  bool library = false;            // a folder picked for the library (set-up, move)
};

// Grants what was picked and answers with its paths as the page reads them
// (null when cancelled). Runs off the main loop, where the grants kept for
// later runs are written; when they cannot be, the answer is that failure.
// The native chooser ends here, and so may a test in its place.
void answer_picked(shell::Scope& scope, Picked picked, shell::Responder respond);

// The library folder dialog's own words.
inline constexpr const char* kLibraryPickTitle = "选择用于存放图库的文件夹";
inline constexpr const char* kLibraryPickAccept = "用作图库";

// "jpg" -> "*.[jJ][pP][gG]": GTK's patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension);

void register_dialog(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace services::dialog
