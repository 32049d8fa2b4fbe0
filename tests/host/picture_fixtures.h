// Small pictures made in the tests: two-coloured halves, with or without
// transparency, JPEGs with an EXIF orientation, a PNG header that claims too
// many pixels; and the helpers to read them back.
#pragma once

#include <stdio.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/mux.h>

#include "host/core/pixels/encode.h"

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A picture of w×h: left half red, right half blue; alpha 0 on the left half
// when `alpha` (so a flattened thumbnail shows white there).
inline GdkPixbuf* two_halves(int w, int h, bool alpha) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int n = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    guchar* row = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb);
    for (int x = 0; x < w; ++x) {
      guchar* p = row + x * n;
      const bool left = x < w / 2;
      p[0] = left ? 220 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 220;
      if (alpha) p[3] = left ? 0 : 255;
    }
  }
  return pb;
}

inline std::string encode(GdkPixbuf* pb, const char* type) {
  gchar* buf = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &size, type, &error, nullptr)) {
    std::string m = error ? error->message : "?";
    g_clear_error(&error);
    g_object_unref(pb);
    throw std::runtime_error(std::string("cannot encode ") + type + ": " + m);
  }
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// A JPEG whose EXIF says "orientation 6" (turn 90° clockwise to show).
inline std::string jpeg_with_orientation(int w, int h, int orientation) {
  std::string jpeg = encode(two_halves(w, h, false), "jpeg");
  // APP1 "Exif": little-endian TIFF header, one IFD entry 0x0112 SHORT = orientation.
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0", 2);                                  // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);               // tag, SHORT, count 1
  tiff += std::string(1, static_cast<char>(orientation)) + std::string("\0\0\0", 3);
  tiff += std::string("\0\0\0\0", 4);                                // no next IFD
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t len = payload.size() + 2;
  std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xff) + payload;
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

inline std::uint32_t crc32_of(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG header that claims 30000×30000 pixels, followed by junk.
inline std::string huge_png_header() {
  std::string ihdr("IHDR", 4);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  ihdr += be32(30000) + be32(30000) + std::string("\x08\x06\0\0\0", 5);
  const std::uint32_t crc = crc32_of(reinterpret_cast<const unsigned char*>(ihdr.data()), ihdr.size());
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc) + std::string(1 << 20, 'x');
}

