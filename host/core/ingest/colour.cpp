#include "host/core/ingest/colour.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <lcms2.h>

namespace ingest {
namespace {

struct TransformFree {
  void operator()(void* t) const {
    if (t) cmsDeleteTransform(t);
  }
};
using Transform = std::shared_ptr<void>;

// The profiles kept at once; more distinct ones than this in one session
// start the cache over.
constexpr std::size_t kMaxKept = 32;

// The transform from `icc` to sRGB, or none when the profile is unusable.
Transform make_transform(std::string_view icc, bool alpha) {
  cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!source) return {};
  Transform out;
  if (cmsGetColorSpace(source) == cmsSigRgbData) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number format = alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
    cmsHTRANSFORM t = srgb ? cmsCreateTransform(source, format, srgb, format, INTENT_PERCEPTUAL,
                                                alpha ? cmsFLAGS_COPY_ALPHA : 0)
                           : nullptr;
    if (t) out = Transform(t, TransformFree{});
    if (srgb) cmsCloseProfile(srgb);
  }
  cmsCloseProfile(source);
  return out;
}

// An sRGB profile (or one that differs from it by no more than rounding)
// leaves every colour where it was: such pixels are not touched.
bool is_identity(const Transform& t, bool alpha) {
  const int n = alpha ? 4 : 3;
  std::vector<unsigned char> in, out;
  auto add = [&](int r, int g, int b) {
    in.insert(in.end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)});
    if (alpha) in.push_back(255);
  };
  for (int v = 0; v < 256; ++v) add(v, v, v);
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 51) add(r, g, b);
  out.resize(in.size());
  cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / n));
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
  return true;
}

class Transforms {
 public:
  // The transform for `icc`, null when the pixels stay as they are.
  Transform get(std::string_view icc, bool alpha) {
    std::string key(icc);
    key += alpha ? 'a' : 'o';
    std::lock_guard lock(mu_);
    if (auto it = kept_.find(key); it != kept_.end()) return it->second;
    Transform t = make_transform(icc, alpha);
    if (t && is_identity(t, alpha)) t.reset();
    if (kept_.size() >= kMaxKept) kept_.clear();
    kept_.emplace(std::move(key), t);
    return t;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, Transform> kept_;
};

Transforms& transforms() {
  static Transforms kept;
  return kept;
}

}  // namespace

bool convert_to_srgb(GdkPixbuf* pixels, std::string_view icc) {
  if (!pixels || icc.size() < 132 || gdk_pixbuf_get_bits_per_sample(pixels) != 8 ||
      gdk_pixbuf_get_colorspace(pixels) != GDK_COLORSPACE_RGB)
    return false;
  const bool alpha = gdk_pixbuf_get_has_alpha(pixels);
  if (gdk_pixbuf_get_n_channels(pixels) != (alpha ? 4 : 3)) return false;
  Transform t = transforms().get(icc, alpha);
  if (!t) return false;
  const int w = gdk_pixbuf_get_width(pixels);
  const int h = gdk_pixbuf_get_height(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  guchar* data = gdk_pixbuf_get_pixels(pixels);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * (alpha ? 4 : 3));
  for (int y = 0; y < h; ++y) {
    guchar* line = data + static_cast<std::size_t>(y) * stride;
    cmsDoTransform(t.get(), line, row.data(), static_cast<cmsUInt32Number>(w));
    std::memcpy(line, row.data(), row.size());
  }
  return true;
}

}  // namespace ingest
