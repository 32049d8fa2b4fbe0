// The host commands over the import engine (host/core/ingest/):
// `ingest_files` {paths, exts, library, expect?, within?} takes files into the
// library and answers each file's outcome in the order of the paths (with
// `expect`, a file whose SHA-256 is not the one given for it is not stored
// and fails with the code hash_mismatch; with `within`, a file that does not
// lie in that folder once its links are resolved, or that is a link itself,
// is refused); `hash_file` {path}
// answers {hash, size}. Both check every path against the file scope, as
// every file command does, and run on the engine's worker pool.
#pragma once

#include <string>

#include "host/core/ingest/ingest.h"
#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

void ingest_files(shell::Scope& scope, const shell::Json& args, shell::Responder respond);
void hash_file(shell::Scope& scope, const shell::Json& args, shell::Responder respond);

// {ok: false, error, code}: one file's failure as the page reads it.
shell::Json error_json(const core::Error& error);
// One file's outcome as the page reads it ({ok, hash, size, width, height,
// format, thumb, originalPath, originalError} or {ok: false, error, code}).
shell::Json ingest_outcome_json(ingest::FileOutcome& outcome);
// The Originals folder of the library at `library`, checked for writing;
// copies a killed write left there go the first time it is used in a run.
core::Result<std::string> library_originals(shell::Scope& scope, const std::string& library);

void register_ingest_commands(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace host