inline const std::string kGif1x1("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          43);

// Little-endian fields of `n` bytes, as GIF and WebP write them.
inline std::string le_bytes(std::uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// An animated GIF: a logical screen of w×h (two colours) and `frames` black
// 1×1 images in its top left corner, each after a delay.
inline std::string gif_animation(int w, int h, int frames) {
  std::string out = "GIF89a" + le_bytes(w, 2) + le_bytes(h, 2) + std::string("\x80\x00\x00", 3) +
                    std::string("\xff\xff\xff\x00\x00\x00", 6);
  for (int i = 0; i < frames; ++i) {
    out += std::string("!\xf9\x04\x00\x0a\x00\x00\x00", 8);                         // 0.1 s
    out += std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);               // 1×1 at 0,0
    out += std::string("\x02\x02\x44\x01\x00", 5);                                  // its pixels
  }
  return out + ";";
}

inline std::string riff_chunk(const std::string& fourcc, const std::string& payload) {
  std::string out = fourcc + le_bytes(payload.size(), 4) + payload;
  if (payload.size() & 1) out += '\0';
  return out;
}

// An animated WebP: a w×h canvas and `frames` frames of fw×fh at its top
// left corner, each a still picture made by the WebP encoder.
inline std::string webp_animation(int w, int h, int frames, int fw, int fh) {
  std::string still = encode(two_halves(fw, fh, false), "webp");
  std::string image = still.substr(12);  // the chunks after "RIFF", the size and "WEBP"
  if (image.compare(0, 4, "VP8X") == 0) image = image.substr(8 + 10);
  std::string body = riff_chunk("VP8X", std::string("\x02\0\0\0", 4) + le_bytes(w - 1, 3) + le_bytes(h - 1, 3)) +
                     riff_chunk("ANIM", le_bytes(0xffffffff, 4) + le_bytes(0, 2));
  for (int i = 0; i < frames; ++i)
    body += riff_chunk("ANMF", le_bytes(0, 3) + le_bytes(0, 3) + le_bytes(fw - 1, 3) + le_bytes(fh - 1, 3) +
                                   le_bytes(100, 3) + std::string(1, '\0') + image);
  return "RIFF" + le_bytes(body.size() + 4, 4) + "WEBP" + body;
}

inline GdkPixbuf* decode(const std::string& jpeg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

struct Rgb {
  int r, g, b;
};
inline Rgb pixel(GdkPixbuf* pb, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return {p[0], p[1], p[2]};
}


// A picture made from two_halves and turned clockwise to show: red on top,
// blue below.
inline void expect_red_on_top(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  Rgb top = pixel(pb, w / 2, h / 8), bottom = pixel(pb, w / 2, h - 1 - h / 8);
  EXPECT_GT(top.r, 150);
  EXPECT_LT(top.b, 80);
  EXPECT_GT(bottom.b, 150);
}

// A pixel of each half, an eighth of the width in from its edge, halfway down.
inline std::pair<Rgb, Rgb> halves(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  return {pixel(pb, w / 8, h / 2), pixel(pb, w - 1 - w / 8, h / 2)};
}

// two_halves with alpha, flattened: the transparent left half is white, the
// right half keeps its blue.
inline void expect_left_white(GdkPixbuf* pb) {
  const auto [left, right] = halves(pb);
  EXPECT_GT(left.r, 240);
  EXPECT_GT(left.g, 240);
  EXPECT_GT(left.b, 240);
  EXPECT_GT(right.b, 150);
  EXPECT_LT(right.g, 60);
}

// two_halves as it was: red on the left, blue on the right.
inline void expect_left_red(GdkPixbuf* pb) {
  const auto [left, right] = halves(pb);
  EXPECT_GT(left.r, 150);
  EXPECT_LT(left.b, 80);
  EXPECT_GT(right.b, 150);
  EXPECT_LT(right.r, 80);
}

// A small valid RGB display profile (a header, its white point, and filler
// that keeps its compressed form longer than libpng's first read of the
// chunk). It stands in for a wide-gamut one: what matters is that it travels
// with the pixels.
inline std::string test_icc_profile() {
  std::string p(364, '\0');
  for (std::size_t i = 164; i < p.size(); ++i) p[i] = static_cast<char>((i * 37 + 11) % 251);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(0, 364);
  put32(8, 0x02100000);  // version 2.1
  p.replace(12, 4, "mntr");
  p.replace(16, 4, "RGB ");
  p.replace(20, 4, "XYZ ");
  p.replace(36, 4, "acsp");
  auto d50 = [&](std::size_t at) {
    put32(at, 0x0000F6D6);
    put32(at + 4, 0x00010000);
    put32(at + 8, 0x0000D32D);
  };
  d50(68);
  p.replace(80, 4, "test");
  put32(128, 1);  // one tag: the white point
  p.replace(132, 4, "wtpt");
  put32(136, 144);
  put32(140, 20);
  p.replace(144, 4, "XYZ ");
  d50(152);
  return p;
}

// A PNG with `icc` in an iCCP chunk after its header (GdkPixbuf's PNG saver
// sets the profile before the header, which libpng refuses).
inline std::string png_with_icc(const std::string& png, const std::string& icc) {
  GZlibCompressor* zlib = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, -1);
  std::string packed(icc.size() + 1024, '\0');
  gsize read = 0, written = 0;
  g_converter_convert(G_CONVERTER(zlib), icc.data(), icc.size(), packed.data(), packed.size(), G_CONVERTER_INPUT_AT_END,
                      &read, &written, nullptr);
  g_object_unref(zlib);
  packed.resize(written);
  std::string chunk = std::string("iCCP") + std::string("ICC profile\0\0", 13) + packed;
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::uint32_t crc = crc32_of(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  const std::size_t after_header = 8 + 25;
  return png.substr(0, after_header) + be32(static_cast<std::uint32_t>(chunk.size() - 4)) + chunk + be32(crc) +
         png.substr(after_header);
}

// `pb` encoded as `type` with the profile embedded (takes `pb`).
inline std::string encode_with_icc(GdkPixbuf* pb, const char* type, const std::string& icc) {
  if (std::string(type) == "png") return png_with_icc(encode(pb, "png"), icc);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(icc.data()), icc.size());
  gchar* buf = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(pb, &buf, &size, type, &error, "icc-profile", b64, nullptr);
  g_free(b64);
  g_object_unref(pb);
  if (!ok) {
    std::string m = error ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error(std::string("cannot encode ") + type + ": " + m);
  }
  std::string out(buf, size);
  g_free(buf);
  return out;
}

// The chroma sampling of a JPEG from its frame header: "4:4:4" when the
// first component is sampled 1×1, "4:2:0" when 2×2.
inline std::string jpeg_sampling(const std::string& jpeg) {
  for (std::size_t at = 2; at + 4 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return "?";
    const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t len = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (at + 11 >= jpeg.size()) return "?";
      const unsigned char f = static_cast<unsigned char>(jpeg[at + 11]);
      return f == 0x11 ? "4:4:4" : f == 0x22 ? "4:2:0" : f == 0x21 ? "4:2:2" : "?";
    }
    at += 2 + len;
  }
  return "?";
}

