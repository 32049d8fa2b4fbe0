/*
 * Tests the path scope that decides which paths the host lets the page reach. A fixture builds a
 * temporary home holding a library folder, links that lead out of it or nowhere, and the webview's
 * storage folder under the data folder. Each test builds a Scope from the environment's app
 * folders, the configured allow and deny lists and the grant file, so a second Scope built the
 * same way reads what the first one stored. The cases cover folder locations, a table of paths,
 * grants kept across restarts and threads, deny rules over grants, the grant file's own
 * protection, carrying over an older grant file, and path normalization.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/scope.h"
#include "host/core/files.h"
#include "host/shell/scope.h"
#include "host/shell/services/fs.h"
#include "tests/host/temp_home.h"

namespace fs = std::filesystem;

namespace {

// A fresh home with the XDG folders pointing into it.
class ScopeTest : public ::testing::Test {
 protected:
  // The links give the path table its ways out: escape leads from the library to outside, dangling
  // points at a file that does not exist, lib-link reaches the library from home, and web-link
  // reaches the denied webview folder.
  void SetUp() override {
    home_ = temp_.path();
    data_ = temp_.data();
    lib_ = home_ + "/Photos Lib";
    fs::create_directories(data_ + "/EBWebView");
    fs::create_directories(lib_ + "/sub");
    fs::create_directories(home_ + "/outside");
    std::ofstream(home_ + "/outside/secret") << "x";
    fs::create_directory_symlink(home_ + "/outside", lib_ + "/escape");
    fs::create_symlink(home_ + "/outside/nothing-yet", lib_ + "/dangling");
    fs::create_directory_symlink(lib_, home_ + "/lib-link");
    fs::create_directory_symlink(data_ + "/EBWebView", data_ + "/web-link");
  }
  // Every call reads the grant file afresh, which is how the tests below stand for a restart.
  std::unique_ptr<shell::Scope> make_scope() {
    auto folders = shell::AppFolders::from_environment();
    return std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(),
                                          shell::Scope::grant_file_for(folders));
  }
  // Only the first occurrence of each variable is replaced, which is enough since each table path
  // uses one. For example, "$LIB/../outside/secret" becomes lib_ followed by "/../outside/secret".
  std::string expand(std::string p) const {
    for (auto [var, value] : {std::pair<std::string, std::string>{"$HOME", home_},
                              {"$DATA", data_},
                              {"$LIB", lib_}}) {
      auto at = p.find(var);
      if (at != std::string::npos) p.replace(at, var.size(), value);
    }
    return p;
  }

  TempHome temp_;
  std::string home_, data_, lib_;
};

// Once XDG_DATA_HOME is unset, the data folder falls back to .local/share under the home folder.
TEST_F(ScopeTest, AppFoldersFollowTheXdgVariables) {
  auto f = shell::AppFolders::from_environment();
  EXPECT_EQ(f.config, home_ + "/cfg/com.moravel.photo");
  EXPECT_EQ(f.data, data_);
  EXPECT_EQ(f.local_data, data_);
  EXPECT_EQ(f.cache, home_ + "/cache/com.moravel.photo");
  EXPECT_EQ(f.log, data_ + "/logs");
  temp_.unset("XDG_DATA_HOME");
  EXPECT_EQ(shell::AppFolders::from_environment().data, home_ + "/.local/share/com.moravel.photo");
}

// With follow_last false, a link in the last component is judged where it stands rather than where
// it points. The allowed field is the verdict the table expects.
struct PathCase {
  const char* path;
  bool follow_last;
  bool allowed;
};

class ScopeMatching : public ScopeTest, public ::testing::WithParamInterface<PathCase> {};

// The library is granted anew for each case. A refused path must carry a message that starts with
// the fixed prefix, since rfind at position 0 only matches there.
TEST_P(ScopeMatching, AllowsOnlyWhatIsGrantedAndNotDenied) {
  auto scope = make_scope();
  ASSERT_TRUE(scope->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  const auto& c = GetParam();
  auto checked = scope->check(expand(c.path), c.follow_last);
  EXPECT_EQ(checked.ok(), c.allowed) << c.path;
  if (!checked.ok()) EXPECT_EQ(checked.message().rfind("没有权限访问这个路径：", 0), 0u);
}

// "$LIB/escape" shows why follow_last matters: the link itself lies in the library and is allowed,
// but following it lands outside and is refused. Relative and empty paths are always refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, ScopeMatching,
    ::testing::Values(
        PathCase{"$DATA/catalogue.json", true, true},
        PathCase{"$DATA", true, true},
        PathCase{"$DATA/logs/error.log", true, true},
        PathCase{"$HOME/cfg/com.moravel.photo/settings.json", true, true},
        // The webview's storage stays out, the folder itself included.
        PathCase{"$DATA/EBWebView/x", true, false},
        PathCase{"$DATA/EBWebView", true, false},
        PathCase{"$DATA/EBWebView/../EBWebView/IndexedDB", true, false},
        PathCase{"$DATA/web-link/x", true, false},
        // The grant file is the host's own.
        PathCase{"$HOME/cfg/com.moravel.photo/scope-grants.json", true, false},
        PathCase{"$HOME/cfg/com.moravel.photo/scope-grants.json.tmp", true, false},
        // A granted library folder with everything below it.
        PathCase{"$LIB", true, true},
        PathCase{"$LIB/photo.jpg", true, true},
        PathCase{"$LIB/sub/new/deeper/x.jpg", true, true},
        PathCase{"$HOME/lib-link/photo.jpg", true, true},
        // "..", links and other ways out.
        PathCase{"$LIB/../outside/secret", true, false},
        PathCase{"$LIB/sub/../../outside/secret", true, false},
        PathCase{"$LIB/a/../../b", true, false},
        PathCase{"$LIB/escape/secret", true, false},
        PathCase{"$LIB/escape", true, false},
        PathCase{"$LIB/escape", false, true},
        PathCase{"$LIB/dangling", true, false},
        PathCase{"$LIB/dangling/x", true, false},
        PathCase{"$DATA/../com.moravel.photo/x", true, true},
        PathCase{"$HOME/outside/secret", true, false},
        PathCase{"$HOME", true, false},
        PathCase{"/etc/passwd", true, false},
        PathCase{"relative/photo.jpg", true, false},
        PathCase{"", true, false}));

// The inner block ends the first Scope before the second one reads back what it granted.
TEST_F(ScopeTest, GrantsSurviveARestart) {
  {
    auto scope = make_scope();
    EXPECT_FALSE(scope->is_allowed(lib_ + "/photo.jpg"));
    ASSERT_TRUE(scope->allow_directory(lib_, true, shell::kLibraryGrant).ok());
    ASSERT_TRUE(scope->allow_file(home_ + "/outside/secret", {shell::Access::read, true}).ok());
  }
  auto restarted = make_scope();
  EXPECT_TRUE(restarted->is_allowed(lib_ + "/sub/photo.jpg"));
  EXPECT_TRUE(restarted->is_allowed(home_ + "/outside/secret"));
  // A single file grant does not open its folder.
  EXPECT_FALSE(restarted->is_allowed(home_ + "/outside/other"));
}

// Grants made at once on many threads are all in the record: one written
// later never holds fewer of them than one written earlier.
TEST_F(ScopeTest, GrantsMadeAtOnceAreAllKept) {
  // Eight threads each make six grants, giving 48 distinct paths that must all be allowed after
  // the restart.
  constexpr int kThreads = 8, kEach = 6;
  {
    auto scope = make_scope();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          EXPECT_TRUE(scope->allow_many({home_ + "/outside/" + std::to_string(t) + "-" + std::to_string(i)}, false,
                                        shell::kSourceGrant)
                          .ok());
      });
    for (auto& t : threads) t.join();
  }
  auto restarted = make_scope();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(restarted->is_allowed(home_ + "/outside/" + std::to_string(t) + "-" + std::to_string(i))) << t << i;
}

// Even a directory grant made at run time cannot reopen a path that the deny list covers.
TEST_F(ScopeTest, DenyWinsOverARunTimeGrant) {
  auto scope = make_scope();
  ASSERT_TRUE(scope->allow_directory(data_ + "/EBWebView", true, shell::kLibraryGrant).ok());
  EXPECT_FALSE(scope->is_allowed(data_ + "/EBWebView/IndexedDB"));
}

// contains_denied is true for a folder that holds a denied one, such as the data folder holding
// the webview storage or the config folder holding the grant file. It is false for the library and
// the logs folder, which hold none.
TEST_F(ScopeTest, ContainsDeniedGuardsParentsOfProtectedFolders) {
  auto scope = make_scope();
  EXPECT_TRUE(scope->contains_denied(data_));
  EXPECT_TRUE(scope->contains_denied(home_ + "/cfg/com.moravel.photo"));
  EXPECT_FALSE(scope->contains_denied(lib_));
  EXPECT_FALSE(scope->contains_denied(data_ + "/logs"));
}

// The grants are written where the page can neither write nor rename
// anything: the file, its temporary files and the folder holding them.
TEST_F(ScopeTest, TheGrantsAndTheirTemporaryFilesAreOutOfThePagesReach) {
  // Granting the library first makes the record exist with content, which the last check reads
  // back.
  auto scope = make_scope();
  ASSERT_TRUE(scope->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  const std::string record = shell::Scope::grant_file_for(shell::AppFolders::from_environment());
  const std::string folder = record.substr(0, record.rfind('/'));
  // Each path is checked without following its last link and for read-write access, covering the
  // record, two temporary names and their folder.
  for (const std::string& path : {record, record + ".tmp", folder + "/.moravel-Ab12Cd.tmp", folder})
    EXPECT_FALSE(scope->is_allowed(path, false, shell::Access::read_write)) << path;
  // A file of the page's own, renamed onto a temporary name of the record.
  const std::string config = home_ + "/cfg/com.moravel.photo";
  namespace fsvc = services::fs;
  // Writing a file of the page's own in the config folder succeeds, so the refusals below come
  // from the targets rather than the source.
  ASSERT_TRUE(fsvc::write_text_file(*scope, {{"path", config + "/mine.json"}, {"contents", R"({"version":2})"}}).ok());
  EXPECT_FALSE(fsvc::rename(*scope, {{"from", config + "/mine.json"}, {"to", folder + "/.moravel-Ab12Cd.tmp"}}).ok());
  EXPECT_FALSE(fsvc::rename(*scope, {{"from", config + "/mine.json"}, {"to", record}}).ok());
  // A recursive removal of the folder holding the record must fail. The record must still name the
  // library afterwards.
  EXPECT_FALSE(fsvc::remove(*scope, {{"path", folder}, {"recursive", true}}).ok());
  EXPECT_NE(core::read_regular_file(record).value().find(lib_), std::string::npos);
}

// The grant file of the earlier version is read once and carried over: what
// was kept read-only stays so, and a folder kept read-write may be bound
// again as the library it was.
TEST_F(ScopeTest, GrantsOfTheEarlierFileAreCarriedOverOnce) {
  // The old file sits at the same path the table above refuses to the page.
  const std::string config = home_ + "/cfg/com.moravel.photo", old = config + "/scope-grants.json";
  fs::create_directories(config);
  fs::create_directories(home_ + "/photos");
  // The library was kept read-write and the photos folder read-only, so the checks below expect
  // read-write only under the library.
  std::ofstream(old) << R"({"version":2,"grants":[)"
                     << R"({"path":")" << lib_ << R"(","recursive":true,"access":"readwrite"},)"
                     << R"({"path":")" << home_ << R"(/photos","recursive":true,"access":"read"}]})";
  {
    auto scope = make_scope();
    EXPECT_TRUE(scope->is_allowed(lib_ + "/x", true, shell::Access::read_write));
    EXPECT_TRUE(scope->is_allowed(home_ + "/photos/a.jpg"));
    EXPECT_FALSE(scope->is_allowed(home_ + "/photos/a.jpg", true, shell::Access::read_write));
  }
  // The old file is removed once carried over, which is what keeps it from being read twice.
  EXPECT_FALSE(fs::exists(old));
  // What the page writes under the old name later is not read again.
  std::ofstream(old) << R"({"version":2,"grants":[{"path":")" << home_ << R"(/outside","recursive":true,"access":"readwrite"}]})";
  auto next = make_scope();
  EXPECT_FALSE(next->is_allowed(home_ + "/outside/secret"));
  EXPECT_TRUE(next->is_allowed(lib_ + "/x", true, shell::Access::read_write));
  EXPECT_TRUE(next->is_allowed(home_ + "/photos/a.jpg"));
}

// A ".." at the root stays at the root, doubled slashes collapse, and a trailing slash is dropped.
// Input that is not absolute yields an empty string.
TEST(NormalizeAbsolute, RemovesDotsWithoutLeavingTheRoot) {
  EXPECT_EQ(shell::normalize_absolute("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(shell::normalize_absolute("/../../x"), "/x");
  EXPECT_EQ(shell::normalize_absolute("//a//b"), "/a/b");
  EXPECT_EQ(shell::normalize_absolute("/"), "/");
  EXPECT_EQ(shell::normalize_absolute("a/b"), "");
}

}  // namespace
