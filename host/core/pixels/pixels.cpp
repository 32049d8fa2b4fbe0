/*
 * Makes the stage and tile copies of each taken-in picture and, on request, a display copy for a
 * long edge, all stored in a DerivedCache. intake reads the source once, hashing and decoding in
 * the same pass, encodes the stage JPEG, scales it down for the tile, and stores both under an
 * optional hold; given a known hash it first tries to reuse cached copies after rehashing the
 * source. display_copy probes format and shown size from the header, answers that the original can
 * be shown as is when WebKit shows the format and it fits, and otherwise reuses a cached copy or
 * decodes, checks the hash and encodes WebP or JPEG.
 */
#include "host/core/pixels/pixels.h"

#include "host/core/ingest/frames.h"

#include <algorithm>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/core/ingest/thumbnail.h"
#include "host/core/pixels/encode.h"

namespace pixels {
namespace {

using core::Errc;

struct Decoding {
  ingest::Digest digest;
  ingest::Decoded decoded;
};

// One pass over the source: each chunk to the SHA-256 and to the decoder
// set for `max_edge`.
core::Result<Decoding> decode_source(const ingest::Source& source, int max_edge, int min_scaled_edge, bool keep_alpha) {
  ingest::Thumbnailer decoder(max_edge, min_scaled_edge);
  if (keep_alpha) decoder.keep_alpha();
  // Each chunk goes to the decoder while read_source hashes it, so the source is read only once.
  auto digest = ingest::read_source(source, [&](const unsigned char* data, std::size_t size) {
    return decoder.feed(data, size);
  });
  if (!digest) return digest.error();
  Decoding out{std::move(*digest), decoder.finish_decoded()};
  // A decode that did not succeed becomes invalid_data with the decoder's own message.
  if (!out.decoded.ok) return core::fail(Errc::invalid_data, out.decoded.error);
  return out;
}

core::Result<std::string> store(DerivedCache& cache, const std::string& name, const std::string& bytes,
                                const std::string& hold_as = {}) {
  // The encoders answer "" when they fail, so empty bytes are reported as an encode failure before
  // anything is written. On success the name, not the path, is answered.
  if (bytes.empty()) return core::fail(Errc::failed, ingest::kEncodeFailedText);
  auto stored = cache.put(name, bytes, hold_as);
  if (!stored) return core::prefixed("缓存写入失败：", stored.error());
  return name;
}

// The formats WebKit shows by itself.
bool shown_as_is(const std::string& format) {
  return format == "jpeg" || format == "png" || format == "gif" || format == "webp" || format == "bmp";
}

// Sources whose copies are WebP, for their alpha.
bool copied_as_webp(const std::string& format) { return format == "png" || format == "gif" || format == "webp"; }

// A JPEG copy of a source that is no JPEG keeps its whole chroma.
JpegOptions jpeg_options(const ingest::Decoded& d, int quality, Rgb background) {
  // Full chroma for any source that is not a JPEG, so a PNG copy is 4:4:4 and a JPEG copy 4:2:0.
  return JpegOptions{quality, d.format != "jpeg", background};
}

struct Probe {
  std::string format;
  int width = 0;  // as shown
  int height = 0;
};

// The picture's format and size as shown, read no further than its header
// (a JPEG to its first rows at 1/8 scale, for its orientation).
core::Result<Probe> probe(const ingest::Source& source) {
  // Shared with both signal handlers through the user-data pointer; it lives on this frame because
  // the handlers run only during the writes and the close below.
  struct State {
    Probe found;
    bool sized = false;
    bool done = false;
  } state;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (GdkPixbufFormat* f = gdk_pixbuf_loader_get_format(l)) {
                       gchar* name = gdk_pixbuf_format_get_name(f);
                       s->found.format = name ? name : "";
                       g_free(name);
                     }
                     s->found.width = w;
                     s->found.height = h;
                     s->sized = w > 0 && h > 0;
                     // Negative sizes count as zero before the 64-bit multiply.
                     const auto pixels = std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0));
                     // A JPEG within the pixel limit is decoded on at 1/8 scale, so area-prepared
                     // fires and its orientation can be read; anything else is done once its size
                     // is known.
                     if (s->sized && s->found.format == "jpeg" && pixels <= ingest::kMaxSourcePixels) {
                       // Rounded up: 4001x3000 asks for 501x375.
                       gdk_pixbuf_loader_set_size(l, (w + 7) / 8, (h + 7) / 8);
                     } else {
                       s->done = true;
                       gdk_pixbuf_loader_set_size(l, 0, 0);
                     }
                   }),
                   &state);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     const gchar* o = gdk_pixbuf_get_option(gdk_pixbuf_loader_get_pixbuf(l), "orientation");
                     // EXIF orientations 5 to 8 turn the picture a quarter turn, so the shown
                     // width and height swap.
                     if (o && o[0] >= '5' && o[0] <= '8' && o[1] == 0) std::swap(s->found.width, s->found.height);
                     s->done = true;
                   }),
                   &state);
  // An animation never reaches the loader: its decoder would make every
  // frame of the first chunk at once. Its container tells its size.
  ingest::FrameScan scan;
  bool too_large = false;
  auto feed = [&](const std::string& bytes) {
    // Empty held bytes count as success; otherwise writing goes on only while the loader accepts
    // and is not yet done.
    return bytes.empty() ||
           (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
            !state.done);
  };
  auto read = ingest::read_source(source, [&](const unsigned char* data, std::size_t size) {
    // Once the scan has ruled out an animation, chunks go straight to the loader.
    if (scan.passing()) return gdk_pixbuf_loader_write(loader, data, size, nullptr) && !state.done;
    scan.take(data, size);
    if (ingest::animation_too_large(scan)) {
      too_large = true;
      return false;
    }
    // Until the scan decides, chunks are held; when it passes, the held bytes go to the loader at
    // once.
    return scan.passing() ? feed(scan.release_held()) : true;
  });
  // A source that ended before the scan decided, and is no animation, still gets its held bytes
  // decoded.
  if (!too_large && !scan.passing() && !scan.animated()) feed(scan.release_held());
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (too_large) return core::fail(Errc::invalid_data, ingest::kDecodeFailedText);
  // An animation's size comes from its container's canvas, with gif or webp as its format.
  if (read && scan.animated() && scan.canvas_pixels() > 0) {
    return Probe{scan.gif() ? "gif" : "webp", static_cast<int>(scan.canvas_width()),
                 static_cast<int>(scan.canvas_height())};
  }
  // The size counts if the loader stopped early by choice or the read ended without error.
  if (state.sized && (state.done || read)) return state.found;
  // Read errors other than invalid_data pass through unchanged; all else is a decode failure.
  if (!read && read.code() != Errc::invalid_data) return read.error();
  return core::fail(Errc::invalid_data, ingest::kDecodeFailedText);
}

}  // namespace

