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
#include "host/core/files.h"
#include "host/data_root.h"
#include "host/shell/services/fs.h"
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
                         {"markerJson", nullptr}, {"marker", nullptr},
                         {"decision", {{"outcome", "create"}, {"code", "new_folder"}, {"message", ""}}}})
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
                         {"markerJson", nullptr}, {"marker", nullptr},
                         {"decision", {{"outcome", "create"}, {"code", "empty_folder"}, {"message", ""}}}})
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
  scope_->note_picked_folder(lib);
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
  fs::create_directories(lib + "/Originals");
  std::ofstream(lib + "/.moravel-write-test-" + std::to_string(getpid())) << "";
  scope_->note_picked_folder(lib);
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
  scope_->note_picked_folder(lib);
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
// holding anything else (a home folder) is refused and nothing is granted,
// even when the user picked it.
TEST_P(LibraryKinds, OnlyAFolderThatIsOrCanBecomeALibraryIsBound) {
  const std::string lib = dir_ + "/folder";
  if (GetParam().make) {
    fs::create_directories(lib);
    GetParam().make(lib);
  }
  const std::string before = grants_text(folders_);
  // Picked by the user: what it holds still decides.
  scope_->note_picked_folder(lib);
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

TEST_F(DataRootTest, NothingIsAcceptedBeforeAFolderIsBound) {
  const std::string lib = dir_ + "/lib";
  fs::create_directories(lib);
  for (const std::string& path : {lib, std::string("relative"), std::string("/")}) EXPECT_FALSE(accept(path).ok()) << path;
  // Still open for the first folder the page binds.
  EXPECT_TRUE(bind(lib, false).ok());
  EXPECT_TRUE(bind(dir_ + "/new", true).ok());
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
  // Picked by the user, so that what holds it back is the swap alone.
  scope_->note_picked_folder(inside);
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
  scope_->note_picked_folder(lib);
  ASSERT_TRUE(bind(lib, false).ok());
  // The removal runs on the worker pool: wait until it is done.
  for (int i = 0; i < 6000 && (fs::exists(stale[0]) || fs::exists(stale[1])); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kept));
}


// ---- only the user chooses the library ----

constexpr const char* kIdA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kIdB = "22222222-2222-4222-8222-222222222222";

std::string marker_text(const std::string& id, int format = 1) {
  return "{\n  \"app\": \"moravel\",\n  \"kind\": \"photo-library\",\n  \"format\": " + std::to_string(format) +
         ",\n  \"libraryId\": \"" + id + "\",\n  \"createdAt\": 1,\n  \"updatedAt\": 1\n}\n";
}

void write_marker(const std::string& folder, const std::string& id, int format = 1) {
  fs::create_directories(folder + "/Originals");
  std::ofstream(folder + "/library.json") << marker_text(id, format);
}

class LibraryChoice : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    lib_ = dir_ + "/照片/图库";
  }
  // The next start of the program: the same files, a new scope.
  void restart() {
    scope_ = std::make_unique<shell::Scope>(folders_, std::vector<std::string_view>{}, std::vector<std::string_view>{},
                                            shell::Scope::grant_file_for(folders_));
  }
  // A library the page created, marked and accepted, as at a first start.
  void accept_new_library(const std::string& lib, const std::string& id) {
    auto bound = bind(lib, true);
    ASSERT_TRUE(bound.ok()) << bound.message();
    write_marker(lib, id);
    auto accepted = accept(lib);
    ASSERT_TRUE(accepted.ok()) << accepted.message();
  }
  bool writable(const std::string& path) const { return scope_->is_allowed(path, true, shell::Access::read_write); }
  std::string lib_;
};

