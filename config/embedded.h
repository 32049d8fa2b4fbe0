// The page's files, embedded in the executable and served from memory:
// Brotli-compressed, except files that are compressed already (fonts,
// music), which are stored as they are. The tables themselves are generated at build time
// (tools/embed.mjs); this header is their lookup. Beside them, the bridge's
// page half, which the shell injects instead of serving.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct EmbeddedFile {
  std::string_view key;  // path from the page's root, without a leading "/"
  const unsigned char* data;  // Brotli stream, or the file itself when !brotli
  std::size_t stored_size;
  std::size_t size;  // bytes after decompression
  bool brotli = true;
};

// Entries sorted by key (byte order).
struct EmbeddedTable {
  std::span<const EmbeddedFile> files;
  const EmbeddedFile* find(std::string_view key) const;
};

// The page, as built by Vite.
const EmbeddedTable& embedded_files();
// The window icons, keyed "icon-<size>.png", smallest first.
const EmbeddedTable& embedded_icons();
// The bridge's page half (web/shell/bridge/, built by Vite into one classic
// script), as a NUL-terminated string.
const char* bridge_script();

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The entry that answers a request for `request_path`: drop one trailing "/",
// percent-decode, drop one leading "/", empty means "index.html"; then the
// key, key + ".html", key + "/index.html", and finally "index.html".
const EmbeddedFile* resolve_asset(const EmbeddedTable& table, std::string_view request_path);

// The whole file, decompressed; nullopt when the stored stream is damaged.
// A file stored as it is comes back as a copy.
std::optional<std::string> decompress(const EmbeddedFile& file);

// Content type from the key's extension (JavaScript as "text/javascript").
std::string_view content_type_for(std::string_view key);

}  // namespace config
