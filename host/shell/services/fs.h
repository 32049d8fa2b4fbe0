// The file service: every path is checked against the scope before anything
// touches the disk. Each operation is a plain function (arguments as the page
// sends them, answer as the page receives it) so it can run on a worker
// thread and be tested without a window.
#pragma once

#include <string>

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace services::fs {

// Argument shapes: {path}, {path, contents} (text), {path, data} (array of
// byte values), {path, recursive}, {from, to}, {path, len}.
shell::Reply read_file(shell::Scope& scope, const shell::Json& args);
shell::Reply write_file(shell::Scope& scope, const shell::Json& args);
shell::Reply read_text_file(shell::Scope& scope, const shell::Json& args);
shell::Reply write_text_file(shell::Scope& scope, const shell::Json& args);
shell::Reply exists(shell::Scope& scope, const shell::Json& args);
shell::Reply stat(shell::Scope& scope, const shell::Json& args);   // follows links
shell::Reply lstat(shell::Scope& scope, const shell::Json& args);  // does not
shell::Reply mkdir(shell::Scope& scope, const shell::Json& args);
shell::Reply read_dir(shell::Scope& scope, const shell::Json& args);
shell::Reply copy_file(shell::Scope& scope, const shell::Json& args);
shell::Reply rename(shell::Scope& scope, const shell::Json& args);
shell::Reply remove(shell::Scope& scope, const shell::Json& args);
shell::Reply truncate(shell::Scope& scope, const shell::Json& args);

// The page scheme's byte routes: GET reads a whole regular file, POST writes
// the body as the whole file.
shell::ByteResponse serve_bytes(shell::Scope& scope, const shell::ByteRequest& request);

// Registers the file commands and the byte routes.
void register_fs(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace services::fs
