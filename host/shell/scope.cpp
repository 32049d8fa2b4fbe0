#include "host/shell/scope.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "config/scope.h"
#include "host/core/files.h"
#include "host/core/names.h"
#include "host/core/unfinished.h"

namespace shell {
namespace {

using core::at_or_below;
using core::join_path;

// 3: the grants with the library kept by the host; 2: the grants alone, in
// $APPCONFIG (carried over once); 1: grants without access modes (dropped).
constexpr int kGrantFileVersion = 3;
constexpr int kEarlierGrantFileVersion = 2;
constexpr const char* kGrantFileName = "scope-grants.json";
// The host's own folder inside $APPCONFIG: the grant file and its temporary
// files, out of the page's reach.
constexpr const char* kHostFolderName = "host";
// The marker file in the root of a library folder.
constexpr const char* kLibraryMarkerName = "library.json";

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (c.empty() || c == ".") {
    } else if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(c);
    }
    i = j + 1;
  }
  return parts;
}

std::string build(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> real(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string s(r);
  free(r);
  return s;
}

Scope::LibraryRecord record_of(const nlohmann::json& j) {
  return Scope::LibraryRecord{j.at("path").get<std::string>(), j.at("libraryId").get<std::string>(),
                              j.value("dev", std::uint64_t{0}), j.value("ino", std::uint64_t{0})};
}

nlohmann::json json_of(const Scope::LibraryRecord& r) {
  nlohmann::json j = {{"path", r.path}, {"libraryId", r.library_id}};
  if (r.ino) {
    j["dev"] = r.dev;
    j["ino"] = r.ino;
  }
  return j;
}

}  // namespace

std::string normalize_absolute(std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  auto parts = split_components(path);
  return build(parts, parts.size());
}

std::string out_of_scope_text(std::string_view path) { return core::out_of_scope_text(path); }

std::string read_only_text(std::string_view path) {
  return "这个位置只允许读取，不能修改：" + std::string(path);
}

