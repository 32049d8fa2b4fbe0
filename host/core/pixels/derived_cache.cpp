#include "host/core/pixels/derived_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

std::optional<std::uint64_t> cache_cap_of(std::string_view text) {
  // Digits only: strtoull would take "-1" as the largest number there is.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t cap = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    cap = cap * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (cap == 0) return std::nullopt;
  return cap;
}

namespace {

// Present once the folder holds only files of the present format (copies
// in sRGB that keep their alpha); its absence means every
// derived file there is of an earlier run's format.
constexpr const char* kFormatMarker = ".format-3";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// True when the file of `size` bytes is whole: a JPEG from its start to its
// end marker, a WebP as long as its RIFF header says.
bool looks_whole(const std::string& path, std::string_view name, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[12] = {}, tail[2] = {};
  bool whole = false;
  if (ends_with(name, ".webp")) {
    whole = size >= 12 && ::pread(fd, head, 12, 0) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
            std::memcmp(head + 8, "WEBP", 4) == 0 && std::uint64_t(le32(head + 4)) + 8 == size;
  } else {
    whole = size >= 4 && ::pread(fd, head, 2, 0) == 2 && head[0] == 0xFF && head[1] == 0xD8 &&
            ::pread(fd, tail, 2, static_cast<off_t>(size - 2)) == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
  }
  ::close(fd);
  return whole;
}

std::uint64_t cap_from_environment() {
  const char* text = std::getenv("MORAVEL_DERIVED_CACHE_BYTES");
  if (!text || !*text) return kDefaultCacheCap;
  if (auto cap = cache_cap_of(text)) return *cap;
  std::fprintf(stderr, "moravel: MORAVEL_DERIVED_CACHE_BYTES=%s 不是正整数，图片缓存仍用默认上限 %llu 字节\n", text,
               static_cast<unsigned long long>(kDefaultCacheCap));
  return kDefaultCacheCap;
}

}  // namespace

bool is_derived_name(std::string_view name) {
  if (name.size() < 64 + 1 + 2 + 4 || !is_sha256_hex(name.substr(0, 64)) || name[64] != '-') return false;
  std::string_view rest = name.substr(65);
  const std::size_t ext = ends_with(rest, ".jpg") ? 4 : ends_with(rest, ".webp") ? 5 : 0;
  if (ext == 0) return false;
  std::string_view digits = rest.substr(0, rest.size() - ext);
  if (digits.size() < 2 || digits.size() > 5) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string derived_name(const std::string& hash, int long_edge, std::string_view ext) {
  return hash + "-" + std::to_string(long_edge) + "." + std::string(ext);
}

const char* derived_mime(std::string_view name) { return ends_with(name, ".webp") ? "image/webp" : "image/jpeg"; }

DerivedCache::DerivedCache(std::string dir, std::uint64_t cap, std::time_t temps_before)
    : dir_(std::move(dir)), cap_(cap), temps_before_(temps_before) {}

void DerivedCache::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return;
  struct stat marker;
  const bool current = ::fstatat(::dirfd(d), kFormatMarker, &marker, AT_SYMLINK_NOFOLLOW) == 0;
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
    if (!is_derived_name(e->d_name)) continue;
    if (current)
      found.push_back({e->d_name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    else
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  if (!current) {
    const int fd = ::openat(::dirfd(d), kFormatMarker, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
  }
  ::closedir(d);
  // The last change is the last use (find marks a file it hands out).
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (auto& f : found) {
    entries_[f.name] = Entry{f.size, ++clock_, false};
    total_ += f.size;
  }
  evict_locked({});
}

bool DerivedCache::held_locked(const std::string& name) const {
  for (const auto& [owner, names] : holds_)
    if (names.count(name)) return true;
  return false;
}

void DerivedCache::drop_locked(std::map<std::string, Entry>::iterator it) {
  ::unlink((dir_ + "/" + it->first).c_str());
  total_ -= it->second.size;
  entries_.erase(it);
}

void DerivedCache::evict_locked(const std::string& keep) {
  while (total_ > cap_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first != keep && (oldest == entries_.end() || it->second.used < oldest->second.used) &&
          !held_locked(it->first))
        oldest = it;
    if (oldest == entries_.end()) return;
    drop_locked(oldest);
  }
}

void DerivedCache::hold(const std::string& owner, const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  load_locked();
  std::set<std::string> held;
  for (const auto& name : names)
    if (auto it = entries_.find(name); it != entries_.end() && it->second.holdable) held.insert(name);
  if (held.empty()) {
    holds_.erase(owner);
  } else {
    holds_[owner] = std::move(held);
  }
  // What was held alone until now may go.
  evict_locked({});
}

std::optional<std::string> DerivedCache::find(const std::string& name, const std::string& hold_as) {
  if (!is_derived_name(name)) return std::nullopt;
  std::lock_guard lock(mu_);
  load_locked();
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  const std::string path = dir_ + "/" + name;
  struct stat st;
  // Gone meanwhile (removed by hand): made again.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    total_ -= it->second.size;
    entries_.erase(it);
    return std::nullopt;
  }
  // Shorter or longer than written, or (found on disk) not ending as such
  // a file ends: cut short by a crash or a full disk, removed and made again.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if ((it->second.whole && size != it->second.size) || (!it->second.whole && !looks_whole(path, name, size))) {
    drop_locked(it);
    return std::nullopt;
  }
  total_ = total_ - it->second.size + size;
  it->second.size = size;
  it->second.whole = true;
  it->second.used = ++clock_;
  if (!hold_as.empty()) {
    it->second.holdable = true;
    holds_[hold_as].insert(name);
  }
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return path;
}

core::Result<std::string> DerivedCache::put(const std::string& name, std::string_view bytes, const std::string& hold_as) {
  if (!is_derived_name(name)) return core::fail(core::Errc::invalid_argument, "缓存文件名无效：" + name);
  {
    std::lock_guard lock(mu_);
    load_locked();
  }
  // Written outside the lock, so the workers write side by side; the name
  // appears whole or not at all.
  if (auto made = core::make_dirs(dir_); !made) return made.error();
  {
    // A folder made now holds files of the present format only.
    const int fd = ::open((dir_ + "/" + kFormatMarker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
  }
  const std::string path = dir_ + "/" + name;
  // Temporary files a killed write left here go when the folder is first
  // read (load_locked): no record of each is kept.
  if (auto written = core::replace_file(path, bytes, {.recorded = false}); !written) return written.error();
  std::lock_guard lock(mu_);
  auto& entry = entries_[name];
  total_ = total_ - entry.size + bytes.size();
  entry = Entry{bytes.size(), ++clock_, true, entry.holdable || !hold_as.empty()};
  if (!hold_as.empty()) holds_[hold_as].insert(name);
  evict_locked(name);
  return path;
}

std::uint64_t DerivedCache::total() {
  std::lock_guard lock(mu_);
  load_locked();
  return total_;
}

DerivedCache& app_derived_cache() {
  // One per folder: the folder follows the environment (tests point it
  // elsewhere); a running program has one.
  static std::mutex mu;
  static auto* caches = new std::map<std::string, std::unique_ptr<DerivedCache>>();
  const std::string dir = core::join_path(core::AppFolders::from_environment().cache, "derived");
  std::lock_guard lock(mu);
  auto& cache = (*caches)[dir];
  if (!cache) cache = std::make_unique<DerivedCache>(dir, cap_from_environment(), ingest::process_start_time());
  return *cache;
}

}  // namespace pixels
