#include "host/shell/services/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include <glib.h>


#include "host/core/beneath.h"
#include "host/core/files.h"
#include "host/core/names.h"
#include "host/shell/command_args.h"
#include "host/shell/services/worker.h"

namespace services::fs {
namespace {

using shell::Json;
using shell::Reply;

using core::Error;
using core::Errc;

// "读取文件失败（/a/b）：<the system's text>", with the system error's code.
// `path` is as the page reads it.
Error failure(std::string_view action, std::string_view path, const Error& cause) {
  return core::prefixed(std::string(action) + "失败（" + std::string(path) + "）：", cause);
}
// A name on disk as the page reads it.
std::string shown(const std::string& name) { return core::name_to_text(name); }

Error failure(std::string_view action, std::string_view path, int err) {
  return failure(action, path, core::sys_error(err));
}

// Every write replaces the whole file through a temporary file in the same
// folder: a hard link to a file elsewhere is replaced, never written through,
// and a reader never sees half a file.
core::Result<void> write_whole(const core::PathBelow& path, std::string_view bytes) {
  return core::replace_file(path, bytes);
}

using shell::Access;
using core::PathBelow;

// The arguments of the file command `cmd` ("read_text_file").
shell::CommandArgs args_of(std::string_view cmd, const Json& args) {
  return shell::CommandArgs("plugin:fs|" + std::string(cmd), args);
}

// The path argument (the page's text of it, mapped back to the name on
// disk) checked against the scope: its canonical form below the granted
// folder, or the refusal. Everything after the check is opened beneath that
// folder by descriptor.
core::Result<PathBelow> checked(shell::Scope& scope, const shell::CommandArgs& args, const char* key,
                                bool follow_last, Access access) {
  auto p = args.path(key);
  if (!p) return p.error();
  return scope.check_below(*p, follow_last, access);
}

// The path's object itself, opened without following a link at the end.
core::Result<core::Fd> open_path(const PathBelow& path) { return core::open_below(path, O_PATH); }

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

// The length of the UTF-8 `text` as a JSON string's content in the answer
// to the page, which is ASCII: a quote, a backslash and the short control
// escapes take two bytes, any other control character and DEL six
// ("\\u0001"), every other character beyond ASCII six, or twelve for one
// written as a pair of UTF-16 halves.
std::size_t escaped_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20 || c == 0x7f) n += 6;
    else if (c < 0x80) n += 1;
    else if (c >= 0xf0) n += 12;  // the first byte of four
    else if (c >= 0xc0) n += 6;   // the first byte of two or three
    // the bytes that follow a first one add nothing
  }
  return n;
}

// The whole file as text, refused unread when it is longer than
// kMaxTextReadBytes (measured on the open descriptor), and refused as soon
// as it grows past that while being read.
core::Result<std::string> read_capped_text(const PathBelow& path) {
  auto opened = core::open_regular_for_read(path);
  if (!opened) return opened.error();
  core::Fd fd(*opened);
  const Error too_large = core::fail(Errc::refused, text_too_large_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return core::sys_error(errno);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTextReadBytes) return too_large;
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::sys_error(errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxTextReadBytes) return too_large;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (escaped_length(out) > kMaxTextReadBytes) return too_large;
  return out;
}

}  // namespace

std::string text_too_large_text() {
  return "文件过大，无法作为文本读取（最多 " + std::to_string(kMaxTextReadBytes >> 20) + " MB）";
}

Reply read_text_file(shell::Scope& scope, const Json& json) {
  const auto args = args_of("read_text_file", json);
  auto path = checked(scope, args, "path", true, Access::read);
  if (!path) return path.error();
  auto r = read_capped_text(*path);
  if (!r) return failure("读取文件", shown(path->path), r.error());
  if (!core::valid_utf8(*r))
    return core::fail(Errc::invalid_data, "读取文件失败（" + shown(path->path) + "）：内容不是有效的 UTF-8 文本");
  return std::move(*r);
}

