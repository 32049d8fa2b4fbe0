// File operations shared by the host and the shell: plain POSIX calls with
// their errors as core::Error (the code from errno, the system's text).
#pragma once

#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/core/unfinished.h"

namespace core {

struct PathBelow;

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// The error of a failed system call: its code and the system's text.
Error sys_error(int err);
// A path that exists but is not a regular file (a pipe, a device, a socket).
Error not_regular_error();

// Opens a regular file for reading. Opened without blocking and checked on
// the open descriptor, so a named pipe or a device never stalls the reader;
// a folder is EISDIR. With `follow_last` false, a link as the last part of
// the path is refused (not_regular_file) instead of followed.
Result<int> open_regular_for_read(const std::string& path, bool follow_last = true);
// The same for a checked path, opened beneath its granted folder; with
// `follow_last` false a link as the last part is refused as such.
Result<int> open_regular_for_read(const PathBelow& path, bool follow_last = true);

// The whole content of a regular file.
Result<std::string> read_regular_file(const std::string& path);
Result<std::string> read_regular_file(const PathBelow& path);
// The same for a small file that someone else may have written: a file of
// more than `max_bytes` is refused (invalid_data) after reading at most one
// byte past the cap, so a huge file costs neither time nor memory.
Result<std::string> read_small_file(const std::string& path, size_t max_bytes);
Result<std::string> read_small_file_at(int dir, const std::string& name, size_t max_bytes);

// Writes everything, retrying after interruptions.
Result<void> write_all(int fd, std::string_view bytes);

// Appends to a regular file, creating it when missing. A file with other hard
// links (or a link, with follow_last false) is refused, so that a write never
// goes through to a file elsewhere. A failed append (a full disk) leaves the
// file as long as it was.
Result<void> append_file(const std::string& path, std::string_view bytes, bool follow_last = true);
Result<void> append_file(const PathBelow& path, std::string_view bytes);

// Replaces the whole file at once: the bytes go to a new temporary file in
// the same folder, which is then renamed over `path`. A reader sees the old
// content or the new one, never half of it; a hard link or a file of the
// same name is replaced, never written through. A target that exists and is
// not a regular file is refused. With `sync` the data reaches the disk
// before the rename. The file replaced keeps its permissions; a new one gets
// `mode` less the umask. Until then the temporary file is readable by its
// owner only.
// The temporary file is recorded while it is written (core/unfinished.h),
// so a start after a killed write removes it; `recorded` false leaves that
// to a folder that is swept by its own rule.
struct ReplaceOptions {
  unsigned mode = 0666;
  bool sync = false;
  bool recorded = true;
};
Result<void> replace_file(const std::string& path, std::string_view bytes, ReplaceOptions options = {});
// The same for a checked path: the temporary file is made and renamed in
// the folder opened beneath the granted one.
Result<void> replace_file(const PathBelow& path, std::string_view bytes, ReplaceOptions options = {});

// The same in steps, for content written in pieces: open, write, commit.
// Dropped without commit, the temporary file goes and the target stays.
class ReplacingFile {
 public:
  static Result<ReplacingFile> open(const std::string& path, ReplaceOptions options = {});
  static Result<ReplacingFile> open(const PathBelow& path, ReplaceOptions options = {});
  // In the open folder `dir`, under `name`.
  static Result<ReplacingFile> open_in(Fd dir, const std::string& name, ReplaceOptions options = {});
  ReplacingFile(ReplacingFile&& other) noexcept = default;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();
  Result<void> write(std::string_view bytes);
  Result<void> commit();

 private:
  ReplacingFile() = default;
  Fd dir_;
  std::string name_, tmp_;
  Fd fd_;
  ReplaceOptions options_;
  UnfinishedWrite record_;
};

// Creates the folder and its missing parents ("mkdir -p"). A part that
// exists and is not a folder fails with ENOTDIR, the last one with EEXIST.
// The part that exists is resolved once; each folder made below it is made
// and opened relative to the one before (make_dirs_below), so a link put in
// the place of one of them meanwhile fails with out_of_scope instead of
// leading the rest elsewhere.
Result<void> make_dirs(const std::string& path, unsigned mode = 0755);

}  // namespace core
