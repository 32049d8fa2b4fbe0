// The one reading of a command's arguments, for the services and the host's
// own commands alike (it lives in the shell, the layer both see). Each reader answers the value or the shell's argument
// rejection (code invalid_argument), whose text names the argument and the
// command:
//   "命令 disk_space 缺少参数 path"
//   "命令 disk_space 的参数 path 类型不对，应为字符串"
//   "命令 display_copy 的参数 size 超出范围（应在 16 到 16384 之间）"
//   "命令 display_copy 的参数 hash 的值无效"
// An optional argument that is absent or null takes its fallback; one of the
// wrong type is refused like a required one. Keys the command does not read
// are no reason to refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell/service.h"

namespace shell {

class CommandArgs {
 public:
  // `args` must outlive the reader; a value that is not an object reads as
  // one without keys.
  CommandArgs(std::string_view command, const Json& args);

  core::Result<std::string> text(std::string_view name) const;
  core::Result<std::optional<std::string>> optional_text(std::string_view name) const;
  core::Result<std::string> text_or(std::string_view name, std::string fallback) const;
  // A path as the page writes it, mapped to the name on disk (core::text_to_name).
  core::Result<std::string> path(std::string_view name) const;

  core::Result<bool> flag(std::string_view name) const;
  core::Result<bool> flag_or(std::string_view name, bool fallback) const;

  // A JSON integer within [min, max].
  core::Result<std::int64_t> integer(std::string_view name, std::int64_t min, std::int64_t max) const;
  core::Result<std::int64_t> integer_or(std::string_view name, std::int64_t min, std::int64_t max, std::int64_t fallback) const;
  // An unsigned 64-bit JSON integer (never negative, never a fraction).
  core::Result<std::uint64_t> count(std::string_view name) const;

  // An array of strings.
  core::Result<std::vector<std::string>> texts(std::string_view name) const;
  core::Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view name) const;
  // An array of objects, each read as arguments of its own ("pairs[2].from").
  core::Result<std::vector<CommandArgs>> objects(std::string_view name) const;
  // An object, read as arguments of its own ("buttons.yes"); nullopt when
  // absent or null.
  core::Result<std::optional<CommandArgs>> optional_object(std::string_view name) const;

  // Any JSON value the command takes as it is; null when absent.
  const Json& raw(std::string_view name) const;

  // The rejection of a value of the right type that the command does not
  // accept (a hash that is not hex, arrays of different lengths, …).
  core::Error invalid(std::string_view name) const;

 private:
  CommandArgs(std::string command, std::string prefix, const Json* args);

  // The value, nullptr when absent or null.
  const Json* find(std::string_view name) const;
  std::string label(std::string_view name) const;
  core::Error refusal(const std::string& what) const;
  core::Error missing(std::string_view name) const;
  core::Error wrong_type(std::string_view name, std::string_view type) const;
  core::Error out_of_range(std::string_view name, std::int64_t min, std::int64_t max) const;

  std::string command_;
  std::string prefix_;  // "pairs[2]." for an element's own arguments
  const Json* args_;
};

}  // namespace shell