Reply write_text_file(shell::Scope& scope, const Json& json) {
  const auto args = args_of("write_text_file", json);
  auto path = checked(scope, args, "path", true, Access::read_write);
  if (!path) return path.error();
  auto contents = args.text("contents");
  if (!contents) return contents.error();
  // "append": add to the end of the file (created when missing) instead of replacing it.
  auto append = args.flag_or("append", false);
  if (!append) return append.error();
  auto w = *append ? core::append_file(*path, *contents) : write_whole(*path, *contents);
  if (!w) return failure("写入文件", shown(path->path), w.error());
  return nullptr;
}

Reply exists(shell::Scope& scope, const Json& json) {
  const auto args = args_of("exists", json);
  auto path = checked(scope, args, "path", true, Access::read);
  if (!path) return path.error();
  return open_path(*path).ok();
}

Reply stat(shell::Scope& scope, const Json& json) {
  const auto args = args_of("stat", json);
  auto path = checked(scope, args, "path", true, Access::read);
  if (!path) return path.error();
  auto fd = open_path(*path);
  if (!fd) return failure("读取文件信息", shown(path->path), fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return failure("读取文件信息", shown(path->path), errno);
  return stat_json(st);
}

Reply lstat(shell::Scope& scope, const Json& json) {
  const auto args = args_of("lstat", json);
  auto path = checked(scope, args, "path", false, Access::read);
  if (!path) return path.error();
  auto parent = core::open_parent_below(*path);
  if (!parent) return failure("读取文件信息", shown(path->path), parent.error());
  struct stat st;
  const int r = parent->name.empty() ? ::fstat(parent->dir.get(), &st)
                                     : ::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) return failure("读取文件信息", shown(path->path), errno);
  return stat_json(st);
}

Reply mkdir(shell::Scope& scope, const Json& json) {
  const auto args = args_of("mkdir", json);
  auto path = checked(scope, args, "path", true, Access::read_write);
  if (!path) return path.error();
  auto recursive = args.flag_or("recursive", false);
  if (!recursive) return recursive.error();
  if (*recursive) {
    if (auto made = core::make_dirs_below(*path); !made) return failure("创建文件夹", shown(path->path), made.error());
    return nullptr;
  }
  auto parent = core::open_parent_below(*path);
  if (!parent) return failure("创建文件夹", shown(path->path), parent.error());
  if (parent->name.empty()) return failure("创建文件夹", shown(path->path), EEXIST);
  if (::mkdirat(parent->dir.get(), parent->name.c_str(), 0755) != 0)
    return failure("创建文件夹", shown(path->path), errno);
  return nullptr;
}

Reply read_dir(shell::Scope& scope, const Json& json) {
  const auto args = args_of("read_dir", json);
  auto path = checked(scope, args, "path", true, Access::read);
  if (!path) return path.error();
  // "sizes": each entry also gives the size of the entry itself (a link's
  // own size, never its target's), from the same listing.
  auto sizes_arg = args.flag_or("sizes", false);
  if (!sizes_arg) return sizes_arg.error();
  const bool sizes = *sizes_arg;
  auto opened = core::open_below(*path, O_RDONLY | O_DIRECTORY);
  if (!opened) return failure("读取文件夹", shown(path->path), opened.error());
  DIR* dir = ::fdopendir(opened->get());
  if (!dir) return failure("读取文件夹", shown(path->path), errno);
  opened->release();
  Json list = Json::array();
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      int err = errno;
      ::closedir(dir);
      if (err) return failure("读取文件夹", shown(path->path), err);
      break;
    }
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    bool is_link = false, is_file = false, is_dir = false;
    std::uint64_t own_size = 0;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      is_link = S_ISLNK(st.st_mode);
      own_size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      // A link reports what it points to; a broken one is neither.
      if (is_link && ::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) st.st_mode = 0;
      is_file = S_ISREG(st.st_mode);
      is_dir = S_ISDIR(st.st_mode);
    }
    Json entry;
    entry["name"] = core::name_to_text(e->d_name);
    entry["isFile"] = is_file;
    entry["isDirectory"] = is_dir;
    entry["isSymlink"] = is_link;
    if (sizes) entry["size"] = own_size;
    list.push_back(std::move(entry));
  }
  return list;
}

