// Temporary files of writes in flight, remembered until the write ends, so
// that a start after a killed write removes what it left (a large upload
// stopped midway would otherwise stay beside its target for ever).
//
// One record per temporary file, in a folder of the program's data folder
// the page cannot reach: complete before the temporary file is made, held
// locked while the write runs, removed when the temporary file is renamed
// or removed. A killed program leaves its records to the system as it
// leaves its files; for a write that flushes its file to disk (one that must
// outlast a power cut), the record is flushed first, so no such file is on
// disk without it. At start, every record no live write holds is looked at:
// the file it names is removed only when it still looks like one of our
// temporary files (our name form, a regular file of ours with no other
// link, in the very folder recorded, known by its device and inode);
// nothing else is ever removed because a record says so.
// Neutral code (POSIX): any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/core/folders.h"

namespace core {

class Fd;

// The folder of the records: "unfinished-writes" in $APPDATA.
std::string unfinished_records_folder(const AppFolders& folders);

// Writes from now on are recorded in `folder` (made when missing); "" stops
// recording. Set once at start, before the first write.
void record_unfinished_writes_in(const std::string& folder);

// A name our writes give their temporary files: ".moravel-<letters>.tmp"
// (replaced files) or ".copy.<hex>.tmp" (copies).
bool is_our_temp_name(std::string_view name);

// The record of one temporary file: made by begin() before the file is
// created, removed by end() (or when dropped) once the file is renamed or
// removed. Records nothing when recording is off or the record cannot be
// written; the write goes on unrecorded.
class UnfinishedWrite {
 public:
  UnfinishedWrite() = default;
  // `name` is about to be created in the open folder `dir`; `flushed`: the
  // write will flush it to disk, and the record goes to disk first.
  static UnfinishedWrite begin(int dir, std::string_view name, bool flushed);
  UnfinishedWrite(UnfinishedWrite&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), folder_(std::move(other.folder_)) {}
  UnfinishedWrite& operator=(UnfinishedWrite&& other) noexcept;
  UnfinishedWrite(const UnfinishedWrite&) = delete;
  UnfinishedWrite& operator=(const UnfinishedWrite&) = delete;
  ~UnfinishedWrite() { end(); }
  void end();
  bool recorded() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // the record, locked while the write runs
  std::string name_;
  std::shared_ptr<Fd> folder_;  // the records' folder it is in
};

// Removes the temporary files named by the records of writes that ended
// without finishing (killed, crashed), and those records. A record whose
// folder cannot be reached now (a disk not attached) stays for a later
// start. Answers how many temporary files went.
int remove_unfinished_writes(const std::string& folder);

}  // namespace core