// Binding holds the folder for this run only; the page's accepting keeps it,
// and a folder bound and then given up loses its grant.
TEST_F(LibraryChoice, ABindHoldsForThisRunUntilThePageAcceptsIt) {
  const std::string first = dir_ + "/first", second = dir_ + "/second";
  ASSERT_TRUE(bind(first, true).ok());
  EXPECT_TRUE(writable(first + "/x"));
  EXPECT_EQ(grants_text(folders_).find(first), std::string::npos) << grants_text(folders_);
  ASSERT_TRUE(bind(second, true).ok());
  EXPECT_FALSE(scope_->is_allowed(first + "/x")) << "the folder given up keeps its grant";
  // Only a folder with a marker of its own can be accepted.
  auto unmarked = accept(second);
  EXPECT_FALSE(unmarked.ok());
  EXPECT_EQ(grants_text(folders_).find(second), std::string::npos);
  write_marker(second, kIdA);
  ASSERT_TRUE(accept(second).ok());
  EXPECT_NE(grants_text(folders_).find(second), std::string::npos);
  restart();
  EXPECT_TRUE(writable(second + "/Originals/x.jpg"));
  EXPECT_FALSE(scope_->is_allowed(first + "/x"));
}

struct FirstBindCase {
  const char* name;
  std::function<void(const std::string& dir)> make;  // nullptr: the folder is missing
  bool bound_on_the_pages_word;
  const char* refusal;  // how the page's word is refused
  bool bound_when_picked;
};

constexpr const char* kPickItText = "这个文件夹里已有图库或原图。如确需使用它，请点「选择文件夹」选择它";

class FirstBind : public LibraryChoice, public ::testing::WithParamInterface<FirstBindCase> {};

