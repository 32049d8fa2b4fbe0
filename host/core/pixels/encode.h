// Encoders for the pictures the host makes: JPEG through libjpeg (so the
// chroma can be kept whole and a colour profile embedded) and WebP through
// libwebp (lossy, keeping the alpha, the profile in an ICCP chunk).
// Neutral code; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  std::string_view icc = {};  // a colour profile's bytes to embed, or none
};

// JPEG bytes of `pixels` (RGB or RGBA); "" when encoding fails.
std::string encode_jpeg(GdkPixbuf* pixels, const JpegOptions& options);

// Lossy WebP bytes of `pixels` at `quality` (0..100), with the alpha when
// the pixels have it and `icc` embedded when given; "" when encoding fails.
std::string encode_webp(GdkPixbuf* pixels, int quality, std::string_view icc = {});

}  // namespace pixels
