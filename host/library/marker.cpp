/*
 * Checks a library marker's text against the marker rules and pulls out its library id.
 * marker_library_id only reduces parse_marker's verdict to that id, so both callers share one set
 * of rules.
 */
#include "host/library/marker.h"

#include <cmath>

#include <glib.h>

#include "host/data_root.h"

namespace library {
namespace {

bool is_library_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id)
    if (!g_ascii_isxdigit(c) && c != '-') return false;
  return true;
}

}  // namespace

shell::Json parse_marker(const std::string& text) {
  if (text.empty()) return nullptr;
  const auto invalid = [](const char* fault) { return shell::Json{{"valid", false}, {"fault", fault}}; };
  const auto value = shell::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return invalid("not-json");
  if (!value.is_object()) return invalid("not-object");
  const auto field = [&](const char* key) { return value.contains(key) ? value[key] : shell::Json(); };
  if (field("app") != "moravel" || field("kind") != "photo-library") return invalid("foreign");
  // NaN stays when the field is absent, empty or not numeric, so the finite check below reports
  // "no-format".
  double format = std::nan("");
  if (const auto f = field("format"); f.is_number()) {
    format = f.get<double>();
  } else if (f.is_string() && !f.get<std::string>().empty()) {
    const std::string number = host::trim_unicode(f.get<std::string>());
    char* end = nullptr;
    const double parsed = g_ascii_strtod(number.c_str(), &end);
    // Text of only whitespace trims to empty and becomes 0, which fails "format < 1". " 1 " parses
    // to 1, while "1x" leaves end on 'x' and format stays NaN.
    if (number.empty()) format = 0;
    else if (end && *end == '\0') format = parsed;
  }
  if (!std::isfinite(format) || std::floor(format) != format || format < 1) return invalid("no-format");
  if (format > kNewestMarkerFormat) return invalid("newer-format");
  const auto id = field("libraryId");
  const std::string trimmed = id.is_string() ? host::trim_unicode(id.get<std::string>()) : std::string();
  if (!is_library_id(trimmed)) return invalid("no-id");
  return shell::Json{{"valid", true}, {"libraryId", trimmed}};
}

std::optional<std::string> marker_library_id(const std::string& text) {
  const shell::Json told = parse_marker(text);
  // Both the null verdict for empty text and any invalid verdict give no id.
  if (!told.is_object() || told.value("valid", false) != true) return std::nullopt;
  return told["libraryId"].get<std::string>();
}

}  // namespace library
