/*
 * Finds, decodes and types the embedded page files. resolve_asset turns a request path into a key
 * through percent_decode and then tries candidate keys with EmbeddedTable::find. decompress
 * restores the bytes with Brotli or copies a stored file. content_type_for picks the response type
 * from the key's extension.
 */
#include "config/embedded.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <brotli/decode.h>

namespace config {

// lower_bound needs the entries sorted by key in byte order. It yields the first key not less than
// the request, so equality is still checked.
const EmbeddedFile* EmbeddedTable::find(std::string_view key) const {
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

namespace {

// -1 marks a non-hex character so the escape is left as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Requires both digits to exist: "%2F" becomes "/", "a%2" keeps "%2", and in "%zz" the "%" is
    // copied and then "zz" follows as plain text.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const EmbeddedFile* resolve_asset(const EmbeddedTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // Only one trailing slash is dropped, and before decoding, so an encoded "%2F" at the end stays
  // in the key.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string key = percent_decode(p);
  if (!key.empty() && key.front() == '/') key.erase(0, 1);
  if (key.empty()) key = "index.html";
  // For "/docs/" the key "docs" is tried as "docs", then "docs.html", then "docs/index.html".
  // Anything else gets index.html, or null when that is absent too.
  if (const EmbeddedFile* f = table.find(key)) return f;
  if (const EmbeddedFile* f = table.find(key + ".html")) return f;
  if (const EmbeddedFile* f = table.find(key + "/index.html")) return f;
  return table.find("index.html");
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  if (!file.brotli) {
    // A stored file must have equal stored and decoded sizes, or the entry counts as damaged.
    if (file.stored_size != file.size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file.data), file.size);
  }
  // The buffer holds exactly the expected size, so a stream that decodes to more fails, and one
  // that decodes to less is rejected by the size check.
  std::string out(file.size, '\0');
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(file.stored_size, file.data, &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
  };
  // Only the last segment's extension counts, so "a.b/readme" has none.
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // "LOGO.PNG" lowers to ".png" and gives image/png. A missing or unknown extension falls
    // through to application/octet-stream.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (auto& [e, type] : kTypes)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace config
