/*
 * Turns 8-bit RGB or RGBA pixel buffers into JPEG or lossy WebP bytes held in memory. encode_jpeg
 * checks the buffer's layout, lends compress a row buffer for flattening alpha, then copies out
 * the memory that libjpeg's memory destination grew and frees it. compress sends libjpeg's fatal
 * errors through a longjmp back to its own setjmp, so a failure answers false rather than ending
 * the program. encode_webp sets up libwebp, imports the pixels into a picture and encodes through
 * a memory writer. Both answer "" for rejected input or any failure.
 */
#include "host/core/pixels/encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <webp/encode.h>

namespace pixels {
namespace {

// mgr is the first member, so the cinfo->err pointer to it is also the address of the whole
// struct, which is how on_jpeg_error reaches jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's stock error_exit would end the process; this resumes at the setjmp in compress, which
// then sees 1.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Warnings and trace messages are dropped, so nothing goes to stderr.
void on_jpeg_message(j_common_ptr) {}

// One row of `src` (RGBA) laid on `bg` into `dst` (RGB).
void flatten_row(const guchar* src, int width, Rgb bg, JSAMPLE* dst) {
  const unsigned back[3] = {bg.r, bg.g, bg.b};
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    const unsigned a = src[3];
    // Rounded blend: a=255 gives the source exactly, a=0 the background, and src 0 on back 255 at
    // a=128 gives (0+32385+127)/255 = 127.
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<JSAMPLE>((src[c] * a + back[c] * (255u - a) + 127u) / 255u);
  }
}

// With setjmp in the frame, nothing here may need a destructor.
bool compress(GdkPixbuf* pixels, const JpegOptions& o, JSAMPLE* row, unsigned char** out, unsigned long* out_size) {
  const int width = gdk_pixbuf_get_width(pixels);
  const int height = gdk_pixbuf_get_height(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.output_message = on_jpeg_message;
  // Zero on the first pass; nonzero after a longjmp, when the struct is destroyed and false
  // answered. A buffer jpeg_mem_dest already made is freed by encode_jpeg.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // Always three components: alpha rows are flattened before they are written.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality is clamped, so 120 becomes 100 and -5 becomes 0.
  jpeg_set_quality(&cinfo, o.quality < 0 ? 0 : o.quality > 100 ? 100 : o.quality, TRUE);
  // Factor 1 on every component gives 4:4:4 in place of the 2x2 luma sampling jpeg_set_defaults
  // chose.
  if (o.full_chroma)
    for (int i = 0; i < cinfo.num_components; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are stepped by the stride, which can be wider than width times channels.
    const guchar* src = data + static_cast<std::size_t>(cinfo.next_scanline) * stride;
    JSAMPROW rows[1];
    if (alpha) {
      flatten_row(src, width, o.background, row);
      rows[0] = row;
    } else {
      // Without alpha the pixbuf row is handed over without a copy.
      rows[0] = const_cast<JSAMPLE*>(src);
    }
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string encode_jpeg(GdkPixbuf* pixels, const JpegOptions& options) {
  // Only 8-bit RGB whose channel count matches its alpha flag (3 or 4) is accepted.
  if (!pixels || gdk_pixbuf_get_colorspace(pixels) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixels) != 8 ||
      gdk_pixbuf_get_n_channels(pixels) != (gdk_pixbuf_get_has_alpha(pixels) ? 4 : 3))
    return {};
  // Allocated here, outside the setjmp frame, since a vector needs a destructor; width*3 bytes
  // hold one flattened row.
  std::vector<JSAMPLE> row(static_cast<std::size_t>(gdk_pixbuf_get_width(pixels)) * 3);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const bool ok = compress(pixels, options, row.data(), &out, &out_size);
  std::string bytes = ok && out ? std::string(reinterpret_cast<const char*>(out), out_size) : std::string();
  std::free(out);
  return bytes;
}

std::string encode_webp(GdkPixbuf* pixels, int quality) {
  if (!pixels || gdk_pixbuf_get_colorspace(pixels) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixels) != 8)
    return {};
  const bool alpha = gdk_pixbuf_get_has_alpha(pixels);
  if (gdk_pixbuf_get_n_channels(pixels) != (alpha ? 4 : 3)) return {};
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality < 0 ? 0 : quality > 100 ? 100 : quality)))
    return {};
  // Method 2 of 0..6: about a third faster than the default 4 for a few per
  // cent more bytes; the quality is the same.
  config.method = 2;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return {};
  // An ARGB picture, so the RGBA import keeps the alpha.
  picture.use_argb = 1;
  picture.width = gdk_pixbuf_get_width(pixels);
  picture.height = gdk_pixbuf_get_height(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = (alpha ? WebPPictureImportRGBA(&picture, data, stride) : WebPPictureImportRGB(&picture, data, stride)) &&
                  WebPEncode(&config, &picture);
  // The picture is freed before reading the writer, which owns the output bytes until cleared.
  WebPPictureFree(&picture);
  std::string bytes = ok ? std::string(reinterpret_cast<const char*>(writer.mem), writer.size) : std::string();
  WebPMemoryWriterClear(&writer);
  return bytes;
}

}  // namespace pixels
