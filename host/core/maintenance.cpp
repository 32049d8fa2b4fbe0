#include "host/core/maintenance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <glib.h>

#include "host/core/files.h"
#include "host/core/folders.h"

namespace maint {
namespace {

using core::Errc;
using core::Error;
using core::Fd;

ssize_t read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Copies everything from `src` to `dst` in the kernel where it can, else
// through a buffer. Answers the bytes copied.
core::Result<std::uint64_t> copy_bytes(int src, int dst) {
  std::uint64_t total = 0;
  bool kernel = true;
  while (kernel) {
    ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, 1 << 30, 0);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    // Across filesystems on older kernels, or on filesystems without it:
    // the plain loop goes on from where the kernel stopped.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
      return core::sys_error(errno);
    kernel = false;
  }
  auto buf = std::make_unique<char[]>(1 << 20);
  for (;;) {
    ssize_t n = read_some(src, buf.get(), 1 << 20);
    if (n < 0) return core::sys_error(errno);
    if (n == 0) return total;
    if (auto w = core::write_all(dst, std::string_view(buf.get(), static_cast<std::size_t>(n))); !w) return w.error();
    total += static_cast<std::uint64_t>(n);
  }
}

std::pair<std::string, std::string> split_parent(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Renames `temp` to `target` only when nothing is there, also on
// filesystems that know no RENAME_NOREPLACE.
// Both names in the open folder `dir`.
int rename_no_replace(int dir, const std::string& temp, const std::string& target) {
  if (::renameat2(dir, temp.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir, temp.c_str(), dir, target.c_str()) == 0 ? 0 : errno;
}

// The temporary file a copy is written to in the open folder `dir`,
// removed unless it was renamed.
class TempFile {
 public:
  explicit TempFile(int dir) : dir_(dir) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      char name[48];
      std::snprintf(name, sizeof name, ".copy.%08x%08x.tmp", g_random_int(), g_random_int());
      path_ = name;
      // Recorded before it exists, so a start after a killed copy removes it.
      // The copy is not flushed here (its job flushes everything at its
      // end), nor is its record.
      record_ = core::UnfinishedWrite::begin(dir_, path_, false);
      fd_ = Fd(::openat(dir_, path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (fd_.get() >= 0) return;
      err_ = errno;
      if (err_ != EEXIST) break;
    }
    path_.clear();
    record_.end();
  }
  ~TempFile() {
    if (!path_.empty()) ::unlinkat(dir_, path_.c_str(), 0);
    record_.end();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_.get(); }
  int open_error() const { return err_; }
  const std::string& path() const { return path_; }
  int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
  void kept() {
    path_.clear();
    record_.end();
  }

 private:
  int dir_;
  std::string path_;  // its name in `dir_`
  Fd fd_;
  int err_ = 0;
  core::UnfinishedWrite record_;
};

// --- flushing ---

struct SyncState {
  std::optional<Error> first;
  void note(const std::string& path, int err) {
    if (!first) first = core::prefixed("写入磁盘失败（" + path + "）：", core::sys_error(err));
  }
};

// One walk over a folder's files and sub-folders (links are skipped, never
// followed). `flush` false starts the writeback of every file; true flushes
// each file and folder and notes the failures.
void walk_tree(int fd, const std::string& path, bool flush, SyncState& state) {
  int copy = ::dup(fd);
  if (copy < 0) return state.note(path, errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    state.note(path, errno);
    ::close(copy);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno) state.note(path, errno);
      break;
    }
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      state.note(path + "/" + e->d_name, errno);
      continue;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) entries.emplace_back(e->d_name, S_ISDIR(st.st_mode));
  }
  ::closedir(dir);
  for (const auto& [name, is_dir] : entries) {
    const std::string child = path + "/" + name;
    Fd sub(::openat(fd, name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (is_dir ? O_DIRECTORY : 0)));
    if (sub.get() < 0) {
      state.note(child, errno);
      continue;
    }
    if (is_dir) walk_tree(sub.get(), child, flush, state);
    if (!flush)
      ::sync_file_range(sub.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    else if (::fsync(sub.get()) != 0)
      state.note(child, errno);
  }
}

// --- relations ---

using Id = std::pair<dev_t, ino_t>;

// A path as the system sees it: its canonical text, the part below the
// nearest existing folder that does not exist yet, and the identities of
// that folder and each of its parents up to the root.
struct Place {
  std::string canonical;
  std::string tail;     // "" when the path exists
  std::vector<Id> chain;  // chain[0] is the nearest existing one
};

std::vector<std::string> lexical_parts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += "/" + parts[i];
  return out;
}

