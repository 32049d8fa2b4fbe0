// The 400 px JPEG thumbnail of a picture, decoded from the bytes as they
// stream in. The decoder is asked for the scaled size as soon as the header
// is read, so a JPEG decodes at 1/2 to 1/8 scale and nothing is enlarged.
// Neutral code (GdkPixbuf and GLib only); safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ingest {

inline constexpr int kThumbMaxEdge = 400;
inline constexpr int kThumbQuality = 70;
// A picture with more pixels than this fails at its header, before any
// pixel memory is taken.
inline constexpr std::uint64_t kMaxSourcePixels = 200'000'000;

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

class Thumbnailer {
 public:
  Thumbnailer();
  ~Thumbnailer();
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  // Feeds the next bytes. False once the data cannot become a thumbnail
  // (not an image, too large, broken): feeding more is pointless.
  bool feed(const unsigned char* data, std::size_t size);
  // After the last bytes: decodes what is left and encodes the thumbnail.
  Thumbnail finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The whole job on bytes in memory (tests, small inputs).
Thumbnail make_thumbnail(const std::string& bytes);

}  // namespace ingest
