#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/volume.h"

namespace fs = std::filesystem;

namespace {

// Records every probed path and answers fixed figures.
struct FakeSource {
  std::vector<std::string> calls;
  struct statvfs figures {};
  std::vector<int> errors;  // per call; 0 = success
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
    char tmpl[] = "/tmp/h2-disk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl).string();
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
  EXPECT_TRUE(src_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DiskSpaceRefusals,
    ::testing::Values(TextCase{"", "目标路径为空"}, TextCase{" \u3000\t", "目标路径为空"},
                      TextCase{"no-such-folder-h2", "目标路径不存在，无法读取所在磁盘的剩余空间"},
                      TextCase{"no-such-folder-h2/", "目标路径不存在，无法读取所在磁盘的剩余空间"}));

TEST_F(DiskSpaceTest, EachReadingHasItsOwnFailureText) {
  src_.errors = {EIO};
  auto first = host::disk_space_with(dir_, src_.fn());
  EXPECT_EQ(first.message(), std::string("读取磁盘剩余空间失败：") + std::strerror(EIO));
  FakeSource second_fails = src_;
  second_fails.calls.clear();
  second_fails.errors = {0, EACCES};
  auto second = host::disk_space_with(dir_, second_fails.fn());
  // A system error the user meets often has our own words before the system's.
  EXPECT_EQ(second.message(), std::string("读取磁盘总容量失败：没有访问权限（") + std::strerror(EACCES) + "）");
}

TEST_F(DiskSpaceTest, ProductsSaturate) {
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

}  // namespace
