#include "host/core/unfinished.h"

#include "host/core/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace core {
namespace {

// Records of the first form named their folder by inode alone; they are
// dropped unread.
constexpr std::string_view kHeader = "moravel unfinished write 2\n";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// The records' folder, opened once when recording starts.
struct Records {
  std::mutex mu;
  std::shared_ptr<Fd> dir;
};

Records& records() {
  static Records r;
  return r;
}

std::shared_ptr<Fd> records_dir() {
  std::lock_guard lock(records().mu);
  return records().dir;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "<16 hex>" + ext: the names of records.
std::string random_record_name(std::string_view ext) {
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char r : random) {
    out += digits[r >> 4];
    out += digits[r & 15];
  }
  return out + std::string(ext);
}

bool is_record_name(std::string_view name, std::string_view ext) {
  if (name.size() != 16 + ext.size() || !ends_with(name, ext)) return false;
  for (char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool write_whole(int fd, std::string_view bytes) { return write_all(fd, bytes).ok(); }

// The path of the open folder `dir`, as the kernel knows it.
std::string path_of(int dir) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size() || out[0] != '/') return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Record {
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  std::string name;
  std::string folder;
};

// header, "<device>\n", "<inode>\n", "<name>\n", then the folder's path to
// the end.
std::string record_text(const Record& r) {
  return std::string(kHeader) + std::to_string(r.folder_device) + "\n" + std::to_string(r.folder_inode) + "\n" +
         r.name + "\n" + r.folder;
}

// A number and its line's end, taken off the front of `text`.
bool take_number(std::string_view& text, std::uint64_t& out) {
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos || line_end == 0) return false;
  const std::string digits(text.substr(0, line_end));
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtoull(digits.c_str(), nullptr, 10);
  text.remove_prefix(line_end + 1);
  return true;
}

bool parse_record(std::string_view text, Record& r) {
  if (text.substr(0, kHeader.size()) != kHeader) return false;
  text.remove_prefix(kHeader.size());
  if (!take_number(text, r.folder_device) || !take_number(text, r.folder_inode)) return false;
  const auto name_end = text.find('\n');
  if (name_end == std::string_view::npos) return false;
  r.name = std::string(text.substr(0, name_end));
  r.folder = std::string(text.substr(name_end + 1));
  return !r.name.empty() && !r.folder.empty() && r.folder[0] == '/';
}

std::string read_some(int fd) {
  std::string out(kMaxRecordBytes, '\0');
  std::size_t at = 0;
  while (at < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  out.resize(at);
  return out;
}

enum class Outcome { removed, dropped, kept };

// What one record of a write no longer running leads to.
Outcome settle(const Record& r) {
  if (!is_our_temp_name(r.name) || r.name.find('/') != std::string::npos) return Outcome::dropped;
  Fd dir(::open(r.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Not reachable now (a disk not attached): looked at again next time.
  if (dir.get() < 0) return errno == ENOENT || errno == ENOTDIR ? Outcome::kept : Outcome::dropped;
  struct stat st;
  // Another folder by that name now (on this disk or another one): what was
  // recorded went with the old one.
  if (::fstat(dir.get(), &st) != 0 || st.st_dev != r.folder_device || st.st_ino != r.folder_inode)
    return Outcome::dropped;
  if (::fstatat(dir.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Outcome::dropped;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return Outcome::dropped;
  return ::unlinkat(dir.get(), r.name.c_str(), 0) == 0 ? Outcome::removed : Outcome::dropped;
}

}  // namespace

std::string unfinished_records_folder(const AppFolders& folders) {
  return join_path(folders.data, "unfinished-writes");
}

void record_unfinished_writes_in(const std::string& folder) {
  std::shared_ptr<Fd> dir;
  if (!folder.empty()) {
    if (auto made = make_dirs(folder, 0700); !made)
      std::fprintf(stderr, "无法创建写入记录文件夹：%s\n", made.error().text.c_str());
    dir = std::make_shared<Fd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir->get() < 0) dir.reset();
  }
  std::lock_guard lock(records().mu);
  records().dir = std::move(dir);
}

bool is_our_temp_name(std::string_view name) {
  if (!ends_with(name, ".tmp")) return false;
  std::string_view middle;
  bool hex = false;
  if (name.substr(0, 9) == ".moravel-") {
    middle = name.substr(9, name.size() - 9 - 4);
  } else if (name.substr(0, 6) == ".copy.") {
    middle = name.substr(6, name.size() - 6 - 4);
    hex = true;
  } else {
    return false;
  }
  if (middle.size() < 6 || middle.size() > 32) return false;
  for (char c : middle) {
    const bool digit = c >= '0' && c <= '9', lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (hex ? !(digit || (c >= 'a' && c <= 'f')) : !(digit || lower || upper)) return false;
  }
  return true;
}

UnfinishedWrite UnfinishedWrite::begin(int dir, std::string_view name, bool flushed) {
  UnfinishedWrite out;
  auto folder = records_dir();
  if (!folder) return out;
  Record r;
  r.name = std::string(name);
  r.folder = path_of(dir);
  struct stat st;
  if (r.folder.empty() || ::fstat(dir, &st) != 0) return out;
  r.folder_device = st.st_dev;
  r.folder_inode = st.st_ino;
  // Written whole under a name the clean-up at start never reads as a
  // record, locked from the first moment, then named: a record is complete
  // or absent.
  const std::string draft = random_record_name(".new");
  const std::string final_name = draft.substr(0, 16) + ".rec";
  if (draft.empty()) return out;
  Fd fd(::openat(folder->get(), draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return out;
  const bool written = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && write_whole(fd.get(), record_text(r)) &&
                       (!flushed || ::fsync(fd.get()) == 0) &&
                       ::renameat(folder->get(), draft.c_str(), folder->get(), final_name.c_str()) == 0;
  if (!written) {
    ::unlinkat(folder->get(), draft.c_str(), 0);
    return out;
  }
  if (flushed && ::fsync(folder->get()) != 0) {
    ::unlinkat(folder->get(), final_name.c_str(), 0);
    return out;
  }
  out.fd_ = fd.release();
  out.name_ = final_name;
  out.folder_ = std::move(folder);
  return out;
}

UnfinishedWrite& UnfinishedWrite::operator=(UnfinishedWrite&& other) noexcept {
  if (this != &other) {
    end();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

void UnfinishedWrite::end() {
  if (fd_ < 0) return;
  // Removed while still locked: the clean-up never sees it unlocked.
  if (folder_) ::unlinkat(folder_->get(), name_.c_str(), 0);
  ::close(std::exchange(fd_, -1));
  name_.clear();
  folder_.reset();
}

int remove_unfinished_writes(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  std::vector<std::string> names;
  {
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return 0;
    while (struct dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (is_record_name(name, ".rec") || is_record_name(name, ".new")) names.emplace_back(name);
    }
    ::closedir(listing);
  }
  int removed = 0;
  for (const auto& name : names) {
    Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Held by a write that still runs (in this process or another one).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    Outcome outcome = Outcome::dropped;
    Record r;
    // A draft was never complete: its temporary file was not made yet.
    if (ends_with(name, ".rec") && parse_record(read_some(fd.get()), r)) outcome = settle(r);
    if (outcome == Outcome::removed) ++removed;
    if (outcome != Outcome::kept) ::unlinkat(dir.get(), name.c_str(), 0);
  }
  return removed;
}

}  // namespace core
