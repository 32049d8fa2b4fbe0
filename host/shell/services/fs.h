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

// The largest text `read_text_file` answers: a longer file is refused
// before it is read, and so is a text whose answer to the page would be
// longer: the answer is ASCII, and escapes a quote as two bytes, a NUL or
// any character beyond ASCII as six (a Chinese character takes three bytes
// in the file), one beyond the first 65,536 as twelve. The answer crosses
// the bridge as JSON text and is copied a few times on the way (about eight
// times the file's size at worst), so whole files of any size go by the byte
// route instead. The texts the program reads this way are the moved-to note
// (a few hundred bytes) and a backup package's manifest.json and index.json:
// for 50,000 photos the index takes about 34 MB (some 670 bytes a photo,
// measured; long notes add more) and the manifest about 11 MB.
inline constexpr std::size_t kMaxTextReadBytes = std::size_t{64} << 20;
// The text of that refusal.
std::string text_too_large_text();

// The page scheme's route for file bytes: "/__fs/<each segment
// percent-encoded>". GET streams a whole regular file from its open
// descriptor; POST writes the body as the whole file.
inline constexpr std::string_view kBytesPrefix = "/__fs/";
// The largest body a POST may carry, refused (413) past it. WebKit holds a
// body in this process about twice over before the route reads a byte of
// it, so the cap is what the page writes: the largest is a workshop result
// of 16384 x 16384 pixels saved as PNG, 16384 rows of 1 + 16384 x 4 bytes
// stored at worst (1,073,758,208 bytes) plus its blocks' and chunks'
// framing, well within the 64 MiB over 1 GiB allowed here (an original
// the page exports must fit too).
inline constexpr std::size_t kMaxPostBytes = (std::size_t{1} << 30) + (std::size_t{64} << 20);
// The text of that refusal.
std::string too_large_text();

// A GET of the route: the file answered as a stream from its open
// descriptor (405 for a method other than GET; a POST is the route's own).
shell::ByteResponse serve_bytes(shell::Scope& scope, const shell::ByteRequest& request);

// The type a file is answered with: an <img> takes the picture formats the
// program takes in; anything else is plain bytes (never a type the page
// would run).
std::string_view bytes_type_for(std::string_view path);

// Registers the file commands and the byte routes.
void register_fs(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace services::fs
