/*
 * Turns system errors into the program's own words, reads and appends to regular files, replaces
 * files through a temporary file, and creates folder chains. Every open goes through a descriptor
 * held by `Fd`, so a failure anywhere closes what was opened. Each operation comes in two forms:
 * one for a plain path opened with `open`, and one for a `PathBelow` opened with
 * `open_below`/`open_parent_below`. `ReplacingFile` must be used in order: `open` makes a hidden
 * temporary beside the target, `write` fills it, and `commit` renames it over the target. If
 * `commit` is never reached, the destructor removes the temporary.
 */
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

// A negative value holds no descriptor, so an `Fd` built from a failed `open` closes nothing.
Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The self-check keeps `a = std::move(a)` from closing the descriptor it is about to take back.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The code comes from `errc_from_errno` and the text from the table below. An errno missing from
// the table still gets a message, e.g. error 200 yields the generic text with "200" in it.
Error sys_error(int err) {
  // Our own words for every error the file calls can give; the system's
  // text is English and never shown.
  const char* ours = nullptr;
  switch (err) {
    case EPERM: ours = "操作不被允许"; break;
    case ENOENT: ours = "文件或文件夹不存在"; break;
    case EINTR: ours = "操作被中断"; break;
    case EIO: ours = "读写磁盘时出错"; break;
    case ENXIO: ours = "设备不存在或没有连接"; break;
    case E2BIG: ours = "参数太长"; break;
    case EBADF: ours = "文件已经关闭，无法继续操作"; break;
    case EAGAIN: ours = "暂时无法完成，请稍后重试"; break;
    case ENOMEM: ours = "内存不足"; break;
    case EACCES: ours = "没有访问权限"; break;
    case EFAULT: ours = "程序内部错误"; break;
    case EBUSY: ours = "文件或设备正被占用"; break;
    case EEXIST: ours = "已经有同名的文件或文件夹"; break;
    case EXDEV: ours = "不能跨磁盘直接移动"; break;
    case ENODEV: ours = "设备不存在"; break;
    case ENOTDIR: ours = "路径里有一项不是文件夹"; break;
    case EISDIR: ours = "这是一个文件夹，不是文件"; break;
    case EINVAL: ours = "参数无效"; break;
    case ENFILE: ours = "系统打开的文件太多"; break;
    case EMFILE: ours = "打开的文件太多"; break;
    case ENOTTY: ours = "这个文件不支持这种操作"; break;
    case ETXTBSY: ours = "文件正被程序使用"; break;
    case EFBIG: ours = "文件太大"; break;
    case ENOSPC: ours = "磁盘空间不足"; break;
    case ESPIPE: ours = "这个文件不支持定位读写"; break;
    case EROFS: ours = "磁盘是只读的，不能写入"; break;
    case EMLINK: ours = "链接太多"; break;
    case EPIPE: ours = "数据通道已经断开"; break;
    case ERANGE: ours = "数值超出范围"; break;
    case EDEADLK: ours = "文件被锁定，无法操作"; break;
    case ENAMETOOLONG: ours = "文件名或路径太长"; break;
    case ENOLCK: ours = "没有可用的文件锁"; break;
    case ENOSYS: ours = "系统不支持这个操作"; break;
    case ENOTEMPTY: ours = "文件夹不是空的"; break;
    case ELOOP: ours = "路径里的链接太多或形成了循环"; break;
    case ENODATA: ours = "没有数据"; break;
    case EOVERFLOW: ours = "文件太大，无法处理"; break;
    case EILSEQ: ours = "文件名里有无法识别的字符"; break;
    case EOPNOTSUPP: ours = "这个磁盘不支持这个操作"; break;
    case ENOTCONN: ours = "磁盘或网络位置已经断开"; break;
    case ETIMEDOUT: ours = "操作超时"; break;
    // All unreachable or broken network cases share one message.
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED: ours = "网络位置无法连接"; break;
    case ESTALE: ours = "文件已经失效，磁盘或网络位置可能已经断开"; break;
    case EREMOTEIO: ours = "网络位置读写出错"; break;
    case EDQUOT: ours = "磁盘配额已经用完"; break;
    case ENOMEDIUM: ours = "驱动器里没有存储介质"; break;
    case EMEDIUMTYPE: ours = "存储介质的类型不对"; break;
    case ECANCELED: ours = "操作已取消"; break;
    // All key errors share one message.
    case ENOKEY:
    case EKEYREVOKED:
    case EKEYEXPIRED:
    case EKEYREJECTED: ours = "加密的文件夹还没有解锁"; break;
    case EUCLEAN: ours = "磁盘上的文件系统需要修复"; break;
    case EBADMSG: ours = "文件内容已损坏"; break;
    default: break;
  }
  if (ours) return Error{errc_from_errno(err), ours};
  return Error{errc_from_errno(err), "系统错误（错误码 " + std::to_string(err) + "）"};
}

