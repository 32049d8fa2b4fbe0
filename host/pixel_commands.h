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
#include "host/shell/services/fs.h"

namespace host {

// The most bytes a POST to "/__intake" may carry (413 past it). The page
// sends there only a picture it holds in memory: one pasted (the host's PNG
// of the clipboard's picture, or a file the paste carries) or a file whose
// read by path failed; pictures picked or dropped are read by the host from
// their paths. An 8K screen (7680 x 4320) as a PNG of incompressible RGBA
// takes about 133 MB and a camera's largest files far less, well within
// this. WebKit holds a body in this process about twice over before the
// route reads a byte of it; the route itself holds one chunk at a time.
inline constexpr std::size_t kMaxIntakeBytes = std::size_t{256} << 20;
// The most bytes a POST to "/__store" may carry (413 past it): the page
// stores there the workshop's results saved into the library, the largest
// of which is the one the file route takes too (a 16384 x 16384 PNG).
inline constexpr std::size_t kMaxStoredBytes = services::fs::kMaxPostBytes;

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