namespace {

// The copies made before of a source that still has the hash `known`, or
// nullopt when either copy is gone or the source has changed.
std::optional<Intake> intake_from_cache(const ingest::Source& given, DerivedCache& cache, const std::string& hold_as,
                                        const std::string& known) {
  // A known value that is no hash cannot name cached files.
  if (!is_sha256_hex(known)) return std::nullopt;
  const std::string stage_name = derived_name(known, kStageEdge);
  const std::string tile_name = derived_name(known, kTileEdge);
  // With hold_as, each find also holds its copy; both copies must be there.
  if (!cache.find(stage_name, hold_as) || !cache.find(tile_name, hold_as)) return std::nullopt;
  ingest::Source source = given;
  core::Fd opened;
  // A source with no descriptor, bytes or pull is opened here, and opened keeps it open until
  // return.
  if (source.fd < 0 && source.bytes.empty() && !source.pull) {
    auto fd = ingest::open_file(source);
    if (!fd) return std::nullopt;
    opened = std::move(*fd);
    source.fd = opened.get();
  }
  // No callback: the source is only hashed, to check it still matches known.
  auto digest = ingest::read_source(source, {});
  if (!digest || digest->hash != known) return std::nullopt;
  auto probed = probe(source);
  if (!probed) return std::nullopt;
  return Intake{known, digest->size, probed->width, probed->height, probed->format, tile_name, stage_name, true};
}

}  // namespace

