/*
 * Tests the host's filesystem services against a scope that grants one library folder inside a
 * temporary home, next to an "outside" folder holding keep.txt that no operation may change. Each
 * test calls the services directly (byte serving and POST writes, stat and lstat, read_dir, text
 * reads and writes, copy, rename, remove, mkdir) and checks status codes or reply success, then
 * inspects the disk itself. Further suites check path normalizing and joining, the size cap on
 * text reads, memory while a huge file streams, the registered POST route and its body cap, and a
 * thread swapping a folder for a link during work under both resolvers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/scope.h"
#include "host/core/beneath.h"
#include "host/shell/scope.h"
#include "host/shell/services/dialog.h"
#include "host/shell/services/fs.h"
#include "host/shell/services/path.h"
#include "host/shell/services/worker.h"
#include "tests/host/byte_answers.h"
#include "tests/host/route_calls.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
namespace fsvc = services::fs;
using shell::Json;

namespace {

// Fixture shared by most tests here; each test gets a fresh temporary home, so files made by one
// test never reach another.
class FsTest : public ::testing::Test {
 protected:
  // The webview storage folder and outside/keep.txt are made before the scope exists, so refusal
  // tests meet real files. The library grant is asserted, since without it every refusal below
  // would pass for the wrong reason.
  void SetUp() override {
    home_ = temp_.path();
    data_ = temp_.data();
    lib_ = home_ + "/lib";
    stdfs::create_directories(data_ + "/EBWebView");
    stdfs::create_directories(lib_);
    stdfs::create_directories(home_ + "/outside");
    std::ofstream(home_ + "/outside/keep.txt") << "keep";
    auto folders = shell::AppFolders::from_environment();
    scope_ = std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(),
                                            shell::Scope::grant_file_for(folders));
    ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  }
  // Reads a whole file in binary; a file that cannot be opened gives an empty string, as nothing
  // is copied out of the unopened buffer.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Owns the temporary home; home_ and data_ are taken from it in SetUp.
  TempHome temp_;
  std::string home_, data_, lib_;
  // Built in SetUp rather than at construction, once the folders it must grant exist.
  std::unique_ptr<shell::Scope> scope_;
};

TEST_F(FsTest, BytesRoundTripExactly) {
  std::string bytes;
  // 3 * 65536 + 17 = 196625 bytes, an odd length whose last 64 KiB block is partial, filled with a
  // spread of byte values.
  for (int i = 0; i < 3 * 65536 + 17; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xff));
  auto put = post_bytes(*scope_, lib_ + "/Originals/ab/photo.bin", bytes);
  // The folder does not exist yet: the page creates folders first.
  EXPECT_EQ(put.status, 404);
  stdfs::create_directories(lib_ + "/Originals/ab");
  put = post_bytes(*scope_, lib_ + "/Originals/ab/photo.bin", bytes);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(slurp(lib_ + "/Originals/ab/photo.bin"), bytes);
  auto get = fsvc::serve_bytes(*scope_, {"GET", lib_ + "/Originals/ab/photo.bin"});
  ASSERT_EQ(get.status, 200);
  // A GET answers with a stream rather than a body, so the bytes are read back through it.
  EXPECT_EQ(streamed(get), bytes);
  // A shorter write replaces the whole file.
  put = post_bytes(*scope_, lib_ + "/Originals/ab/photo.bin", "xy");
  EXPECT_EQ(slurp(lib_ + "/Originals/ab/photo.bin"), "xy");
}

// One row of the byte-route table; name also becomes the generated test's name.
struct ByteCase {
  const char* name;
  const char* method;
  const char* path;  // "$LIB", "$DATA", "$HOME" expand
  int status;
};

class ByteRoutes : public FsTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(ByteRoutes, RefuseWhatIsNotAReadableFileInScope) {
  // A named pipe under an image name; opening it for a blocking read or write would wait forever
  // for a peer.
  mkfifo((lib_ + "/x.jpg").c_str(), 0644);
  stdfs::create_directories(lib_ + "/folder");
  // A link inside the library that points to the outside folder, used by the through_link rows.
  stdfs::create_directory_symlink(home_ + "/outside", lib_ + "/out");
  std::string p = GetParam().path;
  // Expands only a leading variable: "$LIB/x.jpg" becomes lib_ + "/x.jpg", while a "$LIB" later in
  // the text stays as written.
  for (auto [var, value] : {std::pair<std::string, std::string>{"$LIB", lib_}, {"$DATA", data_}, {"$HOME", home_}})
    if (p.rfind(var, 0) == 0) p = value + p.substr(var.size());
  // Would hang on the pipe if it were opened for a blocking read or write.
  // A write goes through the route's own streamed POST.
  auto r = std::string(GetParam().method) == "POST" ? post_bytes(*scope_, p, "data")
                                                    : fsvc::serve_bytes(*scope_, {GetParam().method, p});
  EXPECT_EQ(r.status, GetParam().status) << r.body;
  // Every refusal, whatever its status, carries a message in its body.
  EXPECT_FALSE(r.body.empty());
}

// A pipe or a folder is no regular file (500), a missing file is 404, anything that leaves the
// granted tree by path, link or ".." is 403, as is the webview storage, and a method other than
// GET or POST is 405.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRoutes,
    ::testing::Values(ByteCase{"fifo_read", "GET", "$LIB/x.jpg", 500},
                      ByteCase{"fifo_write", "POST", "$LIB/x.jpg", 500},
                      ByteCase{"folder_read", "GET", "$LIB/folder", 500},
                      ByteCase{"missing", "GET", "$LIB/none.jpg", 404},
                      ByteCase{"outside", "GET", "$HOME/outside/keep.txt", 403},
                      ByteCase{"through_link", "GET", "$LIB/out/keep.txt", 403},
                      ByteCase{"write_through_link", "POST", "$LIB/out/new.txt", 403},
                      ByteCase{"webview_storage", "GET", "$DATA/EBWebView/Local State", 403},
                      ByteCase{"dot_dot", "GET", "$LIB/../outside/keep.txt", 403},
                      ByteCase{"method", "PUT", "$LIB/a.txt", 405}),
    [](const auto& info) { return std::string(info.param.name); });

// The album holds a folder link and a file link, both pointing outside; a recursive removal must
// delete the links themselves and never descend into or delete their targets.
TEST_F(FsTest, RecursiveRemovalNeverFollowsLinks) {
  stdfs::create_directories(lib_ + "/album/sub");
  std::ofstream(lib_ + "/album/sub/a.jpg") << "a";
  stdfs::create_directory_symlink(home_ + "/outside", lib_ + "/album/sub/link");
  stdfs::create_symlink(home_ + "/outside/keep.txt", lib_ + "/album/file-link");
  auto r = fsvc::remove(*scope_, {{"path", lib_ + "/album"}, {"recursive", true}});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(stdfs::exists(lib_ + "/album"));
  EXPECT_EQ(slurp(home_ + "/outside/keep.txt"), "keep");
}

// The data folder holds the webview storage, so removing it or moving it away is refused as a
// whole, and the storage file is still there afterwards.
TEST_F(FsTest, RemovingOrMovingWhatHoldsTheWebviewStorageIsRefused) {
  std::ofstream(data_ + "/EBWebView/db") << "db";
  auto rm = fsvc::remove(*scope_, {{"path", data_}, {"recursive", true}});
  EXPECT_FALSE(rm.ok());
  auto mv = fsvc::rename(*scope_, {{"from", data_}, {"to", lib_ + "/moved"}});
  EXPECT_FALSE(mv.ok());
  EXPECT_TRUE(stdfs::exists(data_ + "/EBWebView/db"));
  // Other folders of the program's data can go.
  stdfs::create_directories(data_ + "/logs/old");
  // Only a folder that contains the storage is protected; a sibling folder under data_ is removed
  // normally.
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", data_ + "/logs"}, {"recursive", true}}).ok());
}

TEST_F(FsTest, RemoveWithoutRecursiveLeavesAFullFolder) {
  stdfs::create_directories(lib_ + "/full");
  std::ofstream(lib_ + "/full/a") << "a";
  // Without recursive a folder that still holds a file is not removed, and the file stays.
  EXPECT_FALSE(fsvc::remove(*scope_, {{"path", lib_ + "/full"}}).ok());
  EXPECT_TRUE(stdfs::exists(lib_ + "/full/a"));
}

// b.jpg is a link to a.jpg, which holds 5 bytes: stat answers for a.jpg and lstat for the link
// itself.
TEST_F(FsTest, StatFollowsLinksAndLstatDoesNot) {
  std::ofstream(lib_ + "/a.jpg") << "12345";
  stdfs::create_symlink(lib_ + "/a.jpg", lib_ + "/b.jpg");
  auto st = fsvc::stat(*scope_, {{"path", lib_ + "/b.jpg"}});
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(st.value()["isFile"], true);
  EXPECT_EQ(st.value()["isSymlink"], false);
  EXPECT_EQ(st.value()["size"], 5u);
  // mtime is in milliseconds: seconds since the epoch are far below 1.6e12.
  EXPECT_GT(st.value()["mtime"].get<double>(), 1.6e12);
  auto lst = fsvc::lstat(*scope_, {{"path", lib_ + "/b.jpg"}});
  ASSERT_TRUE(lst.ok()) << lst.message();
  EXPECT_EQ(lst.value()["isSymlink"], true);
  EXPECT_EQ(lst.value()["isFile"], false);
  // Different inodes show that lstat described the link and not its target.
  EXPECT_NE(lst.value()["ino"], st.value()["ino"]);
}

// Entries report the kind of what they point to plus a link flag: dl is a directory and a link,
// while broken has no target and so is neither file nor directory.
TEST_F(FsTest, ReadDirReportsKindsAndLinks) {
  stdfs::create_directories(lib_ + "/d");
  std::ofstream(lib_ + "/f.jpg") << "x";
  stdfs::create_directory_symlink(lib_ + "/d", lib_ + "/dl");
  stdfs::create_symlink(lib_ + "/gone", lib_ + "/broken");
  auto r = fsvc::read_dir(*scope_, {{"path", lib_}});
  ASSERT_TRUE(r.ok()) << r.message();
  std::map<std::string, std::tuple<bool, bool, bool>> seen;
  for (const auto& e : r.value())
    seen[e["name"]] = {e["isFile"], e["isDirectory"], e["isSymlink"]};
  const std::map<std::string, std::tuple<bool, bool, bool>> expected = {
      {"d", {false, true, false}},
      {"f.jpg", {true, false, false}},
      {"dl", {false, true, true}},
      {"broken", {false, false, true}}};
  EXPECT_EQ(seen, expected);
}

// Sizes come only when asked for, and each is taken without following links.
TEST_F(FsTest, ReadDirWithSizesGivesEachEntrysOwnSize) {
  std::ofstream(lib_ + "/seven.jpg") << "1234567";
  std::ofstream(lib_ + "/empty.jpg");
  const std::string target = lib_ + "/seven.jpg";
  stdfs::create_symlink(target, lib_ + "/link.jpg");
  auto r = fsvc::read_dir(*scope_, {{"path", lib_}, {"sizes", true}});
  ASSERT_TRUE(r.ok()) << r.message();
  std::map<std::string, std::uint64_t> seen;
  for (const auto& e : r.value()) seen[e["name"]] = e["size"].get<std::uint64_t>();
  EXPECT_EQ(seen["seven.jpg"], 7u);
  EXPECT_EQ(seen["empty.jpg"], 0u);
  // The link's own size (the length of its target text), not the file's.
  EXPECT_EQ(seen["link.jpg"], target.size());
  auto plain = fsvc::read_dir(*scope_, {{"path", lib_}});
  ASSERT_TRUE(plain.ok());
  // A plain listing has no size key at all, not a zero.
  for (const auto& e : plain.value()) EXPECT_FALSE(e.contains("size"));
}

TEST_F(FsTest, TextFilesFoldersCopiesAndRenames) {
  EXPECT_TRUE(fsvc::mkdir(*scope_, {{"path", lib_ + "/a/b/c"}, {"recursive", true}}).ok());
  // Without recursive, a path whose parent is missing cannot be made.
  EXPECT_FALSE(fsvc::mkdir(*scope_, {{"path", lib_ + "/x/y"}}).ok());
  EXPECT_TRUE(fsvc::write_text_file(*scope_, {{"path", lib_ + "/a/t.json"}, {"contents", "{\"名\":1}"}}).ok());
  // Non-ASCII text must come back byte for byte after a write and a read.
  EXPECT_EQ(fsvc::read_text_file(*scope_, {{"path", lib_ + "/a/t.json"}}).value(), "{\"名\":1}");
  EXPECT_TRUE(fsvc::copy_file(*scope_, {{"from", lib_ + "/a/t.json"}, {"to", lib_ + "/a/b/u.json"}}).ok());
  EXPECT_TRUE(fsvc::rename(*scope_, {{"from", lib_ + "/a/b/u.json"}, {"to", lib_ + "/v.json"}}).ok());
  EXPECT_EQ(slurp(lib_ + "/v.json"), "{\"名\":1}");
  EXPECT_EQ(fsvc::exists(*scope_, {{"path", lib_ + "/a/b/u.json"}}).value(), false);
  EXPECT_EQ(fsvc::exists(*scope_, {{"path", lib_ + "/v.json"}}).value(), true);
  // Bytes that are not valid UTF-8 cannot be answered as text, so the read is refused.
  std::ofstream(lib_ + "/bad.txt") << "\xff\xfe";
  EXPECT_FALSE(fsvc::read_text_file(*scope_, {{"path", lib_ + "/bad.txt"}}).ok());
}

// One row of the text-size table: the file is count copies of unit, or a hole of count bytes when
// unit is empty.
struct TextSizeCase {
  const char* name;
  std::size_t count;  // times `unit`
  std::string unit;   // "": one byte of a hole, which reads as a NUL
  bool read;
};

// Lets gtest print a row by its name instead of dumping its fields.
void PrintTo(const TextSizeCase& c, std::ostream* os) { *os << c.name; }

class TextSize : public FsTest, public ::testing::WithParamInterface<TextSizeCase> {};

// A text crosses the bridge as JSON: a file too long for that is refused
// before it is read, also one whose answer would grow past the cap.
TEST_P(TextSize, IsAnsweredUpToTheCap) {
  const auto& c = GetParam();
  const std::string path = lib_ + "/t.txt";
  // The file's length in bytes: for "中", three bytes in UTF-8, count kMaxTextReadBytes / 6 gives
  // three times that count; an empty unit counts one byte each.
  const std::size_t size = c.count * std::max<std::size_t>(c.unit.size(), 1);
  if (!c.unit.empty()) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < c.count; ++i) text += c.unit;
    std::ofstream(path, std::ios::binary) << text;
  } else {
    // A hole: truncate extends the empty file to size without writing, and the gap reads back as
    // NULs.
    std::ofstream(path).close();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  }
  auto r = fsvc::read_text_file(*scope_, {{"path", path}});
  if (c.read) {
    ASSERT_TRUE(r.ok()) << r.message();
    // The decoded text must be exactly as long as the file, so nothing was dropped or added.
    EXPECT_EQ(r.value().get_ref<const std::string&>().size(), size);
    return;
  }
  ASSERT_FALSE(r.ok());
  // Too large is a refusal, not an I/O failure, and its message names the file before the shared
  // too-large text.
  EXPECT_EQ(r.code(), core::Errc::refused);
  EXPECT_EQ(r.message(), "读取文件失败（" + path + "）：" + fsvc::text_too_large_text());
  EXPECT_NE(r.message().find("最多 64 MB"), std::string::npos);
}

// Each row pairs a character's answered width with the largest count that fits: a quote goes as
// two bytes, so kMaxTextReadBytes / 2 quotes answer exactly the cap and one more is over; a NUL or
// a delete goes as six, so the limit is kMaxTextReadBytes / 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSize,
    ::testing::Values(TextSizeCase{"at_the_cap", fsvc::kMaxTextReadBytes, "a", true},
                      TextSizeCase{"one_byte_over", fsvc::kMaxTextReadBytes + 1, "a", false},
                      TextSizeCase{"a_hole_one_byte_over", fsvc::kMaxTextReadBytes + 1, "", false},
                      TextSizeCase{"nuls_answered_six_times_as_long", fsvc::kMaxTextReadBytes / 6 + 1, "", false},
                      TextSizeCase{"nuls_within_the_cap", fsvc::kMaxTextReadBytes / 6, "", true},
                      TextSizeCase{"quotes_answered_twice_as_long", fsvc::kMaxTextReadBytes / 2 + 1, "\"", false},
                      TextSizeCase{"quotes_within_the_cap", fsvc::kMaxTextReadBytes / 2, "\"", true},
                      TextSizeCase{"line_ends_within_the_cap", fsvc::kMaxTextReadBytes / 2, "\n", true},
                      // The answer is ASCII: every other character goes as \uXXXX, six
                      // bytes, or twelve for a pair of them.
                      TextSizeCase{"chinese_answered_twice_as_long", fsvc::kMaxTextReadBytes / 6 + 1, "中", false},
                      TextSizeCase{"chinese_within_the_cap", fsvc::kMaxTextReadBytes / 6, "中", true},
                      TextSizeCase{"accents_answered_three_times_as_long", fsvc::kMaxTextReadBytes / 6 + 1, "é", false},
                      TextSizeCase{"emoji_answered_three_times_as_long", fsvc::kMaxTextReadBytes / 12 + 1, "😀", false},
                      TextSizeCase{"emoji_within_the_cap", fsvc::kMaxTextReadBytes / 12, "😀", true},
                      TextSizeCase{"deletes_answered_six_times_as_long", fsvc::kMaxTextReadBytes / 6 + 1, "\x7f", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Append creates a missing file and adds to an existing one; a write without append replaces the
// contents, even with an empty text.
TEST_F(FsTest, AppendingToATextFileCreatesItAndKeepsWhatItHolds) {
  const std::string log = lib_ + "/logs.txt";
  const Json first = {{"path", log}, {"contents", "a\n"}, {"append", true}};
  EXPECT_TRUE(fsvc::write_text_file(*scope_, first).ok());
  EXPECT_TRUE(fsvc::write_text_file(*scope_, {{"path", log}, {"contents", "b\n"}, {"append", true}}).ok());
  EXPECT_EQ(slurp(log), "a\nb\n");
  EXPECT_TRUE(fsvc::write_text_file(*scope_, {{"path", log}, {"contents", ""}}).ok());
  EXPECT_EQ(slurp(log), "");
  stdfs::create_directory(lib_ + "/dir");
  // A folder cannot be appended to.
  EXPECT_FALSE(fsvc::write_text_file(*scope_, {{"path", lib_ + "/dir"}, {"contents", "x"}, {"append", true}}).ok());
  stdfs::create_hard_link(log, lib_ + "/other-name.txt");
  // A file that has a second name through a hard link is not appended to, and the other name still
  // reads empty.
  EXPECT_FALSE(fsvc::write_text_file(*scope_, {{"path", log}, {"contents", "c\n"}, {"append", true}}).ok());
  EXPECT_EQ(slurp(lib_ + "/other-name.txt"), "");
}

// A disk that fills midway (here a cap on file sizes, in a child process):
// the append fails and the file is as long as before.
TEST_F(FsTest, AFailedAppendLeavesTheFileAsItWas) {
  const std::string log = lib_ + "/logs.txt";
  {
    std::ofstream(log) << "eleven byte";
  }
  // The size cap is set in a child so it cannot limit the test process itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 64 KiB for each file, far below the 11 + 1 MiB the append would need.
    const struct rlimit cap = {64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    auto r = fsvc::write_text_file(*scope_, {{"path", log}, {"contents", std::string(1 << 20, 'x')}, {"append", true}});
    ::_exit(r.ok() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the append answered success";
  // "eleven byte" is 11 bytes, so no part of the megabyte stayed behind.
  ASSERT_EQ(stdfs::file_size(log), 11u);
  EXPECT_EQ(slurp(log), "eleven byte");
}

TEST_F(FsTest, CopyingAFileOntoItselfKeepsIt) {
  std::ofstream(lib_ + "/a.jpg") << "photo";
  stdfs::create_hard_link(lib_ + "/a.jpg", lib_ + "/hard.jpg");
  // "/./a.jpg" names the same file by another path and hard.jpg by a hard link; copying onto
  // either is refused, since it would truncate the source while reading it.
  EXPECT_FALSE(fsvc::copy_file(*scope_, {{"from", lib_ + "/a.jpg"}, {"to", lib_ + "/./a.jpg"}}).ok());
  EXPECT_FALSE(fsvc::copy_file(*scope_, {{"from", lib_ + "/a.jpg"}, {"to", lib_ + "/hard.jpg"}}).ok());
  EXPECT_EQ(slurp(lib_ + "/a.jpg"), "photo");
}

// Each command refuses a path outside the scope, a relative path or a missing argument, and the
// outside file stays untouched.
TEST_F(FsTest, EveryCommandChecksItsPaths) {
  const std::string out = home_ + "/outside/keep.txt";
  EXPECT_FALSE(fsvc::exists(*scope_, {{"path", out}}).ok());
  EXPECT_FALSE(fsvc::stat(*scope_, {{"path", out}}).ok());
  EXPECT_FALSE(fsvc::read_dir(*scope_, {{"path", home_ + "/outside"}}).ok());
  EXPECT_FALSE(fsvc::copy_file(*scope_, {{"from", out}, {"to", lib_ + "/stolen"}}).ok());
  EXPECT_FALSE(fsvc::copy_file(*scope_, {{"from", lib_}, {"to", out}}).ok());
  EXPECT_FALSE(fsvc::rename(*scope_, {{"from", out}, {"to", lib_ + "/k"}}).ok());
  EXPECT_FALSE(fsvc::remove(*scope_, {{"path", out}}).ok());
  // The scope's own grants file, under the config folder, cannot be written through the page.
  EXPECT_FALSE(fsvc::write_text_file(*scope_, {{"path", home_ + "/cfg/com.moravel.photo/scope-grants.json"},
                                               {"contents", "{}"}}).ok());
  EXPECT_FALSE(fsvc::read_text_file(*scope_, {{"path", "relative.txt"}}).ok());
  EXPECT_FALSE(fsvc::read_text_file(*scope_, Json::object()).ok());
  EXPECT_EQ(slurp(out), "keep");
}

struct PathCase {
  const char* in;
  const char* normalized;
};

class PathTexts : public ::testing::TestWithParam<PathCase> {};

// Leading ".." survives in a relative path ("../x/../../y" gives "../../y"), while at the root it
// is dropped ("/../x" gives "/x").
TEST_P(PathTexts, FollowPosixRules) {
  const auto& c = GetParam();
  EXPECT_EQ(services::path::normalize(c.in), c.normalized) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PathTexts,
    ::testing::Values(PathCase{"/a/b/photo.JPG", "/a/b/photo.JPG"},
                      PathCase{"/a/b/", "/a/b"},
                      PathCase{"/a", "/a"},
                      PathCase{"/", "/"},
                      PathCase{"photo", "photo"},
                      PathCase{".hidden", ".hidden"},
                      PathCase{"a/./b/../c.tar.gz", "a/c.tar.gz"},
                      PathCase{"../x/../../y", "../../y"},
                      PathCase{"/../x", "/x"}));

// ---- Bytes through the page scheme's route "/__fs/" ----

// The memory this process holds now.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A 3 GiB file answers with a stream and no body, and memory rises by less than 64 MiB, both after
// the answer and after reading 128 MiB of it.
TEST_F(FsTest, ALargeFileIsStreamedWhileTheMemoryStaysFlat) {
  // Three bytes, then a 3 GiB hole: what the page can make itself.
  const std::string big = lib_ + "/big.bin";
  std::ofstream(big) << "abc";
  // truncate extends to 3 << 30 bytes without writing them, so the file costs almost no disk.
  ASSERT_EQ(::truncate(big.c_str(), off_t{3} << 30), 0);
  const std::size_t before = resident_bytes();
  auto r = fsvc::serve_bytes(*scope_, {"GET", big});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.stream);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.stream_size, std::uint64_t{3} << 30);
  EXPECT_LT(resident_bytes(), before + (std::size_t{64} << 20));
  // Read as WebKit reads it, a chunk at a time (the start of it: the whole
  // would only take long).
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  std::string head;
  // Reads 1 MiB at a time and stops once 128 MiB are read or the stream ends; head keeps the first
  // 3 bytes of the first read.
  for (ssize_t n; total < (std::uint64_t{128} << 20) && (n = ::read(r.stream->get(), buf.data(), buf.size())) > 0;) {
    if (total == 0) head.assign(buf.data(), 3);
    total += static_cast<std::uint64_t>(n);
  }
  EXPECT_EQ(head, "abc");
  EXPECT_LT(resident_bytes(), before + (std::size_t{64} << 20));
  // The type goes by extension in any case; an HTML file is answered as plain bytes.
  EXPECT_EQ(fsvc::bytes_type_for(lib_ + "/a.JPG"), "image/jpeg");
  EXPECT_EQ(fsvc::bytes_type_for(lib_ + "/a.html"), "application/octet-stream");
}

// One row of the POST table; the path is relative to the library.
struct PostCase {
  const char* name;
  const char* path;  // below the library
  std::size_t size;  // bytes in the body; the cap is 3 MiB
  int status;
};

class PostRoute : public FsTest, public ::testing::WithParamInterface<PostCase> {
 protected:
  // 3 << 20 = 3145728 bytes, the cap handed to capped_body.
  static constexpr std::size_t kCap = std::size_t{3} << 20;

  // One POST as the page scheme hands it to the route: the body read
  // through the cap `kCap`, answered on the main loop.
  shell::ByteResponse post(const std::string& path, std::size_t size) {
    // A new registry for each call, so every POST goes through the route as registered, and the
    // route must declare kMaxPostBytes as its body limit.
    shell::CommandRegistry registry;
    fsvc::register_fs(registry, *scope_);
    const shell::PageRoute* route = registry.find_route("/__fs/x");
    EXPECT_TRUE(route && route->max_body == fsvc::kMaxPostBytes);
    // Static, so the 1 MiB chunk outlives the memory stream, which is given its buffer with no
    // free function.
    static const std::string chunk(std::size_t{1} << 20, 'z');
    GInputStream* in = g_memory_input_stream_new();
    // Adds whole chunks then a remainder: (3 << 20) + 1 bytes become three 1 MiB chunks and one of
    // 1 byte.
    for (std::size_t at = 0; at < size; at += chunk.size())
      g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(in), chunk.data(),
                                     static_cast<gssize>(std::min(chunk.size(), size - at)), nullptr);
    // The route's request path carries no leading slash, so the absolute path is passed without
    // it.
    shell::RouteRequest request{"POST", path.substr(1), "", shell::capped_body(in, kCap)};
    g_object_unref(in);
    std::optional<shell::ByteResponse> answer;
    // The handler answers through a callback; on_main moves the answer to the main loop, so the
    // loop below turns until it lands.
    route->handler(std::move(request), [&answer](shell::ByteResponse r) {
      services::on_main([&answer, r] { answer = r; });
    });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  }
};

TEST_P(PostRoute, WritesTheBodyAsItComesAndRefusesItPastTheCap) {
  const auto& c = GetParam();
  stdfs::create_directory_symlink(home_ + "/outside", lib_ + "/out");
  const std::string target = lib_ + "/" + c.path;
  auto r = post(target, c.size);
  EXPECT_EQ(r.status, c.status) << r.body;
  // On success the file holds exactly size 'z' bytes; on any refusal no file is created at all.
  if (c.status == 200) {
    EXPECT_EQ(slurp(target), std::string(c.size, 'z'));
  } else {
    EXPECT_FALSE(stdfs::exists(target));
    EXPECT_FALSE(r.body.empty());
  }
  // Past the cap the answer is 413 with the refused code, whether the body is one byte over or 9
  // MiB.
  if (c.status == 413) EXPECT_EQ(r.code, "refused");
  // No temporary file stays behind.
  for (const auto& e : stdfs::directory_iterator(lib_))
    EXPECT_EQ(e.path().filename().string().find(".moravel-"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostRoute,
    ::testing::Values(PostCase{"at_the_cap", "a.bin", std::size_t{3} << 20, 200},
                      PostCase{"one_byte_over", "a.bin", (std::size_t{3} << 20) + 1, 413},
                      PostCase{"far_over", "a.bin", std::size_t{9} << 20, 413},
                      PostCase{"empty", "a.bin", 0, 200},
                      PostCase{"missing_folder", "none/a.bin", 10, 404},
                      PostCase{"through_link", "out/a.bin", 10, 403}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A folder swapped for a link to elsewhere while the page works in it ----

class SwapRace : public FsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Puts back the default resolver so later tests are not run with the component walk.
  void TearDown() override { core::use_openat2_for_tests(true); }
};

TEST_P(SwapRace, NothingOutsideIsEverReadWrittenOrRemoved) {
  // true uses openat2, false walks the path one component at a time.
  core::use_openat2_for_tests(GetParam());
  const std::string sub = lib_ + "/sub", link = lib_ + "/sub.link", outside = home_ + "/outside";
  stdfs::create_directories(sub);
  std::ofstream(sub + "/f.txt") << "inside";
  // Outside: a file of each name the page uses, which must stay as it is.
  const std::vector<std::string> names = {"f.txt", "w.txt", "p.txt", "c.txt", "m.txt"};
  for (const auto& n : names) std::ofstream(outside + "/" + n) << "outside " + n;
  stdfs::create_directories(outside + "/d");
  stdfs::create_directory_symlink(outside, link);
  // The outside file's inode, so a stat that escaped can be told from one inside.
  struct stat outside_f;
  ASSERT_EQ(::stat((outside + "/f.txt").c_str(), &outside_f), 0);

  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps sub and sub.link in one step, so sub always exists but is sometimes the
  // real folder and sometimes a link to outside.
  std::thread swapper([&] {
    // Atomically: sub is the folder or the link, never missing.
    while (!stop.load()) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  // done counts replies that succeeded; leaked counts reads whose data or inode came from outside.
  int done = 0, leaked = 0;
  auto ok = [&done](const shell::Reply& r) { done += r.ok(); };
  for (int i = 0; i < 300; ++i) {
    auto read = fsvc::read_text_file(*scope_, {{"path", sub + "/f.txt"}});
    if (read.ok() && read.value() != "inside") ++leaked;
    ok(read);
    auto get = fsvc::serve_bytes(*scope_, {"GET", sub + "/f.txt"});
    if (get.status == 200 && streamed(get) != "inside") ++leaked;
    auto st = fsvc::stat(*scope_, {{"path", sub + "/f.txt"}});
    if (st.ok() && st.value()["ino"] == static_cast<std::uint64_t>(outside_f.st_ino)) ++leaked;
    ok(st);
    ok(fsvc::write_text_file(*scope_, {{"path", sub + "/w.txt"}, {"contents", "new"}}));
    ok(fsvc::write_text_file(*scope_, {{"path", sub + "/m.txt"}, {"contents", "more"}, {"append", true}}));
    // A POST's answer is not counted: only the outside files checked at the end matter here.
    post_bytes(*scope_, sub + "/p.txt", "posted");
    ok(fsvc::copy_file(*scope_, {{"from", sub + "/f.txt"}, {"to", sub + "/c.txt"}}));
    ok(fsvc::mkdir(*scope_, {{"path", sub + "/d"}}));
    ok(fsvc::mkdir(*scope_, {{"path", sub + "/e/f"}, {"recursive", true}}));
    ok(fsvc::read_dir(*scope_, {{"path", sub}}));
    ok(fsvc::remove(*scope_, {{"path", sub + "/d"}}));
    ok(fsvc::remove(*scope_, {{"path", sub + "/e"}, {"recursive", true}}));
    for (const auto& n : {"w.txt", "p.txt", "c.txt", "m.txt"}) ok(fsvc::remove(*scope_, {{"path", sub + "/" + n}}));
    // Renames there and back, so f.txt is present again at the start of each round.
    ok(fsvc::rename(*scope_, {{"from", sub + "/f.txt"}, {"to", sub + "/g.txt"}}));
    ok(fsvc::rename(*scope_, {{"from", sub + "/g.txt"}, {"to", sub + "/f.txt"}}));
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(leaked, 0);
  // More than zero successes shows the resolvers did not simply refuse everything during the swap.
  EXPECT_GT(done, 0);  // the race left room for work inside
  std::vector<std::string> found;
  for (const auto& e : stdfs::directory_iterator(outside)) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  // Outside must hold exactly what it held before: the five files, d and keep.txt, with nothing
  // created or removed.
  std::vector<std::string> expected = names;
  expected.push_back("d");
  expected.push_back("keep.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  for (const auto& n : names) EXPECT_EQ(slurp(outside + "/" + n), "outside " + n) << n;
  // d must still be empty, so no mkdir below it escaped.
  EXPECT_TRUE(stdfs::is_empty(outside + "/d"));
}

// Runs the race under both resolvers and names each run after it.
INSTANTIATE_TEST_SUITE_P(Resolvers, SwapRace, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "openat2" : "component_walk"); });

TEST(PathJoin, BuildsOnePath) {
  using V = std::vector<std::string>;
  EXPECT_EQ(services::path::join(V{"/lib", "Originals", "ab", "x.jpg"}), "/lib/Originals/ab/x.jpg");
  // Slashes between parts are merged, and a later part starting with "/" does not restart at the
  // root: "/lib/" and "/x" give "/lib/x".
  EXPECT_EQ(services::path::join(V{"/lib/", "/x"}), "/lib/x");
  EXPECT_EQ(services::path::join(V{"/lib", "..", "x"}), "/x");
  // An empty part is skipped, and with no parts the result is ".".
  EXPECT_EQ(services::path::join(V{"", "a"}), "a");
  EXPECT_EQ(services::path::join(V{}), ".");
}

TEST(DialogFilters, MatchExtensionsInAnyCase) {
  // A leading dot is dropped and each letter becomes a class of both cases; digits stay as they
  // are, a lone "*" is kept, and "?" is bracketed so it matches itself only.
  EXPECT_EQ(services::dialog::case_insensitive_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(services::dialog::case_insensitive_pattern(".mp3"), "*.[mM][pP]3");
  EXPECT_EQ(services::dialog::case_insensitive_pattern("*"), "*");
  EXPECT_EQ(services::dialog::case_insensitive_pattern("a?"), "*.[aA][?]");
}

}  // namespace
