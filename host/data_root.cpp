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
#include "host/core/library_place.h"
#include "host/library/keeper.h"
#include "host/library/marker.h"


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
std::function<void(const std::string&)> after_decide_hook;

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

constexpr const char* kNotMarkedText = "这个文件夹里没有可用的Moravel图库文件，不能确认：";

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

library::Identity identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return library::Identity{st.st_dev, st.st_ino};
}

// The page has checked the bound folder against its catalogue and opens it:
// it is kept as the library with the id its marker carries. Only the folder
// bound last can be accepted, the very folder (by identity) that was bound,
// and only with a marker.
shell::Reply accept_library(shell::Scope& scope, const std::string& canonical, const std::string& path) {
  const auto held = scope.library_snapshot();
  const auto refused = [&] { return fail(Errc::refused, "这个文件夹不是刚检查过的图库，不能确认：" + path); };
  if (canonical.empty() || !held.bound || held.bound->path != canonical) return refused();
  auto opened = core::open_below(core::PathBelow(canonical), O_PATH | O_DIRECTORY);
  if (!opened) return refused();
  const library::Identity identity = identity_of(opened->get());
  if (identity.dev != static_cast<dev_t>(held.bound->dev) || identity.ino != static_cast<ino_t>(held.bound->ino))
    return refused();
  const auto id = library::marker_id_in(opened->get());
  if (!id) return fail(Errc::invalid_data, kNotMarkedText + path);
  scope.record_library(canonical, *id, identity.dev, identity.ino);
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

namespace {

// What the folder is, read once from the folder opened where the path was
// resolved: the facts of the decision, and what the answer tells.
struct Read {
  library::Facts facts;
  core::Fd folder;
  bool has_originals = false;
  shell::Json marker_text = nullptr;  // the marker's text, when a regular file
  shell::Json problems = shell::Json::array();
};

// The place rule, asked of the path as typed and of where it leads.
core::PlaceVerdict place_verdict(const shell::Scope& scope, const std::string& name, const std::string& real) {
  const auto typed = core::place_of(shell::normalize_absolute(name), core::places_for(scope.folders(), false));
  if (typed.refused()) return typed;
  if (real.empty()) return typed;
  return core::place_of(real, core::places_for(scope.folders(), true));
}

// Reads the folder at `real` (opened there without following any link),
// with the place rule's verdict of its path. Fails only where nothing true
// can be told: a folder swapped for a link meanwhile, a marker that cannot
// be read.
core::Result<Read> read_folder(const std::string& path, const std::string& real, bool has_nul,
                               const core::PlaceVerdict& place) {
  Read out;
  library::Facts& f = out.facts;
  f.path = path;
  f.real = real;
  f.place = place.code;
  f.place_message = place.message;
  if (!has_nul) {
    auto opened = core::open_below(core::PathBelow(real), O_PATH);
    if (opened) {
      out.folder = std::move(*opened);
    } else if (opened.error().code == Errc::out_of_scope) {
      return core::prefixed("无法读取图库目录：", opened.error());
    } else if (opened.error().code == Errc::not_directory) {
      // Below a file: no folder is here, nor can one be made.
      f.writable = false;
      f.why_not = below_a_non_folder(real, opened.error()).text;
      return out;
    } else if (opened.error().code == Errc::permission_denied) {
      f.exists = true;
      f.is_directory = true;
      f.readable = false;
      f.why_not = "没有权限读取这个文件夹：" + path;
      return out;
    }
  }
  f.exists = out.folder.get() >= 0;
  if (!f.exists) {
    // Whether it could be made here.
    if (has_nul) {
      f.writable = false;
      f.why_not = core::prefixed("无法创建图库目录：", core::sys_error(EINVAL)).text;
    } else if (auto blocked = cannot_create(real)) {
      f.writable = false;
      f.why_not = blocked->text;
    }
    return out;
  }
  struct stat st;
  if (::fstat(out.folder.get(), &st) != 0) return core::prefixed("无法读取图库目录：", core::sys_error(errno));
  f.identity = library::Identity{st.st_dev, st.st_ino};
  f.is_directory = S_ISDIR(st.st_mode);
  if (!f.is_directory) return out;
  bool empty = true;
  if (const int err = list_emptiness(out.folder.get(), empty); err != 0) {
    f.readable = false;
    f.why_not = err == EACCES || err == EPERM ? "没有权限读取这个文件夹：" + path
                                              : core::prefixed("无法读取图库目录：", core::sys_error(err)).text;
    return out;
  }
  f.empty = empty;
  if (const int err = may_write_in(out.folder.get()); err != 0) {
    f.writable = false;
    f.why_not = unwritable(err, path).text;
  }
  struct stat os;
  const bool originals_exist = ::fstatat(out.folder.get(), "Originals", &os, AT_SYMLINK_NOFOLLOW) == 0;
  out.has_originals = originals_exist && S_ISDIR(os.st_mode);
  if (originals_exist && !out.has_originals)
    out.problems.push_back(problem("Originals", Errc::not_directory, "图库里的 Originals 不是文件夹，无法存放原图"));
  struct stat ms;
  const bool marker_exists = ::fstatat(out.folder.get(), library::kMarkerName, &ms, AT_SYMLINK_NOFOLLOW) == 0;
  if (marker_exists) {
    if (S_ISREG(ms.st_mode)) {
      // Whatever is swapped in meanwhile, only a regular file is read.
      auto text = core::read_small_file_at(out.folder.get(), library::kMarkerName, library::kMaxMarkerBytes);
      if (!text) return core::prefixed("无法读取Moravel图库文件：", text.error());
      if (!core::valid_utf8(*text))
        return fail(Errc::invalid_data, "无法读取Moravel图库文件：内容不是有效的 UTF-8 文本");
      f.marker_id = library::marker_library_id(*text);
      out.marker_text = std::move(*text);
    } else {
      // A link is not followed out of the folder: it is no marker either.
      out.problems.push_back(S_ISDIR(ms.st_mode)
                                 ? problem("library.json", Errc::is_directory, "图库文件 library.json 是一个文件夹，无法读取")
                                 : problem("library.json", Errc::not_regular_file,
                                           "图库文件 library.json 不是普通文件，无法读取"));
    }
  }
  f.library_like = marker_exists || originals_exist;
  return out;
}

shell::Json decision_json(const library::Decision& d) {
  return shell::Json{{"outcome", library::outcome_name(d.outcome)}, {"code", d.code}, {"message", d.message}};
}

// The answer: what the folder holds and the host's decision. A bind hands
// the page the marker's text to keep as well; a look only what the set-up
// screen shows.
shell::Json answer_of(const Read& r, bool bind, bool created, const library::Decision& decision) {
  const auto& f = r.facts;
  shell::Json answer;
  answer["path"] = f.path;
  answer["existed"] = f.exists && !created;
  if (bind) answer["created"] = created;
  answer["isDirectory"] = f.exists && f.is_directory;
  answer["empty"] = f.exists && f.empty;
  answer["hasOriginals"] = r.has_originals;
  if (bind) answer["markerJson"] = r.marker_text;
  else answer["writable"] = f.writable;
  answer["marker"] = r.marker_text.is_string() ? library::parse_marker(r.marker_text.get<std::string>()) : shell::Json(nullptr);
  if (!bind && !f.why_not.empty()) answer["reason"] = f.why_not;
  if (!r.problems.empty()) answer["problems"] = r.problems;
  answer["decision"] = decision_json(decision);
  return answer;
}

library::Decision decide_now(const Read& r, const library::Snapshot& snapshot, bool move_target) {
  return library::decide(r.facts, snapshot.state, library::Request{move_target});
}

}  // namespace

shell::Reply prepare_data_root_in(shell::Scope& scope, const std::string& raw, DataRootStep step,
                                  bool create_if_missing, bool move_target) {
  // "~" and "~/…" are the home folder, here as on the page; the path
  // answered is the expanded one.
  const std::string path = core::expand_home(trim_unicode(raw), core::home_folder());
  if (path.empty()) return fail(Errc::invalid_argument, "图库目录不能为空");
  if (path[0] != '/' || (path.size() > 1 && path[1] == '/'))
    return fail(Errc::invalid_argument, "请选择绝对路径（例如 ~/文档/Moravel图册数据）");
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (path.compare(i, j - i, "..") == 0 && j - i == 2)
      return fail(Errc::invalid_argument, "路径里不能包含 ..，请使用完整的绝对路径");
    i = j + 1;
  }
  // The page's text of the path, mapped back to the name on disk.
  const std::string name = core::text_to_name(path);
  if (name.size() > shell::kMaxPathBytes)
    return fail(Errc::name_too_long, "路径太长（超过 " + std::to_string(shell::kMaxPathBytes) + " 字节），无法使用");
  const bool bind = step == DataRootStep::bind;

  // Refused by the place alone, before anything is resolved or opened.
  const auto refuse = [&](const library::Decision& d, const Read* r) -> shell::Reply {
    if (step != DataRootStep::probe) return fail(Errc::refused, d.message);
    Read bare;
    bare.facts.path = path;
    bare.facts.writable = false;
    bare.facts.why_not = d.message;
    return answer_of(r ? *r : bare, false, false, d);
  };
  if (const auto typed = core::place_of(shell::normalize_absolute(name), core::places_for(scope.folders(), false));
      typed.refused() && (typed.code == "whole_disk" || typed.code == "system"))
    return refuse({library::Outcome::refused, typed.code, typed.message}, nullptr);

  // A NUL inside the text cannot name a file: the path does not exist.
  const bool has_nul = name.find('\0') != std::string::npos;
  // The path resolved once; everything below works on the folder opened
  // there, never on the name again.
  std::string real;
  if (!has_nul) {
    auto resolved = shell::canonicalize(name);
    if (!resolved) {
      const core::Error why = unresolved(name);
      return refuse({library::Outcome::refused, "unreadable", why.text}, nullptr);
    }
    real = std::move(*resolved);
  }
  const auto place = place_verdict(scope, name, real);
  if (step == DataRootStep::accept) return accept_library(scope, real, path);
  if (after_resolve_hook && !has_nul) after_resolve_hook(real);

  // Read, decide, commit; again when what was decided on changed before the
  // grant (the folder, or the host's state of the library).
  for (int attempt = 0;; ++attempt) {
    auto read = read_folder(path, real, has_nul, place);
    if (!read) return read.error();
    const auto snapshot = library::take_snapshot(scope);
    auto decision = decide_now(*read, snapshot, move_target);
    if (!bind) return answer_of(*read, false, false, decision);
    if (!decision.binds()) {
      // A library pick whose bind is refused grants nothing more.
      if (!real.empty()) scope.withdraw_library_pick(real);
      return fail(Errc::refused, decision.message);
    }
    // A missing folder: answered as such, or made now and read again.
    bool created = false;
    if (!read->facts.exists) {
      if (!create_if_missing) {
        Read missing;
        missing.facts.path = path;
        return answer_of(missing, true, false, decision);
      }
      if (auto made = core::make_dirs_below(core::PathBelow(real)); !made)
        return core::prefixed("无法创建图库目录：", made.error());
      read = read_folder(path, real, has_nul, place);
      if (!read) return read.error();
      decision = decide_now(*read, snapshot, move_target);
      if (!decision.binds()) return fail(Errc::refused, decision.message);
      created = true;
    }
    if (!read->problems.empty()) return answer_of(*read, true, created, decision);
    // A bind writes there next: a file is made and removed again.
    const std::string probe = ".moravel-write-test-" + std::to_string(::getpid());
    int fd = ::openat(read->folder.get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return unwritable(errno, path);
    ::close(fd);
    ::unlinkat(read->folder.get(), probe.c_str(), 0);
    if (after_decide_hook) after_decide_hook(real);
    // Granted only while the snapshot holds and the folder is the one read.
    const auto& id = read->facts.identity;
    const std::string move_id = decision.code == "move_target" && move_target && snapshot.state.kept ? snapshot.state.kept->id : "";
    if (auto granted = scope.bind_library(real, id.dev, id.ino, snapshot.version, move_id); !granted) {
      if (attempt < 2) continue;
      return core::prefixed("无法授权访问这个文件夹：", granted.error());
    }
    // The folder being bound: its disk and its relation to the library may
    // be asked about.
    scope.note_setup_path(real);
    // Copies a killed import left behind go now, not at the next import.
    remove_leftovers_once(core::PathBelow(real, core::join_path(real, "Originals")));
    return answer_of(*read, true, created, decision);
  }
}

void after_resolve_for_tests(std::function<void(const std::string&)> hook) { after_resolve_hook = std::move(hook); }
void after_decide_for_tests(std::function<void(const std::string&)> hook) { after_decide_hook = std::move(hook); }

shell::Reply prepare_data_root(const std::string& path, DataRootStep step, bool create_if_missing, bool move_target) {
  return prepare_data_root_in(shell::app_scope(), path, step, create_if_missing, move_target);
}

}  // namespace host
