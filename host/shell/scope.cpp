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

using core::join_path;

constexpr int kGrantFileVersion = 2;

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
    : grant_file_(std::move(grant_file)) {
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
    // The page must not write its own grants.
    if (auto c = canonicalize(grant_file_)) {
      deny_.push_back({*c, false});
      deny_.push_back({*c + ".tmp", false});
    }
    load_grants();
  }
}

std::string Scope::grant_file_for(const AppFolders& folders) {
  return join_path(folders.config, "scope-grants.json");
}

bool Scope::matches(const Entry& e, const std::string& path) {
  if (path == e.path) return true;
  if (!e.recursive) return false;
  if (e.path == "/") return true;
  return path.size() > e.path.size() && path.compare(0, e.path.size(), e.path) == 0 &&
         path[e.path.size()] == '/';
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
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& d : deny_)
    if (matches(d, *canon)) return refused;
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

core::Result<void> Scope::allow_resolved_directory(const std::string& canonical, GrantOptions options) {
  if (canonical.empty() || normalize_absolute(canonical) != canonical)
    return core::fail(core::Errc::invalid_argument, "无法解析路径：" + canonical);
  std::optional<Record> record;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (add_locked(canonical, true, options) && !grant_file_.empty()) record = record_locked();
  }
  if (!record) return {};
  // As for the library's other grants: one that cannot be kept holds for this
  // run and is made again when the library is next bound.
  if (auto kept = save_record(*record); !kept) std::fprintf(stderr, "%s\n", kept.message().c_str());
  return {};
}

void Scope::note_picked_folder(std::string_view path) {
  auto canon = canonicalize(path);
  if (!canon) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(picked_.begin(), picked_.end(), *canon) == picked_.end()) picked_.push_back(std::move(*canon));
}

void Scope::note_setup_path(std::string_view path) {
  auto canon = canonicalize(path);
  if (!canon) return;
  std::lock_guard<std::mutex> lock(mu_);
  // The set-up screen looks at each path as it is typed: each is kept once.
  if (std::find(setup_paths_.begin(), setup_paths_.end(), *canon) == setup_paths_.end())
    setup_paths_.push_back(std::move(*canon));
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

std::optional<std::string> Scope::bound_library() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bound_library_;
}

void Scope::set_bound_library(std::string canonical) {
  std::lock_guard<std::mutex> lock(mu_);
  bound_library_ = std::move(canonical);
}

bool Scope::library_accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return library_accepted_;
}

void Scope::accept_library() {
  std::lock_guard<std::mutex> lock(mu_);
  library_accepted_ = true;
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

// Only the form with access modes is read: grants of the older form were
// made for anything the page touched (import sources read-write, folders
// typed on the set-up screen) and are dropped; the library folder is granted
// again when the page binds it at start.
void Scope::load_grants() {
  auto text = core::read_regular_file(grant_file_);
  if (!text) return;
  try {
    auto doc = nlohmann::json::parse(*text);
    if (doc.value("version", 0) != kGrantFileVersion) return;
    for (const auto& g : doc.at("grants")) {
      auto p = g.at("path").get<std::string>();
      auto canon = canonicalize(p);
      if (!canon) continue;
      const Access access = g.value("access", std::string()) == "readwrite" ? Access::read_write : Access::read;
      add_locked(*canon, g.value("recursive", false), GrantOptions{access, true});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "无法读取授权记录：%s\n", e.what());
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
