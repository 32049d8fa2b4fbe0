// A folder swapped for a link to elsewhere between the scope's check and the
// work on the path: the commands act beneath the granted folder, so they
// meet the link and refuse, and never read, flush or size a file outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/scope.h"
#include "host/core/beneath.h"
#include "host/core/files.h"
#include "host/ingest_commands.h"
#include "host/maintenance_commands.h"
#include "host/pixel_commands.h"
#include "host/shell/scope.h"
#include "tests/host/picture_fixtures.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
using shell::Json;

namespace {

class SwappedAfterCheck : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    core::use_openat2_for_tests(GetParam());
    home_ = temp_.path();
    lib_ = home_ + "/lib";
    sub_ = lib_ + "/sub";
    outside_ = home_ + "/outside";
    stdfs::create_directories(sub_);
    stdfs::create_directories(outside_);
    // The same names on both sides; the picture outside has its own size.
    spit(sub_ + "/pic.jpg", jpeg_with_orientation(64, 48, 1));
    spit(outside_ + "/pic.jpg", jpeg_with_orientation(32, 24, 1));
    spit(sub_ + "/f.txt", "inside");
    spit(outside_ + "/f.txt", "outside");
    stdfs::create_directory_symlink(outside_, lib_ + "/sub.link");
    auto folders = shell::AppFolders::from_environment();
    scope_ = std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(), "");
    ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
    // Once checked, "sub" becomes the link and the link the folder, in one step.
    scope_->after_check_for_tests([this](const core::PathBelow&) {
      if (armed_.exchange(false))
        ASSERT_EQ(::renameat2(AT_FDCWD, sub_.c_str(), AT_FDCWD, (lib_ + "/sub.link").c_str(), RENAME_EXCHANGE), 0);
    });
    host::register_pixel_commands(registry_, *scope_);
    host::register_maintenance_commands(registry_, *scope_);
    host::register_ingest_commands(registry_, *scope_);
  }
  void TearDown() override { core::use_openat2_for_tests(true); }

  // The command's answer, with "sub" swapped right after the path was checked.
  shell::Reply call_swapped(const std::string& name, const Json& args) {
    armed_.store(true);
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    registry_.dispatch(name, context_, args, [answer](shell::Reply r) { answer->set_value(std::move(r)); });
    shell::Reply reply = answer->get_future().get();
    EXPECT_FALSE(armed_.load()) << "the path was never checked";
    if (stdfs::is_symlink(sub_))
      EXPECT_EQ(::renameat2(AT_FDCWD, sub_.c_str(), AT_FDCWD, (lib_ + "/sub.link").c_str(), RENAME_EXCHANGE), 0);
    return reply;
  }

  TempHome temp_;
  std::string home_, lib_, sub_, outside_;
  std::unique_ptr<shell::Scope> scope_;
  shell::CommandRegistry registry_;
  shell::Context context_;
  std::atomic<bool> armed_{false};
};

TEST_P(SwappedAfterCheck, EveryCommandRefusesInsteadOfReachingOutside) {
  const std::string hash(64, 'a');
  struct Case {
    const char* command;
    Json args;
  };
  const std::vector<Case> cases = {
      {"display_copy", {{"path", sub_ + "/pic.jpg"}, {"hash", hash}, {"size", 2048}}},
      {"display_copy", {{"path", sub_ + "/pic.jpg"}, {"hash", hash}, {"size", 16}}},
      {"sync_paths", {{"paths", {sub_ + "/f.txt"}}}},
      {"sync_paths", {{"paths", {sub_}}, {"recursive", true}}},
      {"thumbnail_file", {{"path", sub_ + "/pic.jpg"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto reply = call_swapped(c.command, c.args);
    EXPECT_FALSE(reply.ok()) << "answered from outside: " << (reply.ok() ? reply->dump() : "");
    if (!reply.ok()) EXPECT_EQ(reply.code(), core::Errc::out_of_scope) << reply.message();
  }
  // Unswapped, the same calls work.
  auto answer = std::make_shared<std::promise<shell::Reply>>();
  registry_.dispatch("display_copy", context_, Json{{"path", sub_ + "/pic.jpg"}, {"hash", hash}, {"size", 2048}},
                     [answer](shell::Reply r) { answer->set_value(std::move(r)); });
  auto reply = answer->get_future().get();
  ASSERT_TRUE(reply.ok()) << reply.message();
  EXPECT_EQ(*reply, (Json{{"original", true}, {"width", 64}, {"height", 48}}));
}

INSTANTIATE_TEST_SUITE_P(Resolvers, SwappedAfterCheck, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "openat2" : "component_walk"); });

// ---- make_dirs ----

TEST(MakeDirs, MakesWhatIsMissingAndNamesWhatIsInTheWay) {
  TempHome temp;
  const std::string home = temp.path();
  stdfs::create_directories(home + "/real/have");
  spit(home + "/file", "x");
  // A link that was there before is the user's own: resolved once.
  stdfs::create_directory_symlink(home + "/real", home + "/via");
  struct Case {
    const char* path;
    std::optional<core::Errc> code;  // none for success
    const char* made;  // then this folder exists
  };
  const Case cases[] = {
      {"/a/b/c", std::nullopt, "/a/b/c"},
      {"/a/b/c", std::nullopt, "/a/b/c"},
      {"/real/have", std::nullopt, "/real/have"},
      {"/via/new/deep", std::nullopt, "/real/new/deep"},
      {"/a/./d", std::nullopt, "/a/d"},
      {"/file", core::Errc::already_exists, nullptr},
      {"/file/below", core::Errc::not_directory, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto made = core::make_dirs(home + c.path);
    EXPECT_EQ(made.ok() ? std::nullopt : std::optional(made.code()), c.code) << (made.ok() ? "" : made.message());
    if (c.made) EXPECT_TRUE(stdfs::is_directory(home + c.made));
  }
}

// A folder made on the way swapped for a link to elsewhere, again and again
// while the rest is being made: nothing is ever made outside.
TEST(MakeDirs, AFolderSwappedForALinkMidwayLeadsNowhereElse) {
  TempHome temp;
  const std::string base = temp.path() + "/base", outside = temp.path() + "/outside";
  stdfs::create_directories(base);
  stdfs::create_directories(outside);
  const std::string x = base + "/x", link = base + "/x.link";
  int escaped = 0;
  for (int round = 0; round < 200 && escaped == 0; ++round) {
    stdfs::create_directory_symlink(outside, link);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    (void)core::make_dirs(x + "/a/b/c/d/e/f");
    stop.store(true);
    swapper.join();
    if (!stdfs::is_empty(outside)) ++escaped;
    stdfs::remove_all(outside);
    stdfs::create_directories(outside);
    stdfs::remove_all(x);
    stdfs::remove_all(link);
  }
  EXPECT_EQ(escaped, 0);
}

}  // namespace
