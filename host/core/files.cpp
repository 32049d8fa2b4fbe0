#include "host/core/files.h"

#include "host/core/beneath.h"
#include "host/core/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace core {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Error sys_error(int err) {
  // The errors a user meets most, in our own words; the system's text
  // follows in parentheses.
  const char* ours = nullptr;
  switch (err) {
    case ENOSPC: ours = "磁盘空间不足"; break;
    case EACCES: ours = "没有访问权限"; break;
    case EROFS: ours = "磁盘是只读的，不能写入"; break;
    case ENOENT: ours = "文件或文件夹不存在"; break;
    case EISDIR: ours = "这是一个文件夹，不是文件"; break;
    case EEXIST: ours = "已经有同名的文件或文件夹"; break;
    default: break;
  }
  const char* system = std::strerror(err);
  return Error{errc_from_errno(err), ours ? std::string(ours) + "（" + system + "）" : std::string(system)};
}

Error not_regular_error() { return Error{Errc::not_regular_file, "这不是普通文件"}; }

namespace {

// A descriptor opened without blocking: a regular file, made blocking again.
Result<int> regular_for_read(Fd fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sys_error(errno);
  if (S_ISDIR(st.st_mode)) return sys_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular_error();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

// A descriptor opened for appending: only a regular file with no other
// hard link takes the bytes.
Result<void> append_to(Fd fd, std::string_view bytes) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sys_error(errno);
  if (S_ISDIR(st.st_mode)) return sys_error(EISDIR);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return not_regular_error();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (::close(fd.release()) != 0) return sys_error(errno);
  return {};
}

Result<std::string> read_all(Fd fd) {
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// At most `max_bytes`; more than that is refused, without reading further.
Result<std::string> read_capped(Fd fd, size_t max_bytes) {
  std::string out;
  char buf[1 << 12];
  for (;;) {
    const size_t room = max_bytes + 1 - out.size();
    ssize_t n = ::read(fd.get(), buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes)
      return Error{Errc::invalid_data, "文件过大（超过 " + std::to_string(max_bytes) + " 字节），不会读取"};
  }
  return out;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY;


// The process's umask, read without changing it (umask() would change it
// for every thread for a moment). 022 where the kernel does not tell.
mode_t current_umask() {
  auto status = read_regular_file(std::string("/proc/self/status"));
  if (status) {
    const auto at = status->find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
  }
  return 022;
}

Error link_refused() { return Error{Errc::not_regular_file, "这是一个链接，不会跟随链接读取"}; }

}  // namespace

Result<int> open_regular_for_read(const std::string& path, bool follow_last) {
  Fd fd(::open(path.c_str(), kReadFlags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0 && errno == ELOOP && !follow_last) return link_refused();
  if (fd.get() < 0) return sys_error(errno);
  return regular_for_read(std::move(fd));
}

Result<int> open_regular_for_read(const PathBelow& path, bool follow_last) {
  auto fd = open_below(path, kReadFlags);
  if (!fd && !follow_last && fd.error().code == Errc::out_of_scope) {
    // The last part kept as named: a link there is refused as a link.
    struct stat st;
    auto parent = open_parent_below(path);
    if (parent && !parent->name.empty() &&
        ::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return link_refused();
  }
  if (!fd) return fd.error();
  return regular_for_read(std::move(*fd));
}

Result<void> append_file(const std::string& path, std::string_view bytes, bool follow_last) {
  Fd fd(::open(path.c_str(), kAppendFlags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW), 0644));
  if (fd.get() < 0) return sys_error(errno);
  return append_to(std::move(fd), bytes);
}

Result<void> append_file(const PathBelow& path, std::string_view bytes) {
  auto fd = open_below(path, kAppendFlags, 0644);
  if (!fd) return fd.error();
  return append_to(std::move(*fd), bytes);
}

Result<std::string> read_regular_file(const std::string& path) {
  auto opened = open_regular_for_read(path);
  if (!opened) return opened.error();
  return read_all(Fd(*opened));
}

Result<std::string> read_regular_file(const PathBelow& path) {
  auto opened = open_regular_for_read(path);
  if (!opened) return opened.error();
  return read_all(Fd(*opened));
}

Result<std::string> read_regular_file_at(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), kReadFlags | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 && errno == ELOOP) return link_refused();
  if (fd.get() < 0) return sys_error(errno);
  auto opened = regular_for_read(std::move(fd));
  if (!opened) return opened.error();
  return read_all(Fd(*opened));
}

Result<std::string> read_small_file(const std::string& path, size_t max_bytes) {
  auto opened = open_regular_for_read(path);
  if (!opened) return opened.error();
  return read_capped(Fd(*opened), max_bytes);
}

Result<std::string> read_small_file_at(int dir, const std::string& name, size_t max_bytes) {
  Fd fd(::openat(dir, name.c_str(), kReadFlags | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 && errno == ELOOP) return link_refused();
  if (fd.get() < 0) return sys_error(errno);
  auto opened = regular_for_read(std::move(fd));
  if (!opened) return opened.error();
  return read_capped(Fd(*opened), max_bytes);
}

Result<void> write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<ReplacingFile> ReplacingFile::open(const std::string& path, ReplaceOptions options) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return sys_error(EISDIR);
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  Fd dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return sys_error(errno);
  return open_in(std::move(dirfd), path.substr(slash + 1), options);
}

Result<ReplacingFile> ReplacingFile::open(const PathBelow& path, ReplaceOptions options) {
  auto parent = open_parent_below(path);
  if (!parent) return parent.error();
  if (parent->name.empty() || path.path.back() == '/') return sys_error(EISDIR);
  return open_in(std::move(parent->dir), parent->name, options);
}

Result<ReplacingFile> ReplacingFile::open_in(Fd dir, const std::string& name, ReplaceOptions options) {
  struct stat st;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? sys_error(EISDIR) : not_regular_error();
  ReplacingFile out;
  out.name_ = name;
  out.options_ = options;
  // A hidden name of our own in the same folder, so the rename stays on one
  // file system; created exclusively, never through a link.
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return sys_error(errno);
    std::string tmp = ".moravel-";
    for (unsigned char r : random) tmp += letters[r % (sizeof letters - 1)];
    tmp += ".tmp";
    // On disk before the file is: a write killed from here on leaves a
    // record that the next start finds.
    if (options.recorded) out.record_ = UnfinishedWrite::begin(dir.get(), tmp);
    out.fd_ = Fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd_.get() >= 0) {
      out.tmp_ = std::move(tmp);
      err = 0;
    } else {
      err = errno;
    }
  }
  if (err) {
    out.record_.end();
    return sys_error(err);
  }
  out.dir_ = std::move(dir);
  return out;
}

