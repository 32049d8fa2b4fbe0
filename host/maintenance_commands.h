// The host commands of the maintenance jobs (backup, restore, library move),
// over host/core/maintenance.h. Every path is checked against the file
// scope as the file service checks it; the disk work runs on the worker
// pool and the answer goes back through the responder.
// - `copy_files` {pairs: [{from, to}], overwrite?: false} answers one
//   {ok, size?, error?, code?} per pair, in order; the pairs are copied in
//   parallel.
// - `sync_paths` {paths, recursive?: false} flushes each path to disk and
//   answers null, or the first failure after trying every path.
// - `path_relation` {a, b} answers {same, aInsideB, bInsideA}. Each side
//   must be a path the page may know about (Scope::check_known): readable,
//   being set up in this run, or a folder the program keeps to itself (to
//   keep a backup apart from it).
#pragma once

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

void copy_files(shell::Scope& scope, const shell::Json& args, shell::Responder respond);
void sync_paths(shell::Scope& scope, const shell::Json& args, shell::Responder respond);
void path_relation(shell::Scope& scope, const shell::Json& args, shell::Responder respond);

void register_maintenance_commands(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace host
