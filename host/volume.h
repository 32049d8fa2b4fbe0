// Volume statistics of the disk that holds a path.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <string>

#include "host/commands.h"
#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

struct VolumeStats {
  std::uint64_t free = 0;       // all free bytes of the volume
  std::uint64_t available = 0;  // free bytes the calling user may use
  std::uint64_t total = 0;      // size of the volume
  std::uint64_t allocationGranularity = 0;
};

// Where the statistics come from: statvfs, or a stand-in in tests. Answers
// 0 or an errno value.
using StatvfsSource = std::function<int(const std::string& path, struct statvfs* out)>;
int system_statvfs(const std::string& path, struct statvfs* out);

// Products saturate at 2^64 - 1.
core::Result<VolumeStats> read_volume_stats(const std::string& path,
                                                 const StatvfsSource& source = system_statvfs);

shell::Reply disk_space_with(const std::string& path, const StatvfsSource& source);
// The command: only for a path the page may know about (Scope::check_known).
shell::Reply disk_space_in(const shell::Scope& scope, const std::string& path, const StatvfsSource& source);

}  // namespace host