Error not_regular_error() { return Error{Errc::not_regular_file, "这不是普通文件"}; }

namespace {

// A descriptor opened without blocking: a regular file, made blocking again.
Result<int> regular_for_read(Fd fd) {
  // The descriptor was opened non-blocking so that opening a FIFO does not hang waiting for a
  // writer. Clearing `O_NONBLOCK` afterwards makes reads block normally. On success ownership
  // passes to the caller as a raw int; on any refusal `fd` closes it here.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sys_error(errno);
  // A folder gets EISDIR; a FIFO, device or socket gets the not-regular error.
  if (S_ISDIR(st.st_mode)) return sys_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular_error();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

// A descriptor opened for appending: only a regular file with no other
// hard link takes the bytes. A write that fails midway (a full disk) is
// taken back: the file is as long as before when the failure is answered.
Result<void> append_to(Fd fd, std::string_view bytes) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sys_error(errno);
  if (S_ISDIR(st.st_mode)) return sys_error(EISDIR);
  // A file with a second hard link is refused, since appending would also change the file under
  // its other name.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return not_regular_error();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // `st.st_size` was taken before the write, so truncating to it removes exactly the partly
  // appended bytes; the truncate is retried while interrupted.
  if (auto w = write_all(fd.get(), bytes); !w) {
    while (::ftruncate(fd.get(), st.st_size) != 0 && errno == EINTR) {
    }
    return w;
  }
  // A close error is reported, because some file systems only report a failed write when the file
  // is closed.
  if (::close(fd.release()) != 0) return sys_error(errno);
  return {};
}

// The size from `fstat` only reserves space; reading goes on in 64 KiB chunks until end of file,
// so a file that grows meanwhile is still read whole. If `fstat` fails, only the reserve is
// skipped.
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
    // Each read asks for at most one byte past the cap, so an oversize file is detected without
    // reading on. E.g. with max 10 and 8 bytes held, room is 3; if 3 arrive the size is 11 and the
    // file is refused.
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

// `O_NOCTTY` keeps a terminal device from becoming the controlling terminal; new files from
// `kAppendFlags` are created 0644 before the umask.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY;


// The process's umask, read without changing it (umask() would change it
// for every thread for a moment). 022 where the kernel does not tell.
mode_t current_umask() {
  // The "Umask:" line is octal, and the offset 7 skips "\nUmask:"; `strtoul` skips the tab after
  // it. E.g. "Umask:\t0022" gives 022.
  auto status = read_regular_file(std::string("/proc/self/status"));
  if (status) {
    const auto at = status->find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
  }
  return 022;
}

Error link_refused() { return Error{Errc::not_regular_file, "这是一个链接，不会跟随链接读取"}; }

}  // namespace

