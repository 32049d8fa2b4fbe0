#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/core/beneath.h"
#include "host/data_root.h"
#include "tests/host/data_root_fixture.h"

namespace fs = std::filesystem;

namespace {

struct RefusalCase {
  const char* path;
  const char* text;
};

class DataRootRefusals : public DataRootTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DataRootRefusals, RefuseBeforeTouchingTheDisk) {
  auto r = bind(GetParam().path, true);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DataRootRefusals,
    ::testing::Values(
        RefusalCase{"", "图库目录不能为空"},
        RefusalCase{" \t\u3000\n", "图库目录不能为空"},
        RefusalCase{"Photos", "请选择绝对路径（例如 ~/文档/Moravel图册数据）"},
        RefusalCase{"./Photos", "请选择绝对路径（例如 ~/文档/Moravel图册数据）"},
        RefusalCase{"D:\\Photos", "请选择绝对路径（例如 ~/文档/Moravel图册数据）"},
        RefusalCase{"//server/share/x", "请选择绝对路径（例如 ~/文档/Moravel图册数据）"},
        RefusalCase{"/", "不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹"},
        RefusalCase{"/.", "不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹"},
        RefusalCase{"/home/u/../lib", "路径里不能包含 ..，请使用完整的绝对路径"},
        RefusalCase{"/..", "路径里不能包含 ..，请使用完整的绝对路径"},
        RefusalCase{"/etc", "不能把图库放在系统目录：/etc"},
        RefusalCase{"/USR/share/photos", "不能把图库放在系统目录：/USR/share/photos"},
        RefusalCase{"  /Var/lib  ", "不能把图库放在系统目录：/Var/lib"},
        RefusalCase{"/proc/1", "不能把图库放在系统目录：/proc/1"},
        RefusalCase{"/private/x", "不能把图库放在系统目录：/private/x"}));

TEST_F(DataRootTest, OnlyTheFirstFolderCountsAsSystemFolder) {
  for (const char* tail : {"/home/u/dev/photos", "/devices", "/etc-photos"}) {
    auto r = probe(dir_ + tail);
    EXPECT_TRUE(r.ok()) << tail << ": " << r.message();
  }
}

TEST_F(DataRootTest, MissingFolderWithoutCreateAnswersAllFalseAndTouchesNothing) {
  const std::string lib = dir_ + "/missing/lib";
  auto r = bind("  " + lib + " ", false);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value().dump(),
            shell::Json({{"path", lib}, {"existed", false}, {"created", false},
                         {"isDirectory", false}, {"empty", false}, {"hasOriginals", false},
                         {"markerJson", nullptr}})
                .dump());
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  EXPECT_FALSE(scope_->is_allowed(lib + "/x"));
}

TEST_F(DataRootTest, MissingFolderWithCreateIsMadeGrantedAndEmpty) {
  const std::string lib = dir_ + "/a/b/Moravel 图库";
  auto r = bind(lib, true);
  ASSERT_TRUE(r.ok()) << r.message();
  // Keys in their fixed order.
  EXPECT_EQ(r.value().dump(),
            shell::Json({{"path", lib}, {"existed", false}, {"created", true},
                         {"isDirectory", true}, {"empty", true}, {"hasOriginals", false},
                         {"markerJson", nullptr}})
                .dump());
  EXPECT_TRUE(fs::is_directory(lib));
  EXPECT_TRUE(scope_->is_allowed(lib + "/Originals/ab/x.jpg"));
  // No write-test file is left behind.
  EXPECT_TRUE(fs::is_empty(lib));
}

TEST_F(DataRootTest, ExistingLibraryReportsOriginalsAndMarker) {
  const std::string lib = dir_ + "/lib";
  fs::create_directories(lib + "/Originals");
  std::ofstream(lib + "/library.json") << "{\"libraryId\":\"甲\"}";
  auto r = bind(lib, false);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value()["existed"], true);
  EXPECT_EQ(r.value()["created"], false);
  EXPECT_EQ(r.value()["empty"], false);
  EXPECT_EQ(r.value()["hasOriginals"], true);
  EXPECT_EQ(r.value()["markerJson"], "{\"libraryId\":\"甲\"}");
}

TEST_F(DataRootTest, AFileIsNotAFolder) {
  std::ofstream(dir_ + "/file.txt") << "x";
  auto r = bind(dir_ + "/file.txt", true);
  EXPECT_EQ(r.message(), "这个位置不是文件夹：" + dir_ + "/file.txt");
}

