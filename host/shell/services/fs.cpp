#include "host/shell/services/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <variant>

#include <glib.h>

#include "host/shell/services/common.h"
#include "host/shell/services/worker.h"

namespace services::fs {
namespace {

using shell::Json;
using shell::Reply;

struct OsError {
  int err;
};

// Stands for "exists, but is not a regular file" (a pipe, a device, a socket).
constexpr int kNotRegular = -1;

std::string failure(std::string_view action, std::string_view path, int err) {
  return std::string(action) + "失败（" + std::string(path) + "）：" +
         (err == kNotRegular ? "这不是普通文件" : std::strerror(err));
}

// Names on disk need not be UTF-8; the page gets them readable.
std::string display_text(const std::string& name) {
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Opens a regular file for reading. Opening without blocking and checking the
// open file means a named pipe or device never stalls the reader.
int open_regular_for_read(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Opens (creating) a regular file for writing a whole new content; refuses
// anything that is not a regular file before truncating it.
int open_regular_for_write(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
  else if (::ftruncate(fd, 0) != 0)
    err = errno;
  if (err) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::variant<std::string, OsError> read_whole(const std::string& path) {
  int err = 0;
  Fd fd(open_regular_for_read(path, err));
  if (fd.get() < 0) return OsError{err};
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError{errno};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int write_whole(const std::string& path, std::string_view bytes) {
  int err = 0;
  Fd fd(open_regular_for_write(path, err));
  if (fd.get() < 0) return err;
  if (int e = write_all(fd.get(), bytes.data(), bytes.size())) return e;
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

// The path argument checked against the scope, or the refusal.
std::variant<std::string, Reply> checked(shell::Scope& scope, const Json& args, const char* key,
                                         bool follow_last) {
  auto p = string_arg(args, key);
  if (!p) return missing_argument(key);
  auto c = scope.check(*p, follow_last);
  if (!c.ok) return Reply::Error(c.error);
  return c.path;
}

#define CHECKED(var, key, follow)                          \
  auto var##_checked = checked(scope, args, key, follow);  \
  if (auto* r = std::get_if<Reply>(&var##_checked)) return *r; \
  const std::string& var = std::get<std::string>(var##_checked)

Json stat_json(const struct stat& st) {
  Json j;
  j["isFile"] = S_ISREG(st.st_mode);
  j["isDirectory"] = S_ISDIR(st.st_mode);
  j["isSymlink"] = S_ISLNK(st.st_mode);
  j["size"] = static_cast<std::uint64_t>(st.st_size);
  j["mtime"] = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
               static_cast<double>(st.st_mtim.tv_nsec / 1000000);
  j["dev"] = static_cast<std::uint64_t>(st.st_dev);
  j["ino"] = static_cast<std::uint64_t>(st.st_ino);
  return j;
}

int make_dirs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (int e = make_dirs(path.substr(0, slash))) return e;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Removes `name` inside the open folder `dirfd`, depth first. Links are
// removed as links, never followed.
int remove_tree_at(int dirfd, const char* name) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return e;
  }
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno) result = errno;
      break;
    }
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (int r = remove_tree_at(::dirfd(dir), e->d_name)) {
      result = r;
      break;
    }
  }
  ::closedir(dir);
  if (result) return result;
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::pair<std::string, std::string> split_parent(const std::string& path) {
  auto slash = path.rfind('/');
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return {parent, path.substr(slash + 1)};
}

}  // namespace

Reply read_file(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  auto r = read_whole(path);
  if (auto* e = std::get_if<OsError>(&r)) return Reply::Error(failure("读取文件", path, e->err));
  const auto& bytes = std::get<std::string>(r);
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(bytes.size());
  for (unsigned char c : bytes) arr.push_back(c);
  return Reply::Value(std::move(arr));
}

Reply write_file(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  auto it = args.find("data");
  if (it == args.end() || !it->is_array()) return missing_argument("data");
  std::string bytes;
  bytes.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
      return missing_argument("data");
    bytes.push_back(static_cast<char>(v.get<int>()));
  }
  if (int e = write_whole(path, bytes)) return Reply::Error(failure("写入文件", path, e));
  return Reply::Value(nullptr);
}

Reply read_text_file(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  auto r = read_whole(path);
  if (auto* e = std::get_if<OsError>(&r)) return Reply::Error(failure("读取文件", path, e->err));
  auto& text = std::get<std::string>(r);
  if (!valid_utf8(text))
    return Reply::Error("读取文件失败（" + path + "）：内容不是有效的 UTF-8 文本");
  return Reply::Value(std::move(text));
}

Reply write_text_file(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  auto contents = string_arg(args, "contents");
  if (!contents) return missing_argument("contents");
  if (int e = write_whole(path, *contents)) return Reply::Error(failure("写入文件", path, e));
  return Reply::Value(nullptr);
}

Reply exists(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  struct stat st;
  return Reply::Value(::stat(path.c_str(), &st) == 0);
}

Reply stat(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Reply::Error(failure("读取文件信息", path, errno));
  return Reply::Value(stat_json(st));
}

Reply lstat(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", false);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Reply::Error(failure("读取文件信息", path, errno));
  return Reply::Value(stat_json(st));
}

Reply mkdir(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  if (bool_arg(args, "recursive")) {
    if (int e = make_dirs(path)) return Reply::Error(failure("创建文件夹", path, e));
  } else if (::mkdir(path.c_str(), 0755) != 0) {
    return Reply::Error(failure("创建文件夹", path, errno));
  }
  return Reply::Value(nullptr);
}

Reply read_dir(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Reply::Error(failure("读取文件夹", path, errno));
  Json list = Json::array();
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      int err = errno;
      ::closedir(dir);
      if (err) return Reply::Error(failure("读取文件夹", path, err));
      break;
    }
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    bool is_link = false, is_file = false, is_dir = false;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      is_link = S_ISLNK(st.st_mode);
      // A link reports what it points to; a broken one is neither.
      if (is_link && ::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) st.st_mode = 0;
      is_file = S_ISREG(st.st_mode);
      is_dir = S_ISDIR(st.st_mode);
    }
    Json entry;
    entry["name"] = display_text(e->d_name);
    entry["isFile"] = is_file;
    entry["isDirectory"] = is_dir;
    entry["isSymlink"] = is_link;
    list.push_back(std::move(entry));
  }
  return Reply::Value(std::move(list));
}

Reply copy_file(shell::Scope& scope, const Json& args) {
  CHECKED(from, "from", true);
  CHECKED(to, "to", true);
  int err = 0;
  Fd src(open_regular_for_read(from, err));
  if (src.get() < 0) return Reply::Error(failure("复制文件", from, err));
  // Opening the target empties it: copying a file onto itself would lose it.
  struct stat s_st, d_st;
  if (::fstat(src.get(), &s_st) == 0 && ::stat(to.c_str(), &d_st) == 0 &&
      s_st.st_dev == d_st.st_dev && s_st.st_ino == d_st.st_ino)
    return Reply::Error("复制文件失败（" + to + "）：源文件和目标文件是同一个文件");
  Fd dst(open_regular_for_write(to, err));
  if (dst.get() < 0) return Reply::Error(failure("复制文件", to, err));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(src.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Reply::Error(failure("复制文件", from, errno));
    }
    if (n == 0) break;
    if (int e = write_all(dst.get(), buf, static_cast<size_t>(n)))
      return Reply::Error(failure("复制文件", to, e));
  }
  if (::close(dst.release()) != 0) return Reply::Error(failure("复制文件", to, errno));
  return Reply::Value(nullptr);
}

