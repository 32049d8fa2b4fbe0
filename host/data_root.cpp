#include "host/data_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>

#include <glib.h>

#include "host/core/beneath.h"
#include "host/core/files.h"
#include "host/core/folders.h"
#include "host/core/names.h"
#include "host/ingest_commands.h"


namespace host {
namespace {

bool is_unicode_space(gunichar c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

using core::Errc;
using core::fail;

std::function<void(const std::string&)> after_resolve_hook;

const char* const kSystemDirs[] = {"proc", "sys", "dev", "etc", "bin", "sbin",
                                   "usr",  "boot", "var", "private"};

}  // namespace

std::string trim_unicode(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!g_utf8_validate(begin, static_cast<gssize>(text.size()), nullptr)) {
    // Not UTF-8: trim ASCII white space only.
    while (begin < end && g_ascii_isspace(*begin)) ++begin;
    while (end > begin && g_ascii_isspace(end[-1])) --end;
    return std::string(begin, end);
  }
  while (begin < end && is_unicode_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_unicode_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

namespace {

// True when the first folder of the path is one of the system's.
bool in_system_folder(const std::string& first_segment) {
  gchar* lower = g_utf8_strdown(first_segment.c_str(), -1);
  std::string first = lower ? lower : first_segment;
  g_free(lower);
  for (const char* name : kSystemDirs)
    if (first == name) return true;
  return false;
}

std::string first_segment(const std::string& absolute) {
  const size_t start = absolute.find_first_not_of('/');
  if (start == std::string::npos) return {};
  const size_t end = absolute.find('/', start);
  return absolute.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What a folder holding other files is told when it is to become the
// library: only an empty folder, a library or a folder that is not there yet
// can be one.
constexpr const char* kNotEmptyText = "这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。";

// The library folder the page holds is bound here while the page checks it
// against its catalogue; until the page accepts one, another may take its
// place (the page refused the one it found and the user gives another). Once
// the page has accepted a library in this run, another folder becomes the
// library only when the bound one is gone, or when it lies in a folder the
// user picked in the folder dialog in this run (a move). The bound one itself
// may be bound again (the page reloaded, a move starting).
bool may_bind(const shell::Scope& scope, const std::string& canonical) {
  const auto bound = scope.bound_library();
  if (!bound || *bound == canonical || !scope.library_accepted()) return true;
  struct stat st;
  if (::stat(bound->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
  return scope.picked_in_this_run(canonical);
}

// The page has checked the bound folder against its catalogue and opens it:
// from now on it is held as described above. Only the folder bound last can
// be accepted.
shell::Reply accept_library(shell::Scope& scope, const std::string& canonical, const std::string& path) {
  const auto bound = scope.bound_library();
  if (canonical.empty() || !bound || *bound != canonical)
    return fail(Errc::refused, "这个文件夹不是刚检查过的图库，不能确认：" + path);
  scope.accept_library();
  return nullptr;
}

// Something in the folder that keeps it from being used as a library, told
// at once with the real file name.
shell::Json problem(const char* file, Errc code, std::string message) {
  return shell::Json{{"file", file}, {"code", std::string(core::code_name(code))}, {"message", std::move(message)}};
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Why a path could not be resolved, found by walking it as typed: a folder
// on the way that may not be entered, or a link that leads nowhere or in a
// circle.
core::Error unresolved(const std::string& name) {
  std::string at = "/";
  for (size_t i = 1; i <= name.size();) {
    size_t j = name.find('/', i);
    if (j == std::string::npos) j = name.size();
    if (j > i) {
      const std::string next = core::join_path(at, name.substr(i, j - i));
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno == EACCES) return fail(Errc::permission_denied, "没有权限进入这个文件夹：" + core::name_to_text(at));
        break;
      }
      at = next;
    }
    i = j + 1;
  }
  return fail(Errc::refused, "无法读取图库目录：路径里有无法解析的链接");
}

// The first folder on the resolved path that is something else (a file
// where a folder belongs); the system's words when none is found.
core::Error below_a_non_folder(const std::string& real, const core::Error& cause) {
  for (size_t j = real.find('/', 1); j != std::string::npos; j = real.find('/', j + 1)) {
    const std::string at = real.substr(0, j);
    struct stat st;
    if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return fail(Errc::not_directory, "路径里的这一项不是文件夹：" + core::name_to_text(at));
  }
  return core::prefixed("无法读取图库目录：", cause);
}

// May this user make entries in the folder? Asked of the system as the
// program's effective user (AT_EACCESS), without making anything there.
int may_write_in(int folder) { return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno; }

// Why the folder at `shown` takes no writes, for the error number of a
// write or of may_write_in.
core::Error unwritable(int err, const std::string& shown) {
  if (err == EACCES || err == EPERM) return fail(Errc::permission_denied, "这个文件夹没有写入权限：" + shown);
  if (err == EROFS) return fail(Errc::read_only_fs, "磁盘是只读的，不能写入：" + shown);
  return core::prefixed("这个文件夹没有写入权限：", core::sys_error(err));
}

// A folder not made yet: whether it can be made, decided by the nearest
// folder above it that exists. Nothing when it can; else why not, naming
// that folder.
std::optional<core::Error> cannot_create(const std::string& real) {
  std::string at = parent_of(real);
  for (;;) {
    auto opened = core::open_below(core::PathBelow(at), O_PATH | O_DIRECTORY);
    if (opened) {
      const int err = may_write_in(opened->get());
      if (err == 0) return std::nullopt;
      const std::string shown = core::name_to_text(at);
      if (err == EACCES || err == EPERM)
        return fail(Errc::permission_denied, "没有权限在这个文件夹里新建文件夹：" + shown);
      if (err == EROFS) return fail(Errc::read_only_fs, "磁盘是只读的，不能在这里新建文件夹：" + shown);
      return core::prefixed("无法创建图库目录：", core::sys_error(err));
    }
    if (opened.error().code == Errc::not_directory) return below_a_non_folder(real, opened.error());
    if (opened.error().code != Errc::not_found || at == "/") return core::prefixed("无法创建图库目录：", opened.error());
    at = parent_of(at);
  }
}

bool is_library_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id)
    if (!g_ascii_isxdigit(c) && c != '-') return false;
  return true;
}

// The marker as a look tells it: the library id when the marker is a valid
// one, else only why it is not (the page words it). The page's rules for a
// marker it reads: "app" and "kind" its own, "format" a whole number from 1
// up to the newest one known (text holding a number counts), "libraryId"
// 16 to 64 hexadecimal digits and "-" once trimmed. No text of the file
// goes back.
constexpr int kNewestMarkerFormat = 1;

shell::Json looked_at_marker(const std::string& text) {
  if (text.empty()) return nullptr;
  const auto invalid = [](const char* fault) { return shell::Json{{"valid", false}, {"fault", fault}}; };
  const auto value = shell::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return invalid("not-json");
  if (!value.is_object()) return invalid("not-object");
  const auto field = [&](const char* key) { return value.contains(key) ? value[key] : shell::Json(); };
  if (field("app") != "moravel" || field("kind") != "photo-library") return invalid("foreign");
  double format = std::nan("");
  if (const auto f = field("format"); f.is_number()) {
    format = f.get<double>();
  } else if (f.is_string() && !f.get<std::string>().empty()) {
    const std::string number = trim_unicode(f.get<std::string>());
    char* end = nullptr;
    const double parsed = g_ascii_strtod(number.c_str(), &end);
    if (number.empty()) format = 0;
    else if (end && *end == '\0') format = parsed;
  }
  if (!std::isfinite(format) || std::floor(format) != format || format < 1) return invalid("no-format");
  if (format > kNewestMarkerFormat) return invalid("newer-format");
  const auto id = field("libraryId");
  const std::string trimmed = id.is_string() ? trim_unicode(id.get<std::string>()) : std::string();
  if (!is_library_id(trimmed)) return invalid("no-id");
  return shell::Json{{"valid", true}, {"libraryId", trimmed}};
}

}  // namespace

shell::Reply prepare_data_root_in(shell::Scope& scope, const std::string& raw, DataRootStep step,
                                  bool create_if_missing) {
  // "~" and "~/…" are the home folder, here as on the page; the path
  // answered is the expanded one.
  const std::string path = core::expand_home(trim_unicode(raw), core::home_folder());
  if (path.empty()) return fail(Errc::invalid_argument, "图库目录不能为空");
  if (path[0] != '/' || (path.size() > 1 && path[1] == '/'))
    return fail(Errc::invalid_argument, "请选择绝对路径（例如 ~/文档/Moravel图册数据）");

  std::vector<std::string> parts;
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (!c.empty() && c != ".") parts.push_back(c);
    i = j + 1;
  }
  if (parts.empty()) return fail(Errc::refused, "不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹");
  for (const auto& c : parts)
    if (c == "..") return fail(Errc::invalid_argument, "路径里不能包含 ..，请使用完整的绝对路径");
  const core::Error system_folder{Errc::refused, "不能把图库放在系统目录：" + path};
  if (in_system_folder(parts[0])) return system_folder;

  // The page's text of the path, mapped back to the name on disk.
  const std::string name = core::text_to_name(path);
  if (name.size() > shell::kMaxPathBytes)
    return fail(Errc::name_too_long, "路径太长（超过 " + std::to_string(shell::kMaxPathBytes) + " 字节），无法使用");
  // The same rules for where the path really leads: a link to /etc, or
  // /lib/ssl/private (/etc/ssl/private), is a system folder too.
  // A NUL inside the text cannot name a file: the path does not exist.
  const bool has_nul = name.find('\0') != std::string::npos;
  const bool bind = step == DataRootStep::bind;
  // The path resolved once; everything below works on the folder opened
  // there, never on the name again.
  std::string real;
  if (!has_nul) {
    auto resolved = shell::canonicalize(name);
    if (resolved && *resolved == "/")
      return fail(Errc::refused, "不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹");
    if (!resolved) return unresolved(name);
    real = std::move(*resolved);
    if (in_system_folder(first_segment(real))) return system_folder;
    if (step == DataRootStep::accept) return accept_library(scope, real, path);
    // The folder being bound: its disk and its relation to the library may
    // be asked about. A look leaves nothing the page may ask about later.
    if (bind) scope.note_setup_path(real);
    if (after_resolve_hook) after_resolve_hook(real);
    if (bind && !may_bind(scope, real))
      return fail(Errc::refused, "图库已经打开，不能改用这个文件夹作为图库：" + path);
  } else if (step == DataRootStep::accept) {
    return accept_library(scope, real, path);
  }

  // The folder, opened where the path was resolved without following any
  // link: a folder swapped for a link meanwhile is refused, not followed.
  // Whatever fails otherwise counts as a folder that is not there.
  // A folder that is not there yet (also when a path below a file or a
  // folder that may not be read is meant) is told as such, with the reason.
  core::Fd folder;
  if (!has_nul) {
    auto opened = core::open_below(core::PathBelow(real), O_PATH);
    if (opened) folder = std::move(*opened);
    else if (opened.error().code == Errc::out_of_scope) return core::prefixed("无法读取图库目录：", opened.error());
    else if (opened.error().code == Errc::not_directory) return below_a_non_folder(real, opened.error());
    else if (opened.error().code == Errc::permission_denied)
      return fail(Errc::permission_denied, "没有权限读取这个文件夹：" + path);
  }
  const bool existed = folder.get() >= 0;

  // A look only looks: it creates nothing and grants nothing, and answers
  // what the set-up screen shows (see the answer below).
  shell::Json answer;
  if (!existed) {
    // Whether the folder could be made here, asked of a look and of a bind
    // that is to make it; a bind that is not finds it missing, nothing more.
    std::optional<core::Error> blocked;
    if (!has_nul && (!bind || create_if_missing)) blocked = cannot_create(real);
    if (blocked && bind) return *blocked;
    if (!create_if_missing || !bind) {
      answer["path"] = path;
      answer["existed"] = false;
      if (bind) answer["created"] = false;
      answer["isDirectory"] = false;
      answer["empty"] = false;
      answer["hasOriginals"] = false;
      if (bind) {
        answer["markerJson"] = nullptr;
      } else {
        answer["writable"] = !blocked;
        answer["marker"] = nullptr;
        if (blocked) answer["reason"] = blocked->text;
      }
      return answer;
    }
    if (has_nul) return core::prefixed("无法创建图库目录：", core::sys_error(EINVAL));
    if (auto made = core::make_dirs_below(core::PathBelow(real)); !made)
      return core::prefixed("无法创建图库目录：", made.error());
    auto opened = core::open_below(core::PathBelow(real), O_PATH | O_DIRECTORY);
    if (!opened) return core::prefixed("无法读取图库目录：", opened.error());
    folder = std::move(*opened);
  } else {
    struct stat st;
    if (::fstat(folder.get(), &st) != 0) return core::prefixed("无法读取图库目录：", core::sys_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(Errc::not_directory, "这个位置不是文件夹：" + path);
  }

  bool empty = true;
  {
    int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
      const int err = errno;
      if (listing >= 0) ::close(listing);
      if (err == EACCES || err == EPERM) return fail(Errc::permission_denied, "没有权限读取这个文件夹：" + path);
      return core::prefixed("无法读取图库目录：", core::sys_error(err));
    }
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(dir);
      if (!e) {
        // A listing whose first step fails counts as not empty.
        if (errno != 0) empty = false;
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      empty = false;
      break;
    }
    ::closedir(dir);
  }

  if (!bind) {
    // A look makes no file: the system is asked.
    if (const int err = may_write_in(folder.get()); err != 0) return unwritable(err, path);
  } else {
    // A bind writes there next: a file is made and removed again.
    const std::string probe = ".moravel-write-test-" + std::to_string(::getpid());
    int fd = ::openat(folder.get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return unwritable(errno, path);
    ::close(fd);
    ::unlinkat(folder.get(), probe.c_str(), 0);
  }

  shell::Json problems = shell::Json::array();
  struct stat os;
  const bool originals_exist = ::fstatat(folder.get(), "Originals", &os, 0) == 0;
  const bool has_originals = originals_exist && S_ISDIR(os.st_mode);
  if (originals_exist && !has_originals)
    problems.push_back(problem("Originals", Errc::not_directory, "图库里的 Originals 不是文件夹，无法存放原图"));

  shell::Json marker = nullptr;
  {
    struct stat ms;
    if (::fstatat(folder.get(), "library.json", &ms, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(ms.st_mode)) {
        // Whatever is swapped in meanwhile, only a regular file is read.
        auto text = core::read_regular_file_at(folder.get(), "library.json");
        if (!text) return core::prefixed("无法读取Moravel图库文件：", text.error());
        if (!core::valid_utf8(*text))
          return fail(Errc::invalid_data, "无法读取Moravel图库文件：内容不是有效的 UTF-8 文本");
        marker = std::move(*text);
      } else {
        // A link is not followed out of the folder: it is no marker either.
        problems.push_back(S_ISDIR(ms.st_mode)
                               ? problem("library.json", Errc::is_directory, "图库文件 library.json 是一个文件夹，无法读取")
                               : problem("library.json", Errc::not_regular_file,
                                         "图库文件 library.json 不是普通文件，无法读取"));
      }
    }
  }

  // Binding grants the folder, read-write and kept for later runs, as the
  // last step: a call that fails leaves no grant behind, and neither does a
  // folder that cannot be a library (the answer names what is wrong with it).
  // The grant is the path the folder was opened at, as it was resolved.
  if (bind && problems.empty()) {
    if (existed && !empty && !has_originals && marker.is_null()) return fail(Errc::refused, kNotEmptyText);
    if (auto granted = scope.allow_resolved_directory(real, shell::kLibraryGrant); !granted)
      return core::prefixed("无法授权访问这个文件夹：", granted.error());
    scope.set_bound_library(real);
    // Copies a killed import left behind go now, not at the next import.
    remove_leftovers_once(core::PathBelow(real, core::join_path(real, "Originals")));
  }

  // A bind hands the page the marker to check and keep; a look only what
  // the set-up screen shows: whether the folder is there, empty, a library
  // (the marker's id and whether it is valid) or an older one, and that it
  // can be written.
  answer["path"] = path;
  answer["existed"] = existed;
  if (bind) answer["created"] = !existed;
  answer["isDirectory"] = true;
  answer["empty"] = empty;
  answer["hasOriginals"] = has_originals;
  if (bind) {
    answer["markerJson"] = marker;
  } else {
    answer["writable"] = true;
    answer["marker"] = marker.is_null() ? shell::Json(nullptr) : looked_at_marker(marker.get<std::string>());
  }
  if (!problems.empty()) answer["problems"] = std::move(problems);
  return answer;
}

void after_resolve_for_tests(std::function<void(const std::string&)> hook) { after_resolve_hook = std::move(hook); }

shell::Reply prepare_data_root(const std::string& path, DataRootStep step, bool create_if_missing) {
  return prepare_data_root_in(shell::app_scope(), path, step, create_if_missing);
}

}  // namespace host
