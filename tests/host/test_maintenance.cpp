/*
 * Tests the maintenance commands copy_files, sync_paths and path_relation, plus
 * maint::copy_no_follow and maint::path_relation called directly. Each test works inside a
 * temporary home. The fixture grants lib_ and dst_ as library folders and src_ as a source folder,
 * and leaves a sibling "outside" folder that the tests expect to be out of scope. Commands answer
 * through a responder, and MaintenanceTest::call blocks on a promise until that reply arrives, so
 * each test reads it like a return value. Several tests plant symlinks, a FIFO or a bind mount, so
 * the commands are checked against what a path is on disk, not how it is spelled.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "config/scope.h"
#include "host/core/maintenance.h"
#include "host/maintenance_commands.h"
#include "host/shell/scope.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
using shell::Json;

namespace {

// A file that cannot be opened gives an empty string, because nothing is inserted from the
// unopened buffer.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
  // disk before the next line runs.
  std::ofstream(path, std::ios::binary) << bytes;
}

// rfind with position 0 only matches at the start, so this is a prefix test over the direct
// entries of dir; it does not descend into subfolders.
bool has_temp_files(const std::string& dir) {
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".copy.", 0) == 0) return true;
  return false;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  // src_ gets kSourceGrant while the others get kLibraryGrant. The copy into src_ later expects
  // read_only, so this grant does not allow writing.
  void SetUp() override {
    home_ = temp_.path();
    lib_ = home_ + "/lib";
    src_ = home_ + "/src";
    dst_ = home_ + "/dst";
    for (const auto& d : {lib_, src_, dst_, home_ + "/outside"}) stdfs::create_directories(d);
    auto folders = shell::AppFolders::from_environment();
    scope_ = std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(), "");
    ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
    ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
    ASSERT_TRUE(scope_->allow_directory(dst_, true, shell::kLibraryGrant).ok());
  }
  // The promise is shared so that the copied lambda still fulfils the one future, and get() waits
  // until the reply is set. A command that never answers would hang here.
  shell::Reply call(void (*command)(shell::Scope&, const Json&, shell::Responder), const Json& args) {
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    command(*scope_, args, [answer](shell::Reply r) { answer->set_value(std::move(r)); });
    return answer->get_future().get();
  }

  TempHome temp_;
  std::string home_, lib_, src_, dst_;
  std::unique_ptr<shell::Scope> scope_;
};

TEST_F(MaintenanceTest, CopyFilesCopiesEachPairAndReportsEachFailureAlone) {
  write(src_ + "/a.jpg", "alpha");
  // 3 << 20 is 3 MiB. The single byte changed at 12345 makes a copy that repeats or misorders any
  // block compare unequal.
  std::string big(3 << 20, 'x');
  big[12345] = 'y';
  write(src_ + "/big.bin", big);
  write(home_ + "/outside/secret", "secret");
  // The link and the FIFO carry .jpg names, so only their file type can tell them apart from a
  // picture.
  ASSERT_EQ(::symlink((home_ + "/outside/secret").c_str(), (src_ + "/link.jpg").c_str()), 0);
  ASSERT_EQ(::mkfifo((src_ + "/pipe.jpg").c_str(), 0644), 0);
  write(dst_ + "/taken.jpg", "old");

  // The eight pairs are: a copy into missing deep/er folders, the big file, the link, the FIFO, a
  // missing source, an existing target, a source outside the scope, and a target in the read-only
  // source grant. Replies come back in this order.
  auto reply = call(host::copy_files,
                    Json{{"pairs",
                          {Json{{"from", src_ + "/a.jpg"}, {"to", dst_ + "/deep/er/a.jpg"}},
                           Json{{"from", src_ + "/big.bin"}, {"to", dst_ + "/big.bin"}},
                           Json{{"from", src_ + "/link.jpg"}, {"to", dst_ + "/link.jpg"}},
                           Json{{"from", src_ + "/pipe.jpg"}, {"to", dst_ + "/pipe.jpg"}},
                           Json{{"from", src_ + "/missing.jpg"}, {"to", dst_ + "/missing.jpg"}},
                           Json{{"from", src_ + "/a.jpg"}, {"to", dst_ + "/taken.jpg"}},
                           Json{{"from", home_ + "/outside/secret"}, {"to", dst_ + "/s"}},
                           Json{{"from", src_ + "/a.jpg"}, {"to", src_ + "/copy.jpg"}}}}});
  // The call as a whole is ok although six pairs fail, because each failure is reported only in
  // its own entry.
  ASSERT_TRUE(reply.ok()) << reply.message();
  const Json& r = *reply;
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(r[0]["size"], 5);
  EXPECT_EQ(read_all(dst_ + "/deep/er/a.jpg"), "alpha");
  EXPECT_EQ(r[1]["size"], big.size());
  EXPECT_EQ(read_all(dst_ + "/big.bin"), big);
  // A link is reported, never followed.
  EXPECT_EQ(r[2]["ok"], false);
  EXPECT_EQ(r[2]["code"], "not_regular_file");
  EXPECT_FALSE(stdfs::exists(dst_ + "/link.jpg"));
  EXPECT_EQ(r[3]["code"], "not_regular_file");
  EXPECT_EQ(r[4]["code"], "not_found");
  // Nothing is overwritten unless asked.
  EXPECT_EQ(r[5]["code"], "already_exists");
  EXPECT_EQ(read_all(dst_ + "/taken.jpg"), "old");
  EXPECT_EQ(r[6]["code"], "out_of_scope");
  EXPECT_EQ(r[7]["code"], "read_only");
  EXPECT_FALSE(has_temp_files(dst_));

  // With overwrite set, the same pair that gave already_exists now replaces the old bytes.
  reply = call(host::copy_files, Json{{"pairs", {Json{{"from", src_ + "/a.jpg"}, {"to", dst_ + "/taken.jpg"}}}},
                                      {"overwrite", true}});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)[0]["ok"], true);
  EXPECT_EQ(read_all(dst_ + "/taken.jpg"), "alpha");

  // A malformed pair fails the whole call instead of producing one entry. An empty list is no
  // error and yields an empty array.
  EXPECT_EQ(call(host::copy_files, Json{{"pairs", {Json{{"from", 1}}}}}).code(), core::Errc::invalid_argument);
  reply = call(host::copy_files, Json{{"pairs", Json::array()}});
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->empty());
}

TEST_F(MaintenanceTest, CopyReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  write(src_ + "/a.jpg", "new");
  write(home_ + "/outside/victim", "keep");
  ASSERT_EQ(::symlink((home_ + "/outside/victim").c_str(), (dst_ + "/a.jpg").c_str()), 0);
  // Overwriting a target that is a link into outside replaces the link itself, so the file it
  // pointed at keeps "keep".
  auto copied = maint::copy_no_follow(src_ + "/a.jpg", dst_ + "/a.jpg", true);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(read_all(home_ + "/outside/victim"), "keep");
  EXPECT_FALSE(stdfs::is_symlink(dst_ + "/a.jpg"));
  EXPECT_EQ(read_all(dst_ + "/a.jpg"), "new");
}

TEST_F(MaintenanceTest, SyncPathsFlushesTreesAndReportsFailures) {
  stdfs::create_directories(dst_ + "/pkg/Originals/ab");
  write(dst_ + "/pkg/Originals/ab/x.jpg", "x");
  write(dst_ + "/pkg/index.json", "{}");
  // The dangling link inside the tree does not make the recursive sync fail.
  ASSERT_EQ(::symlink("/nonexistent", (dst_ + "/pkg/dangling").c_str()), 0);
  auto reply = call(host::sync_paths, Json{{"paths", {dst_ + "/pkg"}}, {"recursive", true}});
  EXPECT_TRUE(reply.ok()) << reply.message();
  reply = call(host::sync_paths, Json{{"paths", {dst_ + "/pkg/index.json", dst_ + "/pkg/Originals"}}});
  EXPECT_TRUE(reply.ok()) << reply.message();
  // Errors are answered, never swallowed: a missing path, one outside.
  reply = call(host::sync_paths, Json{{"paths", {dst_ + "/pkg/index.json", dst_ + "/gone"}}});
  EXPECT_EQ(reply.code(), core::Errc::not_found);
  EXPECT_NE(reply.message().find("gone"), std::string::npos);
  EXPECT_EQ(call(host::sync_paths, Json{{"paths", {home_ + "/outside"}}}).code(), core::Errc::out_of_scope);
  // paths must be an array; a bare string is refused.
  EXPECT_EQ(call(host::sync_paths, Json{{"paths", "x"}}).code(), core::Errc::invalid_argument);
}

TEST_F(MaintenanceTest, PathRelationSeesThroughLinksAndSpellings) {
  stdfs::create_directories(lib_ + "/Originals");
  ASSERT_EQ(::symlink(lib_.c_str(), (dst_ + "/lib-link").c_str()), 0);
  ASSERT_EQ(::symlink((lib_ + "/Originals").c_str(), (dst_ + "/orig-link").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same, a_in_b, b_in_a;
  };
  // Each row gives a, b and the expected same, aInsideB and bInsideA. "Inside" is strict: equal
  // paths give same with both flags false. lib-link/new/pkg need not exist to count as inside lib.
  // Originals2 is not inside Originals, so matching is by whole components. The last-but-one row
  // reaches lib/Originals through two different links.
  const Case cases[] = {
      {lib_, lib_, true, false, false},
      {lib_ + "/./x/..", lib_ + "/", true, false, false},
      {dst_ + "/lib-link", lib_, true, false, false},
      {dst_ + "/lib-link/new/pkg", lib_, false, true, false},
      {dst_ + "/orig-link", lib_, false, true, false},
      {lib_, dst_ + "/orig-link", false, false, true},
      {dst_ + "/pkg", lib_, false, false, false},
      {lib_ + "/Originals2", lib_ + "/Originals", false, false, false},
      {dst_ + "/lib-link/Originals/not/yet", dst_ + "/orig-link/not", false, true, false},
      {dst_ + "/a/b", dst_ + "/a/b", true, false, false},
  };
  for (const auto& c : cases) {
    auto reply = call(host::path_relation, Json{{"a", c.a}, {"b", c.b}});
    ASSERT_TRUE(reply.ok()) << c.a << " " << reply.message();
    EXPECT_EQ((*reply)["same"], c.same) << c.a << " | " << c.b;
    EXPECT_EQ((*reply)["aInsideB"], c.a_in_b) << c.a << " | " << c.b;
    EXPECT_EQ((*reply)["bInsideA"], c.b_in_a) << c.a << " | " << c.b;
  }
  // A relative path is refused before any comparison.
  EXPECT_EQ(call(host::path_relation, Json{{"a", "relative"}, {"b", lib_}}).code(), core::Errc::invalid_argument);
}

// Nothing is told about a path the page may not read, not even whether it
// exists: each side is readable, a folder the program keeps to itself (the
// webview's storage, to keep a backup away from it), or the folder being set
// up in this run (picked in the folder dialog, or given to prepare_data_root).
TEST_F(MaintenanceTest, PathRelationAnswersOnlyForPathsThePageMayKnow) {
  const auto folders = shell::AppFolders::from_environment();
  const std::string webview = folders.local_data + "/EBWebView";
  stdfs::create_directories(webview);
  stdfs::create_directories(home_ + "/picked");
  stdfs::create_directories(home_ + "/typed");
  scope_->note_picked_folder(home_ + "/picked");
  scope_->note_setup_path(home_ + "/typed");
  struct Case {
    std::string a, b;
    bool answered;
  };
  // A path below the picked folder is answered, but only the setup path itself is, not one below
  // it. The webview folder is answered, but not what lies inside it. One unanswerable side is
  // enough to refuse the call.
  const Case cases[] = {
      {lib_, dst_ + "/x", true},
      {dst_ + "/x", webview, true},
      {lib_, home_ + "/picked/new/Moravel", true},
      {home_ + "/typed", lib_, true},
      {lib_, home_ + "/outside", false},
      {home_ + "/outside/.ssh", lib_, false},
      {home_ + "/typed/below", lib_, false},
      {webview + "/Default", lib_, false},
      {home_ + "/outside/a", home_ + "/outside", false},
  };
  for (const auto& c : cases) {
    auto reply = call(host::path_relation, Json{{"a", c.a}, {"b", c.b}});
    EXPECT_EQ(reply.ok(), c.answered) << c.a << " | " << c.b;
    // A refusal always has the same code, whether the refused path exists (outside) or not
    // (outside/.ssh).
    if (!c.answered) EXPECT_EQ(reply.code(), core::Errc::out_of_scope) << c.a << " | " << c.b;
  }
}

TEST_F(MaintenanceTest, PathRelationCatchesABindMountByIdentity) {
  stdfs::create_directories(lib_ + "/Originals");
  stdfs::create_directories(dst_ + "/view");
  const std::string cmd = "mount --bind '" + lib_ + "' '" + dst_ + "/view' 2>/dev/null";
  // Bind mounting needs privileges, so the test skips when the command fails.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "mounting is not allowed here";
  // All three relations are taken while the mount is up; after umount, view is an empty folder
  // again.
  auto r = maint::path_relation(dst_ + "/view", lib_);
  auto inside = maint::path_relation(dst_ + "/view/Originals/new", lib_);
  auto outer = maint::path_relation(lib_ + "/Originals", dst_ + "/view");
  std::system(("umount '" + dst_ + "/view'").c_str());
  EXPECT_TRUE(r.same);
  EXPECT_TRUE(inside.a_inside_b);
  // lib/Originals is inside view only by identity: no link or spelling leads from one to the
  // other.
  EXPECT_TRUE(outer.a_inside_b);
}

}  // namespace