core::Result<Intake> intake(const ingest::Source& source, DerivedCache& cache, const std::string& hold_as,
                            const std::string& known) {
  // Cache reuse is tried only with a known hash and a source that is not pulled; any miss falls
  // through to a full decode.
  if (!known.empty() && !source.pull) {
    if (auto found = intake_from_cache(source, cache, hold_as, known)) return std::move(*found);
  }
  auto decoding = decode_source(source, kStageEdge, kStageMinScaledEdge, false);
  if (!decoding) return decoding.error();
  const ingest::Decoded& decoded = decoding->decoded;
  Intake out;
  out.hash = std::move(decoding->digest.hash);
  out.size = decoding->digest.size;
  out.width = decoded.width;
  out.height = decoded.height;
  out.format = decoded.format;
  GdkPixbuf* stage = decoded.pixels.get();
  // {} is the white Rgb, used for any pixels that carry alpha.
  auto stage_name = store(cache, derived_name(out.hash, kStageEdge),
                          encode_jpeg(stage, jpeg_options(decoded, kStageQuality, {})), hold_as);
  if (!stage_name) return stage_name.error();
  // The tile is scaled from the stage pixels, so the source is not decoded twice.
  ingest::PixbufPtr tile = ingest::scale_to_fit(stage, kTileEdge);
  if (!tile) return core::fail(Errc::failed, ingest::kEncodeFailedText);
  auto tile_name = store(cache, derived_name(out.hash, kTileEdge),
                         encode_jpeg(tile.get(), jpeg_options(decoded, kTileQuality, {})), hold_as);
  if (!tile_name) return tile_name.error();
  out.stage = std::move(*stage_name);
  out.tile = std::move(*tile_name);
  return out;
}

core::Result<DisplayCopy> display_copy(const core::PathBelow& file, const std::string& hash, int long_edge,
                                       DerivedCache& cache) {
  ingest::Source source{file.path, {}, true, file.root};
  auto opened = ingest::open_file(source);
  if (!opened) return opened.error();
  source.fd = opened->get();
  auto probed = probe(source);
  if (!probed) return probed.error();
  // A 1200x800 PNG asked for at 1600 is shown as is, with an empty name.
  if (shown_as_is(probed->format) && std::max(probed->width, probed->height) <= long_edge)
    return DisplayCopy{"", true, probed->width, probed->height};

  const bool webp = copied_as_webp(probed->format);
  const std::string name = derived_name(hash, long_edge, webp ? "webp" : "jpg");
  // The cached file's size is read from its header; an unreadable one falls through to a new
  // decode.
  if (auto cached = cache.find(name)) {
    int w = 0, h = 0;
    if (gdk_pixbuf_get_file_info(cached->c_str(), &w, &h) && w > 0 && h > 0) return DisplayCopy{name, false, w, h};
  }
  auto decoding = decode_source(source, long_edge, 0, true);
  if (!decoding) return decoding.error();
  // The hash is checked after decoding, since the decoding pass is also what hashes the file.
  if (decoding->digest.hash != hash) return ingest::hash_mismatch(file.path);
  const ingest::Decoded& decoded = decoding->decoded;
  GdkPixbuf* pixels = decoded.pixels.get();
  const std::string bytes =
      webp ? encode_webp(pixels, kDisplayWebpQuality)
           : encode_jpeg(pixels, jpeg_options(decoded, kDisplayQuality,
                                              {kDisplayBackdrop, kDisplayBackdrop, kDisplayBackdrop}));
  auto stored = store(cache, name, bytes);
  if (!stored) return stored.error();
  return DisplayCopy{name, false, gdk_pixbuf_get_width(pixels), gdk_pixbuf_get_height(pixels)};
}

}  // namespace pixels
