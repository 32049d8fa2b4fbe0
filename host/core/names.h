// File names on Linux are bytes; the page works with text. A name or path
// that is not UTF-8 goes to the page with each byte that is not part of a
// UTF-8 character as the private-use code point U+EF00 + byte (U+EF80 to
// U+EFFF), and every path from the page is mapped back. Characters that
// already lie in that range are sent byte by byte the same way, so the
// mapping is reversible for every name.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Bytes of a file name or path as text for the page (valid UTF-8).
std::string name_to_text(std::string_view bytes);
// The page's text of a name or path back to its bytes.
std::string text_to_name(std::string_view text);

// UTF-8 check that accepts NUL characters, which are valid text.
bool valid_utf8(std::string_view text);

}  // namespace core
