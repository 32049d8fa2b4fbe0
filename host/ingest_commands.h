// Host commands over the import engine (host/ingest/).
#pragma once

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

// {paths, exts, library}: each file's outcome, in the order of the paths.
void ingest_files(shell::Scope& scope, const shell::Json& args, shell::Responder respond);
// {path}: {hash, size} of the file, read once.
void hash_file(shell::Scope& scope, const shell::Json& args, shell::Responder respond);

}  // namespace host
