// What the host holds of the library, taken as one snapshot for a decision:
// the kept library (and whether it is still there with its id), the folder
// bound in this run, the picks of this run, a move's recorded target, the
// libraries carried over. The scope holds it under its one lock with the
// grants; a bind is granted only while that snapshot still holds and the
// folder still has the identity that was decided on.
#pragma once

#include <cstdint>

#include "host/library/decide.h"
#include "host/shell/scope.h"

namespace library {

struct Snapshot {
  std::uint64_t version = 0;
  State state;
};

// The state now; reads the kept library's marker to tell whether it is
// still there (outside the scope's lock).
Snapshot take_snapshot(const shell::Scope& scope);

// The id of the marker in the open folder, if it holds a valid one.
std::optional<std::string> marker_id_in(int folder);

}  // namespace library
