/*
 * Checks the embedded page files: how a request path is matched to a table entry, how percent
 * escapes are decoded, which content type a key gets, and whether stored entries decompress to
 * their declared size. A hand-built table with null data drives the lookup cases. The
 * EmbeddedFiles tests read the table built into this binary, so they depend on what the page build
 * put in it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/embedded.h"

namespace {

using config::EmbeddedFile;
using config::EmbeddedTable;

// Lookup only needs keys; the bytes do not matter here.
const EmbeddedFile kFixture[] = {
    {"a b.txt", nullptr, 0, 0},
    {"about.html", nullptr, 0, 0},
    {"assets/index-abc.js", nullptr, 0, 0},
    {"docs/index.html", nullptr, 0, 0},
    {"index.html", nullptr, 0, 0},
    {"music/bgm-2.mp3", nullptr, 0, 0},
    {"图.png", nullptr, 0, 0},
};
const EmbeddedTable kTable{kFixture};

struct LookupCase {
  std::string request;
  std::string key;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, FindsTheEntry) {
  const EmbeddedFile* f = config::resolve_asset(kTable, GetParam().request);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->key, GetParam().key);
}

// One leading and one trailing slash are dropped and the rest is percent-decoded. Then the exact
// key, the key plus .html (/about) or the key plus /index.html (/docs) is tried, and anything else
// falls back to index.html. That includes a case-only difference (/Index.html) and a folder with
// no index (/assets). With //about one slash remains, so /about matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/", "index.html"}, LookupCase{"", "index.html"},
                    LookupCase{"/index.html", "index.html"}, LookupCase{"index.html", "index.html"},
                    LookupCase{"/assets/index-abc.js", "assets/index-abc.js"},
                    LookupCase{"/assets/index-abc.js/", "assets/index-abc.js"},
                    LookupCase{"/music/bgm-2.mp3", "music/bgm-2.mp3"},
                    LookupCase{"/about", "about.html"}, LookupCase{"/docs", "docs/index.html"},
                    LookupCase{"/docs/", "docs/index.html"}, LookupCase{"/a%20b.txt", "a b.txt"},
                    LookupCase{"/%E5%9B%BE.png", "图.png"},
                    // Only one slash is dropped at either end.
                    LookupCase{"//", "index.html"}, LookupCase{"//about", "index.html"},
                    LookupCase{"/assets/index-abc.js//", "index.html"},
                    // Routes and unknown files get the start page.
                    LookupCase{"/albums/12", "index.html"}, LookupCase{"/nope.js", "index.html"},
                    LookupCase{"/Index.html", "index.html"}, LookupCase{"/assets", "index.html"}));

// Without an index.html entry the fallback has nothing to return, so an unknown path and an empty
// table both give nullptr.
TEST(AssetLookup, NoStartPageMeansNothingFound) {
  const EmbeddedFile files[] = {{"about.html", nullptr, 0, 0}};
  EXPECT_EQ(config::resolve_asset(EmbeddedTable{files}, "/missing"), nullptr);
  EXPECT_EQ(config::resolve_asset(EmbeddedTable{}, "/"), nullptr);
}

struct DecodeCase {
  std::string in, out;
};
class PercentDecode : public testing::TestWithParam<DecodeCase> {};
TEST_P(PercentDecode, Decodes) { EXPECT_EQ(config::percent_decode(GetParam().in), GetParam().out); }
// Only a % followed by two hex digits of either case is decoded; a short or non-hex escape is
// copied as it stands. In %%41 the first % fails that test and is kept, then %41 becomes A. A plus
// sign stays a plus.
INSTANTIATE_TEST_SUITE_P(Texts, PercentDecode,
                         testing::Values(DecodeCase{"", ""}, DecodeCase{"abc", "abc"}, DecodeCase{"%41", "A"},
                                         DecodeCase{"%2f%2F", "//"}, DecodeCase{"%e5%9b%be", "图"},
                                         DecodeCase{"%", "%"}, DecodeCase{"%4", "%4"}, DecodeCase{"a%4", "a%4"},
                                         DecodeCase{"%zz1", "%zz1"}, DecodeCase{"%%41", "%A"},
                                         DecodeCase{"100%", "100%"}, DecodeCase{"+", "+"}));

struct TypeCase {
  std::string key, type;
};
class ContentType : public testing::TestWithParam<TypeCase> {};
TEST_P(ContentType, FromExtension) { EXPECT_EQ(config::content_type_for(GetParam().key), GetParam().type); }
// The type comes from the extension of the last path segment, compared without regard to case
// (icon-16.PNG gives image/png). In dir.js/file the dot sits in a folder name, so it gets
// application/octet-stream like a key with no extension.
INSTANTIATE_TEST_SUITE_P(
    Keys, ContentType,
    testing::Values(TypeCase{"index.html", "text/html; charset=utf-8"},
                    TypeCase{"assets/index-abc.js", "text/javascript; charset=utf-8"},
                    TypeCase{"assets/index-abc.css", "text/css; charset=utf-8"},
                    TypeCase{"fonts/MaShanZheng-CJK.woff2", "font/woff2"}, TypeCase{"music/bgm-1.mp3", "audio/mpeg"},
                    TypeCase{"fonts/OFL-MaShanZheng.txt", "text/plain; charset=utf-8"},
                    TypeCase{"icon-16.PNG", "image/png"}, TypeCase{"noext", "application/octet-stream"},
                    TypeCase{"dir.js/file", "application/octet-stream"}));

TEST(EmbeddedFiles, DamagedStreamIsRefusedNotServed) {
  // Arbitrary bytes claiming a size of 10 must make decompress return nothing rather than a
  // partial body.
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  EXPECT_FALSE(config::decompress(EmbeddedFile{"x", garbage, sizeof garbage, 10}).has_value());
}

// The table built into this binary from the page.
TEST(EmbeddedFiles, StartPageIsServedForTheRoot) {
  // The empty request and an unknown route must reach the start page too.
  const EmbeddedTable& table = config::embedded_files();
  for (const char* request : {"/", "", "/no/such/route"}) {
    const EmbeddedFile* f = config::resolve_asset(table, request);
    ASSERT_NE(f, nullptr) << request;
    EXPECT_EQ(f->key, "index.html");
    auto bytes = config::decompress(*f);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), f->size);
    EXPECT_NE(bytes->find("<div id=\"app\">"), std::string::npos);
  }
}

TEST(EmbeddedFiles, BundleKeyWithTrailingSlashGivesTheBundle) {
  const EmbeddedTable& table = config::embedded_files();
  const EmbeddedFile* bundle = nullptr;
  // The bundle is found by the shape of its key, and the last match in the table is used.
  for (const EmbeddedFile& f : table.files)
    if (f.key.starts_with("assets/") && f.key.ends_with(".js")) bundle = &f;
  ASSERT_NE(bundle, nullptr) << "the page has no script bundle";
  // The pointer itself is compared, so the trailing slash must reach the very same entry.
  EXPECT_EQ(config::resolve_asset(table, "/" + std::string(bundle->key) + "/"), bundle);
  EXPECT_EQ(config::content_type_for(bundle->key), "text/javascript; charset=utf-8");
}

TEST(EmbeddedFiles, EveryEntryDecompressesWhole) {
  for (const EmbeddedFile& f : config::embedded_files().files) {
    auto bytes = config::decompress(f);
    ASSERT_TRUE(bytes.has_value()) << f.key;
    EXPECT_EQ(bytes->size(), f.size) << f.key;
  }
}

TEST(EmbeddedFiles, CompressedFormatsAreStoredAsTheyAre) {
  int fonts = 0;
  for (const EmbeddedFile& f : config::embedded_files().files) {
    // woff2 and mp3 entries must be stored raw and every other entry brotli-compressed; the count
    // of two ties the test to the page's font files.
    const bool compressed_format = f.key.ends_with(".woff2") || f.key.ends_with(".mp3");
    EXPECT_EQ(f.brotli, !compressed_format) << f.key;
    if (f.key.ends_with(".woff2")) ++fonts;
  }
  EXPECT_EQ(fonts, 2);
  static const unsigned char plain[] = {'a', 'b', 'c'};
  // A raw entry decompresses to its bytes unchanged, but one whose stored length differs from its
  // declared size (3 against 4) is refused.
  EXPECT_EQ(config::decompress(EmbeddedFile{"x", plain, 3, 3, false}), std::optional<std::string>("abc"));
  EXPECT_FALSE(config::decompress(EmbeddedFile{"x", plain, 3, 4, false}).has_value());
}

TEST(EmbeddedFiles, MusicIsServedWhole) {
  std::ifstream in(std::string(MORAVEL_SOURCE_DIR) + "/web/public/music/bgm-2.mp3", std::ios::binary);
  // Without the source file there is nothing to compare the embedded copy against.
  if (!in) GTEST_SKIP() << "no music in this tree";
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const EmbeddedFile* f = config::resolve_asset(config::embedded_files(), "/music/bgm-2.mp3");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->key, "music/bgm-2.mp3");
  auto bytes = config::decompress(*f);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), expected.size());
  // With EXPECT_TRUE a mismatch is reported without printing both audio buffers.
  EXPECT_TRUE(*bytes == expected);
}

}  // namespace