ReplacingFile::~ReplacingFile() {
  if (!tmp_.empty() && dir_.get() >= 0) ::unlinkat(dir_.get(), tmp_.c_str(), 0);
  record_.end();
}

Result<void> ReplacingFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

Result<void> ReplacingFile::commit() {
  // The permissions the file has now, or for a new one those the umask
  // leaves; a disk that keeps none (FAT) refuses, which changes nothing.
  struct stat st;
  mode_t mode = static_cast<mode_t>(options_.mode) & ~current_umask();
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode;
  ::fchmod(fd_.get(), mode & 0777);
  if (options_.sync && ::fsync(fd_.get()) != 0) return sys_error(errno);
  if (::close(fd_.release()) != 0) return sys_error(errno);
  if (::renameat(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str()) != 0) return sys_error(errno);
  tmp_.clear();
  record_.end();
  if (options_.sync) {
    Fd dir(::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return {};
}

Result<void> replace_file(const std::string& path, std::string_view bytes, ReplaceOptions options) {
  auto file = ReplacingFile::open(path, options);
  if (!file) return file.error();
  if (auto w = file->write(bytes); !w) return w;
  return file->commit();
}

Result<void> replace_file(const PathBelow& path, std::string_view bytes, ReplaceOptions options) {
  auto file = ReplacingFile::open(path, options);
  if (!file) return file.error();
  if (auto w = file->write(bytes); !w) return w;
  return file->commit();
}

Result<void> make_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) return sys_error(ENOENT);
  // The part that exists is resolved once, links and all (a home folder
  // reached through a link is the user's own setup). Every folder made below
  // it is made and opened relative to the one before, without following a
  // link, so a link planted on the way cannot lead the rest elsewhere.
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  const std::string start = path[0] == '/' ? "/" : ".";
  std::size_t known = parts.size();
  std::string anchor;
  for (;; --known) {
    std::string prefix = start;
    for (std::size_t i = 0; i < known; ++i) prefix = (prefix == "/" ? "/" : prefix + "/") + parts[i];
    if (char* real = ::realpath(prefix.c_str(), nullptr)) {
      anchor = real;
      std::free(real);
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR) return sys_error(errno);
    if (known == 0) return sys_error(ENOENT);
  }
  std::string target = anchor;
  for (std::size_t i = known; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    // Below a folder that does not exist yet, ".." has no meaning.
    if (parts[i] == "..") return sys_error(ENOENT);
    target = join_path(target, parts[i]);
  }
  return make_dirs_below(PathBelow(anchor, target), mode);
}

}  // namespace core