Reply copy_file(shell::Scope& scope, const Json& json) {
  const auto args = args_of("copy_file", json);
  auto from = checked(scope, args, "from", true, Access::read);
  if (!from) return from.error();
  auto to = checked(scope, args, "to", true, Access::read_write);
  if (!to) return to.error();
  auto opened = core::open_regular_for_read(*from);
  if (!opened) return failure("复制文件", shown(from->path), opened.error());
  core::Fd src(*opened);
  auto parent = core::open_parent_below(*to);
  if (!parent) return failure("复制文件", shown(to->path), parent.error());
  struct stat s_st, d_st;
  if (::fstat(src.get(), &s_st) == 0 && !parent->name.empty() &&
      ::fstatat(parent->dir.get(), parent->name.c_str(), &d_st, 0) == 0 && s_st.st_dev == d_st.st_dev &&
      s_st.st_ino == d_st.st_ino)
    return core::fail(Errc::already_exists,
                      "复制文件失败（" + shown(to->path) + "）：源文件和目标文件是同一个文件");
  if (parent->name.empty()) return failure("复制文件", shown(to->path), EISDIR);
  auto target = core::ReplacingFile::open_in(std::move(parent->dir), parent->name);
  if (!target) return failure("复制文件", shown(to->path), target.error());
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(src.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("复制文件", shown(from->path), errno);
    }
    if (n == 0) break;
    if (auto w = target->write(std::string_view(buf, static_cast<size_t>(n))); !w)
      return failure("复制文件", shown(to->path), w.error());
  }
  if (auto done = target->commit(); !done) return failure("复制文件", shown(to->path), done.error());
  return nullptr;
}

// The refusal of a change that would move or remove the library or a folder
// the user granted.
static std::string granted_root_text(const std::string& path) {
  return "图库文件夹和您选择的文件夹只能由您自己移动或删除：" + path;
}

Reply rename(shell::Scope& scope, const Json& json) {
  const auto args = args_of("rename", json);
  auto from = checked(scope, args, "from", false, Access::read_write);
  if (!from) return from.error();
  auto to = checked(scope, args, "to", false, Access::read_write);
  if (!to) return to.error();
  // Moving a folder that holds a protected one would carry it out of reach
  // of the deny rule; moving the library or a folder the user granted, or
  // putting something in its place, is the user's alone.
  for (const PathBelow* p : {&*from, &*to}) {
    if (scope.contains_denied(p->path)) return core::fail(Errc::out_of_scope, shell::out_of_scope_text(shown(p->path)));
    if (scope.holds_granted_root(p->path)) return core::fail(Errc::refused, granted_root_text(shown(p->path)));
  }
  auto src = core::open_parent_below(*from);
  if (!src) return failure("重命名", shown(from->path), src.error());
  auto dst = core::open_parent_below(*to);
  if (!dst) return failure("重命名", shown(from->path), dst.error());
  if (src->name.empty() || dst->name.empty()) return failure("重命名", shown(from->path), EBUSY);
  if (::renameat(src->dir.get(), src->name.c_str(), dst->dir.get(), dst->name.c_str()) != 0)
    return failure("重命名", shown(from->path), errno);
  return nullptr;
}

