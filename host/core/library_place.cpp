/*
 * Decides whether a chosen library folder lies somewhere it must not. places_for reads the
 * environment once, resolving the home folder, the program's own folders, the older installation's
 * folder and the program folders (~/bin and the absolute PATH entries). place_of then judges a
 * normalised absolute path against those Places by text alone. It checks in a fixed order and the
 * first match gives the code and message: whole disk, system folder, older installation, own
 * folder, program folder, home itself, then a hidden folder below home.
 */
#include "host/core/library_place.h"

#include <stdlib.h>

#include <cstdlib>

#include <glib.h>

#include "host/core/names.h"

namespace core {
namespace {

const char* const kSystemDirs[] = {"proc", "sys", "dev", "etc", "bin", "sbin", "usr", "boot", "var", "private"};

// Collapses ".", ".." and repeated slashes by text, with ".." at the root dropped: "/a/./b/../c//"
// gives "/a/c", "/.." gives "/", and a relative path gives "".
std::string normalised(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::vector<std::string> parts;
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string c = path.substr(i, j - i);
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string resolved(const std::string& path, bool canonical) {
  const std::string named = normalised(path);
  if (!canonical || named.empty()) return named;
  // realpath fails for a path that does not exist yet, so such a path keeps its normalised name.
  char* r = ::realpath(named.c_str(), nullptr);
  if (!r) return named;
  std::string out(r);
  ::free(r);
  return out;
}

std::string first_segment(const std::string& absolute) {
  const size_t start = absolute.find_first_not_of('/');
  if (start == std::string::npos) return {};
  const size_t end = absolute.find('/', start);
  return absolute.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool is_system_folder(const std::string& first) {
  // Matching is case-insensitive, so "/Usr/x" counts as a system folder like "/usr/x".
  gchar* lower = g_utf8_strdown(first.c_str(), -1);
  const std::string name = lower ? lower : first;
  g_free(lower);
  for (const char* s : kSystemDirs)
    if (name == s) return true;
  return false;
}

// A folder that is the home folder or lies above it covers all of it: such a
// folder is no place of the program's or of programs alone.
bool covers_home(const std::string& folder, const std::string& home) {
  return folder.empty() || folder == "/" || (!home.empty() && at_or_below(home, folder));
}

}  // namespace

std::string own_folder_text(const std::string& folder) {
  return "不能把图库放在Moravel自己的文件夹里：" + name_to_text(folder);
}

Places places_for(const AppFolders& folders, bool canonical) {
  Places out;
  out.home = resolved(folders.home, canonical);
  for (const std::string* own : {&folders.config, &folders.data, &folders.local_data, &folders.cache, &folders.log}) {
    const std::string f = resolved(*own, canonical);
    // A folder that resolves to nothing or to the root would refuse every path, so it is left out.
    if (!f.empty() && f != "/") out.own.push_back(f);
  }
  if (const std::string exe = resolved(folders.exe, canonical); !covers_home(exe, out.home)) out.own.push_back(exe);
  if (!folders.local_data.empty()) out.earlier_install = resolved(join_path(folders.local_data, "data"), canonical);
  if (!out.home.empty() && out.home != "/") out.programs.push_back(resolved(join_path(folders.home, "bin"), canonical));
  if (const char* path = std::getenv("PATH")) {
    const std::string list(path);
    // Empty or relative entries are skipped, and entries that are the root or cover the home
    // folder are dropped: PATH "/usr/bin::bin:/" keeps only /usr/bin.
    for (size_t i = 0; i <= list.size();) {
      size_t j = list.find(':', i);
      if (j == std::string::npos) j = list.size();
      const std::string entry = list.substr(i, j - i);
      if (!entry.empty() && entry[0] == '/') {
        const std::string f = resolved(entry, canonical);
        if (!covers_home(f, out.home)) out.programs.push_back(f);
      }
      i = j + 1;
    }
  }
  return out;
}

PlaceVerdict place_of(const std::string& path, const Places& places) {
  if (path == "/" || path.empty()) return {"whole_disk", "不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹"};
  if (is_system_folder(first_segment(path))) return {"system", "不能把图库放在系统目录：" + name_to_text(path)};
  // Checked before the own folders, which hold local_data, so this folder itself gets the
  // non-refusing code; a path below it still falls to own_folder.
  if (!places.earlier_install.empty() && path == places.earlier_install)
    return {"earlier_install", own_folder_text(path)};
  for (const auto& own : places.own)
    if (at_or_below(path, own)) return {"own_folder", own_folder_text(own)};
  for (const auto& programs : places.programs)
    if (at_or_below(path, programs))
      return {"program_folder", "不能把图库放在存放程序的文件夹里：" + name_to_text(programs)};
  const std::string& home = places.home;
  if (home.empty() || home == "/") return {};
  if (path == home) return {"home", "不能把主文件夹本身作为图库目录：" + name_to_text(home)};
  if (!at_or_below(path, home)) return {};
  // The first hidden folder on the way down from the home folder.
  std::string walked = home;
  // Starts just past home's slash: for home "/home/u" and path "/home/u/Pics/.x/y", the message
  // names "/home/u/Pics/.x".
  for (size_t i = home.size() + 1; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    walked += "/" + part;
    if (!part.empty() && part[0] == '.') return {"hidden", "不能把图库放在隐藏文件夹里：" + name_to_text(walked)};
    i = j + 1;
  }
  return {};
}

}  // namespace core
