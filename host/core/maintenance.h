// Disk work of the maintenance jobs (backup, restore, library move): copies
// that never follow a link at the source, flushing written files and
// folders to disk, and deciding whether two paths name the same place or
// one lies inside the other however they are spelt.
// Neutral code (POSIX): no window, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/beneath.h"
#include "host/core/result.h"

namespace maint {

// Copies the regular file `from` to `to`: the bytes go to a new temporary
// file in the target folder (created with its missing parents), which is
// then renamed to `to`. A link at `from` is refused, never followed; a pipe
// or a device is refused without blocking. Without `overwrite` an existing
// `to` is refused (already_exists); with it, the name is replaced (a link or
// hard link there is never written through) and a file replaced keeps its
// permissions. Answers the bytes copied. On
// any failure nothing is left under the temporary name. The copy's writeback
// to disk is started before it answers; flushing it stays the caller's.
// Both are opened beneath their granted folders by descriptor.
core::Result<std::uint64_t> copy_no_follow(const core::PathBelow& from, const core::PathBelow& to, bool overwrite);

// Flushes `path` to disk: a file's data, a folder's entries. With
// `recursive`, a folder's files and sub-folders are flushed too (links are
// skipped, never followed), then the folder itself. Opened beneath its
// granted folder by descriptor; a link as its last part is refused.
core::Result<void> sync_path(const core::PathBelow& path, bool recursive);

// How two absolute paths lie to each other, judged by their canonical text
// and by the (device, inode) of the nearest existing folder of each, so that
// links, bind mounts and other spellings of one place are caught.
struct Relation {
  bool same = false;
  bool a_inside_b = false;
  bool b_inside_a = false;
};
Relation path_relation(const std::string& a, const std::string& b);

}  // namespace maint
