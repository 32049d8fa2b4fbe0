// Pictures made natively from a photo's bytes, each from one reduced-scale
// decode (see ingest::Thumbnailer), into the derived cache:
// - the workshop's intake: a 400 px tile and a 2048 px stage copy of a file
//   or of bytes in memory, with the SHA-256 and the size as shown; nothing
//   goes into a library;
// - display copies: an original scaled to a long edge for full-size views.
// All JPEG, orientation applied, transparency on white, never enlarged.
// Neutral code (GdkPixbuf, POSIX); any thread, one decode per call.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/ingest/ingest.h"
#include "host/core/pixels/derived_cache.h"
#include "host/core/result.h"

namespace pixels {

inline constexpr int kTileEdge = 400;
inline constexpr int kTileQuality = 70;
inline constexpr int kStageEdge = 2048;
inline constexpr int kStageQuality = 85;
inline constexpr int kDisplayQuality = 92;
// The long edges a display copy may be asked for.
inline constexpr int kMinDisplayEdge = 16;
inline constexpr int kMaxDisplayEdge = 16384;

struct Intake {
  std::string hash;  // lower-case SHA-256 of the bytes
  std::uint64_t size = 0;
  int width = 0;  // as shown (orientation applied)
  int height = 0;
  std::string format;  // the decoder's name
  std::string tile;    // names in the cache
  std::string stage;
};

// Reads the source once: SHA-256, decode at the smallest scale that keeps a
// 2048 px long edge, then the stage copy and the tile from those pixels.
core::Result<Intake> intake(const ingest::Source& source, DerivedCache& cache);

struct DisplayCopy {
  std::string name;  // in the cache
  int width = 0;     // the copy's size
  int height = 0;
};

// The original at `path` scaled to `long_edge` (never enlarged), from the
// cache when it was made before. The bytes must have the SHA-256 `hash`
// (else hash_mismatch and nothing is kept).
core::Result<DisplayCopy> display_copy(const std::string& path, const std::string& hash, int long_edge,
                                       DerivedCache& cache);

}  // namespace pixels
