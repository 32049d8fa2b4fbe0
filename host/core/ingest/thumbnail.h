// The 400 px JPEG thumbnail of a picture, decoded from the bytes as they
// stream in. The decoder is asked for the scaled size as soon as the header
// is read, so a JPEG decodes at 1/2 to 1/8 scale and nothing is enlarged.
// The same decoder, asked for another long edge, gives the pixels of the
// workshop's stage copies and of the display copies.
// Neutral code (GdkPixbuf and GLib only); safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ingest {

inline constexpr int kThumbMaxEdge = 400;
inline constexpr int kThumbQuality = 70;
// A picture with more pixels than this fails at its header, before any
// pixel memory is taken. An animation (GIF, animated WebP) is decoded here
// from its first frame alone.
inline constexpr std::uint64_t kMaxSourcePixels = 200'000'000;
// The memory one decoder may hold: a still picture's pixels at 4 bytes each
// (RGBA) within it. Decoders that cannot decode at a reduced scale share it
// across all workers (one picture alone always fits).
inline constexpr std::uint64_t kMaxDecodeBytes = kMaxSourcePixels * 4;
// What the decoders hold for each pixel of an animation's canvas while they
// make its first frame: a GIF's decoder its indexed frame and an RGBA
// canvas; the animated WebP decoder two RGBA canvases of its own and the
// RGBA copy it hands out.
inline constexpr std::uint64_t kGifBytesPerPixel = 5;
inline constexpr std::uint64_t kAnimatedWebpBytesPerPixel = 12;
// What a viewer that plays an animation whole would make: its canvas once for
// every frame. Over this, a file of a few hundred bytes would ask for tens of
// gigabytes, and it is refused before any decoding. A 1080p animation of a
// thousand frames stays under it.
inline constexpr std::uint64_t kMaxAnimationPixels = 2'500'000'000;

class FrameScan;
// The memory the decoder holds to make the scanned animation's first frame.
std::uint64_t animation_decode_bytes(const FrameScan& scan);
// The scanned animation is over either limit: refused before any decoding.
bool animation_too_large(const FrameScan& scan);

inline constexpr const char* kDecodeFailedText = "图片解码失败";
inline constexpr const char* kBadSizeText = "图片尺寸无效";
inline constexpr const char* kEncodeFailedText = "缩略图编码失败";

struct ThumbSize {
  int width = 0;
  int height = 0;
};

// Longest edge at most max_edge, never enlarged, no side below 1.
ThumbSize fit_thumb_size(int width, int height, int max_edge = kThumbMaxEdge);

struct Thumbnail {
  bool ok = false;
  std::string error;   // the Chinese text when !ok
  std::string jpeg;    // the thumbnail's bytes
  int width = 0;       // the picture's size as shown (orientation applied)
  int height = 0;
  std::string format;  // the decoder's name for it: "jpeg", "png", "gif", "bmp", "webp"
};

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const;
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// A picture decoded at a reduced size: orientation applied, in sRGB
// (converted from its embedded colour profile), transparency flattened onto
// white (unless the decoder keeps alpha), the long edge at most the
// decoder's `max_edge`. A file cut short, or whose decoder reports broken
// data, gives no picture.
struct Decoded {
  bool ok = false;
  std::string error;   // the Chinese text when !ok
  PixbufPtr pixels;    // RGB, with alpha only when kept and the picture has it
  int width = 0;       // the picture's size as shown (orientation applied)
  int height = 0;
  std::string format;  // the decoder's name for it
};

// JPEG bytes of `pixels` at `quality` (0..100); "" when encoding fails.
std::string encode_jpeg(GdkPixbuf* pixels, int quality);
// `pixels` scaled so the long edge is at most `max_edge` (a new reference
// to the same pixels when they already fit).
PixbufPtr scale_to_fit(GdkPixbuf* pixels, int max_edge);

class Thumbnailer {
 public:
  // `max_edge`: the long edge of the pixels made (400 for a thumbnail).
  explicit Thumbnailer(int max_edge = kThumbMaxEdge);
  // A JPEG whose 1/2, 1/4 or 1/8 decode still has `min_scaled_edge` pixels
  // on its long side is decoded at that scale and left there: a 4000 px
  // photo asked for 2048 px comes out at 2000 px from a quarter of the work
  // of a full decode.
  Thumbnailer(int max_edge, int min_scaled_edge);
  ~Thumbnailer();
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  // Feeds the next bytes. False once the data cannot become a thumbnail
  // (not an image, too large, broken): feeding more is pointless.
  bool feed(const unsigned char* data, std::size_t size);
  // After the last bytes: decodes what is left and encodes the thumbnail.
  Thumbnail finish();
  // After the last bytes: the decoded pixels, not encoded (instead of finish).
  Decoded finish_decoded();
  // Before the first bytes: finish_decoded leaves transparency as it is.
  void keep_alpha();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The whole job on bytes in memory (tests, small inputs).
Thumbnail make_thumbnail(const std::string& bytes);

}  // namespace ingest