Reply remove(shell::Scope& scope, const Json& json) {
  const auto args = args_of("remove", json);
  auto path = checked(scope, args, "path", false, Access::read_write);
  if (!path) return path.error();
  if (scope.contains_denied(path->path))
    return core::fail(Errc::out_of_scope, shell::out_of_scope_text(shown(path->path)));
  if (scope.holds_granted_root(path->path)) return core::fail(Errc::refused, granted_root_text(shown(path->path)));
  auto recursive = args.flag_or("recursive", false);
  if (!recursive) return recursive.error();
  auto parent = core::open_parent_below(*path);
  if (!parent) return failure("删除", shown(path->path), parent.error());
  if (parent->name.empty()) return failure("删除", shown(path->path), EBUSY);
  const int dir = parent->dir.get();
  const char* name = parent->name.c_str();
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure("删除", shown(path->path), errno);
  int result = 0;
  if (S_ISDIR(st.st_mode) && *recursive) {
    result = remove_tree_at(dir, name);
  } else if (S_ISDIR(st.st_mode)) {
    result = ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
  } else {
    result = ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
  }
  if (result) return failure("删除", shown(path->path), result);
  return nullptr;
}

std::string too_large_text() {
  return "文件过大，无法写入（最多 " + std::to_string(kMaxPostBytes >> 20) + " MB）";
}

namespace {

int status_for(Errc code) {
  switch (code) {
    case Errc::out_of_scope:
    case Errc::read_only:
    case Errc::name_too_long: return 403;
    case Errc::not_found:
    case Errc::not_directory: return 404;
    default: return 500;
  }
}

shell::ByteResponse byte_failure(const Error& e) {
  shell::ByteResponse out;
  out.content_type = "text/plain; charset=utf-8";
  out.status = status_for(e.code);
  out.body = e.text;
  out.code = std::string(core::code_name(e.code));
  return out;
}

}  // namespace

std::string_view bytes_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".gif", "image/gif"},  {".webp", "image/webp"}, {".bmp", "image/bmp"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& [e, type] : kTypes)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

shell::ByteResponse serve_bytes(shell::Scope& scope, const shell::ByteRequest& request) {
  auto path = scope.check_below(core::text_to_name(request.path), true, Access::read);
  if (!path) return byte_failure(path.error());
  if (request.method == "GET") {
    // Streamed from the open file: the bytes are never all in memory.
    auto opened = core::open_regular_for_read(*path);
    if (!opened) return byte_failure(failure("读取文件", request.path, opened.error()));
    auto fd = std::make_shared<core::Fd>(*opened);
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return byte_failure(failure("读取文件", request.path, errno));
    shell::ByteResponse out;
    out.content_type = std::string(bytes_type_for(path->path));
    out.stream = std::move(fd);
    out.stream_size = static_cast<std::uint64_t>(st.st_size);
    return out;
  }
  auto out = byte_failure(core::fail(Errc::invalid_argument, "不支持的请求方法：" + request.method));
  out.status = 405;
  return out;
}