std::optional<std::string> canonicalize(std::string_view path, bool follow_last) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto parts = split_components(path);
  std::string last;
  if (!follow_last && !parts.empty()) {
    last = parts.back();
    parts.pop_back();
  }
  // One step per component from an open handle of the folder reached so
  // far; only a link costs a resolution of its own. The first component that
  // does not exist ends the walk: what follows it is taken as written. A
  // component that exists but cannot be resolved (a dangling link, a loop)
  // makes the path unusable, since an operation on it could end up anywhere.
  core::Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  std::string out = "/";
  size_t k = 0;
  for (; k < parts.size(); ++k) {
    struct stat st;
    if (::fstatat(dir.get(), parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) break;
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      auto target = real(join_path(out, parts[k]));
      if (!target) return std::nullopt;
      out = std::move(*target);
      dir = core::Fd(::open(out.c_str(), O_PATH | O_CLOEXEC));
    } else {
      out = join_path(out, parts[k]);
      dir = core::Fd(::openat(dir.get(), parts[k].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (dir.get() < 0) return std::nullopt;
  }
  for (; k < parts.size(); ++k) out = join_path(out, parts[k]);
  if (!last.empty()) out = join_path(out, last);
  return out;
}

Scope::Scope(const AppFolders& folders, const std::vector<std::string_view>& allow,
             const std::vector<std::string_view>& deny, std::string grant_file)
    : folders_(folders), grant_file_(std::move(grant_file)), places_(core::places_for(folders)) {
  auto resolve = [&](std::string_view entry) -> std::optional<Entry> {
    static const std::pair<std::string_view, std::string AppFolders::*> vars[] = {
        {"$APPCONFIG", &AppFolders::config},     {"$APPDATA", &AppFolders::data},
        {"$APPLOCALDATA", &AppFolders::local_data}, {"$APPCACHE", &AppFolders::cache},
        {"$APPLOG", &AppFolders::log},           {"$EXE", &AppFolders::exe},
    };
    std::string text(entry);
    for (const auto& [name, member] : vars) {
      const std::string& value = folders.*member;
      if (text.compare(0, name.size(), name) == 0 &&
          (text.size() == name.size() || text[name.size()] == '/')) {
        if (value.empty()) return std::nullopt;
        text = value + text.substr(name.size());
        break;
      }
    }
    bool recursive = false;
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "/**") == 0) {
      recursive = true;
      text.resize(text.size() - 3);
    }
    auto canon = canonicalize(text.empty() ? "/" : text);
    if (!canon) return std::nullopt;
    return Entry{*canon, recursive, Access::read_write, false};
  };
  for (auto e : allow)
    if (auto r = resolve(e)) allow_.push_back(*r);
  for (auto e : deny)
    if (auto r = resolve(e)) {
      // A folder denied with everything below it is denied itself as well:
      // otherwise a recursive removal of the folder would delete it all.
      deny_.push_back(*r);
    }
  // Nor the records of unfinished writes, which name files to remove.
  if (!folders.data.empty())
    if (auto c = canonicalize(core::unfinished_records_folder(folders))) deny_.push_back({*c, true});
  if (!grant_file_.empty()) {
    // The page must not write its own grants, nor any temporary file of
    // them: the folder holding them is the host's, everything in it denied.
    const std::string folder = grant_file_.substr(0, std::max<size_t>(grant_file_.rfind('/'), 1));
    if (auto c = canonicalize(folder)) deny_.push_back({*c, true});
    if (!folders.config.empty()) {
      // The earlier version's grant file, read once when there is no grant
      // file yet: the page must not write one for that moment either.
      earlier_grant_file_ = join_path(folders.config, kGrantFileName);
      if (auto c = canonicalize(earlier_grant_file_)) {
        deny_.push_back({*c, false});
        deny_.push_back({*c + ".tmp", false});
      }
    }
    load_grants();
  }
}

std::string Scope::grant_file_for(const AppFolders& folders) {
  return join_path(join_path(folders.config, kHostFolderName), kGrantFileName);
}

bool Scope::matches(const Entry& e, const std::string& path) {
  return path == e.path || (e.recursive && at_or_below(path, e.path));
}

core::Result<std::string> Scope::check(std::string_view path, bool follow_last, Access access) const {
  auto below = check_below(path, follow_last, access);
  if (!below) return below.error();
  return std::move(below->path);
}

