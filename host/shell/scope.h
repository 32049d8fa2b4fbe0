// The file service's scope: which paths the page may touch. Entries are
// resolved once to absolute folders; every path a command receives is made
// absolute, "." and ".." are removed, and its existing part is canonicalised
// with realpath before it is matched, so no link or ".." leads out of a
// granted folder. A deny entry wins over every allow, run-time grants too.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/beneath.h"
#include "host/core/folders.h"
#include "host/core/library_place.h"
#include "host/core/result.h"

namespace shell {

using core::AppFolders;

// "/a/./b/../c" -> "/a/c"; ".." at the root stays at the root. Returns ""
// for a path that does not begin with "/".
std::string normalize_absolute(std::string_view path);

// The text of a refusal for a path outside the scope.
std::string out_of_scope_text(std::string_view path);
// The text of a refusal for a change below a read-only grant.
std::string read_only_text(std::string_view path);

// Paths longer than this are refused before anything else happens.
inline constexpr size_t kMaxPathBytes = 4096;

// What a grant or an operation needs: reading only, or changing too.
enum class Access { read, read_write };

// How a run-time grant is kept: the library folder is read-write and kept
// for later runs once the page accepts it (binding it grants it for the run
// only); what the user picks to read from (import sources, music,
// covers) is read-only and kept too, so work that names those files (the
// workshop's remembered scene) can read them again after a restart. A file or
// folder picked to write into is writable for this run only.
struct GrantOptions {
  Access access;
  bool persist;
};
inline constexpr GrantOptions kLibraryGrant{Access::read_write, true};
inline constexpr GrantOptions kSourceGrant{Access::read, true};
inline constexpr GrantOptions kWriteTargetGrant{Access::read_write, false};

class Scope {
 public:
  // `grant_file` keeps the run-time grants that are to be kept and the
  // library ("" keeps them in memory only); it is read at once, so grants of
  // an earlier run are in force. The folder holding it is the host's alone:
  // the page can neither reach the file nor its temporary files. A grant
  // file of an earlier version ($APPCONFIG/scope-grants.json) is read once,
  // when there is no grant file yet, and carried over.
  Scope(const AppFolders& folders, const std::vector<std::string_view>& allow,
        const std::vector<std::string_view>& deny, std::string grant_file);

  // The scope of this program: the configured entries, the grant file in a
  // folder of the host's own inside $APPCONFIG.
  static std::string grant_file_for(const AppFolders& folders);

  // The canonical path to act on, or the refusal: out_of_scope, read_only
  // (a change below a read-only grant), name_too_long (over kMaxPathBytes).
  // follow_last = false keeps the last component as named (lstat, remove,
  // rename act on a link itself, not on what it points to).
  core::Result<std::string> check(std::string_view path, bool follow_last = true,
                                  Access access = Access::read) const;
  // The same check, answered as the path with the granted folder it lies
  // in: what is then opened beneath that folder by descriptor
  // (core/beneath.h), so a folder swapped for a link after the check leads
  // nowhere outside.
  core::Result<core::PathBelow> check_below(std::string_view path, bool follow_last = true,
                                            Access access = Access::read) const;
  // For tests: runs after every check that succeeds, with what was checked,
  // before the caller acts on it (to swap a folder for a link in between).
  void after_check_for_tests(std::function<void(const core::PathBelow&)> hook) { checked_hook_ = std::move(hook); }
  bool is_allowed(std::string_view path, bool follow_last = true, Access access = Access::read) const {
    return check(path, follow_last, access).ok();
  }
  // True when a denied path lies at or below `canonical`: renaming or
  // removing such a folder would move or delete what the scope protects.
  bool contains_denied(const std::string& canonical) const;

  // Run-time grants; those to be kept are written at once, on the calling
  // thread but outside the lock that every check takes. A recursive grant
  // covers the folder and everything below it. Granting a path again widens
  // its grant, never narrows it. A grant is in force from the moment it is
  // made; when its record cannot be written it holds for this run only, and
  // these two only log that.
  core::Result<void> allow_directory(std::string_view path, bool recursive, GrantOptions options);
  core::Result<void> allow_file(std::string_view path, GrantOptions options);
  // Many at once (the files picked in one dialog), written once. A record
  // that cannot be written is the answer: what the user picked is to be read
  // again after a restart, and would not be.
  core::Result<void> allow_many(const std::vector<std::string>& paths, bool recursive, GrantOptions options);

