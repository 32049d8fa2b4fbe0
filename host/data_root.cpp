#include "host/data_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <glib.h>

#include "host/shell/services/common.h"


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

std::string os_error(int err) { return std::strerror(err); }

shell::Reply fail(std::string text) { return shell::Reply::Error(std::move(text)); }

std::string child(const std::string& dir, const char* name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// mkdir -p with the error of the step that failed.
int make_dirs(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    i = j;
    if (cur == "/" || cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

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

shell::Reply prepare_data_root_in(shell::Scope& scope, const std::string& raw,
                                  bool create_if_missing) {
  const std::string path = trim_unicode(raw);
  if (path.empty()) return fail("图库目录不能为空");
  if (path[0] != '/' || (path.size() > 1 && path[1] == '/'))
    return fail("请选择绝对路径（例如 D:\\Moravel图册数据）");

  std::vector<std::string> parts;
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (!c.empty() && c != ".") parts.push_back(c);
    i = j + 1;
  }
  if (parts.empty()) return fail("不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹");
  for (const auto& c : parts)
    if (c == "..") return fail("路径里不能包含 ..，请使用完整的绝对路径");
  {
    gchar* lower = g_utf8_strdown(parts[0].c_str(), -1);
    std::string first = lower ? lower : parts[0];
    g_free(lower);
    for (const char* name : kSystemDirs)
      if (first == name) return fail("不能把图库放在系统目录：" + path);
  }

  shell::Json answer;
  struct stat st;
  // A NUL inside the text cannot name a file: the path does not exist.
  const bool has_nul = path.find('\0') != std::string::npos;
  const bool existed = !has_nul && ::stat(path.c_str(), &st) == 0;
  if (!existed) {
    if (!create_if_missing) {
      answer["path"] = path;
      answer["existed"] = false;
      answer["created"] = false;
      answer["isDirectory"] = false;
      answer["empty"] = false;
      answer["hasOriginals"] = false;
      answer["markerJson"] = nullptr;
      return shell::Reply::Value(std::move(answer));
    }
    if (has_nul) return fail("无法创建图库目录：" + os_error(EINVAL));
    if (int err = make_dirs(path)) return fail("无法创建图库目录：" + os_error(err));
  } else {
    if (::stat(path.c_str(), &st) != 0) return fail("无法读取图库目录：" + os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail("这个位置不是文件夹：" + path);
  }

  if (auto err = scope.allow_directory(path, true)) return fail("无法授权访问这个文件夹：" + *err);

  bool empty = true;
  {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail("无法读取图库目录：" + os_error(errno));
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

  {
    std::string probe = child(path, ".moravel-write-test-") + std::to_string(::getpid());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail("这个文件夹没有写入权限：" + os_error(errno));
    ::close(fd);
    ::unlink(probe.c_str());
  }

  struct stat os;
  const bool has_originals =
      ::stat(child(path, "Originals").c_str(), &os) == 0 && S_ISDIR(os.st_mode);

  shell::Json marker = nullptr;
  {
    std::string file = child(path, "library.json");
    struct stat ms;
    if (::stat(file.c_str(), &ms) == 0 && S_ISREG(ms.st_mode)) {
      // Non-blocking open and a second check on the open file: whatever is
      // swapped in meanwhile, only a regular file is read.
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return fail("无法读取Moravel图库文件：" + os_error(errno));
      std::string text;
      struct stat fs;
      if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode)) {
        int err = errno ? errno : EINVAL;
        ::close(fd);
        return fail("无法读取Moravel图库文件：" + os_error(err));
      }
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR) continue;
          int err = errno;
          ::close(fd);
          return fail("无法读取Moravel图库文件：" + os_error(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
      if (!services::valid_utf8(text))
        return fail("无法读取Moravel图库文件：内容不是有效的 UTF-8 文本");
      marker = text;
    }
  }

  answer["path"] = path;
  answer["existed"] = existed;
  answer["created"] = !existed;
  answer["isDirectory"] = true;
  answer["empty"] = empty;
  answer["hasOriginals"] = has_originals;
  answer["markerJson"] = marker;
  return shell::Reply::Value(std::move(answer));
}

shell::Reply prepare_data_root(const std::string& path, bool create_if_missing) {
  return prepare_data_root_in(shell::app_scope(), path, create_if_missing);
}

}  // namespace host