core::Result<core::PathBelow> Scope::check_below(std::string_view path, bool follow_last, Access access) const {
  if (path.size() > kMaxPathBytes)
    return core::fail(core::Errc::name_too_long, "路径太长（超过 " + std::to_string(kMaxPathBytes) + " 字节），无法访问");
  const core::Error refused{core::Errc::out_of_scope, out_of_scope_text(core::name_to_text(path))};
  auto canon = canonicalize(path, follow_last);
  if (!canon) return refused;
  // The folder holding the path, by identity: the kept marker is guarded
  // whatever spelling reaches it.
  std::uint64_t parent_dev = 0, parent_ino = 0;
  const auto named_like_marker = [&] {
    return g_ascii_strcasecmp(canon->c_str() + canon->rfind('/') + 1, kLibraryMarkerName) == 0;
  };
  if (access == Access::read_write && named_like_marker()) {
    const auto slash = canon->rfind('/');
    const std::string parent = slash == 0 ? "/" : canon->substr(0, slash);
    struct stat ps;
    if (::stat(parent.c_str(), &ps) == 0) {
      parent_dev = ps.st_dev;
      parent_ino = ps.st_ino;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& d : deny_)
    if (matches(d, *canon)) return refused;
  if (access == Access::read_write && is_kept_marker_locked(*canon, parent_dev, parent_ino)) {
    // The kept library's marker: written once when the library is made,
    // never changed, moved or removed by the page (a library whose marker
    // no longer carries its id counts as gone).
    // Asked of the marker by its own name too: another case of it names
    // the same file where the volume ignores case.
    struct stat st;
    const std::string own_name = canon->substr(0, canon->rfind('/') + 1) + kLibraryMarkerName;
    if (::lstat(canon->c_str(), &st) == 0 || errno != ENOENT || ::lstat(own_name.c_str(), &st) == 0)
      return core::fail(core::Errc::read_only, read_only_text(core::name_to_text(path)));
  }
  // The widest of the entries that cover the path.
  std::optional<Access> granted;
  // The deepest folder granted for what is asked: a folder granted with
  // everything below it, or the one holding a single granted path.
  std::string root;
  auto consider = [&](const Entry& e) {
    if (!granted || e.access == Access::read_write) granted = e.access;
    if (access == Access::read_write && e.access != Access::read_write) return;
    std::string folder = e.recursive ? e.path : e.path.substr(0, std::max<size_t>(e.path.rfind('/'), 1));
    if (folder.size() > root.size()) root = std::move(folder);
  };
  for (const auto& a : allow_)
    if (matches(a, *canon)) consider(a);
  if (auto single = single_grants_.find(*canon); single != single_grants_.end()) consider(single->second);
  for (const auto& g : grants_)
    if (matches(g, *canon)) consider(g);
  if (!granted) return refused;
  if (access == Access::read_write && *granted != Access::read_write)
    return core::fail(core::Errc::read_only, read_only_text(core::name_to_text(path)));
  core::PathBelow below(std::move(root), std::move(*canon));
  if (checked_hook_) checked_hook_(below);
  return below;
}

bool Scope::contains_denied(const std::string& canonical) const {
  std::lock_guard<std::mutex> lock(mu_);
  Entry below{canonical, true};
  for (const auto& d : deny_)
    if (matches(below, d.path)) return true;
  return false;
}

core::Result<void> Scope::allow_directory(std::string_view path, bool recursive, GrantOptions options) {
  auto granted = grant({std::string(path)}, recursive, options);
  if (!granted.kept) std::fprintf(stderr, "%s\n", granted.kept.message().c_str());
  return granted.resolved;
}

core::Result<void> Scope::allow_file(std::string_view path, GrantOptions options) {
  return allow_directory(path, false, options);
}

bool Scope::add_locked(const std::string& canonical, bool recursive, GrantOptions options) {
  Entry* entry = nullptr;
  if (recursive) {
    for (auto& g : grants_)
      if (g.path == canonical) entry = &g;
    if (!entry) entry = &grants_.emplace_back(Entry{canonical, true, options.access, false});
  } else {
    entry = &single_grants_.try_emplace(canonical, Entry{canonical, false, options.access, false}).first->second;
  }
  if (options.access == Access::read_write) entry->access = Access::read_write;
  if (!options.persist) return false;
  if (!entry->persist) {
    entry->persist = true;
    entry->kept = options.access;
    return true;
  }
  if (options.access == Access::read_write && entry->kept == Access::read) {
    entry->kept = Access::read_write;
    return true;
  }
  return false;
}

core::Result<void> Scope::allow_many(const std::vector<std::string>& paths, bool recursive, GrantOptions options) {
  auto granted = grant(paths, recursive, options);
  if (!granted.resolved) return granted.resolved;
  return granted.kept;
}

Scope::Granted Scope::grant(const std::vector<std::string>& paths, bool recursive, GrantOptions options) {
  std::vector<std::string> canon;
  for (const auto& p : paths) {
    auto c = canonicalize(p);
    if (!c) return {core::fail(core::Errc::not_found, "无法解析路径：" + p), {}};
    canon.push_back(*c);
  }
  std::optional<Record> record;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool changed = false;
    for (const auto& c : canon) changed = add_locked(c, recursive, options) || changed;
    if (changed && !grant_file_.empty()) record = record_locked();
  }
  // Every check of a path waits for the lock: the disk is not touched under it.
  if (!record) return {};
  return {{}, save_record(*record)};
}

