// The library folder: a probe checks a folder the user is typing or chose and
// reports what it holds; binding it as the library also creates it when
// asked and grants the page's file access to it (read-write, kept for later
// runs). A probe never creates or grants anything.
#pragma once

#include <string>
#include <string_view>

#include "host/commands.h"
#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

// Unicode white space trimmed from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

// The command against a given scope; the command uses the program's scope.
shell::Reply prepare_data_root_in(shell::Scope& scope, const std::string& path, DataRootStep step,
                                  bool create_if_missing);

}  // namespace host
