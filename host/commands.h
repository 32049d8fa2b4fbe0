// The bodies of the host's own commands, reached through dispatch_command.
#pragma once

#include <string>

#include "host/shell/service.h"

namespace host {

// host/data_root.cpp
// probe: look only; bind: hold the folder as the library while the page
// checks it; accept: the page has accepted the bound folder as its library.
enum class DataRootStep { probe, bind, accept };
// move_target: a bind that records the folder as the target of a move.
shell::Reply prepare_data_root(const std::string& path, DataRootStep step, bool create_if_missing,
                               bool move_target = false);
// host/volume.cpp
shell::Reply disk_space(const std::string& path);

}  // namespace host