void Scope::note_picked_folder(std::string_view path) {
  auto canon = canonicalize(path);
  if (!canon) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(picked_.begin(), picked_.end(), *canon) == picked_.end()) picked_.push_back(std::move(*canon));
  ++library_version_;
}

void Scope::note_setup_path(std::string_view path) {
  auto canon = canonicalize(path);
  if (!canon) return;
  std::lock_guard<std::mutex> lock(mu_);
  // The set-up screen looks at each path as it is typed: each is kept once.
  if (std::find(setup_paths_.begin(), setup_paths_.end(), *canon) == setup_paths_.end())
    setup_paths_.push_back(std::move(*canon));
}

core::Result<void> Scope::allow_library_pick(const std::vector<std::string>& paths, bool writes) {
  std::vector<std::string> canon;
  for (const auto& p : paths) {
    auto c = canonicalize(p);
    if (!c) return core::fail(core::Errc::not_found, "无法解析路径：" + p);
    canon.push_back(*c);
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : canon) {
    const bool granted_before = std::any_of(grants_.begin(), grants_.end(), [&](const Entry& g) { return g.path == c; });
    add_locked(c, true, GrantOptions{writes ? Access::read_write : Access::read, false});
    if (!granted_before)
      for (auto& g : grants_)
        if (g.path == c) g.library_pick = true;
    if (std::find(picked_.begin(), picked_.end(), c) == picked_.end()) picked_.push_back(c);
  }
  ++library_version_;
  return {};
}

void Scope::withdraw_library_pick(const std::string& canonical) {
  std::lock_guard<std::mutex> lock(mu_);
  // A folder picked to write a library into (a move's) stays granted: what
  // was written there is the move's to remove again.
  const auto picked_to_write = [&](const std::string& p) {
    return std::any_of(grants_.begin(), grants_.end(),
                       [&](const Entry& g) { return g.path == p && g.library_pick && g.access == Access::read_write; });
  };
  std::vector<std::string> gone;
  std::erase_if(picked_, [&](const std::string& p) {
    if (!at_or_below(canonical, p) || picked_to_write(p)) return false;
    gone.push_back(p);
    return true;
  });
  for (const auto& p : gone)
    std::erase_if(grants_, [&](const Entry& g) { return g.path == p && g.library_pick && !g.persist; });
  if (!gone.empty()) ++library_version_;
}

bool Scope::is_kept_marker_locked(const std::string& canonical, std::uint64_t parent_dev, std::uint64_t parent_ino) const {
  if (kept_marker_.empty()) return false;
  if (canonical == kept_marker_) return true;
  if (!kept_ino_ || parent_ino != kept_ino_ || parent_dev != kept_dev_) return false;
  const auto slash = canonical.rfind('/');
  const std::string name = canonical.substr(slash + 1);
  return g_ascii_strcasecmp(name.c_str(), kLibraryMarkerName) == 0;
}

Scope::LibrarySnapshot Scope::library_snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  LibrarySnapshot out;
  out.version = library_version_;
  out.kept = library_;
  if (bound_library_) out.bound = LibraryRecord{*bound_library_, "", bound_dev_, bound_ino_};
  out.move_target = move_target_;
  out.library_picks = picked_;
  out.carried = carried_;
  auto a_library = [&](const std::string& p) {
    if (library_ && at_or_below(p, library_->path)) return true;
    if (bound_library_ && at_or_below(p, *bound_library_)) return true;
    if (replaced_library_ && at_or_below(p, *replaced_library_)) return true;
    if (move_target_ && at_or_below(p, move_target_->path)) return true;
    return std::find(carried_.begin(), carried_.end(), p) != carried_.end();
  };
  for (const auto& g : grants_)
    if (!g.library_pick && !a_library(g.path)) out.other_picks.push_back(g.path);
  return out;
}