// With `follow_last` false, `O_NOFOLLOW` makes a link as the last part fail with ELOOP, and that
// failure is answered as a link refusal rather than the generic ELOOP text.
Result<int> open_regular_for_read(const std::string& path, bool follow_last) {
  Fd fd(::open(path.c_str(), kReadFlags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0 && errno == ELOOP && !follow_last) return link_refused();
  if (fd.get() < 0) return sys_error(errno);
  return regular_for_read(std::move(fd));
}

// `open_below` refuses any link with out_of_scope even when `follow_last` is true. The check below
// only changes the wording when the refused part is the final name and that name is itself a link.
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

// The last part is followed unless `follow_last` is false; new files start at 0644 before the
// umask.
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

// The raw descriptor is wrapped in `Fd` again so it is closed once read.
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

Result<std::string> read_small_file(const std::string& path, size_t max_bytes) {
  auto opened = open_regular_for_read(path);
  if (!opened) return opened.error();
  return read_capped(Fd(*opened), max_bytes);
}

// `name` is opened relative to `dir` and is never followed if it is a link.
Result<std::string> read_small_file_at(int dir, const std::string& name, size_t max_bytes) {
  Fd fd(::openat(dir, name.c_str(), kReadFlags | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 && errno == ELOOP) return link_refused();
  if (fd.get() < 0) return sys_error(errno);
  auto opened = regular_for_read(std::move(fd));
  if (!opened) return opened.error();
  return read_capped(Fd(*opened), max_bytes);
}

// Partial writes advance and continue, and EINTR retries; an empty `bytes` succeeds without
// calling `write`.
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

// The path is split at its last slash: "/a" gives folder "/" and name "a". A path with no slash or
// a trailing slash is refused as a folder. The folder part is opened with `O_PATH` and follows
// links.
Result<ReplacingFile> ReplacingFile::open(const std::string& path, ReplaceOptions options) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return sys_error(EISDIR);
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  Fd dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return sys_error(errno);
  return open_in(std::move(dirfd), path.substr(slash + 1), options);
}

// The root "/" (empty name) or a trailing slash is refused as a folder.
Result<ReplacingFile> ReplacingFile::open(const PathBelow& path, ReplaceOptions options) {
  auto parent = open_parent_below(path);
  if (!parent) return parent.error();
  if (parent->name.empty() || path.path.back() == '/') return sys_error(EISDIR);
  return open_in(std::move(parent->dir), parent->name, options);
}

// An existing target that is a link, FIFO or folder is refused before anything is created; a
// missing target is fine.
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
  // The loop retries only when the random name already exists (EEXIST), up to 100 times. Any other
  // open error ends it at once.
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return sys_error(errno);
    std::string tmp = ".moravel-";
    for (unsigned char r : random) tmp += letters[r % (sizeof letters - 1)];
    tmp += ".tmp";
    // On disk before the file is: a write killed from here on leaves a
    // record that the next start finds.
    if (options.recorded) out.record_ = UnfinishedWrite::begin(dir.get(), tmp, options.sync);
    out.fd_ = Fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd_.get() >= 0) {
      out.tmp_ = std::move(tmp);
      err = 0;
    } else {
      err = errno;
    }
  }
  // When no temporary could be made, the record is ended so no stale entry outlives the failure.
  if (err) {
    out.record_.end();
    return sys_error(err);
  }
  // `dir_` is set only on success, which lets the destructor's `dir_` check tell a finished open
  // from a failed one.
  out.dir_ = std::move(dir);
  return out;
}

// `commit` clears `tmp_` after the rename, so only an uncommitted temporary is unlinked here.
ReplacingFile::~ReplacingFile() {
  if (!tmp_.empty() && dir_.get() >= 0) ::unlinkat(dir_.get(), tmp_.c_str(), 0);
  record_.end();
}

Result<void> ReplacingFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

// The steps run in order: mode, optional fsync, close, rename, end the record, then sync the
// folder so the rename itself is durable. E.g. a mode of 0666 with umask 022 gives 0644, unless an
// existing regular target's mode is kept.
Result<void> ReplacingFile::commit() {
  // The permissions the file has now, or for a new one those the umask
  // leaves; a disk that keeps none (FAT) refuses, which changes nothing.
  struct stat st;
  mode_t mode = static_cast<mode_t>(options_.mode) & ~current_umask();
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode;
  ::fchmod(fd_.get(), mode & 0777);
  if (options_.sync && ::fsync(fd_.get()) != 0) return sys_error(errno);
  if (::close(fd_.release()) != 0) return sys_error(errno);
  // A failed rename leaves `tmp_` set, so the destructor removes the temporary and the old file
  // stays as it was.
  if (::renameat(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str()) != 0) return sys_error(errno);
  tmp_.clear();
  record_.end();
  if (options_.sync) {
    Fd dir(::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder sync is ignored; the rename has already happened.
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return {};
}

// On a failed write, returning early lets the destructor drop the temporary, so the target is
// untouched.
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

// Empty parts from repeated slashes are dropped. The longest prefix that exists is found by trying
// `realpath` on ever shorter prefixes. E.g. for "/home/u/a/b" with only "/home/u" present,
// "/home/u/a/b" and "/home/u/a" fail, "/home/u" resolves as the anchor, and "a/b" is made beneath
// it.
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
    // Errors other than a missing part (e.g. EACCES) stop at once instead of trying a shorter
    // prefix.
    if (errno != ENOENT && errno != ENOTDIR) return sys_error(errno);
    // Even the start ("/" or ".") did not resolve.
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
