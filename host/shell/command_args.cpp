/*
 * Reads a command's arguments out of a JSON value that the reader only points to and never owns.
 * Each typed reader looks the key up, checks the JSON type and range, and answers either the value
 * or an invalid_argument error that names the command and the argument. The readers for nested
 * objects and arrays make new readers that keep the same command name and point into elements of
 * the same tree. Their label prefix grows with each level, so an error deep inside still names its
 * full place. Optional readers treat absent and null alike.
 */
#include "host/shell/command_args.h"

#include <limits>

#include "host/core/names.h"

namespace shell {

namespace {

using core::Errc;

// Type names placed in wrong_type's message as the expected type: kCount is for count, kObjects
// for the array in objects, and kObject for each element and for optional_object.
constexpr std::string_view kText = "字符串";
constexpr std::string_view kFlag = "布尔值";
constexpr std::string_view kInteger = "整数";
constexpr std::string_view kCount = "非负整数";
constexpr std::string_view kTexts = "字符串数组";
constexpr std::string_view kObjects = "对象数组";
constexpr std::string_view kObject = "对象";

// raw hands out a reference, so an absent key needs a null that outlives every caller; the
// function-local static is built once and then shared.
const Json& null_json() {
  static const Json none;
  return none;
}

// A negative value stored as a signed integer is refused here, which makes count report it as the
// wrong type rather than out of range.
bool is_count(const Json& j) {
  return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

}  // namespace

// The caller's JSON is taken by address, so it must stay alive for as long as this reader and any
// nested reader made from it.
CommandArgs::CommandArgs(std::string_view command, const Json& args) : CommandArgs(std::string(command), "", &args) {}

CommandArgs::CommandArgs(std::string command, std::string prefix, const Json* args)
    : command_(std::move(command)), prefix_(std::move(prefix)), args_(args) {}

// A value that is not an object, such as an array or null, has no keys, so every required reader
// on it reports its argument as missing.
const Json* CommandArgs::find(std::string_view name) const {
  if (!args_->is_object()) return nullptr;
  auto it = args_->find(name);
  return it == args_->end() ? nullptr : &*it;
}

// With prefix "pairs[2]." and name "from" this gives "pairs[2].from"; the top-level reader has an
// empty prefix, so its labels are bare names.
std::string CommandArgs::label(std::string_view name) const { return prefix_ + std::string(name); }

core::Error CommandArgs::refusal(const std::string& what) const {
  return core::fail(Errc::invalid_argument, "命令 " + command_ + " " + what);
}

core::Error CommandArgs::missing(std::string_view name) const { return refusal("缺少参数 " + label(name)); }

core::Error CommandArgs::wrong_type(std::string_view name, std::string_view type) const {
  return refusal("的参数 " + label(name) + " 类型不对，应为" + std::string(type));
}

core::Error CommandArgs::out_of_range(std::string_view name, std::int64_t min, std::int64_t max) const {
  return refusal("的参数 " + label(name) + " 超出范围（应在 " + std::to_string(min) + " 到 " + std::to_string(max) +
                 " 之间）");
}

core::Error CommandArgs::invalid(std::string_view name) const { return refusal("的参数 " + label(name) + " 的值无效"); }

const Json& CommandArgs::raw(std::string_view name) const {
  const Json* v = find(name);
  return v ? *v : null_json();
}

core::Result<std::string> CommandArgs::text(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_string()) return wrong_type(name, kText);
  return v->get<std::string>();
}

// An explicit null counts as absent, so the page may send null to ask for the default.
core::Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(name, kText);
  return std::optional<std::string>(v->get<std::string>());
}

core::Result<std::string> CommandArgs::text_or(std::string_view name, std::string fallback) const {
  auto v = optional_text(name);
  if (!v) return v.error();
  return v->value_or(std::move(fallback));
}

core::Result<std::string> CommandArgs::path(std::string_view name) const {
  auto v = text(name);
  if (!v) return v.error();
  return core::text_to_name(*v);
}

core::Result<bool> CommandArgs::flag(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_boolean()) return wrong_type(name, kFlag);
  return v->get<bool>();
}

core::Result<bool> CommandArgs::flag_or(std::string_view name, bool fallback) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return fallback;
  if (!v->is_boolean()) return wrong_type(name, kFlag);
  return v->get<bool>();
}

// Because is_number_integer also holds for unsigned storage, a fraction such as 2.5 is refused as
// the wrong type, while 20000 against a range of 16 to 16384 is refused as out of range.
core::Result<std::int64_t> CommandArgs::integer(std::string_view name, std::int64_t min, std::int64_t max) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_number_integer()) return wrong_type(name, kInteger);
  // An unsigned value above the signed range is out of every range asked for.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return out_of_range(name, min, max);
  // This conversion cannot wrap, because unsigned values above the int64 maximum were rejected on
  // the line before.
  const auto n = v->get<std::int64_t>();
  if (n < min || n > max) return out_of_range(name, min, max);
  return n;
}

// The fallback is returned as given, without being checked against min and max; a value that is
// present goes through integer, which looks it up again.
core::Result<std::int64_t> CommandArgs::integer_or(std::string_view name, std::int64_t min, std::int64_t max,
                                                   std::int64_t fallback) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return fallback;
  return integer(name, min, max);
}

core::Result<std::uint64_t> CommandArgs::count(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!is_count(*v)) return wrong_type(name, kCount);
  return v->get<std::uint64_t>();
}

// A single non-string element refuses the whole array, and the error names the array rather than
// the index; an empty array reads as an empty vector.
core::Result<std::vector<std::string>> CommandArgs::texts(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_array()) return wrong_type(name, kTexts);
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return wrong_type(name, kTexts);
    out.push_back(item.get<std::string>());
  }
  return out;
}

core::Result<std::optional<std::vector<std::string>>> CommandArgs::optional_texts(std::string_view name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
  auto list = texts(name);
  if (!list) return list.error();
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// The label of each element goes through label(), so prefixes add up: inside a reader with prefix
// "a.", element 2 of "pairs" reads with prefix "a.pairs[2].". Each element reader points into *v,
// so it lives only as long as the outer JSON does.
core::Result<std::vector<CommandArgs>> CommandArgs::objects(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_array()) return wrong_type(name, kObjects);
  std::vector<CommandArgs> out;
  out.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    const Json& item = (*v)[i];
    const std::string at = std::string(name) + "[" + std::to_string(i) + "]";
    if (!item.is_object()) return wrong_type(at, kObject);
    out.push_back(CommandArgs(command_, label(at) + ".", &item));
  }
  return out;
}

core::Result<std::optional<CommandArgs>> CommandArgs::optional_object(std::string_view name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return std::optional<CommandArgs>();
  if (!v->is_object()) return wrong_type(name, kObject);
  return std::optional<CommandArgs>(CommandArgs(command_, label(name) + ".", v));
}

}  // namespace shell
