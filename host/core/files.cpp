#include "host/core/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace core {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Error sys_error(int err) { return Error{errc_from_errno(err), std::strerror(err)}; }

Error not_regular_error() { return Error{Errc::not_regular_file, "这不是普通文件"}; }

Result<int> open_regular_for_read(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return sys_error(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sys_error(errno);
  if (S_ISDIR(st.st_mode)) return sys_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular_error();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

Result<std::string> read_regular_file(const std::string& path) {
  auto opened = open_regular_for_read(path);
  if (!opened) return opened.error();
  Fd fd(*opened);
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

Result<void> replace_file(const std::string& path, std::string_view bytes, ReplaceOptions options) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? sys_error(EISDIR) : not_regular_error();
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return sys_error(EISDIR);
  // A hidden name of our own in the same folder, so the rename stays on one
  // file system.
  std::string tmp = (dir == "/" ? "" : dir) + "/.moravel-XXXXXX.tmp";
  Fd fd(::mkostemps(tmp.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) return sys_error(errno);
  ::fchmod(fd.get(), options.mode);
  auto fail_and_clean = [&](Error e) {
    ::unlink(tmp.c_str());
    return e;
  };
  if (auto w = write_all(fd.get(), bytes); !w) return fail_and_clean(w.error());
  if (options.sync && ::fsync(fd.get()) != 0) return fail_and_clean(sys_error(errno));
  if (::close(fd.release()) != 0) return fail_and_clean(sys_error(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail_and_clean(sys_error(errno));
  if (options.sync) {
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) ::fsync(dfd.get());
  }
  return {};
}

Result<void> make_dirs(const std::string& path, unsigned mode) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    const bool last = j >= path.size() || path.find_first_not_of('/', j) == std::string::npos;
    const std::string cur = path.substr(0, j);
    i = j;
    if (cur.empty() || cur == "/" || cur.back() == '/') continue;
    struct stat st;
    if (::stat(cur.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return sys_error(last ? EEXIST : ENOTDIR);
    }
    if (::mkdir(cur.c_str(), mode) != 0) {
      int err = errno;
      if (err != EEXIST) return sys_error(err);
      if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return sys_error(last ? EEXIST : ENOTDIR);
    }
  }
  return {};
}

}  // namespace core
