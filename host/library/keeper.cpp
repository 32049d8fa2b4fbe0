/*
 * Builds a library snapshot from the scope's held records, checking the kept library on disk. Its
 * folder identity comes from lstat, and it counts as intact only when the marker read below its
 * path gives the recorded id. The bound and move-target records keep their recorded device and
 * inode, and the picks and carried libraries pass through unchanged.
 */
#include "host/library/keeper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "host/core/beneath.h"
#include "host/library/marker.h"

namespace library {
namespace {

Identity identity_of(const shell::Scope::LibraryRecord& r) {
  return Identity{static_cast<dev_t>(r.dev), static_cast<ino_t>(r.ino)};
}

RecordedFolder recorded(const shell::Scope::LibraryRecord& r) { return RecordedFolder{r.path, identity_of(r)}; }

}  // namespace

std::optional<std::string> marker_id_in(int folder) {
  auto text = core::read_small_file_at(folder, kMarkerName, kMaxMarkerBytes);
  if (!text) return std::nullopt;
  return marker_library_id(*text);
}

Snapshot take_snapshot(const shell::Scope& scope) {
  const auto held = scope.library_snapshot();
  Snapshot out;
  out.version = held.version;
  State& s = out.state;
  if (held.kept) {
    s.kept = KeptLibrary{held.kept->path, held.kept->library_id, {}, false};
    struct stat st;
    // lstat does not follow a link, so a link or a non-folder at the kept path, or a failed call,
    // leaves the identity empty.
    if (::lstat(held.kept->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) s.kept->identity = {st.st_dev, st.st_ino};
    auto opened = core::open_below(core::PathBelow(held.kept->path), O_PATH | O_DIRECTORY);
    // An unopenable folder, or a missing, invalid or different marker id, leaves intact false.
    s.kept->intact = opened && marker_id_in(opened->get()) == held.kept->library_id;
  }
  if (held.bound) s.bound = recorded(*held.bound);
  if (held.move_target) s.move_target = recorded(*held.move_target);
  s.library_picks = held.library_picks;
  s.other_picks = held.other_picks;
  s.carried = held.carried;
  return out;
}

}  // namespace library
