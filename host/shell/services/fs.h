// The file service: every path is checked against the scope before anything
// touches the disk. Each operation is a plain function (arguments as the page
// sends them, answer as the page receives it) so it can run on a worker
// thread and be tested without a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace services::fs {

// Argument shapes: {path}, {path, contents} (text), {path, recursive},
// {from, to}. Bytes go through the byte route below.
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

// The page scheme's route for file bytes: "/__fs/<each segment
// percent-encoded>". GET streams a whole regular file from its open
// descriptor; POST writes the body as the whole file.
inline constexpr std::string_view kBytesPrefix = "/__fs/";
// The largest body a POST may carry, refused unread (413) past it. Every
// file the page writes fits: the largest is a workshop result of 16384 x
// 16384 pixels saved as PNG (a little over 1 GiB at worst), then originals
// written back or exported (the decoder takes at most 200 million pixels:
// 800 MB as a 32-bit BMP, 1.6 GB as a 16-bit PNG at worst).
inline constexpr std::size_t kMaxPostBytes = std::size_t{2} << 30;
// The text of that refusal.
std::string too_large_text();

shell::ByteResponse serve_bytes(shell::Scope& scope, const shell::ByteRequest& request);

// The type a file is answered with: an <img> takes the picture formats the
// program takes in; anything else is plain bytes (never a type the page
// would run).
std::string_view bytes_type_for(std::string_view path);

// Registers the file commands and the byte routes.
void register_fs(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace services::fs
