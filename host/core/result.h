// One result type for every command: a value, or an error with a code the
// page can branch on and the text the user reads.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

// The codes travel to the page as their names (code_name).
enum class Errc {
  failed,              // anything without a more precise code
  invalid_argument,    // an argument is missing or of the wrong kind
  unknown_command,
  not_granted,         // a command the page may not call
  out_of_scope,        // a path outside what the page may touch
  read_only,           // a write to a path granted for reading only
  refused,             // a request the program turns down (a system folder, ...)
  not_found,           // ENOENT, ENOTDIR
  already_exists,      // EEXIST
  is_directory,        // EISDIR
  not_directory,       // a file where a folder was needed
  not_regular_file,    // a pipe, a device, a socket
  permission_denied,   // EACCES, EPERM
  read_only_fs,        // EROFS
  no_space,            // ENOSPC, EDQUOT
  name_too_long,       // ENAMETOOLONG, paths over PATH_MAX
  invalid_data,        // text that is not UTF-8, ...
  unavailable,         // not available now (no window, no clipboard)
  hash_mismatch,       // bytes whose SHA-256 is not the one expected
};

std::string_view code_name(Errc code);
// The code for a system error number.
Errc errc_from_errno(int err);

struct Error {
  Errc code = Errc::failed;
  std::string text;  // Chinese, shown to the user as it is
};

inline Error fail(Errc code, std::string text) { return Error{code, std::move(text)}; }
// The cause's code, its text after ours: "无法读取图库目录：" + cause.
inline Error prefixed(std::string_view prefix, const Error& cause) {
  return Error{cause.code, std::string(prefix) + cause.text};
}

template <class T>
class [[nodiscard]] Result {
 public:
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  Errc code() const { return ok() ? Errc::failed : error().code; }
  // The error's text; empty for a value.
  const std::string& message() const {
    static const std::string none;
    return ok() ? none : error().text;
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  Errc code() const { return ok_ ? Errc::failed : error_.code; }
  const std::string& message() const { return error_.text; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace core
