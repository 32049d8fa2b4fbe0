#include "host/core/names.h"

#include <cstdint>

namespace core {
namespace {

constexpr char32_t kEscapeBase = 0xEF00;  // U+EF80..U+EFFF carry the bytes 0x80..0xFF

// Length of the valid UTF-8 character at `i` and its code point; 0 when the
// bytes there are not one (overlong forms and surrogates included).
size_t utf8_char(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
         (b(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_escape(char32_t cp) { return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF; }

}  // namespace

std::string name_to_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    size_t n = utf8_char(bytes, i, cp);
    if (n > 0 && !is_escape(cp)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // A byte that is no character, or a character of the escape range:
    // byte by byte.
    const size_t len = n > 0 ? n : 1;
    for (size_t k = 0; k < len; ++k) append_utf8(out, kEscapeBase + static_cast<unsigned char>(bytes[i + k]));
    i += len;
  }
  return out;
}

std::string text_to_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t n = utf8_char(text, i, cp);
    if (n == 3 && is_escape(cp)) {
      out += static_cast<char>(cp - kEscapeBase);
    } else {
      // Anything else as it stands (text from the page is UTF-8).
      n = n ? n : 1;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t n = utf8_char(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace core
