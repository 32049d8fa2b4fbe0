#include "host/core/ingest/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/core/ingest/colour.h"
#include "host/core/ingest/container.h"
#include "host/core/ingest/frames.h"

namespace ingest {
namespace {

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Decoders that cannot decode at a reduced scale hold the whole picture in
// memory. What they hold across all workers stays within one decoder's
// budget (one picture alone always fits), so eight large PNGs cannot take
// gigabytes.
class FullDecodeBudget {
 public:
  void acquire(std::uint64_t bytes) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= kMaxDecodeBytes; });
    in_use_ += bytes;
  }
  void release(std::uint64_t bytes) {
    {
      std::lock_guard lock(mu_);
      in_use_ -= bytes;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t in_use_ = 0;
};

FullDecodeBudget& full_decode_budget() {
  static FullDecodeBudget budget;
  return budget;
}

// The formats a photo may come in; whatever else the decoders know (SVG,
// TIFF, icons, …) is not taken, whatever the file's name says.
bool is_photo_format(const std::string& format) {
  for (const char* f : {"jpeg", "png", "gif", "bmp", "webp"})
    if (format == f) return true;
  return false;
}

bool decodes_scaled(const char* format) {
  return format && (std::strcmp(format, "jpeg") == 0 || std::strcmp(format, "webp") == 0);
}

// Flattens a picture with transparency onto white (JPEG has no alpha).
GPtr<GdkPixbuf> on_white(GdkPixbuf* src) {
  const int w = gdk_pixbuf_get_width(src);
  const int h = gdk_pixbuf_get_height(src);
  GPtr<GdkPixbuf> out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  if (!out) return out;
  const int sstride = gdk_pixbuf_get_rowstride(src);
  const int dstride = gdk_pixbuf_get_rowstride(out.get());
  const guchar* sp = gdk_pixbuf_read_pixels(src);
  guchar* dp = gdk_pixbuf_get_pixels(out.get());
  for (int y = 0; y < h; ++y) {
    const guchar* s = sp + static_cast<std::size_t>(y) * sstride;
    guchar* d = dp + static_cast<std::size_t>(y) * dstride;
    for (int x = 0; x < w; ++x, s += 4, d += 3) {
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c) d[c] = static_cast<guchar>((s[c] * a + 255u * (255u - a) + 127u) / 255u);
    }
  }
  return out;
}

}  // namespace

void PixbufUnref::operator()(GdkPixbuf* p) const {
  if (p) g_object_unref(p);
}

std::string encode_jpeg(GdkPixbuf* pixels, int quality) {
  gchar* buffer = nullptr;
  gsize size = 0;
  const std::string q = std::to_string(std::clamp(quality, 0, 100));
  if (!gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr)) return {};
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

PixbufPtr scale_to_fit(GdkPixbuf* pixels, int max_edge) {
  const int w = gdk_pixbuf_get_width(pixels);
  const int h = gdk_pixbuf_get_height(pixels);
  const ThumbSize t = fit_thumb_size(w, h, max_edge);
  if (t.width == w && t.height == h) return PixbufPtr(GDK_PIXBUF(g_object_ref(pixels)));
  return PixbufPtr(gdk_pixbuf_scale_simple(pixels, t.width, t.height, GDK_INTERP_BILINEAR));
}

ThumbSize fit_thumb_size(int width, int height, int max_edge) {
  const double w = std::max(width, 1);
  const double h = std::max(height, 1);
  const double longer = std::max(w, h);
  const double scale = std::min(1.0, (max_edge > 0 ? max_edge : longer) / longer);
  // Rounds half up, as the page's Math.round does.
  auto side = [&](double v) { return std::max(1, static_cast<int>(std::floor(v * scale + 0.5))); };
  return {side(w), side(h)};
}

struct Thumbnailer::State {
  State(int edge, int min_scaled) : max_edge(edge), min_scaled_edge(min_scaled) {}
  GPtr<GdkPixbufLoader> loader{gdk_pixbuf_loader_new()};
  int max_edge;
  int min_scaled_edge;
  bool failed = false;
  bool closed = false;
  bool keep_alpha = false;
  int src_width = 0;
  int src_height = 0;
  std::string format;
  std::uint64_t budget_held = 0;
  // GIFs and animated WebPs are held here until the last byte, then decoded
  // from their first frame alone.
  FrameScan scan;
  bool animated = false;
  // Whether the file reaches the end of its picture, and its profile.
  ContainerScan container;

