// The library's marker file, library.json, read by the host's one parser.
// The page writes it; what it says is a fact about the folder, never proof
// of what the user chose.
#pragma once

#include <optional>
#include <string>

#include "host/shell/service.h"

namespace library {

inline constexpr const char* kMarkerName = "library.json";
// A marker is a few hundred bytes; a larger file is refused unread.
inline constexpr size_t kMaxMarkerBytes = 64 * 1024;
// The newest marker format this version opens.
inline constexpr int kNewestMarkerFormat = 1;

// {valid: true, libraryId} or {valid: false, fault} for a marker's text;
// null for an empty one. The rules: "app" and "kind" the program's own,
// "format" a whole number from 1 up to the newest known (text holding a
// number counts), "libraryId" 16 to 64 hexadecimal digits and "-" once
// trimmed. No other text of the file goes back.
shell::Json parse_marker(const std::string& text);

// The id of a marker a library of this version can open, or none.
std::optional<std::string> marker_library_id(const std::string& text);

}  // namespace library