  // What the user is setting up in this run: the folders picked in the
  // library's own folder dialogs (the set-up screen's, the move's), and the
  // folders prepare_data_root bound. Paths are canonicalised; nothing of
  // this is kept for later runs. note_picked_folder notes a pick without
  // granting it.
  void note_picked_folder(std::string_view path);
  // A folder picked in the library's folder dialog is granted for this run
  // only (read-only, or read-write when picked to write into) and only until
  // a library is accepted or its bind is refused: a pick grants what it was
  // for. Noted as picked too.
  core::Result<void> allow_library_pick(const std::vector<std::string>& paths, bool writes);
  // A bind below a library pick was refused: the pick is withdrawn with its
  // grant (one picked to write into stays: a move removes its copy there).
  void withdraw_library_pick(const std::string& canonical);
  void note_setup_path(std::string_view path);
  // True for a path at or below a folder picked in this run.
  bool picked_in_this_run(std::string_view canonical) const;
  // True for the canonical path of a folder being set up: a path given to
  // prepare_data_root, or one at or below a picked folder.
  bool being_set_up(std::string_view canonical) const;
  // The page may learn about this path (that it exists, its disk, how it
  // relates to another): it may read it, it is being set up, or it is a
  // folder the scope keeps from the page (a deny entry itself, whose
  // existence is no secret). The canonical path, or the refusal.
  core::Result<std::string> check_known(std::string_view path) const;

  // ---- the library folder ----
  // The library the page accepted last, as the host keeps it (in the grant
  // file, where the page cannot write): its canonical folder and its id.
  struct LibraryRecord {
    std::string path;
    std::string library_id;
    // The folder's identity when it was recorded (0 when not known).
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const LibraryRecord&) const = default;
  };
  // What the scope holds of the library, taken under its one lock; the
  // number changes with every change of it.
  struct LibrarySnapshot {
    std::uint64_t version = 0;
    std::optional<LibraryRecord> kept;
    std::optional<LibraryRecord> bound;  // its id ""
    std::optional<LibraryRecord> move_target;
    std::vector<std::string> library_picks;
    // Folders granted at run time for anything but the library: picked to
    // import from, to export or back up into.
    std::vector<std::string> other_picks;
    std::vector<std::string> carried;
  };
  LibrarySnapshot library_snapshot() const;
  std::optional<LibraryRecord> recorded_library() const;
  // Grants the folder the caller resolved and opened, with everything below
  // it, read-write for this run, as the library the page is checking. The
  // folder bound before it loses the grant its binding gave it. Only while
  // what the library's state was decided on (`version`) still holds, and
  // only when the folder at `canonical` still has the identity decided on:
  // else it fails with `failed` and nothing is granted. `move_id` non-empty:
  // the folder is recorded (kept for later runs) as the target of a move of
  // the library with that id, until a library is accepted.
  core::Result<void> bind_library(const std::string& canonical, std::uint64_t dev, std::uint64_t ino,
                                  std::uint64_t version, const std::string& move_id = "");
  // The page accepted the bound folder: it is kept as the library with its
  // id, and its grant is kept for later runs. The library it replaces stays
  // writable, but no longer held, until it is gone (what a move leaves
  // behind is removed by the page); the grants of libraries replaced before
  // it, or carried over from an earlier version, are no longer kept.
  void record_library(const std::string& canonical, std::string library_id, std::uint64_t dev = 0,
                      std::uint64_t ino = 0);
  // True when renaming or removing `canonical` would move or remove the
  // library or a folder granted at run time: it is one of those, or holds
  // one. A library given up for another (a move's old folder) is not held,
  // nor the copy a move bound in this run and never accepted (the move that
  // made it removes it when it fails).
  bool holds_granted_root(const std::string& canonical) const;

  // The program's folders the scope was built from.
  const AppFolders& folders() const { return folders_; }

