// When the page's web process ends (a crash, the memory limit, a kill), the
// window would stay blank: the end is written to the page's error log
// ($APPLOCALDATA/logs/error.log, one JSON object a line, rotated to ".1" at
// 1 MiB as the page rotates it) and the page is loaded again with a mark in
// its address, so it tells the user it was reloaded. The library, accounts
// and catalogue are on disk, so the page comes back where it starts. After
// three ends within a minute a native dialog names the log instead, and the
// window closes when it is answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace shell {

// The query the reloaded page finds in its address.
inline constexpr const char* kReloadedMark = "reloaded=crash";
// The page's log rotates at this size, and so does the host's line.
inline constexpr std::uint64_t kErrorLogRotateBytes = 1024 * 1024;

// Counts the ends of the web process: the page is loaded again unless this
// is the third end within a minute.
class PageEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records an end at `now`; true when the page is to be loaded again.
  bool record(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// One line of the error log (ending in "\n") for an end of the web process:
// time (ISO 8601 UTC with milliseconds), kind, message, name, stack, extra.
std::string page_end_log_line(std::string_view reason, std::chrono::system_clock::time_point now);

// Appends `line` to `<folder>/error.log`, creating the folder; a log of
// 1 MiB or more becomes error.log.1 first (an older .1 goes).
core::Result<void> append_error_log(const std::string& folder, std::string_view line);

// Appends the line for an end of the web process (`reason`) to the log in
// `folder`, off the main loop on the executor's serial lane, so lines keep
// the order of the ends; a failure to write is said on stderr.
void log_page_end(const std::string& folder, std::string_view reason);

// The address to load again: `start` with the mark added to its query.
std::string reloaded_uri(std::string_view start);

}  // namespace shell
