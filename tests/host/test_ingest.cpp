/*
 * Exercises picture ingest from end to end: hashing a source, storing its bytes under Originals by
 * SHA-256, reading size, dimensions and format, and making a JPEG thumbnail, or failing with an
 * error text. IngestTest gives each test a fresh temporary root with src and lib folders, and
 * stored_files checks that each file left under Originals is named by the hash of its own bytes.
 * Other tests drive the parts directly: fit_thumb_size, FrameScan counting animation frames as
 * bytes arrive, the Thumbnailer refusing early, stale temp cleanup, batch order, races with
 * swapped folder links, and ingest from bytes compared with ingest from a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>

#include "host/core/ingest/frames.h"
#include "host/core/ingest/ingest.h"
#include "host/core/ingest/thumbnail.h"
#include "tests/host/picture_fixtures.h"

namespace stdfs = std::filesystem;

namespace {

// When hash_file fails, the empty string makes any comparison with a real hash fail instead of
// reading from an error.
std::string sha_of(const std::string& path) {
  auto h = ingest::hash_file(path);
  return h ? h->hash : "";
}

class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array; only lib is
    // made below, which leaves Originals for ingest to create.
    char tmpl[] = "/tmp/moravel-ingest-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root_ = tmpl;
    src_ = root_ + "/src";
    originals_ = root_ + "/lib/Originals";
    stdfs::create_directories(src_);
    stdfs::create_directories(root_ + "/lib");
  }
  // Removes the whole tree, including FIFOs, hard links and symlinks that tests leave in it.
  void TearDown() override { stdfs::remove_all(root_); }

  // Every file under Originals: none temporary, each named by its SHA-256.
  std::vector<std::string> stored_files() {
    std::vector<std::string> out;
    // A missing Originals counts as nothing stored, which tests with only failures expect.
    if (!stdfs::exists(originals_)) return out;
    for (const auto& e : stdfs::recursive_directory_iterator(originals_)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      // A leading dot marks a temporary copy, as in the names of the stale-temp test.
      EXPECT_NE(name[0], '.') << "temporary file left: " << e.path();
      // The name up to its first dot, e.g. the 64 hex digits of "<hash>.jpg", must equal a fresh
      // hash of the stored bytes.
      EXPECT_EQ(name.substr(0, name.find('.')), sha_of(e.path().string())) << e.path();
      out.push_back(stdfs::relative(e.path(), originals_).string());
    }
    return out;
  }

  std::string root_, src_, originals_;
};

// A progressive JPEG of two_halves (w×h), made by libjpeg.
std::string progressive_jpeg(int w, int h) { return libjpeg_jpeg(w, h, true); }

// A JPEG whose earlier scans are whole and whose last scan never came: cut
// right before its last start-of-scan marker.
std::string jpeg_without_last_scan() {
  const std::string jpeg = progressive_jpeg(320, 240);
  // rfind finds the last start-of-scan marker, and substr up to its offset keeps every earlier
  // scan while dropping the last one from its marker on.
  return jpeg.substr(0, jpeg.rfind(std::string("\xFF\xDA", 2)));
}

TEST(Thumbnail, FitsTheLongEdgeAndNeverEnlarges) {
  // Cases show the long edge capped at 400 and the short edge scaled with it: 4000×3000 gives
  // 400×300, 100×50 stays, 10000×1 keeps a height of 1, and 401×3 gives 400×3 although 3×400/401
  // is 2.99.
  struct Case {
    int w, h, tw, th;
  } cases[] = {{4000, 3000, 400, 300}, {3000, 4000, 300, 400}, {800, 800, 400, 400},
               {100, 50, 100, 50},     {10000, 1, 400, 1},     {401, 3, 400, 3}};
  for (const auto& c : cases) {
    auto t = ingest::fit_thumb_size(c.w, c.h);
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
  }
}

TEST_F(IngestTest, FixturesGiveHashStoredCopyThumbnailOrError) {
  // Made before the fixtures are written, so pipe.jpg exists as a FIFO and its expected result is
  // the read-error text, not a decode error.
  mkfifo((src_ + "/pipe.jpg").c_str(), 0644);
  // Base encodings reused below to build cut and altered variants.
  const std::string photo = jpeg_with_orientation(800, 600, 1);
  const std::string png = encode(two_halves(500, 250, true), "png");
  const std::string webp = encode(two_halves(640, 480, false), "webp");
  const std::string bmp = encode(two_halves(100, 50, false), "bmp");
  const std::string odd_bmp = encode(two_halves(101, 50, false), "bmp");  // rows of 303 bytes, padded to 304
  const std::string gif = gif_animation(40, 30, 3);
  const std::string moving_webp = webp_animation(640, 480, 3, 640, 480);
  // width and height are the picture as shown, so an orientation-6 JPEG of 800×600 expects 600×800
  // and a 300×400 thumbnail.
  struct Fixture {
    const char* name;
    std::string bytes;  // unused for the pipe
    const char* ext;
    bool ok;
    int width, height;          // the source as shown
    int thumb_w, thumb_h;
    const char* format;
    const char* error;          // error text, or its start
  };
  // tail.jpg ends with 3 MiB of filler (3 << 20) after its second picture; its size and stored
  // copy must still include every byte.
  std::vector<Fixture> fixtures = {
      {"turned.jpg", jpeg_with_orientation(800, 600, 6), "jpg", true, 600, 800, 300, 400, "jpeg", ""},
      // Phones append a second picture after the first one's end.
      {"tail.jpg", jpeg_with_orientation(320, 240, 1) + jpeg_with_orientation(64, 48, 1) + std::string(3 << 20, 'z'),
       "jpg", true, 320, 240, 320, 240, "jpeg", ""},
      {"alpha.png", encode(two_halves(500, 250, true), "png"), "png", true, 500, 250, 400, 200, "png", ""},
      {"dot.gif", kGif1x1, "gif", true, 1, 1, 1, 1, "gif", ""},
      {"small.bmp", encode(two_halves(100, 50, false), "bmp"), "bmp", true, 100, 50, 100, 50, "bmp", ""},
      {"wide.webp", encode(two_halves(640, 480, false), "webp"), "webp", true, 640, 480, 400, 300, "webp", ""},
      // Animations come in whole; their thumbnail is the first frame.
      {"moving.gif", gif_animation(40, 30, 3), "gif", true, 40, 30, 40, 30, "gif", ""},
      {"moving.webp", webp_animation(640, 480, 3, 640, 480), "webp", true, 640, 480, 400, 300, "webp", ""},
      // A long 1080p animation: more pixels in all than one still may have.
      {"long.gif", gif_animation(1920, 1080, 300), "gif", true, 1920, 1080, 400, 225, "gif", ""},
      // A few hundred bytes whose frames would each fill a 10000×10000 canvas.
      {"bomb.webp", webp_animation(10000, 10000, 40, 1, 1), "webp", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"bomb.gif", gif_animation(10000, 10000, 40), "gif", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"empty.jpg", "", "jpg", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"text.jpg", "hello, this is not a picture\n", "jpg", false, 0, 0, 0, 0, "", "图片解码失败"},
      // Pictures in formats that are not photos are not taken, whatever their name.
      {"drawing.jpg", "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><rect width='40' height='30'/></svg>",
       "jpg", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"huge.png", huge_png_header(), "png", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"pipe.jpg", "", "jpg", false, 0, 0, 0, 0, "", "读取文件失败（"},
      // Files whose picture data ends early are unreadable, not grey pictures.
      {"cut.jpg", cut_to(photo, photo.size() / 2), "jpg", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"no-end.jpg", cut_to(photo, photo.size() - 2), "jpg", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"cut-scans.jpg", jpeg_without_last_scan(), "jpg", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"header.png", cut_to(png, 300), "png", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"cut.png", cut_to(png, png.size() / 2), "png", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"cut.webp", cut_to(webp, webp.size() / 2), "webp", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"cut.bmp", cut_to(bmp, bmp.size() / 2), "bmp", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"cut.gif", cut_to(gif, gif.size() - 8), "gif", false, 0, 0, 0, 0, "", "图片解码失败"},
      {"cut-moving.webp", cut_to(moving_webp, moving_webp.size() - 10), "webp", false, 0, 0, 0, 0, "", "图片解码失败"},
      // Scans whose data runs out before their blocks do, ended as if whole:
      // a frame of 16000 x 12000 with the scan of 16 x 16, and scans cut
      // midway with their restart markers missing.
      {"dry.jpg", with_frame_size(libjpeg_jpeg(16, 16, false), 16000, 12000), "jpg", false, 0, 0, 0, 0, "",
       "图片解码失败"},
      {"dry-progressive.jpg", with_frame_size(libjpeg_jpeg(16, 16, true), 16000, 12000), "jpg", false, 0, 0, 0, 0,
       "", "图片解码失败"},
      {"cut-restarts.jpg", cut_in_scan(libjpeg_jpeg(320, 240, false, 1)), "jpg", false, 0, 0, 0, 0, "",
       "图片解码失败"},
      // Oddities that every viewer shows whole still come in: stray bytes
      // between segments, no GIF trailer, a BMP without its last row's padding.
      {"stray.jpg", photo.substr(0, 2) + std::string(2, '\0') + photo.substr(2), "jpg", true, 800, 600, 400, 300,
       "jpeg", ""},
      {"no-trailer.gif", cut_to(gif, gif.size() - 1), "gif", true, 40, 30, 40, 30, "gif", ""},
      {"short-pad.bmp", cut_to(odd_bmp, odd_bmp.size() - 1), "bmp", true, 101, 50, 101, 50, "bmp", ""},
      {"restarts.jpg", libjpeg_jpeg(320, 240, false, 1), "jpg", true, 320, 240, 320, 240, "jpeg", ""},
      {"progressive.jpg", libjpeg_jpeg(320, 240, true, 1), "jpg", true, 320, 240, 320, 240, "jpeg", ""},
      {"tiny.jpg", libjpeg_jpeg(1, 1, false), "jpg", true, 1, 1, 1, 1, "jpeg", ""},
  };
  // pipe.jpg is skipped so that the FIFO made above stays a FIFO.
  for (const auto& f : fixtures)
    if (std::string(f.name) != "pipe.jpg") spit(src_ + "/" + f.name, f.bytes);

  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = src_ + "/" + f.name;
    // ok() decides every later check: failures compare only their message, successes compare all
    // result fields.
    auto r = ingest::ingest_file({path, f.ext}, originals_);
    ASSERT_EQ(r.ok(), f.ok) << r.message();
    if (!f.ok) {
      // rfind(prefix, 0) == 0 is a prefix match, so the pipe row needs only the opening of a
      // message that, as the hash test shows, goes on with the path.
      EXPECT_EQ(r.message().rfind(f.error, 0), 0u) << r.message();
      continue;
    }
    EXPECT_EQ(r->hash, sha_of(path));
    EXPECT_EQ(r->size, f.bytes.size());
    EXPECT_EQ(r->width, f.width);
    EXPECT_EQ(r->height, f.height);
    EXPECT_EQ(r->format, f.format);
    // Stored name layout: the hash's first two hex digits as a shard folder, then the hash and the
    // item's extension.
    EXPECT_EQ(r->original, r->hash.substr(0, 2) + "/" + r->hash + "." + f.ext);
    EXPECT_FALSE(r->original_error);
    // The stored copy holds the source unchanged, including the filler of tail.jpg and the zeros
    // inserted into stray.jpg.
    EXPECT_EQ(slurp(originals_ + "/" + r->original), f.bytes);
    // Every thumbnail starts with the JPEG start marker, whatever the source format.
    ASSERT_EQ(r->thumb.substr(0, 2), std::string("\xFF\xD8", 2)) << "a JPEG";
    GdkPixbuf* thumb = decode(r->thumb);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(gdk_pixbuf_get_width(thumb), f.thumb_w);
    EXPECT_EQ(gdk_pixbuf_get_height(thumb), f.thumb_h);
    // Thumbnails have no alpha channel, so the transparent PNG must be flattened;
    // expect_left_white then checks its left half.
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(thumb));
    const std::string name = f.name;
    // Red was on the left; turned clockwise it is on top.
    if (name == "turned.jpg") expect_red_on_top(thumb);
    if (name == "alpha.png") expect_left_white(thumb);
    if (name == "moving.webp") expect_left_red(thumb);
    g_object_unref(thumb);
  }
  // The good fifteen are stored once each; the failures left nothing behind.
  EXPECT_EQ(stored_files().size(), 15u);
  // Only shard folders may sit directly in Originals; a file there is a stray left by some ingest.
  for (const auto& e : stdfs::directory_iterator(originals_))
    EXPECT_TRUE(e.is_directory()) << "stray file " << e.path();
}

// Expected FrameScan results; frames, canvas and first_frame are empty for files the scan lets
// pass.
struct ScanCase {
  const char* name;
  std::string bytes;
  bool animated;
  std::uint64_t frames, canvas;
  std::string first_frame;  // the file cut after its first frame (animations only)
};

class FrameScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(FrameScanTest, CountsFramesAndCanvasWhateverTheChunksOfReading) {
  const auto& c = GetParam();
  // Each file is fed whole, then a byte at a time, then in 7-byte pieces, so the answer must not
  // depend on how input is split across take calls.
  for (std::size_t chunk : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(chunk);
    ingest::FrameScan scan;
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    std::string held;
    for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
      scan.take(data + at, std::min(chunk, c.bytes.size() - at));
      if (scan.passing()) {
        // Once the scan lets the file through, the rest goes straight on.
        held = scan.release_held() + c.bytes.substr(std::min(at + chunk, c.bytes.size()));
        break;
      }
    }
    EXPECT_EQ(scan.animated(), c.animated);
    // Animated files never pass, and every GIF counts as animated here, even the one-frame
    // kGif1x1.
    EXPECT_EQ(scan.passing(), !c.animated);
    if (!c.animated) {
      EXPECT_EQ(held, c.bytes);
      continue;
    }
    EXPECT_EQ(scan.frames(), c.frames);
    EXPECT_EQ(scan.canvas_pixels(), c.canvas);
    // decoded_pixels is canvas times frames, e.g. 40 frames of 100'000'000 give 4'000'000'000,
    // beyond 32 bits, hence the 64-bit fields.
    EXPECT_EQ(scan.decoded_pixels(), c.canvas * c.frames);
    // The file cut after frame one must equal the one-frame animation made with the same sizes.
    EXPECT_EQ(scan.first_frame(), c.first_frame);
  }
}

// riff_of_sound is a RIFF header of type WAVE; it shows that a RIFF file that is not WebP passes
// as a still.
INSTANTIATE_TEST_SUITE_P(
    Files, FrameScanTest,
    testing::Values(ScanCase{"jpeg", encode(two_halves(40, 30, false), "jpeg"), false, 0, 0, ""},
                    ScanCase{"png", encode(two_halves(40, 30, true), "png"), false, 0, 0, ""},
                    ScanCase{"still_webp", encode(two_halves(40, 30, false), "webp"), false, 0, 0, ""},
                    ScanCase{"riff_of_sound", "RIFF\x10\x01\x01\x01WAVEfmt data", false, 0, 0, ""},
                    ScanCase{"gif", gif_animation(40, 30, 3), true, 3, 1200, gif_animation(40, 30, 1)},
                    ScanCase{"still_gif", kGif1x1, true, 1, 1, kGif1x1},
                    ScanCase{"webp", webp_animation(64, 48, 3, 64, 48), true, 3, 64 * 48,
                             webp_animation(64, 48, 1, 64, 48)},
                    ScanCase{"webp_bomb", webp_animation(10000, 10000, 40, 1, 1), true, 40, 100'000'000,
                             webp_animation(10000, 10000, 1, 1, 1)},
                    ScanCase{"gif_bomb", gif_animation(10000, 10000, 40), true, 40, 100'000'000,
                             gif_animation(10000, 10000, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The resident memory of this process, now and at its peak, in KiB.
long status_kib(const char* field) {
  // Reads a line such as "VmRSS:   12345 kB"; stol skips the spaces after the field name and stops
  // at " kB", and -1 means the field was not found.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

TEST_F(IngestTest, AnimationBombsAreRefusedWhileReadingWithinLittleMemory) {
  // Includes a 16384×16384 animation alongside the 10000×10000 bombs.
  const std::string bombs[] = {webp_animation(10000, 10000, 40, 1, 1), webp_animation(16384, 16384, 40, 1, 1),
                               gif_animation(10000, 10000, 40),
                               // Within the pixel limits, but its decoder would hold three canvases of
                               // 14000×14000 for the first frame: 2.35 GB.
                               webp_animation(14000, 14000, 12, 1, 1)};
  // The peak is set back to what is resident now (where the system allows it).
  std::ofstream("/proc/self/clear_refs") << "5";
  // Read after the reset so that the peak minus this value measures only what the loop adds.
  const long before = status_kib("VmRSS:");
  for (const auto& bomb : bombs) {
    SCOPED_TRACE(bomb.size());
    // Refused as the bytes come in, before a decoder has seen any of them.
    ingest::Thumbnailer decoder;
    // feed returning false is the Thumbnailer refusing the bytes as they arrive.
    EXPECT_FALSE(decoder.feed(reinterpret_cast<const unsigned char*>(bomb.data()), bomb.size()));
    // make_thumbnail and ingest_bytes must reach the same error text as the whole-file bomb
    // fixtures.
    EXPECT_EQ(ingest::make_thumbnail(bomb).error, "图片解码失败");
    // Every bomb is passed with the extension "webp", the GIF too, so refusal rests on the bytes
    // rather than the name.
    auto r = ingest::ingest_bytes(bomb, "webp", "", originals_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "图片解码失败");
  }
  const long peak = status_kib("VmHWM:");
  ASSERT_GT(before, 0);
  // 64 × 1024 KiB is 64 MiB of headroom, far below the 2.35 GB a decoder would hold for one
  // 14000×14000 bomb.
  EXPECT_LT(peak - before, 64 * 1024) << "KiB more at the peak";
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(IngestTest, ExistingCopyIsReplacedWhenItsSizeDiffersAndKeptWhenItMatches) {
  const std::string bytes = jpeg_with_orientation(300, 200, 1);
  spit(src_ + "/a.jpg", bytes);
  const std::string hash = sha_of(src_ + "/a.jpg");
  const std::string shard = originals_ + "/" + hash.substr(0, 2);
  // Built the way ingest names copies, so the planted files sit exactly where ingest looks.
  const std::string target = shard + "/" + hash + ".jpg";
  stdfs::create_directories(shard);

  // A short copy (a crash mid-write) is replaced with the whole file.
  spit(target, bytes.substr(0, 100));
  // The 100-byte copy differs in size from the source, so ingest replaces it.
  auto r = ingest::ingest_file({src_ + "/a.jpg", "jpg"}, originals_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(slurp(target), bytes);

  // A hard link to a file outside, of another size: the name is replaced,
  // the outside file is never written through.
  stdfs::remove(target);
  spit(root_ + "/outside.bin", "outside");
  // link makes target a second name for outside.bin; writing into it would change outside.bin, so
  // ingest must put a new file in place of the name.
  ASSERT_EQ(::link((root_ + "/outside.bin").c_str(), target.c_str()), 0);
  r = ingest::ingest_file({src_ + "/a.jpg", "jpg"}, originals_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(slurp(root_ + "/outside.bin"), "outside");
  EXPECT_EQ(slurp(target), bytes);

  // A copy of the right size stays as it is (same file, not rewritten).
  struct stat before {}, after {};
  ::stat(target.c_str(), &before);
  r = ingest::ingest_file({src_ + "/a.jpg", "jpg"}, originals_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->original, hash.substr(0, 2) + "/" + hash + ".jpg");
  ::stat(target.c_str(), &after);
  // The same inode shows the name was not replaced by a new file when the sizes matched.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(stored_files().size(), 1u);
}

TEST_F(IngestTest, UnwritableLibraryStillGivesThePhotoWithTheCopysError) {
  spit(src_ + "/a.png", encode(two_halves(40, 30, false), "png"));
  // A regular file at the Originals path makes the copy fail while hashing and thumbnailing still
  // succeed.
  spit(root_ + "/lib/Originals", "a file where the folder belongs");
  auto r = ingest::ingest_file({src_ + "/a.png", "png"}, originals_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->original, "");
  // The photo still comes back as ok, with original empty and the copy's failure held in
  // original_error.
  ASSERT_TRUE(r->original_error);
  EXPECT_EQ(r->original_error->text.rfind("原图写入失败（" + r->hash.substr(0, 2) + "/" + r->hash + ".png）：", 0), 0u)
      << r->original_error->text;
  // The code is already_exists, matching the file that stands where the folder would be made.
  EXPECT_EQ(r->original_error->code, core::Errc::already_exists);
}

TEST_F(IngestTest, HashFileStreamsAndRefusesPipes) {
  spit(src_ + "/abc", "abc");
  auto h = ingest::hash_file(src_ + "/abc");
  ASSERT_TRUE(h.ok());
  // The SHA-256 of "abc", a standard test vector.
  EXPECT_EQ(h->hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(h->size, 3u);
  mkfifo((src_ + "/p").c_str(), 0644);
  auto pipe = ingest::hash_file(src_ + "/p");
  EXPECT_EQ(pipe.message(), "读取文件失败（" + src_ + "/p）：这不是普通文件");
  // A FIFO is refused by its file type with not_regular_file.
  EXPECT_EQ(pipe.code(), core::Errc::not_regular_file);
  // A missing path maps to not_found.
  EXPECT_EQ(ingest::hash_file(src_ + "/missing").code(), core::Errc::not_found);
}

TEST_F(IngestTest, StaleTemporaryCopiesAreRemovedAndNothingElse) {
  const std::string hash(64, 'a');
  const std::string shard = originals_ + "/aa";
  stdfs::create_directories(shard);
  // Stale files have a leading dot and end in ".tmp", one inside a shard and one at the top level
  // of Originals.
  const std::vector<std::string> stale = {shard + "/." + hash + ".jpg.k2x9.tmp", originals_ + "/.ingest.0123abcd.tmp"};
  // Kept: the real copy and "keep.tmp", both set old below, plus "notes.tmp" and a dot temp that
  // keep their current time; so removal needs a leading dot, a ".tmp" ending and an old time
  // together.
  const std::vector<std::string> kept = {shard + "/" + hash + ".jpg", shard + "/keep.tmp", originals_ + "/notes.tmp",
                                         shard + "/." + hash + ".jpg.fresh.tmp"};
  for (const auto& p : stale) spit(p, "x");
  for (const auto& p : kept) spit(p, "x");
  // 1000 seconds after the epoch lies before process_start_time, which marks these files as old
  // enough to remove.
  struct utimbuf old {1000, 1000};
  for (const auto& p : stale) ::utime(p.c_str(), &old);
  ::utime(kept[0].c_str(), &old);
  ::utime(kept[1].c_str(), &old);
  // Returns how many files were removed: just the two stale ones.
  EXPECT_EQ(ingest::remove_stale_temps(originals_, ingest::process_start_time()), 2);
  for (const auto& p : stale) EXPECT_FALSE(stdfs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(stdfs::exists(p)) << p;
}

TEST_F(IngestTest, BatchAnswersInTheOrderOfThePaths) {
  std::vector<ingest::Item> items;
  for (int i = 0; i < 24; ++i) {
    // Every fifth item (i % 5 == 4) is text under a .txt name but still tagged png, so four of the
    // 24 fail; widths of 20 + i tell the pictures apart.
    const std::string p = src_ + "/" + std::to_string(i) + (i % 5 == 4 ? ".txt" : ".png");
    spit(p, i % 5 == 4 ? "not a picture" : encode(two_halves(20 + i, 10, false), "png"));
    items.push_back({p, "png"});
  }
  items.push_back(items[0]);  // the same file twice in one batch
  std::atomic<std::size_t> progress_max{0};
  std::promise<std::vector<ingest::FileOutcome>> finished;
  ingest::ingest_batch(
      items, originals_,
      [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, items.size());
        std::size_t seen = progress_max.load();
        // Progress may be reported from several threads, so the maximum is kept with
        // compare-exchange; a failed exchange reloads seen and the loop stops once done is no
        // longer larger.
        while (done > seen && !progress_max.compare_exchange_weak(seen, done)) {
        }
      },
      [&](std::vector<ingest::FileOutcome> outcomes) { finished.set_value(std::move(outcomes)); });
  // The finish callback hands outcomes over through the promise, and get blocks until ingest_batch
  // has called it.
  auto outcomes = finished.get_future().get();
  ASSERT_EQ(outcomes.size(), items.size());
  // The largest done reported must reach all 25 items.
  EXPECT_EQ(progress_max.load(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // i % 24 maps the repeated last item back to item 0, a picture 20 pixels wide.
    const bool picture = i % 24 % 5 != 4;
    EXPECT_EQ(outcomes[i].ok(), picture) << i;
    if (picture) EXPECT_EQ(outcomes[i]->width, 20 + static_cast<int>(i % 24)) << i;
  }
  EXPECT_EQ(outcomes.back()->hash, outcomes.front()->hash);
  // 20 pictures stored, the duplicate sharing the copy of item 0.
  EXPECT_EQ(stored_files().size(), 20u);
}

TEST_F(IngestTest, CopiesNeverLandOutsideWhenTheirFoldersAreSwappedForLinks) {
  const std::string bytes = jpeg_with_orientation(64, 48, 1);
  spit(src_ + "/a.jpg", bytes);
  const std::string shard = sha_of(src_ + "/a.jpg").substr(0, 2);
  const std::string outside = root_ + "/outside";
  stdfs::create_directories(outside + "/" + shard);
  stdfs::create_directories(originals_ + "/" + shard);
  // Each real folder gets a symlink twin pointing outside; the swapper exchanges the pair
  // atomically with RENAME_EXCHANGE, so at any moment either path may lead outside.
  stdfs::create_directory_symlink(outside, originals_ + ".link");
  stdfs::create_directory_symlink(outside + "/" + shard, originals_ + "/" + shard + ".link");
  // These ingest calls take a PathBelow built from the library folder and Originals in place of a
  // plain path string.
  const core::PathBelow originals(root_ + "/lib", originals_);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = originals_ + "/" + shard, b = a + ".link";
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, originals_.c_str(), AT_FDCWD, (originals_ + ".link").c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
  });
  // stored counts calls that report a placed or found copy; it must be above zero, so the race
  // cannot simply make every copy fail.
  int stored = 0;
  for (int i = 0; i < 60; ++i) {
    // The first copy is placed, the later ones find it and drop theirs.
    auto r = ingest::ingest_bytes(bytes, "jpg", "", originals);
    stored += r.ok() && !r->original.empty();
    auto f = ingest::ingest_file({src_ + "/a.jpg", "jpg", "", true, src_}, originals);
    stored += f.ok() && !f->original.empty();
  }
  stop.store(true);
  swapper.join();
  EXPECT_GT(stored, 0);
  // Only the shard folder made above may exist under outside; any other entry was written through
  // a swapped link.
  for (const auto& e : stdfs::recursive_directory_iterator(outside))
    if (e.path() != outside + "/" + shard) ADD_FAILURE() << "written outside: " << e.path();
}

TEST_F(IngestTest, BytesAreStoredExactlyAsTheSameFileIsAndAWrongHashStoresNothing) {
  const std::string bytes = jpeg_with_orientation(640, 480, 6);
  spit(src_ + "/a.jpg", bytes);
  const std::string hash = sha_of(src_ + "/a.jpg");
  const std::string other = std::string(64, '0');

  // A wrong hash first: neither source leaves anything in Originals.
  auto bad_bytes = ingest::ingest_bytes(bytes, "jpg", other, originals_);
  auto bad_file = ingest::ingest_file({src_ + "/a.jpg", "jpg", other}, originals_);
  // Both sources report hash_mismatch, and neither leaves anything behind.
  EXPECT_EQ(bad_bytes.code(), core::Errc::hash_mismatch);
  EXPECT_EQ(bad_file.code(), core::Errc::hash_mismatch);
  EXPECT_TRUE(stored_files().empty());
  // Without an expected hash, junk bytes fail at decoding with the fixtures' error text.
  auto junk = ingest::ingest_bytes("not a picture", "jpg", "", originals_);
  EXPECT_EQ(junk.message(), "图片解码失败");
  EXPECT_TRUE(stored_files().empty());

  auto from_bytes = ingest::ingest_bytes(bytes, "jpg", hash, originals_);
  ASSERT_TRUE(from_bytes.ok()) << from_bytes.message();
  const std::string stored = originals_ + "/" + from_bytes->original;
  EXPECT_EQ(slurp(stored), bytes);
  // Removed so that the file path must write the copy again rather than find the existing one.
  stdfs::remove(stored);
  auto from_file = ingest::ingest_file({src_ + "/a.jpg", "jpg", hash}, originals_);
  ASSERT_TRUE(from_file.ok()) << from_file.message();
  EXPECT_EQ(slurp(stored), bytes);
  EXPECT_EQ(from_bytes->hash, from_file->hash);
  EXPECT_EQ(from_bytes->size, from_file->size);
  // Orientation 6 turns the 640×480 source into a picture 480 wide as shown.
  EXPECT_EQ(from_bytes->width, 480);
  EXPECT_EQ(from_bytes->height, from_file->height);
  EXPECT_EQ(from_bytes->format, from_file->format);
  EXPECT_EQ(from_bytes->thumb, from_file->thumb);
  EXPECT_EQ(from_bytes->original, from_file->original);
  // Both ingests shared one stored name, so a single copy remains.
  EXPECT_EQ(stored_files().size(), 1u);
}

}  // namespace