Reply rename(shell::Scope& scope, const Json& args) {
  CHECKED(from, "from", false);
  CHECKED(to, "to", false);
  // Moving a folder that holds a protected one would carry it out of reach
  // of the deny rule.
  if (scope.contains_denied(from)) return Reply::Error(shell::out_of_scope_text(from));
  if (scope.contains_denied(to)) return Reply::Error(shell::out_of_scope_text(to));
  if (::rename(from.c_str(), to.c_str()) != 0) return Reply::Error(failure("重命名", from, errno));
  return Reply::Value(nullptr);
}

Reply remove(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", false);
  if (scope.contains_denied(path)) return Reply::Error(shell::out_of_scope_text(path));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Reply::Error(failure("删除", path, errno));
  int result = 0;
  if (S_ISDIR(st.st_mode) && bool_arg(args, "recursive")) {
    auto [parent, name] = split_parent(path);
    Fd pfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    result = pfd.get() < 0 ? errno : remove_tree_at(pfd.get(), name.c_str());
  } else if (S_ISDIR(st.st_mode)) {
    result = ::rmdir(path.c_str()) == 0 ? 0 : errno;
  } else {
    result = ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
  if (result) return Reply::Error(failure("删除", path, result));
  return Reply::Value(nullptr);
}

Reply truncate(shell::Scope& scope, const Json& args) {
  CHECKED(path, "path", true);
  std::uint64_t len = 0;
  if (args.contains("len")) {
    if (!args["len"].is_number_unsigned()) return missing_argument("len");
    len = args["len"].get<std::uint64_t>();
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Reply::Error(failure("截断文件", path, errno));
  Fd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Reply::Error(failure("截断文件", path, kNotRegular));
  if (::ftruncate(fd, static_cast<off_t>(len)) != 0)
    return Reply::Error(failure("截断文件", path, errno));
  return Reply::Value(nullptr);
}

shell::ByteResponse serve_bytes(shell::Scope& scope, const shell::ByteRequest& request) {
  shell::ByteResponse out;
  out.content_type = "text/plain; charset=utf-8";
  auto c = scope.check(request.path, true);
  if (!c.ok) {
    out.status = 403;
    out.body = c.error;
    return out;
  }
  if (request.method == "GET") {
    auto r = read_whole(c.path);
    if (auto* e = std::get_if<OsError>(&r)) {
      out.status = e->err == ENOENT || e->err == ENOTDIR ? 404 : 500;
      out.body = failure("读取文件", request.path, e->err);
      return out;
    }
    out.content_type = "application/octet-stream";
    out.body = std::move(std::get<std::string>(r));
    return out;
  }
  if (request.method == "POST") {
    if (int e = write_whole(c.path, request.body)) {
      out.status = e == ENOENT || e == ENOTDIR ? 404 : 500;
      out.body = failure("写入文件", request.path, e);
      return out;
    }
    out.body.clear();
    return out;
  }
  out.status = 405;
  out.body = "不支持的请求方法：" + request.method;
  return out;
}

void register_fs(shell::ServiceRegistry& registry, shell::Scope& scope) {
  using Op = Reply (*)(shell::Scope&, const Json&);
  const std::pair<const char*, Op> ops[] = {
      {"read_file", read_file},   {"write_file", write_file}, {"read_text_file", read_text_file},
      {"write_text_file", write_text_file}, {"exists", exists}, {"stat", stat},
      {"lstat", lstat},           {"mkdir", mkdir},           {"read_dir", read_dir},
      {"copy_file", copy_file},   {"rename", rename},         {"remove", remove},
      {"truncate", truncate},
  };
  shell::Scope* s = &scope;
  for (const auto& [name, op] : ops) {
    registry.add(std::string("plugin:fs|") + name,
                 [s, op](shell::Context&, const Json& args, shell::Responder respond) {
                   run_off_main([s, op, args] { return op(*s, args); }, std::move(respond));
                 });
  }
  // Granted, but resource handles and watching are not used by the page.
  for (const char* name : {"create", "open", "read", "write", "seek", "fstat", "ftruncate",
                           "read_text_file_lines", "read_text_file_lines_next", "watch",
                           "unwatch"}) {
    std::string full = std::string("plugin:fs|") + name;
    registry.add(full, [full](shell::Context&, const Json&, shell::Responder respond) {
      respond(not_available(full));
    });
  }
  registry.set_byte_handler([s](const shell::ByteRequest& request, shell::ByteResponder respond) {
    auto req = std::make_shared<shell::ByteRequest>(request);
    auto done = std::make_shared<shell::ByteResponder>(std::move(respond));
    run_off_main(
        [s, req, done] {
          auto response = std::make_shared<shell::ByteResponse>(serve_bytes(*s, *req));
          on_main([done, response] { (*done)(std::move(*response)); });
          return Reply::Value(nullptr);
        },
        [](Reply) {});
  });
}

}  // namespace services::fs