std::optional<std::string> real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  ::free(r);
  return out;
}

Place place_of(const std::string& path) {
  const auto parts = lexical_parts(path);
  Place place;
  std::size_t n = parts.size();
  std::string existing = "/";
  for (;; --n) {
    if (auto r = real_path(n == 0 ? "/" : joined(parts, 0, n))) {
      existing = *r;
      break;
    }
    if (n == 0) break;
  }
  place.tail = joined(parts, n, parts.size());
  place.canonical = existing == "/" ? (place.tail.empty() ? "/" : place.tail) : existing + place.tail;
  for (std::string p = existing;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) place.chain.emplace_back(st.st_dev, st.st_ino);
    if (p == "/") break;
    p = split_parent(p).first;
  }
  return place;
}

bool text_inside(const std::string& inner, const std::string& outer) {
  return inner != outer && core::at_or_below(inner, outer);
}

// True when `inner` lies below `outer` by identity: the existing folder that
// `outer` names is one of `inner`'s existing folders (strictly above it, or
// it is inner's nearest existing folder and inner goes on below it).
bool id_inside(const Place& inner, const Place& outer) {
  if (!outer.tail.empty() || outer.chain.empty()) return false;
  for (std::size_t i = 0; i < inner.chain.size(); ++i) {
    if (inner.chain[i] != outer.chain[0]) continue;
    return i > 0 || !inner.tail.empty();
  }
  return false;
}

}  // namespace

core::Result<std::uint64_t> copy_no_follow(const core::PathBelow& from, const core::PathBelow& to, bool overwrite) {
  auto opened = core::open_regular_for_read(from, false);
  if (!opened) return opened.error();
  Fd src(*opened);
  ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::string name = split_parent(to.path).second;
  if (name.empty() || name == "." || name == "..") return core::sys_error(EINVAL);
  if (auto made = core::make_dirs_below(to.parent()); !made) return made.error();
  auto parent = core::open_parent_below(to);
  if (!parent) return parent.error();
  const int dir = parent->dir.get();
  struct stat existing;
  if (!overwrite && ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return core::sys_error(EEXIST);

  TempFile temp(dir);
  if (temp.fd() < 0) return core::sys_error(temp.open_error());
  auto copied = copy_bytes(src.get(), temp.fd());
  if (!copied) return copied.error();
  // The copy's writeback starts now, while the next files are copied: the
  // flush that every job ends with then finds little left to write, instead
  // of writing the whole job at its end (a hint; a failure shows there).
  ::sync_file_range(temp.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // A file replaced keeps its permissions (a private one stays private); a
  // disk that keeps none refuses, which changes nothing.
  if (overwrite && ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(temp.fd(), existing.st_mode & 0777);
  if (int err = temp.close()) return core::sys_error(err);
  const int err = overwrite ? (::renameat(dir, temp.path().c_str(), dir, name.c_str()) == 0 ? 0 : errno)
                            : rename_no_replace(dir, temp.path(), name);
  if (err) return core::sys_error(err);
  temp.kept();
  return *copied;
}

core::Result<void> sync_path(const core::PathBelow& below, bool recursive) {
  const std::string& path = below.path;
  auto opened = core::open_below(below, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return core::prefixed("写入磁盘失败（" + path + "）：", opened.error());
  Fd fd = std::move(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return core::prefixed("写入磁盘失败（" + path + "）：", core::sys_error(errno));
  SyncState state;
  if (recursive && S_ISDIR(st.st_mode)) {
    // Writeback of every file starts at once and one syncfs waits for it all
    // (far cheaper than a journal commit per file); the flush of each file
    // and folder that follows finds them clean and reports any failure.
    walk_tree(fd.get(), path, false, state);
    if (::syncfs(fd.get()) != 0) state.note(path, errno);
    walk_tree(fd.get(), path, true, state);
  }
  if (::fsync(fd.get()) != 0) state.note(path, errno);
  if (state.first) return *state.first;
  return {};
}

Relation path_relation(const std::string& a, const std::string& b) {
  const Place pa = place_of(a);
  const Place pb = place_of(b);
  Relation r;
  r.same = pa.canonical == pb.canonical ||
           (pa.tail == pb.tail && !pa.chain.empty() && !pb.chain.empty() && pa.chain[0] == pb.chain[0]);
  if (r.same) return r;
  r.a_inside_b = text_inside(pa.canonical, pb.canonical) || id_inside(pa, pb);
  r.b_inside_a = text_inside(pb.canonical, pa.canonical) || id_inside(pb, pa);
  return r;
}

}  // namespace maint