// Before any library is kept, the page alone may set up a new library in a
// new or empty folder; a folder that holds anything needs the user's pick.
TEST_P(FirstBind, ANewOrEmptyFolderOnThePagesWordAnyOtherOnlyWhenPicked) {
  const auto& c = GetParam();
  const std::string folder = dir_ + "/folder";
  if (c.make) {
    fs::create_directories(folder);
    c.make(folder);
  }
  auto r = bind(folder, true);
  EXPECT_EQ(r.ok(), c.bound_on_the_pages_word) << (r.ok() ? r.value().dump() : r.message());
  EXPECT_EQ(scope_->is_allowed(folder + "/x"), c.bound_on_the_pages_word);
  if (!r.ok()) {
    EXPECT_EQ(r.code(), core::Errc::refused);
    EXPECT_EQ(r.message().rfind(c.refusal, 0), 0u) << r.message();
    EXPECT_EQ(fs::exists(folder), c.make != nullptr);
    // Picked by the user in the library's folder dialog: now a library may
    // be set up there, but still not among other files.
    scope_->note_picked_folder(folder);
    auto picked = bind(folder, true);
    EXPECT_EQ(picked.ok(), c.bound_when_picked) << (picked.ok() ? picked.value().dump() : picked.message());
  }
  EXPECT_EQ(grants_text(folders_).find(folder), std::string::npos) << grants_text(folders_);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FirstBind,
    ::testing::Values(
        FirstBindCase{"new", nullptr, true, "", true},
        FirstBindCase{"empty", [](const std::string&) {}, true, "", true},
        FirstBindCase{"with_originals",
                      [](const std::string& d) {
                        fs::create_directories(d + "/Originals");
                        std::ofstream(d + "/secret.txt") << "secret";
                      },
                      false, kPickItText, true},
        FirstBindCase{"with_a_marker", [](const std::string& d) { write_marker(d, kIdB); }, false, kPickItText, true},
        FirstBindCase{"with_a_marker_only", [](const std::string& d) { std::ofstream(d + "/library.json") << "{}"; },
                      false, kPickItText, true},
        FirstBindCase{"with_other_files", [](const std::string& d) { std::ofstream(d + "/notes.txt") << "x"; }, false,
                      "这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LaterBindCase {
  const char* name;
  // Changes made outside the program before the next start, to the kept
  // library `lib` and the folder `other` that the page then binds.
  std::function<void(const std::string& lib, const std::string& other)> make;
  bool bound;
};

class LaterBind : public LibraryChoice, public ::testing::WithParamInterface<LaterBindCase> {};

// With a library kept, the page's word (its saved path, a moved-to note)
// binds another folder only when that folder carries the kept library's id,
// or when the kept library is gone and the folder is new or empty.
TEST_P(LaterBind, AnotherFolderOnlyWithTheKeptIdOrInPlaceOfALibraryThatIsGone) {
  const auto& c = GetParam();
  accept_new_library(lib_, kIdA);
  const std::string other = dir_ + "/other";
  c.make(lib_, other);
  restart();
  const bool existed = fs::exists(other);
  const std::string before = grants_text(folders_);
  auto r = bind(other, true);
  EXPECT_EQ(r.ok(), c.bound) << (r.ok() ? r.value().dump() : r.message());
  EXPECT_EQ(scope_->is_allowed(other + "/secret.txt"), c.bound);
  EXPECT_EQ(grants_text(folders_), before);
  if (!c.bound) {
    EXPECT_EQ(r.code(), core::Errc::refused);
    EXPECT_EQ(fs::exists(other), existed);
    EXPECT_FALSE(accept(other).ok());
    EXPECT_EQ(grants_text(folders_), before);
    // The kept library itself is bound as ever.
    if (fs::exists(lib_ + "/library.json")) EXPECT_TRUE(bind(lib_, false).ok());
  }
}

const auto victim = [](const std::string& other) {
  fs::create_directories(other + "/Originals");
  std::ofstream(other + "/secret.txt") << "secret";
};
const auto remark = [](const std::string& lib, const std::string& id, int format) {
  std::ofstream(lib + "/library.json") << marker_text(id, format);
};

INSTANTIATE_TEST_SUITE_P(
    Folders, LaterBind,
    ::testing::Values(
        LaterBindCase{"a_folder_with_originals", [](const std::string&, const std::string& o) { victim(o); }, false},
        LaterBindCase{"a_folder_of_another_library",
                      [](const std::string&, const std::string& o) { write_marker(o, kIdB); }, false},
        LaterBindCase{"an_empty_folder", [](const std::string&, const std::string& o) { fs::create_directories(o); },
                      false},
        LaterBindCase{"a_new_folder", [](const std::string&, const std::string&) {}, false},
        // The id is written by the page: it moves no library. The library
        // moved by hand, or a copy of it, is picked where it is now.
        LaterBindCase{"the_library_moved_there",
                      [](const std::string& l, const std::string& o) {
                        fs::rename(l, o);
                        std::ofstream(o + "/secret.txt") << "photos";
                      },
                      false},
        LaterBindCase{"a_copy_of_the_library", [](const std::string&, const std::string& o) { write_marker(o, kIdA); },
                      false},
        LaterBindCase{"a_new_folder_with_the_library_gone",
                      [](const std::string& l, const std::string&) { fs::rename(l, l + "-away"); }, true},
        LaterBindCase{"a_new_folder_with_the_library_marked_for_another",
                      [](const std::string& l, const std::string&) { remark(l, kIdB, 1); }, true},
        LaterBindCase{"a_new_folder_with_the_library_marked_by_a_newer_version",
                      [](const std::string& l, const std::string&) { remark(l, kIdA, 2); }, true},
        LaterBindCase{"a_folder_with_originals_with_the_library_gone",
                      [](const std::string& l, const std::string& o) {
                        fs::rename(l, l + "-away");
                        victim(o);
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

namespace fsvc = services::fs;

// The library goes missing only through something outside the program: the
// page can neither move nor remove it, nor put something in its place, nor
// change its marker; what is inside stays the page's to change.
TEST_F(LibraryChoice, ThePageCannotMoveRemoveOrReplaceTheLibrary) {
  accept_new_library(lib_, kIdA);
  // A folder the page may write into as well (an export's target).
  const std::string out = dir_ + "/导出", away = out + "/图库";
  fs::create_directories(out);
  ASSERT_TRUE(scope_->allow_directory(out, true, shell::kWriteTargetGrant).ok());
  std::ofstream(lib_ + "/Originals/a.jpg") << "a";
  EXPECT_FALSE(fsvc::rename(*scope_, {{"from", lib_}, {"to", away}}).ok());
  EXPECT_FALSE(fsvc::remove(*scope_, {{"path", lib_}, {"recursive", true}}).ok());
  EXPECT_FALSE(fsvc::write_text_file(*scope_, {{"path", lib_ + "/library.json"}, {"contents", marker_text(kIdB)}}).ok());
  EXPECT_FALSE(fsvc::remove(*scope_, {{"path", lib_ + "/library.json"}}).ok());
  EXPECT_FALSE(fsvc::rename(*scope_, {{"from", lib_ + "/library.json"}, {"to", lib_ + "/old.json"}}).ok());
  EXPECT_FALSE(fsvc::rename(*scope_, {{"from", lib_ + "/Originals/a.jpg"}, {"to", lib_ + "/library.json"}}).ok());
  EXPECT_EQ(core::read_regular_file(lib_ + "/library.json").value(), marker_text(kIdA));
  EXPECT_FALSE(fs::exists(away));
  // Inside, the page works as before.
  EXPECT_TRUE(fsvc::rename(*scope_, {{"from", lib_ + "/Originals/a.jpg"}, {"to", lib_ + "/b.jpg"}}).ok());
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", lib_ + "/Originals"}, {"recursive", true}}).ok());
  // With the library still in place, a folder that would run a program at
  // the next log-in is not created, let alone granted.
  auto r = bind(dir_ + "/.config/autostart", true);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(dir_ + "/.config/autostart"));
  // A marker the user removed by hand may be written anew by the page.
  fs::remove(lib_ + "/library.json");
  EXPECT_TRUE(fsvc::write_text_file(*scope_, {{"path", lib_ + "/library.json"}, {"contents", marker_text(kIdA)}}).ok());
}

struct PlaceCase {
  const char* name;
  std::string (*path)(const shell::AppFolders&);
  std::string (*named)(const shell::AppFolders&);  // the folder the refusal names
  const char* text;
};

class LibraryPlaces : public LibraryChoice, public ::testing::WithParamInterface<PlaceCase> {};

// No library in the home folder itself, in a hidden folder inside it, or in
// the program's own folders; nothing is created there.
TEST_P(LibraryPlaces, NoLibraryInTheHomeFolderAHiddenFolderOrTheProgramsOwn) {
  const auto& c = GetParam();
  const std::string path = c.path(folders_);
  const bool existed = fs::exists(path);
  scope_->note_picked_folder(folders_.home);
  auto r = bind(path, true);
  ASSERT_FALSE(r.ok()) << path;
  EXPECT_EQ(r.code(), core::Errc::refused);
  EXPECT_EQ(r.message(), c.text + c.named(folders_));
  EXPECT_EQ(fs::exists(path), existed) << path;
  EXPECT_FALSE(scope_->is_allowed(path + "/x")) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Places, LibraryPlaces,
    ::testing::Values(
        PlaceCase{"home", [](const shell::AppFolders& f) { return f.home; },
                  [](const shell::AppFolders& f) { return f.home; }, "不能把主文件夹本身作为图库目录："},
        PlaceCase{"autostart", [](const shell::AppFolders& f) { return f.home + "/.config/autostart"; },
                  [](const shell::AppFolders& f) { return f.home + "/.config"; }, "不能把图库放在隐藏文件夹里："},
        PlaceCase{"ssh", [](const shell::AppFolders& f) { return f.home + "/.ssh"; },
                  [](const shell::AppFolders& f) { return f.home + "/.ssh"; }, "不能把图库放在隐藏文件夹里："},
        PlaceCase{"deep_hidden", [](const shell::AppFolders& f) { return f.home + "/照片/.私密/图库"; },
                  [](const shell::AppFolders& f) { return f.home + "/照片/.私密"; }, "不能把图库放在隐藏文件夹里："},
        PlaceCase{"config", [](const shell::AppFolders& f) { return f.config + "/lib"; },
                  [](const shell::AppFolders& f) { return f.config; }, "不能把图库放在Moravel自己的文件夹里："},
        PlaceCase{"data", [](const shell::AppFolders& f) { return f.data; },
                  [](const shell::AppFolders& f) { return f.data; }, "不能把图库放在Moravel自己的文件夹里："},
        PlaceCase{"cache", [](const shell::AppFolders& f) { return f.cache + "/x"; },
                  [](const shell::AppFolders& f) { return f.cache; }, "不能把图库放在Moravel自己的文件夹里："},
        PlaceCase{"executable", [](const shell::AppFolders& f) { return f.exe + "/lib"; },
                  [](const shell::AppFolders& f) { return f.exe; }, "不能把图库放在Moravel自己的文件夹里："}),
    [](const auto& info) { return std::string(info.param.name); });

// A move: the folder picked in the move's dialog becomes the library; the
// old one is no longer held, so the move can remove it, and its grant goes
// with it.
TEST_F(LibraryChoice, AMoveIntoAPickedFolderReplacesTheLibrary) {
  accept_new_library(lib_, kIdA);
  restart();
  ASSERT_TRUE(bind(lib_, false).ok());
  ASSERT_TRUE(accept(lib_).ok());
  // A folder inside the library the user once picked (for an import).
  fs::create_directories(lib_ + "/Originals/ab");
  ASSERT_TRUE(scope_->allow_directory(lib_ + "/Originals/ab", true, shell::kWriteTargetGrant).ok());
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", lib_ + "/Originals/ab"}}).ok());
  fs::create_directories(lib_ + "/Originals/ab");
  const std::string picked = dir_ + "/新位置", target = picked + "/Moravel图册数据";
  fs::create_directories(picked);
  ASSERT_TRUE(scope_->allow_library_pick({picked}, true).ok());
  fs::create_directories(target);
  write_marker(target, kIdA);
  ASSERT_TRUE(bind(target, false).ok());
  ASSERT_TRUE(accept(target).ok());
  EXPECT_FALSE(fsvc::remove(*scope_, {{"path", target}, {"recursive", true}}).ok());
  EXPECT_NE(grants_text(folders_).find(target), std::string::npos);
  // The move removes the old folder at once, whatever was picked inside it.
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", lib_ + "/Originals"}, {"recursive", true}}).ok());
  // The old folder, left behind by a move cut short, can still be removed
  // after a restart.
  restart();
  EXPECT_TRUE(bind(target, false).ok());
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", lib_ + "/library.json"}}).ok());
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", lib_}, {"recursive", true}}).ok());
  EXPECT_FALSE(fs::exists(lib_));
  restart();
  EXPECT_EQ(grants_text(folders_).find(lib_), std::string::npos) << grants_text(folders_);
  EXPECT_FALSE(scope_->is_allowed(lib_ + "/x"));
}

// ---- the decision as the command answers it, and its holes closed ----

std::string code_of(const shell::Reply& r) { return r.ok() ? r.value()["decision"].value("code", "") : ""; }

// A refused bind leaves nothing the page may ask about later (where a link
// leads, a disk's space), and a library pick whose bind is refused grants
// nothing more.
TEST_F(LibraryChoice, ARefusedBindNotesNothingAndAPickItRefusesIsWithdrawn) {
  accept_new_library(lib_, kIdA);
  const std::string other = dir_ + "/其他", link = dir_ + "/link";
  fs::create_directories(other);
  std::ofstream(other + "/secret.txt") << "x";
  fs::create_directory_symlink(other, link);
  EXPECT_FALSE(bind(link, false).ok());
  EXPECT_FALSE(scope_->check_known(link).ok());
  EXPECT_FALSE(scope_->check_known(other).ok());

  ASSERT_TRUE(scope_->allow_library_pick({dir_}, false).ok());
  EXPECT_TRUE(scope_->is_allowed(dir_ + "/other.txt"));
  auto home = bind(dir_, false);
  EXPECT_FALSE(home.ok());
  EXPECT_EQ(home.message().rfind("不能把主文件夹本身作为图库目录", 0), 0u) << home.message();
  EXPECT_FALSE(scope_->is_allowed(dir_ + "/other.txt"));
  EXPECT_FALSE(scope_->picked_in_this_run(dir_ + "/Moravel图册数据"));
  EXPECT_EQ(grants_text(folders_).find("\"" + dir_ + "\""), std::string::npos) << grants_text(folders_);
}

// What is granted and what is accepted is the very folder the decision read:
// a folder put in its place meanwhile is decided on again, and not accepted.
TEST_F(LibraryChoice, TheFolderGrantedAndAcceptedIsTheOneDecidedOn) {
  const std::string picked = dir_ + "/选的";
  fs::create_directories(picked);
  ASSERT_TRUE(scope_->allow_library_pick({picked}, false).ok());
  int swaps = 0;
  host::after_decide_for_tests([&](const std::string& real) {
    if (swaps++) return;
    fs::rename(real, real + ".away");
    fs::create_directories(real);
    std::ofstream(real + "/secret.txt") << "x";
  });
  auto r = bind(picked, false);
  host::after_decide_for_tests(nullptr);
  EXPECT_FALSE(r.ok()) << r.value().dump();
  EXPECT_FALSE(scope_->is_allowed(picked + "/secret.txt"));

  // Bound, then exchanged for another marked folder before the accept.
  ASSERT_TRUE(bind(lib_, true).ok());
  write_marker(lib_, kIdA);
  fs::rename(lib_, lib_ + ".away");
  write_marker(lib_, kIdB);
  EXPECT_FALSE(accept(lib_).ok());
  EXPECT_EQ(grants_text(folders_).find(kIdB), std::string::npos);
}

// The kept marker is the file, whatever its name's case: on a volume that
// ignores case, "Library.JSON" is library.json.
TEST_F(LibraryChoice, TheKeptMarkerIsGuardedWhateverTheCaseOfItsName) {
  accept_new_library(lib_, kIdA);
  for (const char* name : {"library.json", "Library.JSON", "LIBRARY.json"})
    EXPECT_FALSE(fsvc::write_text_file(*scope_, {{"path", lib_ + "/" + name}, {"contents", marker_text(kIdB)}}).ok()) << name;
  EXPECT_TRUE(fsvc::write_text_file(*scope_, {{"path", lib_ + "/Originals/library.json"}, {"contents", "x"}}).ok());
}

// A library an earlier version kept is carried over and bound as it stands;
// what that version granted where no library may live is not carried.
TEST_F(LibraryChoice, AnEarlierVersionsLibraryIsCarriedOverThroughThePlaceRule) {
  const std::string old_lib = dir_ + "/旧图库";
  write_marker(old_lib, kIdB);
  fs::create_directories(dir_ + "/.ssh");
  fs::create_directories(folders_.config);
  shell::Json grants = shell::Json::array();
  for (const std::string& p : {old_lib, dir_, dir_ + "/.ssh"})
    grants.push_back({{"path", p}, {"recursive", true}, {"access", "readwrite"}});
  std::ofstream(folders_.config + "/scope-grants.json") << shell::Json{{"version", 2}, {"grants", grants}}.dump();
  restart();
  EXPECT_FALSE(scope_->is_allowed(dir_ + "/.ssh/id_rsa"));
  EXPECT_FALSE(scope_->is_allowed(dir_ + "/notes.txt"));
  auto looked = probe(old_lib);
  ASSERT_TRUE(looked.ok()) << looked.message();
  EXPECT_EQ(code_of(looked), "carried");
  auto bound = bind(old_lib, false);
  ASSERT_TRUE(bound.ok()) << bound.message();
  EXPECT_EQ(code_of(bound), "carried");
  ASSERT_TRUE(accept(old_lib).ok());
}

// The page's word never moves the library where a user would not keep one:
// ~/bin, a folder inside an import pick, a folder it marked with the kept id.
TEST_F(LibraryChoice, ThePagesWordReachesNoProgramFolderNorInsideAPick) {
  const std::string pictures = dir_ + "/Pictures";
  fs::create_directories(pictures);
  auto bin = bind(dir_ + "/bin", true);
  EXPECT_FALSE(bin.ok());
  EXPECT_FALSE(fs::exists(dir_ + "/bin"));
  accept_new_library(lib_, kIdA);
  ASSERT_TRUE(scope_->allow_directory(pictures, true, shell::kSourceGrant).ok());
  fs::rename(lib_, lib_ + "-away");
  restart();
  auto inside = bind(pictures + "/图库", true);
  EXPECT_FALSE(inside.ok());
  EXPECT_FALSE(fs::exists(pictures + "/图库"));
  EXPECT_FALSE(writable(pictures + "/图库/x"));
}

// The earlier installation's folder is taken over at a first start with
// nothing kept, and only then; the rest of the program's folders never.
TEST_F(LibraryChoice, TheEarlierInstallationsFolderIsTakenOverAtAFirstStart) {
  const std::string earlier = folders_.local_data + "/data";
  fs::create_directories(earlier + "/Originals/ab");
  EXPECT_FALSE(bind(folders_.local_data + "/other", true).ok());
  auto looked = probe(earlier);
  ASSERT_TRUE(looked.ok()) << looked.message();
  EXPECT_EQ(looked.value()["decision"]["outcome"], "open");
  auto bound = bind(earlier, false);
  ASSERT_TRUE(bound.ok()) << bound.message();
  EXPECT_EQ(code_of(bound), "earlier_install");
  write_marker(earlier, kIdA);
  ASSERT_TRUE(accept(earlier).ok());
  restart();
  EXPECT_EQ(code_of(bind(earlier, false)), "kept");
}

// A move records its copy as its target before the switch: a failed move
// removes the copy it bound, and one cut short is finished from the record.
TEST_F(LibraryChoice, AMoveTargetIsRecordedByTheHostAndItsCopyMayBeRemoved) {
  accept_new_library(lib_, kIdA);
  const std::string parent = dir_ + "/新位置", target = parent + "/Moravel图册数据";
  fs::create_directories(parent);
  ASSERT_TRUE(scope_->allow_library_pick({parent}, true).ok());
  write_marker(target, kIdA);
  auto recorded = host::prepare_data_root_in(*scope_, target, host::DataRootStep::bind, false, true);
  ASSERT_TRUE(recorded.ok()) << recorded.message();
  EXPECT_EQ(code_of(recorded), "move_target");
  EXPECT_TRUE(fsvc::remove(*scope_, {{"path", target}, {"recursive", true}}).ok());
  EXPECT_FALSE(fs::exists(target));
  // The kept library itself stays out of the page's reach.
  EXPECT_FALSE(fsvc::remove(*scope_, {{"path", lib_}, {"recursive", true}}).ok());

  write_marker(target, kIdA);
  ASSERT_TRUE(host::prepare_data_root_in(*scope_, target, host::DataRootStep::bind, false, true).ok());
  restart();
  auto again = bind(target, false);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(code_of(again), "move_target");
  ASSERT_TRUE(accept(target).ok());
  EXPECT_EQ(scope_->recorded_library()->path, target);
}

// The library moved by hand is picked where it is now; the look says so
// before the click, truly.
TEST_F(LibraryChoice, ALibraryMovedByHandIsPickedWhereItIsNow) {
  accept_new_library(lib_, kIdA);
  const std::string moved = dir_ + "/移动硬盘";
  fs::rename(lib_, moved);
  restart();
  auto looked = probe(moved);
  ASSERT_TRUE(looked.ok()) << looked.message();
  EXPECT_EQ(looked.value()["decision"]["outcome"], "pick");
  EXPECT_EQ(code_of(looked), "moved_library");
  EXPECT_EQ(looked.value()["decision"]["message"].get<std::string>().find("还在原来的位置"), std::string::npos);
  EXPECT_FALSE(bind(moved, false).ok());
  ASSERT_TRUE(scope_->allow_library_pick({moved}, false).ok());
  ASSERT_TRUE(bind(moved, false).ok());
  ASSERT_TRUE(accept(moved).ok());
  // Only the accepted library stays granted.
  restart();
  EXPECT_EQ(grants_text(folders_).find(lib_ + "\""), std::string::npos) << grants_text(folders_);
  EXPECT_TRUE(writable(moved + "/x"));
}

}  // namespace
