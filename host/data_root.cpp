#include "host/data_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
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

// ---- which folder may become the library ----
//
// Only the user chooses the library. The host keeps the library the page
// accepted (its folder and id, in the grant file) and binds another folder
// on the page's word alone only as the user's own actions explain it: the
// library was moved or re-mounted (the folder carries the kept id), or it is
// gone and a new library is being set up in a new or empty folder. Any other
// folder is bound only when the user picked it in the library's own folder
// dialog in this run. A marker or a folder the page could have written
// itself proves nothing.

constexpr size_t kMaxMarkerBytes = 64 * 1024;
constexpr const char* kHomeText = "不能把主文件夹本身作为图库目录：";
constexpr const char* kHiddenText = "不能把图库放在隐藏文件夹里：";
constexpr const char* kOwnFolderText = "不能把图库放在Moravel自己的文件夹里：";
constexpr const char* kLibraryInPlaceText =
    "本机的图库还在原来的位置，不能改用这个文件夹作为图库；如确需改用，请点「选择文件夹」选择它：";
constexpr const char* kHeldContentText =
    "这个文件夹里已有图库或原图，不能直接作为图库使用；如确需使用，请点「选择文件夹」选择它：";
constexpr const char* kNotMarkedText = "这个文件夹里没有可用的Moravel图库文件，不能确认：";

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

// The id of a marker a library of this version can open, or none.
std::optional<std::string> marker_library_id(const std::string& text) {
  const shell::Json told = looked_at_marker(text);
  if (!told.is_object() || told.value("valid", false) != true) return std::nullopt;
  return told["libraryId"].get<std::string>();
}

// What the rule needs to know of a folder, looked at without following a
// link and without changing anything: whether it is there, whether it is
// empty, and the id of its marker.
struct Inside {
  bool exists = false;
  bool empty = false;
  // Something named like a library's files is there (a marker of any
  // content, an Originals folder).
  bool library_like = false;
  std::optional<std::string> marker_id;
};

// Whether the open folder holds nothing: 0 with `empty` set, or the error
// number when it cannot be listed. A listing that fails on its way counts
// as not empty.
int list_emptiness(int folder, bool& empty) {
  int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    const int err = errno;
    if (listing >= 0) ::close(listing);
    return err;
  }
  empty = true;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) empty = false;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(dir);
  return 0;
}