namespace {

shell::ByteResponse written() {
  shell::ByteResponse out;
  out.content_type = "text/plain; charset=utf-8";
  return out;
}

// A POST's body on its way into the file it replaces: read a chunk at a
// time on the main loop, each chunk written off it before the next is read,
// so no more than one chunk is ever held.
struct Upload {
  std::string path;  // as the page named it
  std::shared_ptr<shell::RequestBody> body;
  shell::ByteResponder respond;
  std::optional<core::ReplacingFile> file;
};

// Off the main loop: answers, and drops the temporary file unless it was
// committed.
void end_upload(const std::shared_ptr<Upload>& up, shell::ByteResponse response) {
  up->file.reset();
  up->respond(std::move(response));
}

void commit_upload(const std::shared_ptr<Upload>& up) {
  auto done = up->file->commit();
  end_upload(up, done ? written() : byte_failure(failure("写入文件", up->path, done.error())));
}

// A job of the upload that failed: the request hears why, and the
// temporary file goes.
void upload_failed(const std::shared_ptr<Upload>& up, const Reply& r) {
  if (!r.ok()) end_upload(up, byte_failure(failure("写入文件", up->path, r.error())));
}

void pump(std::shared_ptr<Upload> up) {
  up->body->read([up](shell::BodyChunk chunk) {
    run_off_main(
        [up, chunk = std::move(chunk)] {
          if (!chunk.error.empty())
            end_upload(up, shell::ByteResponse{400, "text/plain; charset=utf-8", "读取请求内容失败：" + chunk.error, ""});
          else if (chunk.too_large)
            end_upload(up, shell::ByteResponse{413, "text/plain; charset=utf-8", too_large_text(), "refused"});
          else if (chunk.end)
            commit_upload(up);
          else if (auto w = up->file->write(chunk.bytes); !w)
            end_upload(up, byte_failure(failure("写入文件", up->path, w.error())));
          else
            on_main([up] { pump(up); });
          return nullptr;
        },
        [up](Reply r) { upload_failed(up, r); });
  });
}

// A POST: the body written as the whole file, as it streams in.
void receive_bytes(shell::Scope* scope, std::string path, std::shared_ptr<shell::RequestBody> body,
                   shell::ByteResponder respond) {
  auto up = std::make_shared<Upload>();
  up->path = std::move(path);
  up->body = std::move(body);
  up->respond = std::move(respond);
  run_off_main(
      [scope, up] {
        auto target = scope->check_below(core::text_to_name(up->path), true, Access::read_write);
        if (!target) {
          up->respond(byte_failure(target.error()));
          return nullptr;
        }
        auto file = core::ReplacingFile::open(*target);
        if (!file) {
          up->respond(byte_failure(failure("写入文件", up->path, file.error())));
          return nullptr;
        }
        up->file.emplace(std::move(*file));
        if (up->body)
          on_main([up] { pump(up); });
        else
          commit_upload(up);
        return nullptr;
      },
      [up](Reply r) { upload_failed(up, r); });
}

void serve_route(shell::Scope* scope, shell::RouteRequest request, shell::ByteResponder respond) {
  auto path = shell::byte_path(request.rest);
  if (!path) return respond(shell::ByteResponse{400, "text/plain; charset=utf-8", "路径无效", ""});
  if (request.method == "POST") return receive_bytes(scope, std::move(*path), std::move(request.stream), std::move(respond));
  auto req = std::make_shared<shell::ByteRequest>(shell::ByteRequest{std::move(request.method), std::move(*path)});
  run_off_main(
      [scope, req, respond] {
        respond(serve_bytes(*scope, *req));
        return nullptr;
      },
      // A job that failed: the request hears why.
      [req, respond](Reply r) {
        if (r.ok()) return;
        respond(req->method == "GET" ? byte_failure(failure("读取文件", req->path, r.error())) : byte_failure(r.error()));
      });
}

}  // namespace

void register_fs(shell::CommandRegistry& registry, shell::Scope& scope) {
  using Op = Reply (*)(shell::Scope&, const Json&);
  const std::pair<const char*, Op> ops[] = {
      {"read_text_file", read_text_file}, {"write_text_file", write_text_file}, {"exists", exists},
      {"stat", stat},           {"lstat", lstat},           {"mkdir", mkdir},
      {"read_dir", read_dir},   {"copy_file", copy_file},   {"rename", rename},
      {"remove", remove},
  };
  shell::Scope* s = &scope;
  for (const auto& [name, op] : ops) {
    registry.add(std::string("plugin:fs|") + name,
                 [s, op](shell::Context&, const Json& args, shell::Responder respond) {
                   run_off_main([s, op, args] { return op(*s, args); }, std::move(respond));
                 });
  }
  // File bytes: a body is read in chunks and refused (413) past the cap, as
  // on every route of the page scheme, and goes to the disk as it comes; a
  // file is answered as a stream. The disk work runs off the main loop.
  shell::PageRoute route{std::string(kBytesPrefix), kMaxPostBytes,
                         [s](shell::RouteRequest request, shell::ByteResponder respond) {
                           serve_route(s, std::move(request), std::move(respond));
                         }};
  route.json_errors = false;
  route.too_large_text = too_large_text();
  registry.add_route(std::move(route));
}

}  // namespace services::fs
