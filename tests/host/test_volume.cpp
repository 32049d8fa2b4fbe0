/*
 * Checks disk-space answers for a path, read through a StatvfsSource function so that tests can
 * supply fixed figures or errors. disk_space_with trims the path, walks up past missing levels to
 * the nearest existing folder, and reads it twice, for free space and for total size. It answers
 * probedPath, totalBytes and availableBytes, and read_volume_stats gives the raw products.
 * disk_space_in first asks a shell::Scope whether the page may know the path, and answers
 * out_of_scope otherwise. A last test fills a real 1 MiB tmpfs to check the scoped answer against
 * a disk that is truly full.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "config/scope.h"
#include "host/shell/scope.h"
#include "host/volume.h"
#include "tests/host/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Records every probed path and answers fixed figures.
struct FakeSource {
  // Each call records its path before answering, so calls shows the order and number of readings,
  // and errors[i] applies to call i.
  std::vector<std::string> calls;
  struct statvfs figures {};
  std::vector<int> errors;  // per call; 0 = success
  // The lambda captures this, so the FakeSource must outlive the function it returns. A copied
  // FakeSource's fn() captures the copy instead.
  host::StatvfsSource fn() {
    return [this](const std::string& p, struct statvfs* out) {
      size_t i = calls.size();
      calls.push_back(p);
      if (i < errors.size() && errors[i]) return errors[i];
      *out = figures;
      return 0;
    };
  }
};

class DiskSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place. canonical resolves any link on the way to /tmp, so
    // dir_ matches the resolved probedPath that the code returns.
    char tmpl[] = "/tmp/h2-disk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl).string();
    // Worked figures: total is f_frsize × f_blocks = 4096 × 1000 = 4096000, and available is
    // f_frsize × f_bavail = 4096 × 250 = 1024000. f_bfree differs (300), so reading the wrong
    // field would show in the answer.
    src_.figures.f_frsize = 4096;
    src_.figures.f_bsize = 4096;
    src_.figures.f_blocks = 1000;
    src_.figures.f_bavail = 250;
    src_.figures.f_bfree = 300;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  FakeSource src_;
};

TEST_F(DiskSpaceTest, ThreeMissingLevelsMeasureTheNearestAncestor) {
  // The spaces around the path are trimmed, and a/b/c does not exist, so both readings land on
  // dir_ itself.
  auto r = host::disk_space_with(" " + dir_ + "/a/b/c ", src_.fn());
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value().dump(), shell::Json({{"probedPath", dir_},
                                         {"totalBytes", 4096000u},
                                         {"availableBytes", 1024000u}})
                                .dump());
  EXPECT_EQ(src_.calls, (std::vector<std::string>{dir_, dir_}));
}

struct TextCase {
  const char* path;
  const char* text;
};

class DiskSpaceRefusals : public DiskSpaceTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DiskSpaceRefusals, AnswerTheirTexts) {
  auto r = host::disk_space_with(GetParam().path, src_.fn());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message(), GetParam().text);
  // Empty text, whitespace only (including an ideographic space) and a missing relative path are
  // all refused before any reading is made.
  EXPECT_TRUE(src_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DiskSpaceRefusals,
    ::testing::Values(TextCase{"", "目标路径为空"}, TextCase{" \u3000\t", "目标路径为空"},
                      TextCase{"no-such-folder-h2", "目标路径不存在，无法读取所在磁盘的剩余空间"},
                      TextCase{"no-such-folder-h2/", "目标路径不存在，无法读取所在磁盘的剩余空间"}));

TEST_F(DiskSpaceTest, EachReadingHasItsOwnFailureText) {
  // The first reading fails with EIO. The copy below lets the first reading pass and fails the
  // second with EACCES. Each message names its own reading followed by the error's text.
  src_.errors = {EIO};
  auto first = host::disk_space_with(dir_, src_.fn());
  EXPECT_EQ(first.message(), "读取磁盘剩余空间失败：读写磁盘时出错");
  FakeSource second_fails = src_;
  second_fails.calls.clear();
  second_fails.errors = {0, EACCES};
  auto second = host::disk_space_with(dir_, second_fails.fn());
  EXPECT_EQ(second.message(), "读取磁盘总容量失败：没有访问权限");
}

TEST_F(DiskSpaceTest, ProductsSaturate) {
  // 1 MiB × (max / 2) blocks overflows 64 bits, so total must clamp to the largest value.
  // Available is 3 × 1 MiB = 3145728, and the granularity is f_frsize.
  src_.figures.f_frsize = 1u << 20;
  src_.figures.f_blocks = std::numeric_limits<fsblkcnt_t>::max() / 2;
  src_.figures.f_bavail = 3;
  auto stats = host::read_volume_stats(dir_, src_.fn());
  ASSERT_TRUE(stats.ok());
  const auto& v = stats.value();
  EXPECT_EQ(v.total, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v.available, 3u << 20);
  EXPECT_EQ(v.allocationGranularity, 1u << 20);
  auto r = host::disk_space_with(dir_, src_.fn());
  EXPECT_EQ(r.value().dump(), "{\"probedPath\":\"" + dir_ +
                                "\",\"totalBytes\":18446744073709551615,\"availableBytes\":3145728}");
}

TEST_F(DiskSpaceTest, RealVolumeOfAnExistingFolder) {
  auto stats = host::read_volume_stats(dir_);
  ASSERT_TRUE(stats.ok());
  const auto& v = stats.value();
  EXPECT_GT(v.total, 0u);
  EXPECT_LE(v.available, v.total);
}

// The disk of a path the page may not read is not measured (its answer would
// tell whether the path exists); the folder being set up is.
TEST_F(DiskSpaceTest, OnlyPathsThePageMayKnowAreMeasured) {
  fs::create_directories(dir_ + "/lib");
  fs::create_directories(dir_ + "/picked");
  fs::create_directories(dir_ + "/typed");
  fs::create_directories(dir_ + "/outside/secret");
  // A scope with no folders and empty allow and deny lists, to which the page's knowledge is added
  // three ways: a library grant, a picked folder and a typed setup path.
  shell::Scope scope(shell::AppFolders{}, {}, {}, "");
  ASSERT_TRUE(scope.allow_directory(dir_ + "/lib", true, shell::kLibraryGrant).ok());
  scope.note_picked_folder(dir_ + "/picked");
  scope.note_setup_path(dir_ + "/typed");
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (dir_ + "/lib/link").c_str()), 0);
  struct Case {
    std::string path;
    bool answered;
  };
  // Missing paths below the library or the picked folder are answered, but a typed setup path is
  // answered only for itself and not below it. Outside paths are refused, as are paths that reach
  // outside through ".." or through a link in the library.
  const Case cases[] = {
      {dir_ + "/lib/Originals/new", true},
      {dir_ + "/picked/Moravel 图库", true},
      {dir_ + "/typed", true},
      {dir_ + "/outside/secret", false},
      {dir_ + "/outside/none", false},
      {dir_ + "/lib/../outside/secret", false},
      {dir_ + "/lib/link/secret", false},
      {dir_ + "/typed/below", false},
  };
  for (const auto& c : cases) {
    auto r = host::disk_space_in(scope, c.path, src_.fn());
    EXPECT_EQ(r.ok(), c.answered) << c.path << " " << r.message();
    if (!c.answered) EXPECT_EQ(r.code(), core::Errc::out_of_scope) << c.path;
  }
  // What is measured is the path as resolved, never its text.
  for (const auto& p : src_.calls) EXPECT_EQ(p.find(dir_ + "/outside"), std::string::npos) << p;
}

// When the catalogue cannot open at the start, the page asks for the disk of
// the program's data folder, to say whether it is full and how much is free.
// Asked through the program's own scope, on a real full disk: a small tmpfs
// holding the data folder (the test is skipped where mounting is not allowed).
TEST(DataFolderDisk, AFullDiskHoldingTheDataFolderAnswersWithNothingFree) {
  TempHome home;
  const std::string share = home.path() + "/share";
  fs::create_directories(share);
  // Mounting needs privileges, so where it is refused the test is skipped rather than failed.
  if (::mount("tmpfs", share.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
  // MNT_DETACH unmounts lazily, so cleanup succeeds even while something still holds the mount.
  // The destructor runs on every way out of the test after this point.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{share};
  fs::create_directories(home.data() + "/EBWebView");
  {
    std::ofstream filler(share + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    // 64 blocks of 64 KiB make 4 MiB, more than the 1 MiB tmpfs holds. Writing stops once the
    // stream fails, which leaves the disk full.
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size());
  }
  shell::Scope scope(shell::AppFolders::from_environment(), config::scope_allow(), config::scope_deny(), "");
  auto r = host::disk_space_in(scope, home.data(), host::system_statvfs);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value()["probedPath"], home.data());
  EXPECT_EQ(r.value()["availableBytes"], 0u);
  // The expected total equals the mount's size=1m, which is 1048576 bytes.
  EXPECT_EQ(r.value()["totalBytes"], 1u << 20);

  // Room made: the next answer says so.
  fs::remove(share + "/filler");
  auto freed = host::disk_space_in(scope, home.data(), host::system_statvfs);
  ASSERT_TRUE(freed.ok()) << freed.message();
  // With the filler removed, nearly all of the 1 MiB is free again, and 900 KiB leaves room for
  // what the tmpfs itself still uses.
  EXPECT_GT(freed.value()["availableBytes"].get<std::uint64_t>(), 900u * 1024);
}

}  // namespace
