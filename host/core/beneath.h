// Opening a checked path by descriptor, beneath the granted folder it lies
// in. The folder is opened without following any link, and the rest of the
// path is resolved beneath that descriptor, again without following a link
// (openat2 with RESOLVE_BENEATH where the kernel has it, else one component
// at a time with O_NOFOLLOW). A checked path holds no link in the part that
// exists, so nothing the page may reach is lost; a folder swapped for a link
// between the check and the operation makes the operation fail with the
// scope's refusal instead of reaching outside. The operations then act on
// what was opened: fstat, read and write on the file's descriptor, and
// create, rename, remove relative to the opened parent folder.
#pragma once

#include <string>
#include <string_view>

#include "host/core/files.h"
#include "host/core/result.h"

namespace core {

// A checked path: `root` is the granted folder it lies in, `path` the path
// at or below it; both absolute and canonical (no "." or "..", no links).
struct PathBelow {
  PathBelow() = default;
  PathBelow(std::string root_folder, std::string at) : root(std::move(root_folder)), path(std::move(at)) {}
  // A folder that is its own root.
  PathBelow(std::string folder) : root(folder), path(std::move(folder)) {}  // NOLINT: implicit on purpose
  std::string root;
  std::string path;

  // The folder holding this path: below the same root, or for the root
  // itself, the folder above it as its own root.
  PathBelow parent() const;
};

// The refusal of a path outside what the page may touch, as the scope words it.
std::string out_of_scope_text(std::string_view path);

// Opens `p.path` with `flags` (O_CLOEXEC is added). A link anywhere on the
// way, or a path that would leave the root, fails with out_of_scope; other
// failures are the system's error.
Result<Fd> open_below(const PathBelow& p, int flags, unsigned mode = 0);

// The folder that holds `p.path`, opened beneath the root, and the last
// name of the path ("" for "/" itself). For the root itself, its own parent
// folder, opened without following links.
struct ParentDir {
  Fd dir;
  std::string name;
};
Result<ParentDir> open_parent_below(const PathBelow& p);

// Creates the folder and its missing parents beneath the root ("mkdir -p"),
// each one relative to the folder opened before it. A part that exists and
// is not a folder fails with ENOTDIR, the last one with EEXIST.
Result<void> make_dirs_below(const PathBelow& p, unsigned mode = 0755);

// For tests: resolve by walking components even where openat2 exists.
void use_openat2_for_tests(bool use);

}  // namespace core
