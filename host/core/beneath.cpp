#include "host/core/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "host/core/names.h"

namespace core {
namespace {

// 1: openat2 answers; 0: not tried yet; -1: the kernel (or a filter in front
// of it) does not have it.
std::atomic<int> openat2_state{0};
std::atomic<bool> openat2_allowed{true};

constexpr int kOpenat2Retries = 32;

long call_openat2(int dirfd, const char* path, int flags, unsigned mode, std::uint64_t resolve) {
  struct open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

bool have_openat2() {
  if (!openat2_allowed.load()) return false;
  int state = openat2_state.load();
  if (state == 0) {
    long fd = call_openat2(AT_FDCWD, "/", O_PATH | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS);
    // ENOSYS on an older kernel; a seccomp filter that does not know the
    // call answers EPERM. Any failure here falls back on the walk.
    state = fd >= 0 ? 1 : -1;
    if (fd >= 0) ::close(static_cast<int>(fd));
    openat2_state.store(state);
  }
  return state == 1;
}

std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < rel.size()) {
    std::size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    if (end > at) parts.push_back(rel.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// A link, or a step outside the root: the path is not the one checked.
bool escaped(int err) { return err == ELOOP || err == EXDEV; }

Error failure(const std::string& path, int err) {
  if (escaped(err)) return Error{Errc::out_of_scope, out_of_scope_text(name_to_text(path))};
  return sys_error(err);
}

// Opens `rel` below `dirfd` one component at a time, never following a
// link. Answers the descriptor or -errno.
int walk(int dirfd, std::string_view rel, int flags, unsigned mode) {
  auto parts = components(rel);
  for (auto part : parts)
    if (part == "." || part == "..") return -EXDEV;
  if (parts.empty()) {
    int fd = ::openat(dirfd, ".", flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
  }
  Fd here;
  int at = dirfd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    Fd next(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -errno;
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    here = std::move(next);
    at = here.get();
  }
  const std::string last(parts.back());
  Fd fd(::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return -errno;
  if (flags & O_PATH) {
    // O_PATH with O_NOFOLLOW opens a link itself.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
  }
  return fd.release();
}

// Opens `rel` beneath `dirfd` without following links. `dirfd` may be
// AT_FDCWD with an absolute `rel` (the root itself, which holds no link).
int resolve(int dirfd, const std::string& rel, int flags, unsigned mode, bool beneath) {
  if (have_openat2()) {
    const std::uint64_t how = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    for (int attempt = 0; attempt < kOpenat2Retries; ++attempt) {
      long fd = call_openat2(dirfd, rel.empty() ? "." : rel.c_str(), flags | O_CLOEXEC, mode, how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename elsewhere raced the lookup; it is safe to retry.
      if (errno != EAGAIN) return -errno;
    }
    return -EAGAIN;
  }
  if (dirfd == AT_FDCWD) {
    Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return -errno;
    return walk(top.get(), rel, flags, mode);
  }
  return walk(dirfd, rel, flags, mode);
}

// The granted folder opened without following links, or, while it does not
// exist yet, the nearest folder above it that does. Its path goes to `at`.
Result<Fd> open_anchor(const std::string& root, std::string& at) {
  std::string folder = root.empty() ? "/" : root;
  for (;;) {
    int fd = resolve(AT_FDCWD, folder, O_PATH | O_DIRECTORY, 0, false);
    if (fd >= 0) {
      at = folder;
      return Fd(fd);
    }
    // Not made yet, or a file where the folder belongs: from the folder
    // above, the operation meets that as it would by name.
    if ((-fd != ENOENT && -fd != ENOTDIR) || folder == "/") return failure(root, -fd);
    const auto slash = folder.rfind('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

// `path` relative to `folder`, when it lies at or below it.
bool relative_to(const std::string& folder, const std::string& path, std::string& rel) {
  if (folder == "/") {
    if (path.empty() || path[0] != '/') return false;
    rel = path.substr(1);
    return true;
  }
  if (path == folder) {
    rel.clear();
    return true;
  }
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
    rel = path.substr(folder.size() + 1);
    return true;
  }
  return false;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

PathBelow PathBelow::parent() const {
  std::string folder = parent_of(path);
  std::string rel;
  if (path != root && relative_to(root, folder, rel)) return PathBelow(root, std::move(folder));
  return PathBelow(std::move(folder));
}

std::string out_of_scope_text(std::string_view path) { return "没有权限访问这个路径：" + std::string(path); }

void use_openat2_for_tests(bool use) { openat2_allowed.store(use); }

Result<Fd> open_below(const PathBelow& p, int flags, unsigned mode) {
  std::string anchor_path;
  auto anchor = open_anchor(p.root, anchor_path);
  if (!anchor) return anchor.error();
  std::string rel;
  if (!relative_to(anchor_path, p.path, rel)) return failure(p.path, EXDEV);
  int fd = resolve(anchor->get(), rel, flags, mode, true);
  if (fd < 0) return failure(p.path, -fd);
  return Fd(fd);
}

Result<ParentDir> open_parent_below(const PathBelow& p) {
  ParentDir out;
  if (p.path == "/" || p.path.empty()) {
    out.dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.dir.get() < 0) return sys_error(errno);
    return out;
  }
  out.name = p.path.substr(p.path.rfind('/') + 1);
  // The root's own parent holds no link either.
  auto dir = open_below(p.parent(), O_PATH | O_DIRECTORY);
  if (!dir) return dir.error();
  out.dir = std::move(*dir);
  return out;
}

Result<void> make_dirs_below(const PathBelow& p, unsigned mode) {
  std::string anchor_path;
  auto anchor = open_anchor(p.root, anchor_path);
  if (!anchor) return anchor.error();
  std::string rel;
  if (!relative_to(anchor_path, p.path, rel)) return failure(p.path, EXDEV);
  auto parts = components(rel);
  Fd here = std::move(*anchor);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string name(parts[i]);
    if (name == "." || name == "..") return failure(p.path, EXDEV);
    if (::mkdirat(here.get(), name.c_str(), mode) != 0 && errno != EEXIST) return sys_error(errno);
    Fd next(::openat(here.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return failure(p.path, errno);
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return sys_error(errno);
    if (S_ISLNK(st.st_mode)) return failure(p.path, ELOOP);
    if (!S_ISDIR(st.st_mode)) return sys_error(last ? EEXIST : ENOTDIR);
    here = std::move(next);
  }
  return {};
}

}  // namespace core
