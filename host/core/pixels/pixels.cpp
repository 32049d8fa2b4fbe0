#include "host/core/pixels/pixels.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/core/ingest/thumbnail.h"

namespace pixels {
namespace {

using core::Errc;

struct Decoding {
  ingest::Digest digest;
  ingest::Decoded decoded;
};

// One pass over the source: each chunk to the SHA-256 and to the decoder
// set for `max_edge`.
core::Result<Decoding> decode_source(const ingest::Source& source, int max_edge) {
  ingest::Thumbnailer decoder(max_edge);
  auto digest = ingest::read_source(source, [&](const unsigned char* data, std::size_t size) {
    return decoder.feed(data, size);
  });
  if (!digest) return digest.error();
  Decoding out{std::move(*digest), decoder.finish_decoded()};
  if (!out.decoded.ok) return core::fail(Errc::invalid_data, out.decoded.error);
  return out;
}

core::Result<std::string> store_jpeg(DerivedCache& cache, const std::string& name, GdkPixbuf* pixels, int quality) {
  const std::string jpeg = ingest::encode_jpeg(pixels, quality);
  if (jpeg.empty()) return core::fail(Errc::failed, ingest::kEncodeFailedText);
  auto stored = cache.put(name, jpeg);
  if (!stored) return core::prefixed("缓存写入失败：", stored.error());
  return name;
}

}  // namespace

core::Result<Intake> intake(const ingest::Source& source, DerivedCache& cache) {
  auto decoding = decode_source(source, kStageEdge);
  if (!decoding) return decoding.error();
  Intake out;
  out.hash = std::move(decoding->digest.hash);
  out.size = decoding->digest.size;
  out.width = decoding->decoded.width;
  out.height = decoding->decoded.height;
  out.format = std::move(decoding->decoded.format);
  GdkPixbuf* stage = decoding->decoded.pixels.get();
  auto stage_name = store_jpeg(cache, derived_name(out.hash, kStageEdge), stage, kStageQuality);
  if (!stage_name) return stage_name.error();
  ingest::PixbufPtr tile = ingest::scale_to_fit(stage, kTileEdge);
  if (!tile) return core::fail(Errc::failed, ingest::kEncodeFailedText);
  auto tile_name = store_jpeg(cache, derived_name(out.hash, kTileEdge), tile.get(), kTileQuality);
  if (!tile_name) return tile_name.error();
  out.stage = std::move(*stage_name);
  out.tile = std::move(*tile_name);
  return out;
}

core::Result<DisplayCopy> display_copy(const std::string& path, const std::string& hash, int long_edge,
                                       DerivedCache& cache) {
  const std::string name = derived_name(hash, long_edge);
  if (auto cached = cache.find(name)) {
    int w = 0, h = 0;
    if (gdk_pixbuf_get_file_info(cached->c_str(), &w, &h) && w > 0 && h > 0) return DisplayCopy{name, w, h};
  }
  auto decoding = decode_source(ingest::Source{path}, long_edge);
  if (!decoding) return decoding.error();
  if (decoding->digest.hash != hash) return ingest::hash_mismatch(path);
  GdkPixbuf* pixels = decoding->decoded.pixels.get();
  auto stored = store_jpeg(cache, name, pixels, kDisplayQuality);
  if (!stored) return stored.error();
  return DisplayCopy{name, gdk_pixbuf_get_width(pixels), gdk_pixbuf_get_height(pixels)};
}

}  // namespace pixels