  ~State() {
    if (!closed && loader) gdk_pixbuf_loader_close(loader.get(), nullptr);
    release_budget();
  }
  void release_budget() {
    if (budget_held) full_decode_budget().release(budget_held);
    budget_held = 0;
  }
  bool fail() {
    failed = true;
    closed = true;
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    release_budget();
    return false;
  }
  // Hands bytes to the decoder.
  bool write(const unsigned char* data, std::size_t size) {
    while (size > 0 && !failed) {
      const std::size_t n = std::min<std::size_t>(size, G_MAXSSIZE);
      if (!gdk_pixbuf_loader_write(loader.get(), data, n, nullptr)) failed = true;
      data += n;
      size -= n;
    }
    return failed ? fail() : true;
  }
  bool write(const std::string& bytes) {
    return write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  static void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->src_width = width;
    self->src_height = height;
    if (GdkPixbufFormat* f = gdk_pixbuf_loader_get_format(loader)) {
      gchar* name = gdk_pixbuf_format_get_name(f);
      self->format = name ? name : "";
      g_free(name);
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                                 static_cast<std::uint64_t>(std::max(height, 0));
    if (width <= 0 || height <= 0 || pixels > kMaxSourcePixels || !is_photo_format(self->format)) {
      // A size of 0 tells the decoder to stop before it takes any memory.
      self->failed = true;
      gdk_pixbuf_loader_set_size(loader, 0, 0);
      return;
    }
    // An animation's first frame is drawn on the whole canvas at full size.
    if (self->animated) {
      self->budget_held = animation_decode_bytes(self->scan);
    } else if (!decodes_scaled(self->format.c_str())) {
      self->budget_held = pixels * 4;
    }
    if (self->budget_held) full_decode_budget().acquire(self->budget_held);
    if (self->min_scaled_edge > 0 && self->format == "jpeg") {
      // The decoder's own scales give ceil(side / d); the largest d that
      // keeps the long side at min_scaled_edge or more wins.
      const int longer = std::max(width, height);
      for (int d : {8, 4, 2}) {
        const int edge = (longer + d - 1) / d;
        if (edge < self->min_scaled_edge || edge >= self->max_edge) continue;
        self->max_edge = edge;
        gdk_pixbuf_loader_set_size(loader, (width + d - 1) / d, (height + d - 1) / d);
        return;
      }
    }
    const ThumbSize t = fit_thumb_size(width, height, self->max_edge);
    gdk_pixbuf_loader_set_size(loader, t.width, t.height);
  }
};

std::uint64_t animation_decode_bytes(const FrameScan& scan) {
  const std::uint64_t canvas = std::min<std::uint64_t>(scan.canvas_pixels(), std::uint64_t{1} << 40);
  return canvas * (scan.gif() ? kGifBytesPerPixel : kAnimatedWebpBytesPerPixel);
}

bool animation_too_large(const FrameScan& scan) {
  return scan.decoded_pixels() > kMaxAnimationPixels || scan.canvas_pixels() > kMaxSourcePixels ||
         animation_decode_bytes(scan) > kMaxDecodeBytes;
}

Thumbnailer::Thumbnailer(int max_edge) : Thumbnailer(max_edge, 0) {}

Thumbnailer::Thumbnailer(int max_edge, int min_scaled_edge)
    : s_(std::make_unique<State>(max_edge, min_scaled_edge)) {
  g_signal_connect(s_->loader.get(), "size-prepared", G_CALLBACK(State::on_size_prepared), s_.get());
}

Thumbnailer::~Thumbnailer() = default;

void Thumbnailer::keep_alpha() { s_->keep_alpha = true; }

bool Thumbnailer::feed(const unsigned char* data, std::size_t size) {
  if (s_->failed || s_->closed) return false;
  s_->container.take(data, size);
  if (s_->scan.passing()) return s_->write(data, size);
  s_->scan.take(data, size);
  // Every frame a player would make counts, each the size of the canvas: too
  // many pixels in all and the picture is refused before any decoding. The
  // first frame alone is decoded here, within the still-picture limit.
  if (animation_too_large(s_->scan)) return s_->fail();
  return s_->scan.passing() ? s_->write(s_->scan.release_held()) : true;
}

Decoded Thumbnailer::finish_decoded() {
  Decoded out;
  out.error = kDecodeFailedText;
  if (s_->failed || s_->closed) return out;
  // A file cut short: the decoder would fill the rest with grey and call it
  // a picture.
  if (!s_->container.complete() || !s_->scan.ended_cleanly()) {
    s_->fail();
    return out;
  }
  if (!s_->scan.passing()) {
    // A GIF or an animated WebP (or a file too short to tell): the decoder
    // gets the file cut after its first frame.
    s_->animated = s_->scan.animated();
    if (!s_->write(s_->animated ? s_->scan.first_frame() : s_->scan.release_held())) return out;
  }
  s_->closed = true;
  const bool closed_ok = gdk_pixbuf_loader_close(s_->loader.get(), nullptr);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(s_->loader.get());
  if (!closed_ok || !decoded || s_->failed || !is_photo_format(s_->format)) {
    s_->release_budget();
    return out;
  }
  // Orientations 5 to 8 swap width and height.
  const gchar* orientation = gdk_pixbuf_get_option(decoded, "orientation");
  const bool turned = orientation && orientation[0] >= '5' && orientation[0] <= '8' && orientation[1] == 0;
  // The profile is an option of the decoded pixels only (turning drops it).
  std::string icc = s_->container.icc_profile();
  if (const gchar* b64 = icc.empty() ? gdk_pixbuf_get_option(decoded, "icc-profile") : nullptr) {
    gsize len = 0;
    guchar* raw = g_base64_decode(b64, &len);
    if (raw) icc.assign(reinterpret_cast<const char*>(raw), len);
    g_free(raw);
  }
  GPtr<GdkPixbuf> oriented(gdk_pixbuf_apply_embedded_orientation(decoded));
  s_->release_budget();
  if (!oriented) return out;
  const int w = gdk_pixbuf_get_width(oriented.get());
  const int h = gdk_pixbuf_get_height(oriented.get());
  if (w <= 0 || h <= 0) {
    out.error = kBadSizeText;
    return out;
  }
  // The source size as shown: the decoder reported it before orientation.
  out.width = s_->src_width > 0 ? (turned ? s_->src_height : s_->src_width) : w;
  out.height = s_->src_width > 0 ? (turned ? s_->src_width : s_->src_height) : h;
  out.format = s_->format;

  // A decoder that ignored the requested size is scaled here.
  const ThumbSize target = fit_thumb_size(out.width, out.height, s_->max_edge);
  if (w != target.width || h != target.height) {
    oriented.reset(gdk_pixbuf_scale_simple(oriented.get(), target.width, target.height, GDK_INTERP_BILINEAR));
    if (!oriented) return out;
  }
  // In sRGB before anything is laid on white; `oriented` is this decode's own.
  convert_to_srgb(oriented.get(), icc);
  if (gdk_pixbuf_get_has_alpha(oriented.get()) && !s_->keep_alpha) {
    oriented = on_white(oriented.get());
    if (!oriented) return out;
  }
  out.pixels.reset(oriented.release());
  out.ok = true;
  out.error.clear();
  return out;
}

Thumbnail Thumbnailer::finish() {
  Decoded decoded = finish_decoded();
  Thumbnail out;
  out.error = std::move(decoded.error);
  if (!decoded.ok) return out;
  out.width = decoded.width;
  out.height = decoded.height;
  out.format = std::move(decoded.format);
  out.jpeg = encode_jpeg(decoded.pixels.get(), kThumbQuality);
  if (out.jpeg.empty()) {
    out.error = kEncodeFailedText;
    return out;
  }
  out.ok = true;
  return out;
}

Thumbnail make_thumbnail(const std::string& bytes) {
  Thumbnailer t;
  if (!t.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    Thumbnail failed;
    failed.error = kDecodeFailedText;
    return failed;
  }
  return t.finish();
}

}  // namespace ingest
