/*
 * Tests the pixels module: intake of a source picture into a hash-named 2048 stage copy and 400
 * tile copy, display copies at a chosen long edge, the JPEG and WebP encoders, and the
 * DerivedCache that keeps those copies on disk. The PixelsTest fixture gives each test a fresh
 * temporary root with a source folder and a cache folder path. Tests write synthetic pictures with
 * spit, call intake or display_copy against a cache on that folder, then read the cached files
 * back with slurp and decode to check sizes, pixels, chroma sampling and colour profiles. The
 * cache tests also build a second DerivedCache on the same folder to check what a later run finds
 * there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/mux.h>

#include "host/core/ingest/ingest.h"
#include "host/core/pixels/derived_cache.h"
#include "host/core/pixels/encode.h"
#include "host/core/pixels/pixels.h"
#include "tests/host/picture_fixtures.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;

namespace {

// Fixture that owns one temporary root per test. The source folder is made at set-up, but the
// cache folder is left for the code under test or the test itself to create.
class PixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the real folder name once it
    // succeeds.
    char tmpl[] = "/tmp/moravel-pixels-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root_ = tmpl;
    src_ = root_ + "/src";
    stdfs::create_directories(src_);
    // Only the path is set here; cached() copes with the folder not existing yet.
    cache_dir_ = root_ + "/cache/derived";
  }
  // Removes the root and everything under it, cache included, so no test sees another's files.
  void TearDown() override { stdfs::remove_all(root_); }

  // Every file of the cache folder by name.
  std::vector<std::string> cached() {
    std::vector<std::string> out;
    // A cache that never wrote anything may leave no folder, and tests expecting an empty cache
    // rely on this empty answer.
    if (!stdfs::exists(cache_dir_)) return out;
    for (const auto& e : stdfs::directory_iterator(cache_dir_)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before tests compare them
    // with expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string root_, src_, cache_dir_;
};

struct Size {
  int w, h;
};
// Width and height of a decoded picture, so tests can compare them with expected copy sizes.
Size size_of(GdkPixbuf* pb) { return {gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb)}; }

// The colour profile a picture carries: a WebP's ICCP chunk, else what the
// decoder reads.
std::string icc_of(const std::string& bytes) {
  std::string out;
  // RIFF marks a WebP container; its profile is read straight from the ICCP chunk instead of going
  // through the decoder.
  if (bytes.compare(0, 4, "RIFF") == 0) {
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    // With copy_data set to 0 the mux points into bytes, so the chunk is copied into out before
    // the mux is deleted.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    WebPData chunk{nullptr, 0};
    if (mux && WebPMuxGetChunk(mux, "ICCP", &chunk) == WEBP_MUX_OK)
      out.assign(reinterpret_cast<const char*>(chunk.bytes), chunk.size);
    WebPMuxDelete(mux);
    return out;
  }
  // Other formats go through gdk-pixbuf, which reports an embedded profile as a base64
  // "icc-profile" option; it is decoded back to raw bytes so an empty result means no profile.
  GdkPixbuf* pb = decode(bytes);
  if (!pb) return out;
  if (const gchar* b64 = gdk_pixbuf_get_option(pb, "icc-profile")) {
    gsize len = 0;
    guchar* raw = g_base64_decode(b64, &len);
    out.assign(reinterpret_cast<const char*>(raw), len);
    g_free(raw);
  }
  g_object_unref(pb);
  return out;
}

int alpha_at(GdkPixbuf* pb, int x, int y) {
  // A pixbuf without an alpha channel counts as fully opaque everywhere, so opaque copies compare
  // as 255.
  if (!gdk_pixbuf_get_has_alpha(pb)) return 255;
  // With alpha, each pixel takes four bytes and the fourth is alpha; rows are rowstride bytes
  // apart, which may exceed width times four.
  return gdk_pixbuf_read_pixels(pb)[y * gdk_pixbuf_get_rowstride(pb) + x * 4 + 3];
}

// Each case gives the size as shown after EXIF orientation and the sizes the stage and tile copies
// must have. For turned.jpg the shown size is 2000x3000, so the 2048 long edge gives
// 2000*2048/3000 = 1365.3, kept as 1365, and the 400 tile gives 266.7, kept as 267.
TEST_F(PixelsTest, IntakeGivesHashShownSizeTileAndStageFromOneReading) {
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;  // as shown
    Size stage, tile;
    const char* format;
  } cases[] = {
      // Turned clockwise to show: red (left) ends on top.
      {"turned.jpg", jpeg_with_orientation(3000, 2000, 6), 2000, 3000, {1365, 2048}, {267, 400}, "jpeg"},
      // Half scale keeps 2000 px: decoded there and not scaled further.
      {"wide.jpg", jpeg_with_orientation(4000, 3000, 1), 4000, 3000, {2000, 1500}, {400, 300}, "jpeg"},
      // Smaller than the stage: never enlarged.
      {"alpha.png", encode(two_halves(500, 250, true), "png"), 500, 250, {500, 250}, {400, 200}, "png"},
      {"dot.gif", kGif1x1, 1, 1, {1, 1}, {1, 1}, "gif"},
      // An animation gives its first frame.
      {"moving.webp", webp_animation(2400, 1200, 3, 2400, 1200), 2400, 1200, {2048, 1024}, {400, 200}, "webp"},
      {"moving.gif", gif_animation(40, 30, 3), 40, 30, {40, 30}, {40, 30}, "gif"},
  };
  // A cap of kDefaultCacheCap leaves room for every copy made here, so nothing is evicted during
  // the test.
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = src_ + "/" + c.name;
    spit(path, c.bytes);
    // Source with only a path: intake reads the file itself.
    auto r = pixels::intake(ingest::Source{path}, cache);
    ASSERT_TRUE(r.ok()) << r.message();
    // The hash intake reports must match an independent hash of the same file, and the copy names
    // below are built from it.
    EXPECT_EQ(r->hash, ingest::hash_file(path)->hash);
    EXPECT_EQ(r->size, c.bytes.size());
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->format, c.format);
    EXPECT_EQ(r->stage, r->hash + "-2048.jpg");
    EXPECT_EQ(r->tile, r->hash + "-400.jpg");
    GdkPixbuf* stage = decode(slurp(cache_dir_ + "/" + r->stage));
    GdkPixbuf* tile = decode(slurp(cache_dir_ + "/" + r->tile));
    ASSERT_TRUE(stage && tile);
    EXPECT_EQ(size_of(stage).w, c.stage.w);
    EXPECT_EQ(size_of(stage).h, c.stage.h);
    EXPECT_EQ(size_of(tile).w, c.tile.w);
    EXPECT_EQ(size_of(tile).h, c.tile.h);
    // Orientation and content checks run on both copies, so the tile is checked as well as the
    // stage.
    for (GdkPixbuf* pb : {stage, tile}) {
      if (std::string(c.name) == "turned.jpg") expect_red_on_top(pb);
      if (std::string(c.name) == "alpha.png") expect_left_white(pb);
      if (std::string(c.name) == "moving.webp") expect_left_red(pb);
    }
    g_object_unref(stage);
    g_object_unref(tile);

    // The same bytes from memory give the same answer.
    const std::string bytes = slurp(path);
    // Source with an empty path and the bytes in memory; the same bytes must give the same hash,
    // size and copy names.
    auto again = pixels::intake(ingest::Source{{}, bytes}, cache);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again->hash, r->hash);
    EXPECT_EQ(again->width, r->width);
    EXPECT_EQ(again->tile, r->tile);
  }
  // Two copies per case plus the format mark; the in-memory intakes add no files because their
  // names equal the file-based ones.
  EXPECT_EQ(cached().size(), 2 * std::size(cases) + 1);  // and the folder's format mark
}

// Taken in again with the hash its copies were made of: answered from the
// kept copies without decoding, as long as the file still has that hash and
// both copies are there; else taken in as new.
TEST_F(PixelsTest, IntakeWithKnownHashUsesKeptCopies) {
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  const std::string path = src_ + "/turned.jpg";
  spit(path, jpeg_with_orientation(3000, 2000, 6));
  auto first = pixels::intake(ingest::Source{path}, cache);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_FALSE(first->reused);
  const std::string hash = first->hash;

  struct Case {
    const char* what;
    std::string known;
    bool drop_tile;
    bool change_file;
    bool reused;
  } cases[] = {
      {"copies kept, file unchanged", hash, false, false, true},
      {"no hash given", "", false, false, false},
      {"not a hash", "x", false, false, false},
      {"the tile let go", hash, true, false, false},
      {"the file changed", hash, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the original bytes, so the file has the first hash again even after
    // the changed-file case.
    spit(path, jpeg_with_orientation(3000, 2000, 6));
    // Orientation 1 gives different bytes and so a different hash; the expected size then becomes
    // 3000x2000 instead of 2000x3000.
    if (c.change_file) spit(path, jpeg_with_orientation(3000, 2000, 1));
    // Removes only the tile of the first hash, so the stage stays but reuse must still be refused.
    if (c.drop_tile) std::remove((cache_dir_ + "/" + hash + "-400.jpg").c_str());
    // The owner string and known hash are passed; an empty or malformed hash must simply mean a
    // fresh intake, not an error.
    auto r = pixels::intake(ingest::Source{path}, cache, "owner", c.known);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->reused, c.reused);
    EXPECT_EQ(r->hash, ingest::hash_file(path)->hash);
    EXPECT_EQ(r->width, c.change_file ? 3000 : 2000);
    EXPECT_EQ(r->height, c.change_file ? 2000 : 3000);
    EXPECT_EQ(r->format, "jpeg");
    EXPECT_EQ(r->size, slurp(path).size());
    EXPECT_EQ(r->tile, r->hash + "-400.jpg");
    // Whether reused or remade, both copies must be in the cache afterwards, so the tile dropped
    // in one case is made again.
    EXPECT_TRUE(cache.find(r->tile) && cache.find(r->stage));
  }
}

TEST_F(PixelsTest, IntakeRefusesWhatIsNoPhotoOrTooLargeAndKeepsNothing) {
  // A FIFO, a folder with a picture's name, and a missing file are refused as read failures; the
  // other inputs are refused as decode failures.
  mkfifo((src_ + "/pipe.jpg").c_str(), 0644);
  stdfs::create_directories(src_ + "/folder.jpg");
  spit(src_ + "/huge.png", huge_png_header());
  spit(src_ + "/text.jpg", "not a picture");
  spit(src_ + "/empty.jpg", "");
  // Animations with 10000x10000 frames and many frames, which must be refused instead of decoded.
  spit(src_ + "/bomb.webp", webp_animation(10000, 10000, 40, 1, 1));
  spit(src_ + "/bomb.gif", gif_animation(10000, 10000, 40));
  struct Case {
    const char* name;
    const char* error;  // the text's start
  } cases[] = {{"huge.png", "图片解码失败"},
               {"bomb.webp", "图片解码失败"},
               {"bomb.gif", "图片解码失败"},
               {"text.jpg", "图片解码失败"},
               {"empty.jpg", "图片解码失败"},
               {"pipe.jpg", "读取文件失败（"},
               {"folder.jpg", "读取文件失败（"},
               {"missing.jpg", "读取文件失败（"}};
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pixels::intake(ingest::Source{src_ + "/" + c.name}, cache);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the expected text; the read-failure text goes on with more detail.
    EXPECT_EQ(r.message().rfind(c.error, 0), 0u) << r.message();
  }
  // From memory, the oversized header gives exactly the decode-failure text with nothing added.
  auto bytes = pixels::intake(ingest::Source{{}, huge_png_header()}, cache);
  EXPECT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.message(), "图片解码失败");
  // No refused input leaves anything in the cache folder, not even the format mark.
  EXPECT_TRUE(cached().empty());
}

// Each edge is asked for twice: the first call makes the copy, the second finds it in the cache,
// and both must give the same answer.
TEST_F(PixelsTest, DisplayCopyIsScaledCachedAndChecksTheHash) {
  const std::string path = src_ + "/turned.jpg";
  spit(path, jpeg_with_orientation(3000, 2000, 6));
  const std::string hash = ingest::hash_file(path)->hash;
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  struct Case {
    int edge;
    Size copy;
  } cases[] = {{1920, {1280, 1920}}, {100, {67, 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    for (int round = 0; round < 2; ++round) {  // made, then from the cache
      auto r = pixels::display_copy(path, hash, c.edge, cache);
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(r->name, hash + "-" + std::to_string(c.edge) + ".jpg");
      EXPECT_EQ(r->width, c.copy.w);
      EXPECT_EQ(r->height, c.copy.h);
      GdkPixbuf* pb = decode(slurp(cache_dir_ + "/" + r->name));
      ASSERT_TRUE(pb);
      EXPECT_EQ(size_of(pb).w, c.copy.w);
      expect_red_on_top(pb);
      g_object_unref(pb);
    }
  }
  // Sixty-four 'a' characters match the hash format but not this file's hash, so the scaled copy
  // is refused.
  const std::string other(64, 'a');
  auto wrong = pixels::display_copy(path, other, 800, cache);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.code(), core::Errc::hash_mismatch);
  // The refused call wrote nothing: only the two copies and the mark remain.
  EXPECT_EQ(cached().size(), 3u);  // two copies and the folder's format mark
}

// When the long edge shown already fits within the edge asked for, the original file is served:
// original is set, no name is given and nothing is cached.
TEST_F(PixelsTest, DisplayCopyOfAnOriginalThatFitsIsTheOriginalItself) {
  const std::string icc = test_icc_profile();
  struct Case {
    const char* name;
    std::string bytes;
    int edge;
    Size shown;
  } cases[] = {
      // The size asked for is the long edge: as large, or larger, fits.
      {"small.png", encode_with_icc(two_halves(300, 200, true), "png", icc), 300, {300, 200}},
      {"dot.gif", kGif1x1, 16, {1, 1}},  // an animation stays one
      {"photo.bmp", encode(two_halves(640, 480, false), "bmp"), 1920, {640, 480}},
      // Turned by its EXIF orientation: the size as shown.
      {"turned.jpg", jpeg_with_orientation(3000, 2000, 6), 3840, {2000, 3000}},
  };
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = src_ + "/" + c.name;
    spit(path, c.bytes);
    // The original is shown from its own bytes, so the hash is not read.
    auto r = pixels::display_copy(path, std::string(64, 'a'), c.edge, cache);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r->original);
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->width, c.shown.w);
    EXPECT_EQ(r->height, c.shown.h);
  }
  EXPECT_TRUE(cached().empty());
  spit(src_ + "/text.png", "not a picture");
  // Undecodable bytes give exactly the decode-failure text; a missing file gives a message
  // starting with the read-failure text.
  EXPECT_EQ(pixels::display_copy(src_ + "/text.png", std::string(64, 'a'), 800, cache).message(), "图片解码失败");
  EXPECT_EQ(pixels::display_copy(src_ + "/gone.png", std::string(64, 'a'), 800, cache).message().rfind("读取文件失败（", 0), 0u);
}

// Copies carry no profile: their pixels are in sRGB (a profile that no
// conversion can use, as this one, leaves them as they are).
TEST_F(PixelsTest, DisplayCopiesKeepAlphaAndChromaAndCarryNoProfile) {
  const std::string icc = test_icc_profile();
  std::string cmyk = icc;
  // Bytes 16 to 19 of an ICC header name the profile's data colour space; writing CMYK there gives
  // a profile that cannot convert these RGB pixels.
  cmyk.replace(16, 4, "CMYK");
  struct Case {
    const char* name;
    std::string bytes;
    const char* ext;
    Size copy;
    bool alpha;            // the copy keeps the transparent half
    const char* sampling;  // for a JPEG copy
  } cases[] = {
      {"clear.png", encode_with_icc(two_halves(1200, 600, true), "png", icc), "webp", {600, 300}, true, ""},
      {"opaque.png", encode(two_halves(1200, 600, false), "png"), "webp", {600, 300}, false, ""},
      {"wide.jpg", encode_with_icc(two_halves(1200, 800, false), "jpeg", icc), "jpg", {600, 400}, false, "4:2:0"},
      {"flat.bmp", encode(two_halves(1200, 800, false), "bmp"), "jpg", {600, 400}, false, "4:4:4"},
      {"cmyk.jpg", encode_with_icc(two_halves(1200, 800, false), "jpeg", cmyk), "jpg", {600, 400}, false, "4:2:0"},
      {"wide.webp", webp_with_icc(two_halves(1200, 600, true), icc), "webp", {600, 300}, true, ""},
  };
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = src_ + "/" + c.name;
    spit(path, c.bytes);
    auto r = pixels::display_copy(path, ingest::hash_file(path)->hash, 600, cache);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_FALSE(r->original);
    EXPECT_EQ(r->name, ingest::hash_file(path)->hash + "-600." + c.ext);
    const std::string bytes = slurp(cache_dir_ + "/" + r->name);
    EXPECT_EQ(icc_of(bytes), "");
    // JPEG sources keep 4:2:0 sampling, while the lossless BMP gets full 4:4:4 chroma.
    if (std::string(c.ext) == "jpg") EXPECT_EQ(jpeg_sampling(bytes), c.sampling);
    GdkPixbuf* pb = decode(bytes);
    ASSERT_TRUE(pb);
    EXPECT_EQ(size_of(pb).w, c.copy.w);
    EXPECT_EQ(size_of(pb).h, c.copy.h);
    // The right half must stay strongly blue; a wrong profile conversion or channel order would
    // push this value down.
    const Rgb right = pixel(pb, c.copy.w - 10, c.copy.h / 2);
    EXPECT_GT(right.b, 150);
    // The left half is transparent only in the alpha cases; the right half must be opaque in every
    // case.
    EXPECT_EQ(alpha_at(pb, 10, c.copy.h / 2), c.alpha ? 0 : 255);
    EXPECT_EQ(alpha_at(pb, c.copy.w - 10, c.copy.h / 2), 255);
    g_object_unref(pb);
  }
}

// The left half of the source is transparent, and JPEG has no alpha, so those pixels take the
// backdrop colour; the tolerance of 3 allows for lossy encoding.
TEST_F(PixelsTest, JpegCopiesLayTransparencyOnTheirBackdrop) {
  struct Case {
    pixels::Rgb backdrop;
    int expected;
  } cases[] = {{{5, 5, 5}, 5}, {{255, 255, 255}, 255}};
  for (const auto& c : cases) {
    GdkPixbuf* source = two_halves(64, 32, true);
    const std::string jpeg = pixels::encode_jpeg(source, {92, true, c.backdrop});
    g_object_unref(source);
    GdkPixbuf* pb = decode(jpeg);
    ASSERT_TRUE(pb);
    const Rgb left = pixel(pb, 4, 16);
    EXPECT_NEAR(left.r, c.expected, 3);
    EXPECT_NEAR(left.g, c.expected, 3);
    EXPECT_NEAR(left.b, c.expected, 3);
    g_object_unref(pb);
  }
}

// Stage and tile copies from intake: a PNG source gives 4:4:4 chroma, a JPEG source keeps 4:2:0,
// and neither copy carries a profile.
TEST_F(PixelsTest, WorkshopCopiesKeepWholeChromaOfALosslessSourceAndCarryNoProfile) {
  const std::string icc = test_icc_profile();
  struct Case {
    const char* name;
    std::string bytes;
    const char* sampling;
  } cases[] = {
      {"shot.png", encode_with_icc(two_halves(800, 500, false), "png", icc), "4:4:4"},
      {"photo.jpg", encode_with_icc(two_halves(800, 500, false), "jpeg", icc), "4:2:0"},
  };
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pixels::intake(ingest::Source{{}, c.bytes}, cache);
    ASSERT_TRUE(r.ok()) << r.message();
    for (const auto& name : {r->stage, r->tile}) {
      const std::string bytes = slurp(cache_dir_ + "/" + name);
      EXPECT_EQ(jpeg_sampling(bytes), c.sampling) << name;
      EXPECT_EQ(icc_of(bytes), "") << name;
    }
  }
}

TEST_F(PixelsTest, DisplayCopyOfAnAnimationIsItsFirstFrameAndABombIsRefused) {
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  const std::string moving = src_ + "/moving.webp";
  // A 1600x1200 animation asked for at 800 gives an 800x600 copy of its first frame.
  spit(moving, webp_animation(1600, 1200, 4, 1600, 1200));
  auto copy = pixels::display_copy(moving, ingest::hash_file(moving)->hash, 800, cache);
  ASSERT_TRUE(copy.ok()) << copy.message();
  EXPECT_EQ(copy->width, 800);
  EXPECT_EQ(copy->height, 600);
  GdkPixbuf* pb = decode(slurp(cache_dir_ + "/" + copy->name));
  ASSERT_TRUE(pb);
  expect_left_red(pb);
  g_object_unref(pb);

  for (const char* name : {"bomb.webp", "bomb.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = src_ + "/" + name;
    spit(path, std::string(name) == "bomb.gif" ? gif_animation(10000, 10000, 40) : webp_animation(10000, 10000, 40, 1, 1));
    // The right hash is passed, so the refusal comes from decoding alone, with the invalid_data
    // code and the exact decode-failure text.
    auto r = pixels::display_copy(path, ingest::hash_file(path)->hash, 2048, cache);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), core::Errc::invalid_data);
    EXPECT_EQ(r.message(), "图片解码失败");
  }
  // Only the mark and the one good copy remain; the refused animations left nothing behind.
  EXPECT_EQ(cached(), (std::vector<std::string>{".format-3", copy->name}));  // and the folder's format mark
}

// Cap of 3500 bytes with copies of 1000 bytes each, so three fit and a fourth forces an eviction.
TEST_F(PixelsTest, CacheDropsTheLeastRecentlyUsedAndOldTemporaryFiles) {
  stdfs::create_directories(cache_dir_);
  const std::string stale = cache_dir_ + "/.moravel-AbCdEf.tmp";
  const std::string fresh = cache_dir_ + "/.moravel-GhIjKl.tmp";
  spit(stale, "half a file");
  spit(fresh, "being written now");
  // Sets access and modification times far in the past, so only this temporary file counts as old.
  struct utimbuf old{1000, 1000};
  utime(stale.c_str(), &old);
  // A file whose name is not a derived name must be left alone.
  spit(cache_dir_ + "/notes.txt", "not ours");

  auto name = [](char c) { return pixels::derived_name(std::string(64, c), 400); };
  const std::string kb(1000, 'x');
  pixels::DerivedCache cache(cache_dir_, 3500, 5000);
  ASSERT_TRUE(cache.put(name('a'), kb).ok());
  ASSERT_TRUE(cache.put(name('b'), kb).ok());
  ASSERT_TRUE(cache.put(name('c'), kb).ok());
  // a is used again, so b is now the least recently used.
  ASSERT_TRUE(cache.find(name('a')));
  // Putting d raises the total to 4000, over 3500, so the least recently used b is removed and the
  // total falls back to 3000.
  ASSERT_TRUE(cache.put(name('d'), kb).ok());
  EXPECT_EQ(cache.total(), 3000u);
  EXPECT_FALSE(cache.find(name('b')));
  for (char c : {'a', 'c', 'd'}) EXPECT_TRUE(cache.find(name(c))) << c;
  // A file larger than the cap alone still stays until the next one.
  ASSERT_TRUE(cache.put(name('e'), std::string(4000, 'y')).ok());
  EXPECT_TRUE(cache.find(name('e')));
  EXPECT_EQ(cache.total(), 4000u);

  // Sorted listing: the old temporary file is gone, the fresh one, the mark, e and the foreign
  // file remain.
  std::vector<std::string> expected = {".format-3", ".moravel-GhIjKl.tmp", name('e'), "notes.txt"};
  EXPECT_EQ(cached(), expected);

  // A new cache on the same folder (the next run) reads what is there.
  pixels::DerivedCache next(cache_dir_, 3500, 5000);
  EXPECT_EQ(next.total(), 0u) << "over the cap alone: removed at load";
  // A name with a path part is not a derived name, so put refuses it.
  EXPECT_FALSE(next.put("../x-400.jpg", kb).ok());
}

TEST_F(PixelsTest, CacheNeverEvictsWhatIsHeld) {
  auto name = [](char c) { return pixels::derived_name(std::string(64, c), 400); };
  const std::string kb(1000, 'x');
  // Held files count toward the total but are never chosen for eviction.
  pixels::DerivedCache cache(cache_dir_, 3500, 0);
  // A workshop item's tile and stage copy: held from the moment they are made.
  ASSERT_TRUE(cache.put(name('a'), kb, "intake-1").ok());
  ASSERT_TRUE(cache.put(name('b'), kb, "intake-1").ok());
  // The workshop takes its own hold before intake-1 lets go, so a and b are never unheld in
  // between.
  cache.hold("workshop", {name('a'), name('b')});
  cache.release("intake-1");
  // More than the cap goes through: the oldest unheld files go instead.
  for (char c : std::string("cdef01234")) ASSERT_TRUE(cache.put(name(c), kb).ok());
  EXPECT_TRUE(cache.find(name('a')));
  EXPECT_TRUE(cache.find(name('b')));
  EXPECT_FALSE(cache.find(name('c')));
  EXPECT_EQ(cache.total(), 3000u);
  // Held alone past the cap: the held files stay, the cap counts the rest.
  ASSERT_TRUE(cache.put(name('5'), std::string(3000, 'y')).ok());
  auto on_disk = [&](char c) { return stdfs::exists(cache_dir_ + "/" + name(c)); };
  EXPECT_TRUE(on_disk('a'));
  EXPECT_TRUE(on_disk('b'));
  EXPECT_EQ(cache.total(), 5000u);
  // An item leaves: its copies are the least recently used and go first.
  cache.hold("workshop", {name('b')});
  EXPECT_FALSE(on_disk('a'));
  EXPECT_TRUE(on_disk('b'));
  cache.release("workshop");
  // With nothing held, putting another 3000 bytes evicts b.
  ASSERT_TRUE(cache.put(name('6'), std::string(3000, 'y')).ok());
  EXPECT_FALSE(on_disk('b'));
  EXPECT_TRUE(on_disk('6'));
}

TEST_F(PixelsTest, CacheRemovesAFileCutShortAndCopiesAreMadeAgain) {
  GdkPixbuf* source = two_halves(64, 32, false);
  // A whole JPEG and a whole WebP of the same small picture, used as valid cache contents below.
  const std::string jpeg = pixels::encode_jpeg(source, {92, false, {}});
  const std::string webp = pixels::encode_webp(source, 95);
  g_object_unref(source);
  ASSERT_EQ(webp.compare(0, 4, "RIFF"), 0);
  auto name = [](char c, const char* ext) { return pixels::derived_name(std::string(64, c), 400, ext); };
  {
    // Cut short after it was written.
    pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
    ASSERT_TRUE(cache.put(name('a', "jpg"), jpeg).ok());
    // Halving the file on disk after put; find must notice, delete the file and drop its size from
    // the total.
    stdfs::resize_file(cache_dir_ + "/" + name('a', "jpg"), jpeg.size() / 2);
    EXPECT_FALSE(cache.find(name('a', "jpg")));
    EXPECT_FALSE(stdfs::exists(cache_dir_ + "/" + name('a', "jpg")));
    EXPECT_EQ(cache.total(), 0u);
  }
  // Found cut short by the next run: a JPEG without its end, a WebP shorter
  // than its header says.
  struct Case {
    std::string name, bytes;
    bool whole;
  } cases[] = {{name('b', "jpg"), jpeg, true},
               {name('c', "jpg"), jpeg.substr(0, jpeg.size() - 10), false},
               {name('d', "webp"), webp, true},
               {name('e', "webp"), webp.substr(0, webp.size() - 10), false},
               {name('f', "jpg"), "", false}};
  // Written directly, bypassing put, so only the next cache's load judges them.
  for (const auto& c : cases) spit(cache_dir_ + "/" + c.name, c.bytes);
  pixels::DerivedCache next(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(next.find(c.name).has_value(), c.whole) << c.name;
    EXPECT_EQ(stdfs::exists(cache_dir_ + "/" + c.name), c.whole) << c.name;
  }
  // Only the two whole files count toward the total of the cache loaded from disk.
  EXPECT_EQ(next.total(), jpeg.size() + webp.size());

  // A display copy cut short is made again, whole.
  const std::string path = src_ + "/photo.jpg";
  spit(path, jpeg_with_orientation(1200, 800, 1));
  const std::string hash = ingest::hash_file(path)->hash;
  auto made = pixels::display_copy(path, hash, 600, next);
  ASSERT_TRUE(made.ok()) << made.message();
  const std::string copy = cache_dir_ + "/" + made->name;
  const std::string whole = slurp(copy);
  // Cutting the cached copy short makes the next call encode it again, and the new bytes must
  // equal the first ones.
  stdfs::resize_file(copy, whole.size() - 100);
  auto again = pixels::display_copy(path, hash, 600, next);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(slurp(copy), whole);
}

// A folder holding a derived file but no format mark is of an earlier format, and a cache opened
// on it removes its derived files.
TEST_F(PixelsTest, CacheOfAnEarlierFormatIsEmptiedOnce) {
  stdfs::create_directories(cache_dir_);
  const std::string old = pixels::derived_name(std::string(64, 'a'), 1920);
  spit(cache_dir_ + "/" + old, "an earlier run's copy without its profile");
  {
    pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
    EXPECT_FALSE(cache.find(old));
    EXPECT_FALSE(stdfs::exists(cache_dir_ + "/" + old));
  }
  GdkPixbuf* source = two_halves(64, 32, false);
  const std::string jpeg = pixels::encode_jpeg(source, {92, false, {}});
  g_object_unref(source);
  // Written after the first cache has marked the folder, so the second cache keeps it.
  spit(cache_dir_ + "/" + old, jpeg);
  pixels::DerivedCache next(cache_dir_, pixels::kDefaultCacheCap, 0);
  EXPECT_TRUE(next.find(old)) << "the folder is of the present format now";
}

// MORAVEL_DERIVED_CACHE_BYTES sets the program's cap only as a positive
// number; anything else keeps the default.
TEST(DerivedCacheCap, ComesFromTheEnvironmentOnlyAsAPositiveNumber) {
  // Only plain positive decimal numbers that fit are taken; signs, zero, exponents, spaces, units,
  // overflow and empty text all leave the default.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"4096", 4096},
      {"1", 1},
      {"-1", pixels::kDefaultCacheCap},
      {"0", pixels::kDefaultCacheCap},
      {"-4096", pixels::kDefaultCacheCap},
      {"1e9", pixels::kDefaultCacheCap},
      {" 5", pixels::kDefaultCacheCap},
      {"5 MiB", pixels::kDefaultCacheCap},
      {"99999999999999999999", pixels::kDefaultCacheCap},
      {"", pixels::kDefaultCacheCap},
  };
  for (const auto& [text, cap] : cases) {
    // Each case gets its own home, so app_derived_cache reads the variable afresh instead of
    // returning a cache made by an earlier case.
    TempHome home;  // a cache folder of its own: the program has one per folder
    home.set("MORAVEL_DERIVED_CACHE_BYTES", text);
    EXPECT_EQ(pixels::app_derived_cache().cap(), cap) << '"' << text << '"';
  }
}

// A valid name is 64 lowercase hex characters, a dash, a decimal edge and a lowercase jpg or webp
// ending; a one- or six-digit edge is refused, three or five digits are accepted.
TEST(DerivedNames, OnlyHashDashEdgeJpgOrWebp) {
  const std::string h(64, 'f');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{h + "-400.jpg", true},   {h + "-12345.jpg", true},        {h + "-4.jpg", false},
               {h + "-123456.jpg", false}, {h + "-400.jpeg", false},      {h + "-400.JPG", false},
               {std::string(64, 'F') + "-400.jpg", false},                {h.substr(1) + "-400.jpg", false},
               {"../" + h + "-400.jpg", false}, {h + "-40a.jpg", false}, {"", false},
               {h + "-400.webp", true},  {h + "-400.WEBP", false},      {h + "-400.png", false}};
  for (const auto& c : cases) EXPECT_EQ(pixels::is_derived_name(c.name), c.ok) << c.name;
}

}  // namespace