bool Scope::picked_in_this_run(std::string_view canonical) const {
  const std::string path(canonical);
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& p : picked_)
    if (matches(Entry{p, true}, path)) return true;
  return false;
}

bool Scope::being_set_up(std::string_view canonical) const {
  if (picked_in_this_run(canonical)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& p : setup_paths_)
    if (p == canonical) return true;
  return false;
}

core::Result<std::string> Scope::check_known(std::string_view path) const {
  auto readable = check(path, true, Access::read);
  if (readable || readable.error().code != core::Errc::out_of_scope) return readable;
  auto canon = canonicalize(path);
  if (!canon) return readable.error();
  if (being_set_up(*canon)) return std::move(*canon);
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& d : deny_)
    if (d.path == *canon) return std::move(*canon);
  return readable.error();
}

std::optional<Scope::LibraryRecord> Scope::recorded_library() const {
  std::lock_guard<std::mutex> lock(mu_);
  return library_;
}

core::Result<void> Scope::bind_library(const std::string& canonical, std::uint64_t dev, std::uint64_t ino,
                                       std::uint64_t version, const std::string& move_id) {
  if (canonical.empty() || normalize_absolute(canonical) != canonical)
    return core::fail(core::Errc::invalid_argument, "无法解析路径：" + canonical);
  std::optional<Record> record;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (version != library_version_)
      return core::fail(core::Errc::failed, "图库的状态刚刚改变，请重试：" + core::name_to_text(canonical));
    // The folder decided on is the one granted: not one put in its place
    // since (a link is not followed).
    struct stat st;
    if (::lstat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino)
      return core::fail(core::Errc::failed, "这个文件夹刚刚被换掉了，请重试：" + core::name_to_text(canonical));
    bind_library_locked(canonical, dev, ino);
    bound_as_move_target_ = !move_id.empty() || (move_target_ && move_target_->path == canonical);
    if (!move_id.empty()) {
      move_target_ = LibraryRecord{canonical, move_id, dev, ino};
      if (!grant_file_.empty()) record = record_locked();
    }
  }
  if (record)
    if (auto kept = save_record(*record); !kept) std::fprintf(stderr, "%s\n", kept.message().c_str());
  return {};
}

void Scope::bind_library_locked(const std::string& canonical, std::uint64_t dev, std::uint64_t ino) {
  if (bound_library_ && *bound_library_ != canonical && bound_grant_made_) {
    // The folder bound before, given up before the page accepted it: the
    // grant its binding made goes with it.
    std::erase_if(grants_, [&](const Entry& g) { return g.path == *bound_library_ && !g.persist; });
  }
  if (bound_library_ != canonical) {
    bound_grant_made_ = std::none_of(grants_.begin(), grants_.end(), [&](const Entry& g) { return g.path == canonical; });
    bound_library_ = canonical;
  }
  bound_dev_ = dev;
  bound_ino_ = ino;
  ++library_version_;
  add_locked(canonical, true, GrantOptions{Access::read_write, false});
}

void Scope::keep_no_longer_locked(const std::string& canonical) {
  for (auto& g : grants_)
    if (g.path == canonical) g.persist = false;
}