TEST_F(DataRootTest, WriteTestFileAlreadyPresentFails) {
  const std::string lib = dir_ + "/lib";
  fs::create_directories(lib);
  std::ofstream(lib + "/.moravel-write-test-" + std::to_string(getpid())) << "";
  auto r = bind(lib, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("这个文件夹没有写入权限：", 0), 0u) << r.message();
  // A call that fails keeps no grant.
  EXPECT_FALSE(scope_->is_allowed(lib + "/x"));
}

TEST_F(DataRootTest, ReadOnlyFolderFailsTheWriteTest) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  const std::string lib = dir_ + "/ro";
  fs::create_directories(lib);
  chmod(lib.c_str(), 0555);
  auto r = bind(lib, false);
  chmod(lib.c_str(), 0755);
  EXPECT_EQ(r.message().rfind("这个文件夹没有写入权限：", 0), 0u) << r.message();
}

struct MarkerCase {
  const char* name;
  std::function<void(const std::string& lib)> make;
  bool ok;
  bool is_null;
};

class DataRootMarker : public DataRootTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(DataRootMarker, ReadsOnlyARegularUtf8File) {
  const std::string lib = dir_ + "/lib";
  fs::create_directories(lib);
  GetParam().make(lib);
  auto r = bind(lib, false);
  ASSERT_EQ(r.ok(), GetParam().ok) << r.message();
  if (!r.ok()) {
    EXPECT_EQ(r.message().rfind("无法读取Moravel图库文件：", 0), 0u) << r.message();
    return;
  }
  EXPECT_EQ(r.value()["markerJson"].is_null(), GetParam().is_null);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, DataRootMarker,
    ::testing::Values(
        MarkerCase{"missing", [](const std::string&) {}, true, true},
        MarkerCase{"folder", [](const std::string& l) { fs::create_directory(l + "/library.json"); },
                   true, true},
        MarkerCase{"fifo",
                   [](const std::string& l) { mkfifo((l + "/library.json").c_str(), 0644); },
                   true, true},
        MarkerCase{"invalid_utf8",
                   [](const std::string& l) { std::ofstream(l + "/library.json") << "{\"a\":\"\xff\xfe\"}"; },
                   false, false},
        MarkerCase{"empty_file", [](const std::string& l) { std::ofstream(l + "/library.json"); },
                   true, false},
        // A link is not followed out of the folder to read what it leads to.
        MarkerCase{"link_to_a_file_elsewhere",
                   [](const std::string& l) {
                     std::ofstream(l + "/../elsewhere.json") << "{\"libraryId\":\"elsewhere\"}";
                     fs::create_symlink(l + "/../elsewhere.json", l + "/library.json");
                   },
                   true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimUnicode, TrimsEveryKindOfWhiteSpace) {
  EXPECT_EQ(host::trim_unicode("\u3000\u00a0 /a b \t\u2003"), "/a b");
  EXPECT_EQ(host::trim_unicode("\u200b/a"), "\u200b/a");  // zero width space is no white space
  EXPECT_EQ(host::trim_unicode("   "), "");
}

// ---- what may be bound, and when ----

std::string grants_text(const shell::AppFolders& folders) {
  std::ifstream in(shell::Scope::grant_file_for(folders));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct KindCase {
  const char* name;
  std::function<void(const std::string& dir)> make;  // nullptr: the folder is missing
  bool granted;
};

class LibraryKinds : public DataRootTest, public ::testing::WithParamInterface<KindCase> {};

// Empty, missing (created), marked or legacy: those are libraries; a folder
// holding anything else (a home folder) is refused and nothing is granted.
TEST_P(LibraryKinds, OnlyAFolderThatIsOrCanBecomeALibraryIsBound) {
  const std::string lib = dir_ + "/folder";
  if (GetParam().make) {
    fs::create_directories(lib);
    GetParam().make(lib);
  }
  const std::string before = grants_text(folders_);
  auto r = bind(lib, true);
  EXPECT_EQ(scope_->is_allowed(lib + "/x", true, shell::Access::read), GetParam().granted);
  if (GetParam().granted) {
    ASSERT_TRUE(r.ok()) << r.message();
    return;
  }
  EXPECT_EQ(grants_text(folders_), before);
  if (!r.ok()) {
    EXPECT_EQ(r.message(), "这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。");
    EXPECT_EQ(r.code(), core::Errc::refused);
  } else {
    // The answer names what is wrong; the page shows it.
    EXPECT_TRUE(r.value().contains("problems"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LibraryKinds,
    ::testing::Values(
        KindCase{"missing", nullptr, true},
        KindCase{"empty", [](const std::string&) {}, true},
        KindCase{"marked",
                 [](const std::string& d) {
                   std::ofstream(d + "/library.json") << "{\"libraryId\":\"a\"}";
                   std::ofstream(d + "/notes.txt") << "x";
                 },
                 true},
        KindCase{"legacy",
                 [](const std::string& d) {
                   fs::create_directories(d + "/Originals");
                   std::ofstream(d + "/notes.txt") << "x";
                 },
                 true},
        KindCase{"home_folder",
                 [](const std::string& d) {
                   fs::create_directories(d + "/.ssh");
                   std::ofstream(d + "/.bashrc") << "x";
                 },
                 false},
        KindCase{"hidden_file_only", [](const std::string& d) { std::ofstream(d + "/.profile") << "x"; }, false},
        KindCase{"marker_is_a_folder", [](const std::string& d) { fs::create_directories(d + "/library.json"); },
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// At start the page binds the saved folder and only then compares its
// marker with the catalogue: a folder it refuses gives way to the one the
// user gives next, until the page accepts one.
TEST_F(DataRootTest, ABoundFolderGivesWayToAnotherUntilThePageAcceptsOne) {
  const std::string refused = dir_ + "/refused", typed = dir_ + "/typed", later = dir_ + "/later";
  fs::create_directories(refused);
  std::ofstream(refused + "/library.json") << "{\"libraryId\":\"other\"}";
  ASSERT_TRUE(bind(refused, false).ok());
  // Nothing is accepted that is not the folder bound last.
  EXPECT_FALSE(accept(typed).ok());
  auto made = bind(typed, true);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_TRUE(fs::is_directory(typed));
  auto stale = accept(refused);
  EXPECT_FALSE(stale.ok());
  EXPECT_EQ(stale.code(), core::Errc::refused);
  ASSERT_TRUE(accept(typed).ok());
  // Accepted: the page cannot exchange it for another folder now.
  for (const std::string& path : {refused, later}) {
    auto r = bind(path, true);
    EXPECT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.code(), core::Errc::refused) << path;
    EXPECT_EQ(r.message().rfind("图库已经打开，不能改用这个文件夹作为图库：", 0), 0u) << r.message();
  }
  EXPECT_FALSE(fs::exists(later));
  EXPECT_TRUE(bind(typed, false).ok());
  EXPECT_TRUE(accept(typed).ok());
  // Looking is never refused.
  EXPECT_TRUE(probe(refused).ok());
}

TEST_F(DataRootTest, NothingIsAcceptedBeforeAFolderIsBound) {
  const std::string lib = dir_ + "/lib";
  fs::create_directories(lib);
  for (const std::string& path : {lib, std::string("relative"), std::string("/")}) EXPECT_FALSE(accept(path).ok()) << path;
  // Still open for the first folder the page binds.
  EXPECT_TRUE(bind(lib, false).ok());
  EXPECT_TRUE(bind(dir_ + "/new", true).ok());
}

TEST_F(DataRootTest, WithALibraryAcceptedOnlyItOrAFolderPickedInTheDialogIsBound) {
  const std::string lib = dir_ + "/lib", other = dir_ + "/other", home = dir_ + "/home";
  fs::create_directories(other);
  fs::create_directories(home + "/.ssh");
  std::ofstream(home + "/.bashrc") << "x";
  ASSERT_TRUE(bind(lib, true).ok());
  ASSERT_TRUE(accept(lib).ok());
  const std::string before = grants_text(folders_);
  ASSERT_NE(before, "");
  // Another folder, even an empty one, and a folder holding other files.
  for (const std::string& path : {other, home, dir_ + "/new"}) {
    auto r = bind(path, true);
    EXPECT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.code(), core::Errc::refused) << path;
    EXPECT_FALSE(scope_->is_allowed(path + "/x")) << path;
    EXPECT_FALSE(fs::exists(dir_ + "/new"));
  }
  EXPECT_EQ(grants_text(folders_), before);
  // The bound library again (a reload of the page, the start of a move).
  EXPECT_TRUE(bind(lib, false).ok());
  // A folder inside one the user picked in the folder dialog (a move).
  const std::string picked = dir_ + "/picked";
  fs::create_directories(picked);
  scope_->note_picked_folder(picked);
  auto moved = bind(picked + "/Moravel 图库", true);
  ASSERT_TRUE(moved.ok()) << moved.message();
  // Once that one is bound, the old one is just another folder.
  EXPECT_FALSE(bind(lib, false).ok());
  // A library that went away (the start-up gate asks for another).
  fs::remove_all(picked);
  EXPECT_TRUE(bind(other, false).ok());
}

// ---- a folder swapped for a link between resolving the path and using it ----

struct SwapCase {
  const char* name;
  const char* typed;    // below the home folder
  const char* swapped;  // what is swapped for a link to the same place outside
  host::DataRootStep step;
  bool create;
};

class DataRootSwap : public DataRootTest, public ::testing::WithParamInterface<std::tuple<SwapCase, bool>> {
 protected:
  void TearDown() override {
    host::after_resolve_for_tests(nullptr);
    core::use_openat2_for_tests(true);
  }
};

// What the path named when it was resolved is what is read, written and
// granted; a link put in its place right after leads nowhere outside.
TEST_P(DataRootSwap, NothingOutsideIsReadWrittenOrGranted) {
  const auto& [c, openat2] = GetParam();
  core::use_openat2_for_tests(openat2);
  const std::string inside = dir_ + "/inside", outside = dir_ + "/outside";
  for (const std::string& top : {inside, outside}) {
    fs::create_directories(top + "/lib/Originals");
    std::ofstream(top + "/lib/library.json") << "{\"libraryId\":\"" << (top == inside ? "inside" : "outside") << "\"}";
  }
  // Any entry made or removed outside moves these times.
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  for (const std::string& d : {outside, outside + "/lib"}) ASSERT_EQ(::utimensat(AT_FDCWD, d.c_str(), old_times, 0), 0);
  const std::string swapped = dir_ + "/" + c.swapped;
  const std::string target = outside + swapped.substr(inside.size());
  host::after_resolve_for_tests([&](const std::string&) {
    fs::rename(swapped, swapped + ".away");
    fs::create_directory_symlink(target, swapped);
  });

  auto r = host::prepare_data_root_in(*scope_, dir_ + "/" + c.typed, c.step, c.create);
  const std::string answer = r.ok() ? r.value().dump() : r.message();

  EXPECT_FALSE(r.ok() && answer.find("outside") != std::string::npos) << answer;
  for (const std::string& d : {outside, outside + "/lib"}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000) << d << " was changed";
  }
  EXPECT_FALSE(fs::exists(outside + "/new"));
  EXPECT_FALSE(scope_->is_allowed(outside + "/lib/x"));
  EXPECT_FALSE(scope_->is_allowed(outside + "/new/lib/x"));
  EXPECT_EQ(grants_text(folders_).find("outside"), std::string::npos) << grants_text(folders_);
  EXPECT_FALSE(r.ok()) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataRootSwap,
    ::testing::Combine(
        ::testing::Values(SwapCase{"probe_of_the_folder", "inside/lib", "inside/lib", host::DataRootStep::probe, false},
                          SwapCase{"bind_of_the_folder", "inside/lib", "inside/lib", host::DataRootStep::bind, false},
                          SwapCase{"bind_below_a_swapped_parent", "inside/lib", "inside", host::DataRootStep::bind, false},
                          SwapCase{"creating_below_a_swapped_parent", "inside/new/lib", "inside",
                                   host::DataRootStep::bind, true}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_openat2" : "_component_walk");
    });


TEST_F(DataRootTest, BindingALibraryRemovesTheCopiesAKilledImportLeftBehind) {
  const std::string lib = dir_ + "/lib";
  fs::create_directories(lib + "/Originals/ab");
  const std::string hash = "ab" + std::string(62, '0');
  const std::vector<std::string> stale = {lib + "/Originals/.ingest.0123abcd.tmp",
                                          lib + "/Originals/ab/." + hash + ".jpg.k2x9.tmp"};
  const std::string kept = lib + "/Originals/ab/" + hash + ".jpg";
  for (const auto& p : stale) std::ofstream(p) << "x";
  std::ofstream(kept) << "photo";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& p : stale) fs::last_write_time(p, old);
  ASSERT_TRUE(bind(lib, false).ok());
  // The removal runs on the worker pool: wait until it is done.
  for (int i = 0; i < 6000 && (fs::exists(stale[0]) || fs::exists(stale[1])); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