Inside look_inside(const std::string& canonical) {
  Inside out;
  auto opened = core::open_below(core::PathBelow(canonical), O_PATH | O_DIRECTORY);
  if (!opened) return out;
  out.exists = true;
  bool empty = false;
  out.empty = list_emptiness(opened->get(), empty) == 0 && empty;
  struct stat st;
  out.library_like = ::fstatat(opened->get(), "library.json", &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                     ::fstatat(opened->get(), "Originals", &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (auto text = core::read_small_file_at(opened->get(), "library.json", kMaxMarkerBytes))
    out.marker_id = marker_library_id(*text);
  return out;
}

// Why no library may be at `path` (one of the program's folders, the home
// folder itself, a hidden folder inside it), or "". Asked of the path as
// typed and of where it leads.
std::string place_refusal_of(const std::string& path, const core::AppFolders& folders, bool canonical) {
  auto form = [&](const std::string& folder) -> std::string {
    if (folder.empty()) return {};
    if (!canonical) return shell::normalize_absolute(folder);
    auto c = shell::canonicalize(folder);
    return c ? *c : std::string();
  };
  for (const std::string* own :
       {&folders.config, &folders.data, &folders.local_data, &folders.cache, &folders.log, &folders.exe}) {
    const std::string named = form(*own);
    if (!named.empty() && named != "/" && core::at_or_below(path, named))
      return kOwnFolderText + core::name_to_text(named);
  }
  const std::string home = form(folders.home);
  if (home.empty() || home == "/") return {};
  if (path == home) return kHomeText + core::name_to_text(home);
  if (!core::at_or_below(path, home)) return {};
  // The first hidden folder on the way down from the home folder.
  std::string walked = home;
  for (size_t i = home.size() + 1; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    walked += "/" + part;
    if (!part.empty() && part[0] == '.') return kHiddenText + core::name_to_text(walked);
    i = j + 1;
  }
  return {};
}

std::string place_refusal(const shell::Scope& scope, const std::string& name, const std::string& real) {
  std::string typed = place_refusal_of(shell::normalize_absolute(name), scope.folders(), false);
  return typed.empty() ? place_refusal_of(real, scope.folders(), true) : typed;
}

// How a folder may become the library: as it stands (the user chose it),
// or only if it carries the kept id, or only if it is new or empty.
struct BindRoutes {
  bool chosen = false;
  std::optional<std::string> kept_id;  // the id a marker must carry
  bool fresh = false;                  // a new or empty folder will do
  bool any() const { return chosen || kept_id || fresh; }
};

BindRoutes bind_routes(const shell::Scope& scope, const std::string& canonical) {
  BindRoutes routes;
  const auto record = scope.recorded_library();
  const auto bound = scope.bound_library();
  // The folder bound in this run (the page reloaded, a move starting), the
  // kept library, a library an earlier version kept, a folder the user
  // picked for the library in this run.
  if ((bound && *bound == canonical) || (record && record->path == canonical) || scope.carried_library(canonical) ||
      scope.picked_in_this_run(canonical)) {
    routes.chosen = true;
    return routes;
  }
  // What the page may write into (a folder picked for an export, one inside
  // the library), it may have filled or marked itself: that stays as it was
  // given, for this run.
  if (scope.is_allowed(core::join_path(canonical, "library.json"), true, shell::Access::read_write)) return routes;
  if (record) routes.kept_id = record->library_id;
  // A new library only in place of one that is gone, or no longer carries its
  // id (its marker was changed outside the program).
  routes.fresh = !record || look_inside(record->path).marker_id != record->library_id;
  return routes;
}

// Whether what the folder holds fits the routes left.
bool fits(const BindRoutes& routes, bool exists, bool empty, const std::optional<std::string>& marker_id) {
  if (routes.chosen) return true;
  if (routes.kept_id && marker_id == routes.kept_id) return true;
  return routes.fresh && (!exists || empty);
}

// Where a new library could be set up, a folder holding other files is
// told so in the page's own words.
shell::Reply refusal_for(const BindRoutes& routes, bool library_like, const std::string& path) {
  if (!routes.fresh) return fail(Errc::refused, kLibraryInPlaceText + path);
  if (!library_like) return fail(Errc::refused, kNotEmptyText);
  return fail(Errc::refused, kHeldContentText + path);
}

// The page has checked the bound folder against its catalogue and opens it:
// it is kept as the library with the id its marker carries. Only the folder
// bound last can be accepted, and only with a marker.
shell::Reply accept_library(shell::Scope& scope, const std::string& canonical, const std::string& path) {
  const auto bound = scope.bound_library();
  if (canonical.empty() || !bound || *bound != canonical)
    return fail(Errc::refused, "这个文件夹不是刚检查过的图库，不能确认：" + path);
  const Inside inside = look_inside(canonical);
  if (!inside.marker_id) return fail(Errc::invalid_data, kNotMarkedText + path);
  scope.record_library(canonical, *inside.marker_id);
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
  BindRoutes routes;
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
    if (bind) {
      if (auto refusal = place_refusal(scope, name, real); !refusal.empty()) return fail(Errc::refused, refusal);
      routes = bind_routes(scope, real);
      // Refused before the folder is looked at, let alone changed.
      if (!routes.chosen) {
        const Inside inside = look_inside(real);
        if (!fits(routes, inside.exists, inside.empty, inside.marker_id))
          return refusal_for(routes, inside.library_like, path);
      }
    }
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
  if (const int err = list_emptiness(folder.get(), empty); err != 0) {
    if (err == EACCES || err == EPERM) return fail(Errc::permission_denied, "没有权限读取这个文件夹：" + path);
    return core::prefixed("无法读取图库目录：", core::sys_error(err));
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
        auto text = core::read_small_file_at(folder.get(), "library.json", kMaxMarkerBytes);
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

  // Binding grants the folder, read-write for this run (kept for later runs
  // once the page accepts it), as the last step: a call that fails leaves no
  // grant behind, and neither does a folder that cannot be a library (the
  // answer names what is wrong with it). The grant is the path the folder
  // was opened at, as it was resolved, and what was read there still fits.
  if (bind && problems.empty()) {
    if (existed && !empty && !has_originals && marker.is_null()) return fail(Errc::refused, kNotEmptyText);
    const auto marker_id = marker.is_string() ? marker_library_id(marker.get<std::string>()) : std::nullopt;
    if (!fits(routes, existed, empty, marker_id)) return refusal_for(routes, has_originals || !marker.is_null(), path);
    if (auto granted = scope.bind_library(real); !granted)
      return core::prefixed("无法授权访问这个文件夹：", granted.error());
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
