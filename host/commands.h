// The bodies of the host's own commands, reached through dispatch_command.
#pragma once

#include <string>

#include "host/shell/service.h"

namespace host {

// host/data_root.cpp
enum class DataRootStep { probe, bind };
shell::Reply prepare_data_root(const std::string& path, DataRootStep step, bool create_if_missing);
// host/volume.cpp
shell::Reply disk_space(const std::string& path);

}  // namespace host