// `jpeg` with `icc` in APP2 "ICC_PROFILE" segments right after its start,
// split as libjpeg splits it (65519 bytes a segment).
inline std::string jpeg_with_icc(const std::string& jpeg, const std::string& icc) {
  constexpr std::size_t kPerSegment = 65519;
  const std::size_t count = (icc.size() + kPerSegment - 1) / kPerSegment;
  std::string segments;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string part = icc.substr(i * kPerSegment, kPerSegment);
    const std::size_t len = 2 + 14 + part.size();
    segments += std::string("\xFF\xE2", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xff) +
                std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) + static_cast<char>(count) + part;
  }
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// The first `n` bytes of a file: a copy cut short.
inline std::string cut_to(const std::string& bytes, std::size_t n) { return bytes.substr(0, n); }

// A WebP of `pb` with `icc` in its ICCP chunk (takes `pb`).
inline std::string webp_with_icc(GdkPixbuf* pb, const std::string& icc) {
  const std::string still = pixels::encode_webp(pb, 95);
  g_object_unref(pb);
  const WebPData image{reinterpret_cast<const uint8_t*>(still.data()), still.size()};
  const WebPData profile{reinterpret_cast<const uint8_t*>(icc.data()), icc.size()};
  WebPMux* mux = WebPMuxCreate(&image, 0);
  WebPData assembled{nullptr, 0};
  WebPMuxSetChunk(mux, "ICCP", &profile, 0);
  WebPMuxAssemble(mux, &assembled);
  WebPMuxDelete(mux);
  std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  return out;
}

// A JPEG of two_halves (w×h) made by libjpeg: progressive, or sequential
// with a restart marker after every `restart_rows` rows of MCUs (0: none).
inline std::string libjpeg_jpeg(int w, int h, bool progressive, int restart_rows = 0) {
  GdkPixbuf* pb = two_halves(w, h, false);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = gdk_pixbuf_get_pixels(pb) + cinfo.next_scanline * gdk_pixbuf_get_rowstride(pb);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  g_object_unref(pb);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  free(out);
  return bytes;
}

// The JPEG with its frame's size changed and its scans left as they are: a
// few hundred bytes that say w×h, whose data runs out after the first MCUs.
inline std::string with_frame_size(std::string jpeg, int w, int h) {
  for (std::size_t at = 2; at + 9 <= jpeg.size(); ++at) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) continue;
    const unsigned m = static_cast<unsigned char>(jpeg[at + 1]);
    if (m != 0xC0 && m != 0xC2) continue;
    jpeg[at + 5] = static_cast<char>(h >> 8), jpeg[at + 6] = static_cast<char>(h & 255);
    jpeg[at + 7] = static_cast<char>(w >> 8), jpeg[at + 8] = static_cast<char>(w & 255);
    return jpeg;
  }
  throw std::runtime_error("no frame");
}

// The JPEG cut in the middle of its last scan's data, with an end marker
// put after the cut.
inline std::string cut_in_scan(const std::string& jpeg) {
  const std::size_t sos = jpeg.rfind(std::string("\xFF\xDA", 2));
  const std::size_t end = jpeg.rfind(std::string("\xFF\xD9", 2));
  std::string out = jpeg.substr(0, sos + (end - sos) / 2);
  if (!out.empty() && static_cast<unsigned char>(out.back()) == 0xFF) out.pop_back();
  return out + "\xFF\xD9";
}
