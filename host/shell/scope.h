// The file service's scope: which paths the page may touch. Entries are
// resolved once to absolute folders; every path a command receives is made
// absolute, "." and ".." are removed, and its existing part is canonicalised
// with realpath before it is matched, so no link or ".." leads out of a
// granted folder. A deny entry wins over every allow, run-time grants too.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/folders.h"
#include "host/core/result.h"

namespace shell {

using core::AppFolders;

// "/a/./b/../c" -> "/a/c"; ".." at the root stays at the root. Returns ""
// for a path that does not begin with "/".
std::string normalize_absolute(std::string_view path);

// The text of a refusal for a path outside the scope.
std::string out_of_scope_text(std::string_view path);

class Scope {
 public:
  // `grant_file` keeps the run-time grants ("" keeps them in memory only);
  // it is read at once, so grants of an earlier run are in force.
  Scope(const AppFolders& folders, const std::vector<std::string_view>& allow,
        const std::vector<std::string_view>& deny, std::string grant_file);

  // The scope of this program: the configured entries, the grant file in
  // $APPCONFIG.
  static std::string grant_file_for(const AppFolders& folders);

  // The canonical path to act on, or the refusal (out_of_scope).
  // follow_last = false keeps the last component as named (lstat, remove,
  // rename act on a link itself, not on what it points to).
  core::Result<std::string> check(std::string_view path, bool follow_last = true) const;
  bool is_allowed(std::string_view path, bool follow_last = true) const {
    return check(path, follow_last).ok();
  }
  // True when a denied path lies at or below `canonical`: renaming or
  // removing such a folder would move or delete what the scope protects.
  bool contains_denied(const std::string& canonical) const;

  // Run-time grants, persisted at once. A recursive grant covers the folder
  // and everything below it.
  core::Result<void> allow_directory(std::string_view path, bool recursive);
  core::Result<void> allow_file(std::string_view path);
  // Many at once (the files picked in one dialog), persisted once.
  core::Result<void> allow_many(const std::vector<std::string>& paths, bool recursive);

 private:
  struct Entry {
    std::string path;
    bool recursive;
  };
  static bool matches(const Entry& e, const std::string& path);
  // Under the lock; true when something changed.
  bool add_locked(const std::string& canonical, bool recursive);
  void load_grants();
  void save_grants() const;

  std::vector<Entry> allow_;
  std::vector<Entry> deny_;
  // Run-time grants: folders with everything below them, and single paths
  // (one per file picked in a dialog, so a set keeps the check fast).
  std::vector<Entry> grants_;
  std::set<std::string> single_grants_;
  std::string grant_file_;
  mutable std::mutex mu_;
};

// Canonical form of `path` (absolute, lexically normalised, the existing part
// through realpath). nullopt for a relative path, or when a component that
// exists cannot be resolved (a dangling link, a loop).
std::optional<std::string> canonicalize(std::string_view path, bool follow_last = true);

// The process-wide scope, built from the environment on first use.
Scope& app_scope();

}  // namespace shell
