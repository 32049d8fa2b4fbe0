// The library folder: a probe checks a folder the user is typing or chose and
// reports what it holds; binding it as the library also creates it when
// asked and grants the page's file access to it (read-write, kept for later
// runs). A probe never creates or grants anything. The path is resolved once
// and the folder opened there by descriptor; what the probe reads and writes
// and what binding grants is that folder, never what the name leads to later.
// Which folder may be bound is decided by the host's one rule
// (host/library/decide.h) from what it reads of the folder and what it holds
// of the library; a look answers that decision before the user clicks.
// Accepting tells the host that the page checked the bound folder against
// its catalogue: from then on the page cannot exchange it for another folder
// of its own choosing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/commands.h"
#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

// Unicode white space trimmed from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

// The command against a given scope; the command uses the program's scope.
// The folder is read, the host's rule decides (host/library/decide.h), and
// a bind is granted only while what was decided on still holds. A look
// answers the decision too; it throws only for a malformed path.
// `move_target`: a bind that records the folder as the target of a move.
shell::Reply prepare_data_root_in(shell::Scope& scope, const std::string& path, DataRootStep step,
                                  bool create_if_missing, bool move_target = false);

// For tests: runs with the resolved folder after the path has been resolved
// and before anything is opened (a folder swapped for a link right then).
void after_resolve_for_tests(std::function<void(const std::string& resolved)> hook);
// For tests: runs after a bind was decided and the folder written to, before
// it is granted (a folder put in place of the one decided on).
void after_decide_for_tests(std::function<void(const std::string& resolved)> hook);

}  // namespace host
