#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/core/ingest/ingest.h"
#include "host/core/pixels/derived_cache.h"
#include "host/core/pixels/pixels.h"
#include "tests/host/picture_fixtures.h"

namespace stdfs = std::filesystem;

namespace {

class PixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/moravel-pixels-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root_ = tmpl;
    src_ = root_ + "/src";
    stdfs::create_directories(src_);
    cache_dir_ = root_ + "/cache/derived";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Every file of the cache folder by name.
  std::vector<std::string> cached() {
    std::vector<std::string> out;
    if (!stdfs::exists(cache_dir_)) return out;
    for (const auto& e : stdfs::directory_iterator(cache_dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string root_, src_, cache_dir_;
};

struct Size {
  int w, h;
};
Size size_of(GdkPixbuf* pb) { return {gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb)}; }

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
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = src_ + "/" + c.name;
    spit(path, c.bytes);
    auto r = pixels::intake(ingest::Source{path}, cache);
    ASSERT_TRUE(r.ok()) << r.message();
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
    for (GdkPixbuf* pb : {stage, tile}) {
      if (std::string(c.name) == "turned.jpg") expect_red_on_top(pb);
      if (std::string(c.name) == "alpha.png") expect_left_white(pb);
      if (std::string(c.name) == "moving.webp") expect_left_red(pb);
    }
    g_object_unref(stage);
    g_object_unref(tile);

    // The same bytes from memory give the same answer.
    const std::string bytes = slurp(path);
    auto again = pixels::intake(ingest::Source{{}, bytes}, cache);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again->hash, r->hash);
    EXPECT_EQ(again->width, r->width);
    EXPECT_EQ(again->tile, r->tile);
  }
  EXPECT_EQ(cached().size(), 2 * std::size(cases));
}

TEST_F(PixelsTest, IntakeRefusesWhatIsNoPhotoOrTooLargeAndKeepsNothing) {
  mkfifo((src_ + "/pipe.jpg").c_str(), 0644);
  stdfs::create_directories(src_ + "/folder.jpg");
  spit(src_ + "/huge.png", huge_png_header());
  spit(src_ + "/text.jpg", "not a picture");
  spit(src_ + "/empty.jpg", "");
  spit(src_ + "/bomb.webp", webp_animation(10000, 10000, 5, 1, 1));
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
    EXPECT_EQ(r.message().rfind(c.error, 0), 0u) << r.message();
  }
  auto bytes = pixels::intake(ingest::Source{{}, huge_png_header()}, cache);
  EXPECT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.message(), "图片解码失败");
  EXPECT_TRUE(cached().empty());
}

TEST_F(PixelsTest, DisplayCopyIsScaledCachedAndChecksTheHash) {
  const std::string path = src_ + "/turned.jpg";
  spit(path, jpeg_with_orientation(3000, 2000, 6));
  const std::string hash = ingest::hash_file(path)->hash;
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  struct Case {
    int edge;
    Size copy;
  } cases[] = {{1920, {1280, 1920}}, {3840, {2000, 3000}} /* never enlarged */, {100, {67, 100}}};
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
  const std::string other(64, 'a');
  auto wrong = pixels::display_copy(path, other, 800, cache);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.code(), core::Errc::hash_mismatch);
  EXPECT_EQ(cached().size(), 3u);
}

TEST_F(PixelsTest, DisplayCopyOfAnAnimationIsItsFirstFrameAndABombIsRefused) {
  pixels::DerivedCache cache(cache_dir_, pixels::kDefaultCacheCap, 0);
  const std::string moving = src_ + "/moving.webp";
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
    spit(path, std::string(name) == "bomb.gif" ? gif_animation(10000, 10000, 40) : webp_animation(10000, 10000, 5, 1, 1));
    auto r = pixels::display_copy(path, ingest::hash_file(path)->hash, 2048, cache);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), core::Errc::invalid_data);
    EXPECT_EQ(r.message(), "图片解码失败");
  }
  EXPECT_EQ(cached(), std::vector<std::string>{copy->name});
}

TEST_F(PixelsTest, CacheDropsTheLeastRecentlyUsedAndOldTemporaryFiles) {
  stdfs::create_directories(cache_dir_);
  const std::string stale = cache_dir_ + "/.moravel-AbCdEf.tmp";
  const std::string fresh = cache_dir_ + "/.moravel-GhIjKl.tmp";
  spit(stale, "half a file");
  spit(fresh, "being written now");
  struct utimbuf old{1000, 1000};
  utime(stale.c_str(), &old);
  spit(cache_dir_ + "/notes.txt", "not ours");

  auto name = [](char c) { return pixels::derived_name(std::string(64, c), 400); };
  const std::string kb(1000, 'x');
  pixels::DerivedCache cache(cache_dir_, 3500, 5000);
  ASSERT_TRUE(cache.put(name('a'), kb).ok());
  ASSERT_TRUE(cache.put(name('b'), kb).ok());
  ASSERT_TRUE(cache.put(name('c'), kb).ok());
  // a is used again, so b is now the least recently used.
  ASSERT_TRUE(cache.find(name('a')));
  ASSERT_TRUE(cache.put(name('d'), kb).ok());
  EXPECT_EQ(cache.total(), 3000u);
  EXPECT_FALSE(cache.find(name('b')));
  for (char c : {'a', 'c', 'd'}) EXPECT_TRUE(cache.find(name(c))) << c;
  // A file larger than the cap alone still stays until the next one.
  ASSERT_TRUE(cache.put(name('e'), std::string(4000, 'y')).ok());
  EXPECT_TRUE(cache.find(name('e')));
  EXPECT_EQ(cache.total(), 4000u);

  std::vector<std::string> expected = {".moravel-GhIjKl.tmp", name('e'), "notes.txt"};
  EXPECT_EQ(cached(), expected);

  // A new cache on the same folder (the next run) reads what is there.
  pixels::DerivedCache next(cache_dir_, 3500, 5000);
  EXPECT_EQ(next.total(), 0u) << "over the cap alone: removed at load";
  EXPECT_FALSE(next.put("../x-400.jpg", kb).ok());
}

TEST(DerivedNames, OnlyHashDashEdgeJpg) {
  const std::string h(64, 'f');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{h + "-400.jpg", true},   {h + "-12345.jpg", true},        {h + "-4.jpg", false},
               {h + "-123456.jpg", false}, {h + "-400.jpeg", false},      {h + "-400.JPG", false},
               {std::string(64, 'F') + "-400.jpg", false},                {h.substr(1) + "-400.jpg", false},
               {"../" + h + "-400.jpg", false}, {h + "-40a.jpg", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(pixels::is_derived_name(c.name), c.ok) << c.name;
}

}  // namespace
