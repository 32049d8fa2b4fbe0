// The library-folder probe: checks a folder the user chose, creates it when
// asked, grants the page's file access to it and reports what it holds.
#pragma once

#include <string>
#include <string_view>

#include "host/commands.h"
#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

// Unicode white space trimmed from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

// The probe against a given scope; the command uses the program's scope.
shell::Reply prepare_data_root_in(shell::Scope& scope, const std::string& path,
                                  bool create_if_missing);

}  // namespace host
