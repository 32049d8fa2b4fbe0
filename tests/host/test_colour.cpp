#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <lcms2.h>
#include <webp/mux.h>

#include "host/core/ingest/colour.h"
#include "host/core/ingest/ingest.h"
#include "host/core/ingest/thumbnail.h"
#include "host/core/pixels/derived_cache.h"
#include "host/core/pixels/encode.h"
#include "host/core/pixels/pixels.h"
#include "tests/host/picture_fixtures.h"

namespace stdfs = std::filesystem;

namespace {

std::string saved(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string out(size, '\0');
  cmsSaveProfileToMem(p, out.data(), &size);
  cmsCloseProfile(p);
  return out;
}

// A wide-gamut RGB profile: ROMM (ProPhoto) primaries, D50, gamma 1.8. With
// `padding`, it also holds a private tag that long (70000: a profile too
// large for one JPEG segment).
std::string romm_profile(std::size_t padding = 0) {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (padding > 0) {
    const std::string filler(padding, 'm');
    cmsWriteRawTag(p, static_cast<cmsTagSignature>(0x6d6f7276), filler.data(), static_cast<cmsUInt32Number>(padding));
  }
  return saved(p);
}

std::string srgb_profile() { return saved(cmsCreate_sRGBProfile()); }

std::string grey_profile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  std::string out = saved(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return out;
}

// Pure sRGB red, green and blue in three bands, w×h, as `pb` holds them.
GdkPixbuf* srgb_chart(int w, int h, bool alpha) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int n = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    guchar* row = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb);
    for (int x = 0; x < w; ++x) {
      guchar* p = row + x * n;
      const int band = x * 3 / w;
      p[0] = band == 0 ? 255 : 0;
      p[1] = band == 1 ? 255 : 0;
      p[2] = band == 2 ? 255 : 0;
      if (alpha) p[3] = 255;
    }
  }
  return pb;
}

// The pixels of `pb` re-expressed in the colour space of `icc` (in place),
// as a camera or an editor writes them into a file that carries `icc`.
void into_profile(GdkPixbuf* pb, const std::string& icc) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(icc.data(), icc.size());
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const cmsUInt32Number f = alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsHTRANSFORM t = cmsCreateTransform(srgb, f, to, f, INTENT_PERCEPTUAL, alpha ? cmsFLAGS_COPY_ALPHA : 0);
  for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y) {
    guchar* row = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb);
    std::vector<guchar> out(gdk_pixbuf_get_width(pb) * (alpha ? 4 : 3));
    cmsDoTransform(t, row, out.data(), gdk_pixbuf_get_width(pb));
    std::copy(out.begin(), out.end(), row);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(srgb);
}

// The middle of each band of a picture made from srgb_chart.
std::vector<Rgb> bands(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  return {pixel(pb, w / 6, h / 2), pixel(pb, w / 2, h / 2), pixel(pb, w - 1 - w / 6, h / 2)};
}

void expect_pure_bands(GdkPixbuf* pb, int tolerance) {
  const auto b = bands(pb);
  const Rgb want[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(b[i].r, want[i].r, tolerance);
    EXPECT_NEAR(b[i].g, want[i].g, tolerance);
    EXPECT_NEAR(b[i].b, want[i].b, tolerance);
  }
}

// No profile travels with a copy: its pixels are sRGB already.
bool carries_profile(const std::string& bytes) {
  return bytes.find("ICC_PROFILE") != std::string::npos || bytes.find("ICCP") != std::string::npos;
}

TEST(Colour, PixelsAreConvertedFromAnRgbProfileOnly) {
  struct Case {
    const char* name;
    std::string icc;
    bool converted;
  } cases[] = {
      {"wide gamut", romm_profile(), true},
      {"sRGB", srgb_profile(), false},
      {"none", "", false},
      {"broken", std::string("\0\0\x02\x30", 4) + std::string(600, 'x'), false},
      {"header without tags", test_icc_profile(), false},
      {"grey", grey_profile(), false},
  };
  for (const auto& c : cases) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (alpha ? " RGBA" : " RGB"));
      GdkPixbuf* pb = srgb_chart(90, 10, alpha);
      if (c.converted) into_profile(pb, c.icc);
      if (alpha) gdk_pixbuf_get_pixels(pb)[3] = 77;  // one pixel's alpha
      const std::vector<Rgb> before = bands(pb);
      EXPECT_EQ(ingest::convert_to_srgb(pb, c.icc), c.converted);
      if (c.converted) {
        // 8 bits in a gamma-1.8 space are coarse near black: pure blue
        // comes back a few levels off (read as if sRGB: 86,35,234).
        expect_pure_bands(pb, 10);
      } else {
        const std::vector<Rgb> after = bands(pb);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(after[i].r == before[i].r && after[i].g == before[i].g && after[i].b == before[i].b);
      }
      if (alpha) {
        EXPECT_EQ(gdk_pixbuf_get_pixels(pb)[3], 77);
        EXPECT_EQ(gdk_pixbuf_get_pixels(pb)[7], 255);
      }
      g_object_unref(pb);
    }
  }
}

class ColourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/moravel-colour-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root_ = tmpl;
    stdfs::create_directories(root_ + "/src");
  }
  void TearDown() override { stdfs::remove_all(root_); }
  std::string root_;
};

// A chart of pure sRGB red, green and blue written in a wide-gamut space and
// carrying its profile comes out as pure red, green and blue in every
// picture made for display; before, its raw numbers were shown as if sRGB
// (red as 179,70,27).
TEST_F(ColourTest, EveryPictureMadeForDisplayIsInThePhotosOwnColours) {
  const std::string romm = romm_profile();
  const std::string big = romm_profile(70000);
  ASSERT_GT(big.size(), 65519u) << "more than one JPEG segment";
  auto chart = [](const std::string& icc) {
    GdkPixbuf* pb = srgb_chart(1500, 600, false);
    into_profile(pb, icc);
    return pb;
  };
  struct Case {
    const char* name;
    std::string bytes;
    // 8 bits of a gamma-1.8 space, then lossy copies (and for WebP a lossy
    // source with halved chroma) stray a little; unconverted, the bands
    // would read 179,70,27 / 137,237,79 / 86,35,234.
    int tolerance;
  } cases[] = {
      {"wide.png", png_with_icc(encode(chart(romm), "png"), romm), 10},
      {"wide.jpg", jpeg_with_icc(encode(chart(romm), "jpeg"), romm), 14},
      {"long-profile.jpg", jpeg_with_icc(encode(chart(big), "jpeg"), big), 14},
      {"wide.webp", webp_with_icc(chart(romm), romm), 24},
  };
  pixels::DerivedCache cache(root_ + "/cache", pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/src/" + c.name;
    spit(path, c.bytes);
    std::vector<std::pair<std::string, std::string>> made;  // what, bytes

    auto ingested = ingest::ingest_bytes(c.bytes, "jpg", "", root_ + "/lib/Originals");
    ASSERT_TRUE(ingested.ok()) << ingested.message();
    made.emplace_back("import thumbnail", ingested->thumb);
    auto thumb = ingest::thumbnail_of_file(path, true, 1200);
    ASSERT_TRUE(thumb.ok()) << thumb.message();
    made.emplace_back("thumbnail_file", thumb->jpeg);
    auto intake = pixels::intake(ingest::Source{path}, cache);
    ASSERT_TRUE(intake.ok()) << intake.message();
    made.emplace_back("workshop tile", slurp(root_ + "/cache/" + intake->tile));
    made.emplace_back("workshop stage", slurp(root_ + "/cache/" + intake->stage));
    auto copy = pixels::display_copy(path, ingest::hash_file(path)->hash, 750, cache);
    ASSERT_TRUE(copy.ok()) << copy.message();
    ASSERT_FALSE(copy->original);
    made.emplace_back("display copy", slurp(root_ + "/cache/" + copy->name));

    for (const auto& [what, bytes] : made) {
      SCOPED_TRACE(what);
      EXPECT_FALSE(carries_profile(bytes));
      GdkPixbuf* pb = decode(bytes);
      ASSERT_TRUE(pb);
      expect_pure_bands(pb, c.tolerance);
      g_object_unref(pb);
    }
  }
}

// Photos in sRGB, or without a profile, give the very bytes they gave before;
// a profile that cannot be read is passed over and the photo still comes in.
TEST_F(ColourTest, SrgbNoOrABrokenProfileLeaveTheThumbnailAsItWas) {
  const std::string plain = encode(two_halves(800, 600, false), "jpeg");
  const std::string expected = ingest::make_thumbnail(plain).jpeg;
  ASSERT_FALSE(expected.empty());
  const std::string broken = test_icc_profile();
  std::string cut_short = romm_profile();
  cut_short.resize(cut_short.size() / 2);
  const std::pair<const char*, std::string> cases[] = {
      {"sRGB", jpeg_with_icc(plain, srgb_profile())},
      {"broken", jpeg_with_icc(plain, broken)},
      {"cut short", jpeg_with_icc(plain, cut_short)},
      {"grey", jpeg_with_icc(plain, grey_profile())},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto r = ingest::ingest_bytes(bytes, "jpg", "", root_ + "/lib/Originals");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->thumb, expected);
  }
}

}  // namespace
