#include "host/core/pixels/derived_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "host/core/files.h"
#include "host/core/folders.h"
#include "host/core/ingest/ingest.h"

namespace pixels {

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_derived_name(std::string_view name) {
  if (name.size() < 64 + 1 + 2 + 4 || !is_sha256_hex(name.substr(0, 64)) || name[64] != '-') return false;
  std::string_view rest = name.substr(65);
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".jpg") return false;
  std::string_view digits = rest.substr(0, rest.size() - 4);
  if (digits.size() < 2 || digits.size() > 5) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string derived_name(const std::string& hash, int long_edge) {
  return hash + "-" + std::to_string(long_edge) + ".jpg";
}

DerivedCache::DerivedCache(std::string dir, std::uint64_t cap, std::time_t temps_before)
    : dir_(std::move(dir)), cap_(cap), temps_before_(temps_before) {}

void DerivedCache::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return;
  struct Found {
    std::string name;
    std::uint64_t size;
    struct timespec mtime;
  };
  std::vector<Found> found;
  while (struct dirent* e = ::readdir(d)) {
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::size_t len = std::strlen(e->d_name);
    if (e->d_name[0] == '.' && len > 4 && std::strcmp(e->d_name + len - 4, ".tmp") == 0) {
      if (st.st_mtime < temps_before_) ::unlinkat(::dirfd(d), e->d_name, 0);
      continue;
    }
    if (is_derived_name(e->d_name)) found.push_back({e->d_name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
  }
  ::closedir(d);
  // The last change is the last use (find marks a file it hands out).
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (auto& f : found) {
    entries_[f.name] = Entry{f.size, ++clock_};
    total_ += f.size;
  }
  evict_locked({});
}

void DerivedCache::evict_locked(const std::string& keep) {
  while (total_ > cap_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first != keep && (oldest == entries_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == entries_.end()) return;
    ::unlink((dir_ + "/" + oldest->first).c_str());
    total_ -= oldest->second.size;
    entries_.erase(oldest);
  }
}

std::optional<std::string> DerivedCache::find(const std::string& name) {
  if (!is_derived_name(name)) return std::nullopt;
  std::lock_guard lock(mu_);
  load_locked();
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  const std::string path = dir_ + "/" + name;
  struct stat st;
  // Gone meanwhile (removed by hand), or cut short: made again.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    total_ -= it->second.size;
    entries_.erase(it);
    return std::nullopt;
  }
  it->second.used = ++clock_;
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return path;
}

core::Result<std::string> DerivedCache::put(const std::string& name, std::string_view bytes) {
  if (!is_derived_name(name)) return core::fail(core::Errc::invalid_argument, "缓存文件名无效：" + name);
  std::lock_guard lock(mu_);
  load_locked();
  if (auto made = core::make_dirs(dir_); !made) return made.error();
  const std::string path = dir_ + "/" + name;
  if (auto written = core::replace_file(path, bytes); !written) return written.error();
  auto& entry = entries_[name];
  total_ = total_ - entry.size + bytes.size();
  entry = Entry{bytes.size(), ++clock_};
  evict_locked(name);
  return path;
}

std::uint64_t DerivedCache::total() {
  std::lock_guard lock(mu_);
  load_locked();
  return total_;
}

DerivedCache& app_derived_cache() {
  static DerivedCache* cache = new DerivedCache(core::join_path(core::AppFolders::from_environment().cache, "derived"),
                                                kDefaultCacheCap, ingest::process_start_time());
  return *cache;
}

}  // namespace pixels