  // The grants that are kept for later runs, as (path, recursive, access).
  struct KeptGrant {
    std::string path;
    bool recursive;
    Access access;
    bool operator==(const KeptGrant&) const = default;
  };
  std::vector<KeptGrant> kept_grants() const;

 private:
  struct Entry {
    std::string path;
    bool recursive;
    Access access = Access::read_write;
    bool persist = false;
    // What is kept for later runs: a grant kept read-only and widened to
    // writing for this run only stays read-only in the file.
    Access kept = Access::read;
    // Made by a pick in the library's folder dialog.
    bool library_pick = false;
  };
  static bool matches(const Entry& e, const std::string& path);
  // Under the lock; true when something kept for later runs changed.
  bool add_locked(const std::string& canonical, bool recursive, GrantOptions options);
  // The grants: whether the paths resolved, and whether the record of the
  // kept ones was written.
  struct Granted {
    core::Result<void> resolved;
    core::Result<void> kept;
  };
  Granted grant(const std::vector<std::string>& paths, bool recursive, GrantOptions options);
  void load_grants();
  // The grant file of an earlier version, read when there is no grant file
  // yet; true when something was carried over.
  bool carry_over_grants(const std::string& text);
  // Under the lock: a kept grant of this folder is kept no longer (it holds
  // for the rest of this run).
  void keep_no_longer_locked(const std::string& canonical);
  void bind_library_locked(const std::string& canonical, std::uint64_t dev, std::uint64_t ino);
  // The record of the kept grants as it stands, numbered: taken under the
  // lock, written after it is released.
  struct Record {
    std::uint64_t number;
    std::string text;
  };
  Record record_locked();
  core::Result<void> save_record(const Record& record);

  std::vector<Entry> allow_;
  std::vector<Entry> deny_;
  // Run-time grants: folders with everything below them, and single paths
  // (one per file picked in a dialog, so a map keeps the check fast).
  std::vector<Entry> grants_;
  std::map<std::string, Entry, std::less<>> single_grants_;
  AppFolders folders_;
  std::string grant_file_;
  std::string earlier_grant_file_;
  std::vector<std::string> picked_;
  std::vector<std::string> setup_paths_;
  std::optional<std::string> bound_library_;
  std::uint64_t bound_dev_ = 0, bound_ino_ = 0;
  // Bound in this run as a move's target and not accepted yet.
  bool bound_as_move_target_ = false;
  std::optional<LibraryRecord> move_target_;
  std::uint64_t library_version_ = 0;  // under mu_
  // The grant of the bound folder was made by binding it.
  bool bound_grant_made_ = false;
  std::optional<LibraryRecord> library_;
  // Its marker file, which the page may create but not change ("" for none),
  // and the identity of the folder holding it (0 when not known): the same
  // file reached by another spelling is the marker too.
  std::string kept_marker_;
  std::uint64_t kept_dev_ = 0, kept_ino_ = 0;
  // Under the lock: whether `canonical` names the kept marker, given the
  // identity of the folder that holds it.
  bool is_kept_marker_locked(const std::string& canonical, std::uint64_t parent_dev, std::uint64_t parent_ino) const;
  // The library the recorded one replaced, until that folder is gone.
  std::optional<std::string> replaced_library_;
  std::vector<std::string> carried_;
  // Where no library may live, for grants carried over.
  core::Places places_;
  std::function<void(const core::PathBelow&)> checked_hook_;
  mutable std::mutex mu_;
  std::uint64_t records_taken_ = 0;  // under mu_
  // One record is written at a time, and an older one never after a newer
  // one: a newer record holds the older one's grants too.
  std::mutex save_mu_;
  std::uint64_t record_written_ = 0;  // under save_mu_
  core::Result<void> last_save_;      // under save_mu_
};

// Canonical form of `path` (absolute, lexically normalised, the existing part
// with its links resolved). nullopt for a relative path, or when a component
// that exists cannot be resolved (a dangling link, a loop). Walks the path
// once, component by component, so its cost grows with the path's length.
std::optional<std::string> canonicalize(std::string_view path, bool follow_last = true);

// The process-wide scope, built from the environment on first use.
Scope& app_scope();

}  // namespace shell