void Scope::record_library(const std::string& canonical, std::string library_id, std::uint64_t dev, std::uint64_t ino) {
  Record record;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++library_version_;
    // A pick grants what it was for: once a library is accepted, the
    // folders picked for it are granted no longer.
    std::erase_if(grants_, [&](const Entry& g) { return g.library_pick && !g.persist && g.path != canonical; });
    picked_.clear();
    move_target_.reset();
    bound_as_move_target_ = false;
    if (library_ && library_->path != canonical) {
      if (replaced_library_ && *replaced_library_ != canonical) keep_no_longer_locked(*replaced_library_);
      replaced_library_ = library_->path;
    }
    if (replaced_library_ == canonical) replaced_library_.reset();
    for (const auto& c : carried_)
      if (c != canonical && c != replaced_library_) keep_no_longer_locked(c);
    carried_.clear();
    add_locked(canonical, true, kLibraryGrant);
    for (auto& g : grants_)
      if (g.path == canonical) g.library_pick = false;
    library_ = LibraryRecord{canonical, std::move(library_id), dev, ino};
    kept_marker_ = join_path(canonical, kLibraryMarkerName);
    kept_dev_ = dev;
    kept_ino_ = ino;
    if (grant_file_.empty()) return;
    record = record_locked();
  }
  // One that cannot be kept holds for this run; at the next start the
  // library is found again as its id allows.
  if (auto kept = save_record(record); !kept) std::fprintf(stderr, "%s\n", kept.message().c_str());
}

bool Scope::holds_granted_root(const std::string& canonical) const {
  std::lock_guard<std::mutex> lock(mu_);
  // A folder granted inside a library goes with the library's own rule: the
  // page changes what is inside it, and what is inside a library given up
  // goes with that library.
  auto inside_a_library = [&](const std::string& root) {
    if (replaced_library_ && at_or_below(root, *replaced_library_)) return true;
    for (const std::string* lib : {bound_library_ ? &*bound_library_ : nullptr, library_ ? &library_->path : nullptr})
      if (lib && root != *lib && at_or_below(root, *lib)) return true;
    return false;
  };
  // The copy a move bound and never accepted goes with the move that made it.
  const bool bound_unaccepted_copy =
      bound_library_ && bound_as_move_target_ && !(library_ && library_->path == *bound_library_);
  auto held = [&](const std::string& root) {
    if (bound_unaccepted_copy && root == *bound_library_) return false;
    return at_or_below(root, canonical) && !inside_a_library(root);
  };
  if (bound_library_ && held(*bound_library_)) return true;
  if (library_ && held(library_->path)) return true;
  return std::any_of(grants_.begin(), grants_.end(), [&](const Entry& g) { return held(g.path); });
}

std::vector<Scope::KeptGrant> Scope::kept_grants() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<KeptGrant> out;
  for (const auto& g : grants_)
    if (g.persist) out.push_back({g.path, true, g.kept});
  for (const auto& [path, g] : single_grants_)
    if (g.persist) out.push_back({path, false, g.kept});
  return out;
}

// The grant file: the grants kept, and the library with what it replaced.
// Without one, the grant file of the earlier version is read once: only its
// form with access modes (grants of the older form were made for anything the
// page touched), and its read-write grants were libraries.
void Scope::load_grants() {
  auto text = core::read_regular_file(grant_file_);
  if (!text) {
    if (earlier_grant_file_.empty()) return;
    auto earlier = core::read_regular_file(earlier_grant_file_);
    if (!earlier) return;
    std::optional<Record> record;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (carry_over_grants(*earlier)) record = record_locked();
    }
    if (!record || save_record(*record)) ::unlink(earlier_grant_file_.c_str());
    return;
  }
  std::optional<Record> record;
  try {
    auto doc = nlohmann::json::parse(*text);
    if (doc.value("version", 0) != kGrantFileVersion) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A library given up for another stays writable only while it is there.
    std::optional<std::string> replaced;
    bool replaced_gone = false;
    if (doc.contains("replaced") && doc["replaced"].is_string()) {
      replaced = doc["replaced"].get<std::string>();
      struct stat st;
      replaced_gone = ::lstat(replaced->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    }
    for (const auto& g : doc.at("grants")) {
      auto p = g.at("path").get<std::string>();
      if (replaced_gone && p == *replaced) continue;
      auto canon = canonicalize(p);
      if (!canon) continue;
      const Access access = g.value("access", std::string()) == "readwrite" ? Access::read_write : Access::read;
      add_locked(*canon, g.value("recursive", false), GrantOptions{access, true});
    }
    if (doc.contains("library") && doc["library"].is_object()) {
      library_ = record_of(doc["library"]);
      kept_marker_ = join_path(library_->path, kLibraryMarkerName);
      kept_dev_ = library_->dev;
      kept_ino_ = library_->ino;
    }
    if (doc.contains("moveTarget") && doc["moveTarget"].is_object()) move_target_ = record_of(doc["moveTarget"]);
    if (replaced && !replaced_gone) replaced_library_ = replaced;
    if (doc.contains("carried"))
      for (const auto& c : doc["carried"]) carried_.push_back(c.get<std::string>());
    if (replaced_gone) record = record_locked();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "无法读取授权记录：%s\n", e.what());
  }
  if (record) (void)save_record(*record);
}

