// The host commands over the import engine (host/core/ingest/):
// `ingest_files` {paths, exts, library, expect?, within?} takes files into the
// library and answers each file's outcome in the order of the paths (with
// `expect`, a file whose SHA-256 is not the one given for it is not stored
// and fails with the code hash_mismatch; with `within`, a file that does not
// lie in that folder once its links are resolved, or that is a link itself,
// is refused); `thumbnail_file` {path, within?, maxEdge?} answers the
// JPEG thumbnail (400 px on its long edge unless `maxEdge` asks for 16 to
// 2048) of a file that stays where it is, {thumb (base64), width,
// height, format}, streamed through the import's decoder under the same pixel
// limit (with `within`, as for `ingest_files`: the file must lie in that
// folder and no link is followed). Each checks every path against the file
// scope, as every file command does, and runs on the engine's worker pool.
#pragma once

#include <string>

#include "host/core/ingest/ingest.h"
#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

void ingest_files(shell::Scope& scope, const shell::Json& args, shell::Responder respond);
void thumbnail_file(shell::Scope& scope, const shell::Json& args, shell::Responder respond);

// Removes, on the worker pool, the temporary copies a killed import left in
// this Originals folder; once per folder and run (the first time a library is
// bound or imported into).
void remove_leftovers_once(const core::PathBelow& originals);

// One file's outcome as the page reads it ({ok, hash, size, width, height,
// format, thumb, originalPath, originalError} or {ok: false, error, code}).
shell::Json ingest_outcome_json(ingest::FileOutcome& outcome);
// The Originals folder of the library at `library`, checked for writing;
// copies a killed write left there go the first time it is used in a run.
core::Result<core::PathBelow> library_originals(shell::Scope& scope, const std::string& library);

void register_ingest_commands(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace host
