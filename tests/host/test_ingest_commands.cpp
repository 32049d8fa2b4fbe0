/*
 * Drives the host's ingest_files and thumbnail_file commands against a temporary home with a
 * library folder granted for writing, a photos folder granted as an import source, and an
 * ungranted outside folder. Each test writes small files and calls a command through the fixture's
 * call helper, which blocks until the command's responder answers. It then checks the JSON reply
 * field by field. Ingest answers one entry per path in the order given, so one refused path does
 * not fail the rest, while bad arguments or a bad library fail the whole call. Thumbnail cases are
 * a parameter table run over one shared set of files, links and a huge PNG.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <glib.h>

#include "config/scope.h"
#include "host/ingest_commands.h"
#include "host/shell/scope.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
using shell::Json;

namespace {

// A red 3×2 PNG.
std::string small_png() {
  static const char* b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
  gsize len = 0;
  // g_base64_decode allocates the decoded bytes, so they are copied out and the buffer released
  // with g_free.
  guchar* raw = g_base64_decode(b64, &len);
  // The length is passed explicitly because PNG bytes contain zeros that would end a C-string
  // copy.
  std::string out(reinterpret_cast<char*>(raw), len);
  g_free(raw);
  return out;
}

class IngestCommandTest : public ::testing::Test {
 protected:
  // The library is granted recursively under kLibraryGrant and the photos folder under
  // kSourceGrant, which the tests below expect to be refused as a library. The outside folder gets
  // no grant, so anything in it is out of scope.
  void SetUp() override {
    home_ = temp_.path();
    lib_ = home_ + "/lib";
    src_ = home_ + "/photos";
    stdfs::create_directories(lib_);
    stdfs::create_directories(src_);
    stdfs::create_directories(home_ + "/outside");
    auto folders = shell::AppFolders::from_environment();
    scope_ = std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(), "");
    ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
    ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
  }
  // Turns a callback-style command into a blocking call. The responder fulfils a promise held by
  // shared_ptr, so the lambda can be copied or kept by the command. get() waits until it is
  // answered, so a command that never answers hangs the test.
  shell::Reply call(void (*command)(shell::Scope&, const Json&, shell::Responder), const Json& args) {
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    command(*scope_, args, [answer](shell::Reply r) { answer->set_value(std::move(r)); });
    return answer->get_future().get();
  }

  TempHome temp_;
  std::string home_, lib_, src_;
  std::unique_ptr<shell::Scope> scope_;
};

TEST_F(IngestCommandTest, AnswersEachPathInOrderAndRefusesPathsOutsideTheScopeOneByOne) {
  std::ofstream(src_ + "/a.png", std::ios::binary) << small_png();
  std::ofstream(src_ + "/b.jpg") << "text";
  std::ofstream(home_ + "/outside/c.png", std::ios::binary) << small_png();
  // Paths and exts are parallel arrays. The second path is outside every grant and the third is
  // text named .jpg, so one success and two different refusals come back at their own indexes.
  auto reply = call(host::ingest_files, Json{{"paths", {src_ + "/a.png", home_ + "/outside/c.png", src_ + "/b.jpg"}},
                                             {"exts", {"png", "png", "jpg"}},
                                             {"library", lib_}});
  ASSERT_TRUE(reply.ok()) << reply.message();
  const Json& list = *reply;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["ok"], true);
  EXPECT_EQ(list[0]["width"], 3);
  EXPECT_EQ(list[0]["height"], 2);
  EXPECT_EQ(list[0]["format"], "png");
  const std::string hash = list[0]["hash"];
  // Originals are stored by content hash under a folder named by the hash's first two characters,
  // e.g. a hash beginning "3f" is kept as 3f/<hash>.png below Originals.
  EXPECT_EQ(list[0]["originalPath"], hash.substr(0, 2) + "/" + hash + ".png");
  EXPECT_TRUE(stdfs::exists(lib_ + "/Originals/" + list[0]["originalPath"].get<std::string>()));
  gsize len = 0;
  guchar* thumb = g_base64_decode(list[0]["thumb"].get<std::string>().c_str(), &len);
  ASSERT_GT(len, 2u);
  // The thumbnail is JPEG whatever the source format: 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(thumb[0], 0xFF);
  EXPECT_EQ(thumb[1], 0xD8);
  g_free(thumb);
  EXPECT_EQ(list[1]["ok"], false);
  EXPECT_EQ(list[1]["code"], "out_of_scope");
  EXPECT_EQ(list[2]["ok"], false);
  EXPECT_EQ(list[2]["error"], "图片解码失败");
  // A refused path must not make an Originals folder appear next to it.
  EXPECT_FALSE(stdfs::exists(home_ + "/outside/Originals"));
}

TEST_F(IngestCommandTest, RefusesALibraryOutsideTheScopeAndBadArguments) {
  auto reply = call(host::ingest_files, Json{{"paths", Json::array()}, {"exts", Json::array()}, {"library", home_ + "/outside"}});
  EXPECT_EQ(reply.code(), core::Errc::out_of_scope);
  // A folder granted for reading only (an import source) is never a library.
  reply = call(host::ingest_files, Json{{"paths", Json::array()}, {"exts", Json::array()}, {"library", src_}});
  EXPECT_EQ(reply.code(), core::Errc::read_only);
  // One path with no ext: the arrays differ in length, which fails the whole call rather than that
  // one path.
  reply = call(host::ingest_files, Json{{"paths", {src_ + "/a.png"}}, {"exts", Json::array()}, {"library", lib_}});
  EXPECT_EQ(reply.code(), core::Errc::invalid_argument);
  reply = call(host::thumbnail_file, Json{{"path", home_ + "/outside/x"}});
  EXPECT_EQ(reply.code(), core::Errc::out_of_scope);
}

TEST_F(IngestCommandTest, WithAnExpectedHashStoresOnlyMatchingBytes) {
  const std::string png = small_png();
  std::ofstream(src_ + "/a.png", std::ios::binary) << png;
  std::ofstream(src_ + "/b.png", std::ios::binary) << png;
  // The right hash, learnt first.
  auto hashed = ingest::hash_file(src_ + "/a.png");
  ASSERT_TRUE(hashed.ok());
  const std::string hash = hashed->hash;
  std::string upper = hash;
  for (char& c : upper) c = g_ascii_toupper(c);
  // A value of 64 'a' characters that cannot match the file's hash.
  const std::string wrong(64, 'a');
  // Expected hashes are compared without regard to case (the upper-case one succeeds), and an
  // empty one means no check, so only the middle entry is refused.
  auto reply = call(host::ingest_files, Json{{"paths", {src_ + "/a.png", src_ + "/b.png", src_ + "/a.png"}},
                                             {"exts", {"png", "png", "png"}},
                                             {"expect", {upper, wrong, ""}},
                                             {"library", lib_}});
  ASSERT_TRUE(reply.ok()) << reply.message();
  const Json& r = *reply;
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(r[0]["hash"], hash);
  EXPECT_EQ(r[1]["ok"], false);
  EXPECT_EQ(r[1]["code"], "hash_mismatch");
  EXPECT_EQ(r[2]["ok"], true);
  // The mismatching file leaves neither a folder named after its expected hash's prefix nor any
  // .tmp file behind.
  EXPECT_FALSE(stdfs::exists(lib_ + "/Originals/aa"));
  for (const auto& e : stdfs::recursive_directory_iterator(lib_ + "/Originals"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // An expect array whose length differs from paths is refused as a whole.
  EXPECT_EQ(call(host::ingest_files, Json{{"paths", {src_ + "/a.png"}},
                                          {"exts", {"png"}},
                                          {"expect", {hash, hash}},
                                          {"library", lib_}})
                .code(),
            core::Errc::invalid_argument);
}

TEST_F(IngestCommandTest, WithinAFolderNoLinkLeadsOutOfIt) {
  const std::string pkg = src_ + "/pkg";
  stdfs::create_directories(pkg + "/Originals");
  stdfs::create_directories(src_ + "/other");
  std::ofstream(pkg + "/Originals/a.png", std::ios::binary) << small_png();
  std::ofstream(src_ + "/other/b.png", std::ios::binary) << small_png();
  ASSERT_EQ(::symlink((src_ + "/other/b.png").c_str(), (pkg + "/Originals/link.png").c_str()), 0);
  ASSERT_EQ(::symlink((src_ + "/other").c_str(), (pkg + "/Originals/dir").c_str()), 0);
  // With within set to the package, a file link is refused as not a regular file. A path through a
  // linked folder, or one climbing out with .., resolves outside the package and is out of scope.
  auto reply = call(host::ingest_files,
                    Json{{"paths", {pkg + "/Originals/a.png", pkg + "/Originals/link.png", pkg + "/Originals/dir/b.png",
                                    pkg + "/Originals/../../other/b.png"}},
                         {"exts", {"png", "png", "png", "png"}},
                         {"within", pkg},
                         {"library", lib_}});
  ASSERT_TRUE(reply.ok()) << reply.message();
  const Json& r = *reply;
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(r[1]["code"], "not_regular_file");
  EXPECT_EQ(r[2]["code"], "out_of_scope");
  EXPECT_EQ(r[3]["code"], "out_of_scope");
  // Without `within`, the same link is followed as before.
  reply = call(host::ingest_files,
               Json{{"paths", {pkg + "/Originals/link.png"}}, {"exts", {"png"}}, {"library", lib_}});
  ASSERT_TRUE(reply.ok());
  // The link's target, src_/other/b.png, lies inside the photos grant, so the ingest succeeds.
  EXPECT_EQ((*reply)[0]["ok"], true);
}

// ---- thumbnails of files that stay where they are ----

std::uint32_t crc32_of(const std::string& bytes) {
  // Bitwise CRC-32 as PNG chunks carry it: start from all ones, shift right through the reflected
  // polynomial 0xedb88320, and invert at the end.
  std::uint32_t crc = ~0u;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd values, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG header that claims 30000×30000 pixels (more than an import takes).
std::string huge_png_header() {
  // Big-endian 32-bit encoding as PNG requires, e.g. 30000 = 0x7530 gives the bytes 00 00 75 30.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // IHDR data is width, height, then five bytes: bit depth 8, colour type 6, and zero compression,
  // filter and interlace.
  std::string ihdr = "IHDR" + be32(30000) + be32(30000) + std::string("\x08\x06\0\0\0", 5);
  // The chunk CRC covers the type and data but not the length field.
  const std::uint32_t crc = crc32_of(ihdr);
  // Signature, then the length 13 (4 + 4 + 5 data bytes), the chunk and its CRC; no image data
  // chunk follows.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc);
}

struct ThumbCase {
  const char* name;
  const char* path;    // below the package folder
  bool within;         // the package folder is given as `within`
  const char* code;    // "" for a thumbnail
};

class ThumbnailFile : public IngestCommandTest, public ::testing::WithParamInterface<ThumbCase> {};

TEST_P(ThumbnailFile, AnswersAThumbnailOrTheReason) {
  const std::string pkg = src_ + "/pkg";
  stdfs::create_directories(pkg + "/Originals");
  stdfs::create_directories(src_ + "/other");
  std::ofstream(pkg + "/Originals/a.png", std::ios::binary) << small_png();
  std::ofstream(pkg + "/Originals/text.jpg") << "not a picture";
  std::ofstream(src_ + "/other/b.png", std::ios::binary) << small_png();
  std::ofstream(home_ + "/outside/c.png", std::ios::binary) << small_png();
  ASSERT_EQ(::symlink((src_ + "/other/b.png").c_str(), (pkg + "/Originals/link.png").c_str()), 0);
  ASSERT_EQ(::symlink((src_ + "/other").c_str(), (pkg + "/Originals/dir").c_str()), 0);
  // Gigabytes behind a header that claims too many pixels: the file fails at
  // its header, and nothing past it is read.
  std::ofstream(pkg + "/Originals/huge.png", std::ios::binary) << huge_png_header();
  // Extends the file to 8 GiB (8 << 30 bytes) after the valid header.
  ASSERT_EQ(::truncate((pkg + "/Originals/huge.png").c_str(), off_t(8) << 30), 0);

  const ThumbCase& c = GetParam();
  // Table paths are relative to the package, so outside_the_scope climbs two levels to the home's
  // outside folder.
  Json args{{"path", pkg + "/" + c.path}};
  if (c.within) args["within"] = pkg;
  auto reply = call(host::thumbnail_file, args);
  // An empty code marks a case that must return a thumbnail; a failing case must also carry a
  // non-empty message.
  if (*c.code) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(core::code_name(reply.code()), std::string(c.code)) << reply.message();
    EXPECT_FALSE(reply.message().empty());
    return;
  }
  ASSERT_TRUE(reply.ok()) << reply.message();
  EXPECT_EQ((*reply)["width"], 3);
  EXPECT_EQ((*reply)["height"], 2);
  EXPECT_EQ((*reply)["format"], "png");
  gsize len = 0;
  guchar* thumb = g_base64_decode((*reply)["thumb"].get<std::string>().c_str(), &len);
  ASSERT_GT(len, 2u);
  EXPECT_EQ(thumb[0], 0xFF);
  EXPECT_EQ(thumb[1], 0xD8);
  g_free(thumb);
}

// The two link cases differ only in within: the link is refused as not_regular_file with it and
// followed to a thumbnail without it. The huge PNG must fail as invalid_data, just like the text
// file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbnailFile,
    ::testing::Values(ThumbCase{"picture", "Originals/a.png", true, ""},
                      ThumbCase{"picture_without_within", "Originals/a.png", false, ""},
                      ThumbCase{"link_within", "Originals/link.png", true, "not_regular_file"},
                      ThumbCase{"link_without_within", "Originals/link.png", false, ""},
                      ThumbCase{"through_a_linked_folder", "Originals/dir/b.png", true, "out_of_scope"},
                      ThumbCase{"dot_dot_out_of_the_package", "Originals/../../other/b.png", true, "out_of_scope"},
                      ThumbCase{"outside_the_scope", "../../outside/c.png", false, "out_of_scope"},
                      ThumbCase{"missing", "Originals/none.png", true, "not_found"},
                      ThumbCase{"not_a_picture", "Originals/text.jpg", true, "invalid_data"},
                      ThumbCase{"too_many_pixels", "Originals/huge.png", true, "invalid_data"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing or numeric path and a numeric within are invalid arguments. A within outside the
// grants is refused even though the path lies inside it.
TEST_F(IngestCommandTest, ThumbnailFileRefusesBadArgumentsAndAPackageOutsideTheScope) {
  std::ofstream(home_ + "/outside/c.png", std::ios::binary) << small_png();
  EXPECT_EQ(call(host::thumbnail_file, Json::object()).code(), core::Errc::invalid_argument);
  EXPECT_EQ(call(host::thumbnail_file, Json{{"path", 3}}).code(), core::Errc::invalid_argument);
  EXPECT_EQ(call(host::thumbnail_file, Json{{"path", src_ + "/a.png"}, {"within", 1}}).code(),
            core::Errc::invalid_argument);
  EXPECT_EQ(call(host::thumbnail_file, Json{{"path", home_ + "/outside/c.png"}, {"within", home_ + "/outside"}}).code(),
            core::Errc::out_of_scope);
}

}  // namespace