bool Scope::carry_over_grants(const std::string& text) {
  try {
    auto doc = nlohmann::json::parse(text);
    if (doc.value("version", 0) != kEarlierGrantFileVersion) return false;
    for (const auto& g : doc.at("grants")) {
      auto canon = canonicalize(g.at("path").get<std::string>());
      if (!canon) continue;
      // What an earlier version granted passes today's rule of places: no
      // home folder, hidden folder, program folder or system folder.
      if (core::place_of(*canon, places_).refused()) continue;
      const bool recursive = g.value("recursive", false);
      const Access access = g.value("access", std::string()) == "readwrite" ? Access::read_write : Access::read;
      add_locked(*canon, recursive, GrantOptions{access, true});
      if (access == Access::read_write && recursive) carried_.push_back(*canon);
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "无法读取授权记录：%s\n", e.what());
    return false;
  }
}

Scope::Record Scope::record_locked() {
  nlohmann::json list = nlohmann::json::array();
  auto add = [&](const Entry& g) {
    if (g.persist)
      list.push_back({{"path", g.path},
                      {"recursive", g.recursive},
                      {"access", g.kept == Access::read_write ? "readwrite" : "read"}});
  };
  for (const auto& g : grants_) add(g);
  for (const auto& [path, g] : single_grants_) add(g);
  nlohmann::json doc = {{"version", kGrantFileVersion}, {"grants", list}};
  if (library_) doc["library"] = json_of(*library_);
  if (move_target_) doc["moveTarget"] = json_of(*move_target_);
  if (replaced_library_) doc["replaced"] = *replaced_library_;
  if (!carried_.empty()) doc["carried"] = carried_;
  return Record{++records_taken_, doc.dump(2)};
}

// Written under a temporary name, flushed and renamed, so a crash never
// leaves half a file. A record older than the one last written is not
// written: that one holds its grants too, and its outcome is the answer.
core::Result<void> Scope::save_record(const Record& record) {
  std::lock_guard<std::mutex> lock(save_mu_);
  if (record.number <= record_written_) return last_save_;
  record_written_ = record.number;
  auto dir = grant_file_.substr(0, grant_file_.rfind('/'));
  (void)core::make_dirs(dir, 0700);
  // The host's folder is a folder of its own, not a link the page left there
  // before it was denied.
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    last_save_ = core::fail(core::Errc::not_directory,
                            "无法保存授权记录（" + core::name_to_text(grant_file_) + "）：保存位置不是文件夹");
    return last_save_;
  }
  last_save_ = core::replace_file(grant_file_, record.text, {.mode = 0600, .sync = true});
  if (!last_save_) last_save_ = core::prefixed("无法保存授权记录（" + core::name_to_text(grant_file_) + "）：", last_save_.error());
  return last_save_;
}

Scope& app_scope() {
  static Scope scope = [] {
    auto folders = AppFolders::from_environment();
    return Scope(folders, config::scope_allow(), config::scope_deny(),
                 Scope::grant_file_for(folders));
  }();
  return scope;
}

}  // namespace shell
