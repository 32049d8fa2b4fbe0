// Encoders for the pictures the host makes, whose pixels are in sRGB and
// carry no profile: JPEG through libjpeg (so the chroma can be kept whole)
// and WebP through libwebp (lossy, keeping the alpha).
// Neutral code; any thread.
#pragma once

#include <cstdint>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace pixels {

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
};

struct JpegOptions {
  int quality = 92;          // 0..100
  // 4:4:4: every pixel keeps its own colour (small coloured text, pixel
  // art); otherwise the usual 4:2:0.
  bool full_chroma = false;
  Rgb background;            // what transparent pixels are laid on
};

// JPEG bytes of `pixels` (RGB or RGBA); "" when encoding fails.
std::string encode_jpeg(GdkPixbuf* pixels, const JpegOptions& options);

// Lossy WebP bytes of `pixels` at `quality` (0..100), with the alpha when
// the pixels have it; "" when encoding fails.
std::string encode_webp(GdkPixbuf* pixels, int quality);

}  // namespace pixels
