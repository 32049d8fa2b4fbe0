// The host commands and page routes over host/core/pixels/:
// - `workshop_intake` {job, paths} answers {job, total} at once; each photo's
//   result comes in the event "workshop-intake" {job, items, done}, in groups
//   of up to 8 or every 100 ms, the last with done true;
//   `workshop_intake_cancel` {job} drops the photos not started yet;
// - `display_copy` {path, hash, size} answers {url, width, height}, or
//   {original: true, width, height} when the original itself is to be shown;
// - `workshop_hold` {names} keeps these derived pictures (names or their
//   addresses) in the cache until the next call; the page sends it whenever
//   its workshop items change and no intake of its runs;
// - GET "/__derived/<name>" serves a file of the derived cache;
// - POST "/__intake" takes one picture's bytes as the workshop's intake;
// - POST "/__store?library=…&ext=…&expect=…" stores the bytes in the
//   library as `ingest_files` stores a file.
// Every source path goes through the scope's read check; writes go only to
// the derived cache and to a library's Originals with a read-write grant.
#pragma once

#include <cstddef>
#include <string>

#include "host/shell/scope.h"
#include "host/shell/service.h"

namespace host {

// The most bytes one POST may carry.
inline constexpr std::size_t kMaxPostedBytes = 256u << 20;

// The most derived pictures one `workshop_hold` names: a workshop item
// uses two (its tile and its stage copy). The workshop sets no total of
// items (it takes in up to 2,000 files at a time, and photos of a library
// built for 50,000); copies for 50,000 items make 100,000 names. A longer
// list is refused, and what was held stays held.
inline constexpr std::size_t kMaxHeldCopies = 100'000;
// The text of that refusal.
std::string too_many_held_text();

void register_pixel_commands(shell::CommandRegistry& registry, shell::Scope& scope);

}  // namespace host
