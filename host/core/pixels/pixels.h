// Pictures made natively from a photo's bytes, each from one reduced-scale
// decode (see ingest::Thumbnailer), into the derived cache:
// - the workshop's intake: a 400 px tile and a 2048 px stage copy of a file
//   or of bytes in memory, with the SHA-256 and the size as shown; nothing
//   goes into a library;
// - display copies for full-size views: the original itself when WebKit
//   shows its format and it fits the size asked for; else the original
//   scaled to that long edge: a PNG, GIF or WebP as a WebP that keeps its
//   alpha, anything else as a JPEG on the theatre's dark backdrop.
// Every copy is in sRGB (converted from the source's colour profile, see
// ingest/colour.h), is turned as the source is shown, and is never enlarged; the workshop's copies are JPEGs on white,
// with whole chroma unless the source is a JPEG (4:2:0 would blur small
// coloured text and pixel edges).
// Neutral code (GdkPixbuf, libjpeg, libwebp, POSIX); any thread, one decode
// per call.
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
// A JPEG's stage copy may be a little smaller than kStageEdge when that
// spares a full-size decode (a 4000 px photo gives 2000 px).
inline constexpr int kStageMinScaledEdge = 1920;
inline constexpr int kDisplayQuality = 92;
inline constexpr int kDisplayWebpQuality = 95;
// What a JPEG display copy's transparent pixels are laid on: the backdrop
// of the full-size views.
inline constexpr std::uint8_t kDisplayBackdrop = 0x05;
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
  bool reused = false;  // the copies were there already (made for `known`)
};

// Reads the source once: SHA-256, decode at the smallest scale that keeps a
// 2048 px long edge (or at least kStageMinScaledEdge for a JPEG), then the
// stage copy and the tile from those pixels. With `hold_as`, both are held
// in the cache by that owner (DerivedCache::hold).
// With `known` (the SHA-256 the source had when its copies were made),
// copies of that hash still in the cache are used as they are when the
// source still has it: the source is only read for its hash and its header,
// not decoded; otherwise it is taken in as without.
core::Result<Intake> intake(const ingest::Source& source, DerivedCache& cache, const std::string& hold_as = {},
                            const std::string& known = {});

struct DisplayCopy {
  std::string name;       // in the cache; "" when the original is to be shown
  bool original = false;  // the original fits: show it, unchanged
  int width = 0;          // the copy's size (the original's, as shown)
  int height = 0;
};

// The original at `file` when its format is a photo's and it fits
// `long_edge` (read only as far as its header); else the original scaled
// to `long_edge`, from the cache when it was made before. A copy's bytes
// must have the SHA-256 `hash` (else hash_mismatch and nothing is kept).
// The file is opened once, beneath its granted folder; the header and the
// picture are read from that descriptor.
core::Result<DisplayCopy> display_copy(const core::PathBelow& file, const std::string& hash, int long_edge,
                                       DerivedCache& cache);

}  // namespace pixels
