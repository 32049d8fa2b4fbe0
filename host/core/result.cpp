/*
 * Turns error codes into the names sent to the page, and system error numbers into codes; an open
 * failing with ENOENT gives not_found, which the page reads as "not_found".
 */
#include "host/core/result.h"

#include <errno.h>

namespace core {

// Each enumerator's name is spelled exactly as the enumerator, so the page can match on it.
std::string_view code_name(Errc code) {
  switch (code) {
    case Errc::failed: return "failed";
    case Errc::invalid_argument: return "invalid_argument";
    case Errc::unknown_command: return "unknown_command";
    case Errc::not_granted: return "not_granted";
    case Errc::out_of_scope: return "out_of_scope";
    case Errc::read_only: return "read_only";
    case Errc::refused: return "refused";
    case Errc::not_found: return "not_found";
    case Errc::already_exists: return "already_exists";
    case Errc::is_directory: return "is_directory";
    case Errc::not_directory: return "not_directory";
    case Errc::not_regular_file: return "not_regular_file";
    case Errc::permission_denied: return "permission_denied";
    case Errc::read_only_fs: return "read_only_fs";
    case Errc::no_space: return "no_space";
    case Errc::name_too_long: return "name_too_long";
    case Errc::invalid_data: return "invalid_data";
    case Errc::unavailable: return "unavailable";
    case Errc::hash_mismatch: return "hash_mismatch";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it reads
  // as the catch-all code.
  return "failed";
}

Errc errc_from_errno(int err) {
  switch (err) {
    case ENOENT: return Errc::not_found;
    case ENOTDIR: return Errc::not_directory;
    case EEXIST: return Errc::already_exists;
    // A folder that still holds entries is reported like a name already taken.
    case ENOTEMPTY: return Errc::already_exists;
    case EISDIR: return Errc::is_directory;
    case EACCES:
    case EPERM: return Errc::permission_denied;
    case EROFS: return Errc::read_only_fs;
    case ENOSPC:
    case EDQUOT: return Errc::no_space;
    case ENAMETOOLONG: return Errc::name_too_long;
    case EINVAL: return Errc::invalid_argument;
    // Any number not listed, such as EIO, becomes the catch-all failed code.
    default: return Errc::failed;
  }
}

}  // namespace core
