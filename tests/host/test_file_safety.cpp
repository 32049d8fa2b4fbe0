// What the page may reach and how writes land: probe versus bind, system
// folders by their real path, grant modes, path length, names that are not
// UTF-8, and writes that never go through a hard link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "config/scope.h"
#include "host/core/names.h"
#include "host/core/files.h"
#include "host/data_root.h"
#include "host/maintenance_commands.h"
#include "host/shell/scope.h"
#include "host/shell/services/fs.h"
#include "tests/host/byte_answers.h"
#include "tests/host/route_calls.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
namespace fsvc = services::fs;
using shell::Json;

namespace {

// Each test gets a temporary home with a library folder and a photos folder holding a.jpg with the
// bytes "source". The scope is built only after those folders exist.
class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    lib_ = home_ + "/lib";
    src_ = home_ + "/photos";
    stdfs::create_directories(lib_);
    stdfs::create_directories(src_);
    std::ofstream(src_ + "/a.jpg") << "source";
    scope_ = make_scope();
  }
  // A fresh Scope reads the same grant file again, which is how the tests check what a following
  // run of the program would keep.
  std::unique_ptr<shell::Scope> make_scope() {
    auto folders = shell::AppFolders::from_environment();
    return std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(),
                                          shell::Scope::grant_file_for(folders));
  }
  // Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs one data-root step against the fixture's scope. create is false unless a test asks for
  // it.
  shell::Reply data_root(const std::string& path, host::DataRootStep step, bool create = false) {
    return host::prepare_data_root_in(*scope_, path, step, create);
  }

  TempHome temp_;
  std::string home_, lib_, src_;
  std::unique_ptr<shell::Scope> scope_;
};

// ---- probe and bind ----

TEST_F(FileSafety, AProbeGrantsNothingAndBindingGrantsOnlyTheLibrary) {
  // Typing slowly probes every parent on the way.
  for (const std::string& typed : {home_, home_ + "/", lib_, src_, std::string("/tmp")}) {
    // Every prefix typed on the way to a path, including one with a trailing slash and a folder
    // outside home, probes without error.
    auto r = data_root(typed, host::DataRootStep::probe);
    EXPECT_TRUE(r.ok()) << typed << ": " << r.message();
  }
  // After all those probes nothing is kept, and neither the library nor the photos folder is
  // reachable.
  EXPECT_TRUE(scope_->kept_grants().empty());
  EXPECT_FALSE(scope_->is_allowed(lib_ + "/x"));
  EXPECT_FALSE(scope_->is_allowed(src_ + "/a.jpg"));

  // A probe never creates either.
  EXPECT_TRUE(data_root(home_ + "/new", host::DataRootStep::probe, true).ok());
  EXPECT_FALSE(stdfs::exists(home_ + "/new"));

  // A bind opens the library for reading and writing in this run only. A not-yet-existing nested
  // path inside it is already allowed, while its parent stays shut.
  ASSERT_TRUE(data_root(lib_, host::DataRootStep::bind).ok());
  EXPECT_TRUE(scope_->kept_grants().empty());
  EXPECT_TRUE(scope_->is_allowed(lib_ + "/Originals/ab/x.jpg", true, shell::Access::read_write));
  EXPECT_FALSE(scope_->is_allowed(home_ + "/x"));
  // Once the page accepts it, kept for the next run, and nothing else is.
  std::ofstream(lib_ + "/library.json")
      << R"({"app":"moravel","kind":"photo-library","format":1,"libraryId":"11111111-1111-4111-8111-111111111111"})";
  ASSERT_TRUE(data_root(lib_, host::DataRootStep::accept).ok());
  EXPECT_EQ(scope_->kept_grants(),
            (std::vector<shell::Scope::KeptGrant>{{lib_, true, shell::Access::read_write}}));
  EXPECT_TRUE(make_scope()->is_allowed(lib_ + "/x", true, shell::Access::read_write));
}

// make builds the path to try, and an empty result skips the case. An empty text_prefix means the
// path must be accepted; any other prefix is the expected start of the refusal text.
struct SystemCase {
  const char* name;
  std::function<std::string(const std::string& home)> make;  // answers the path to try
  const char* text_prefix;  // "" = accepted
};

class SystemFolders : public FileSafety, public ::testing::WithParamInterface<SystemCase> {};

// Each path is tried as a probe and as a bind. A probe reports a refusal inside an ok reply as
// decision.outcome "refused" with decision.message, while a bind fails outright with the message.
TEST_P(SystemFolders, AreJudgedByWhereThePathLeads) {
  const std::string path = GetParam().make(home_);
  if (path.empty()) GTEST_SKIP() << "not on this system";
  for (auto step : {host::DataRootStep::probe, host::DataRootStep::bind}) {
    auto r = data_root(path, step);
    // A look answers the refusal as its decision; a bind fails with it.
    const bool look_refused = step == host::DataRootStep::probe && r.ok() &&
                              r.value()["decision"]["outcome"] == "refused";
    const std::string refusal = look_refused ? r.value()["decision"]["message"].get<std::string>() : r.message();
    if (*GetParam().text_prefix == 0) {
      EXPECT_TRUE(r.ok() && !look_refused) << path << ": " << refusal;
    } else {
      ASSERT_TRUE(!r.ok() || look_refused) << path;
      // rfind(prefix, 0) == 0 is a starts-with check on the refusal text.
      EXPECT_EQ(refusal.rfind(GetParam().text_prefix, 0), 0u) << refusal;
    }
  }
  // A refused path must leave nothing kept, whether it was probed or bound.
  if (*GetParam().text_prefix != 0) EXPECT_TRUE(scope_->kept_grants().empty());
}

// The shared prefix of every system-folder refusal, checked only as a prefix of the text.
const char* const kSystemText = "不能把图库放在系统目录：";

INSTANTIATE_TEST_SUITE_P(
    Paths, SystemFolders,
    ::testing::Values(
        SystemCase{"link_to_etc",
                   [](const std::string& h) {
                     // A link in home that leads to /etc is refused by where it leads, not by its
                     // own path.
                     stdfs::create_directory_symlink("/etc", h + "/etc-link");
                     return h + "/etc-link";
                   },
                   kSystemText},
        SystemCase{"below_a_link_to_etc",
                   [](const std::string& h) {
                     stdfs::create_directory_symlink("/etc", h + "/etc-link");
                     // A folder reached below such a link is refused too.
                     return h + "/etc-link/ssl";
                   },
                   kSystemText},
        SystemCase{"link_to_proc_self",
                   [](const std::string& h) {
                     stdfs::create_directory_symlink("/proc/self", h + "/me");
                     return h + "/me";
                   },
                   kSystemText},
        SystemCase{"lib_ssl_private",
                   [](const std::string&) {
                     // Tried only where this folder exists; elsewhere the empty path skips the
                     // case.
                     return stdfs::exists("/lib/ssl/private") ? std::string("/lib/ssl/private") : std::string();
                   },
                   kSystemText},
        SystemCase{"missing_folder_below_a_link_to_etc",
                   [](const std::string& h) {
                     stdfs::create_directory_symlink("/etc", h + "/etc-link");
                     // A folder that does not exist yet, below a link to /etc, is still refused,
                     // so the parent's real path decides.
                     return h + "/etc-link/new-library";
                   },
                   kSystemText},
        SystemCase{"link_to_the_root",
                   [](const std::string& h) {
                     // A link to the root gets its own refusal text, different from the
                     // system-folder prefix.
                     stdfs::create_directory_symlink("/", h + "/root-link");
                     return h + "/root-link";
                   },
                   "不能把整个磁盘作为图库目录"},
        SystemCase{"link_to_a_plain_folder",
                   [](const std::string& h) {
                     // A link to an ordinary folder in home is accepted, so a link is not refused
                     // just for being a link.
                     stdfs::create_directories(h + "/real");
                     stdfs::create_directory_symlink(h + "/real", h + "/plain-link");
                     return h + "/plain-link";
                   },
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Binding with create through a link to /etc must fail before any folder is made there.
TEST_F(FileSafety, BindingCreatesNothingInASystemFolderReachedThroughALink) {
  stdfs::create_directory_symlink("/etc", home_ + "/etc-link");
  EXPECT_FALSE(data_root(home_ + "/etc-link/moravel-test-lib", host::DataRootStep::bind, true).ok());
  EXPECT_FALSE(stdfs::exists("/etc/moravel-test-lib"));
}

// ---- grant modes ----

struct ModeCase {
  const char* name;
  std::function<shell::Reply(shell::Scope&, const std::string& src)> op;
  bool allowed;
};

class GrantModes : public FileSafety, public ::testing::WithParamInterface<ModeCase> {};

// The photos folder is granted as a source and the library as a library. Reading, listing and
// copying out succeed, while every change to the source fails with read_only and leaves a.jpg as
// "source".
TEST_P(GrantModes, AReadOnlySourceCanBeReadButNotChanged) {
  ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
  ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  auto r = GetParam().op(*scope_, src_);
  EXPECT_EQ(r.ok(), GetParam().allowed) << r.message();
  if (!GetParam().allowed) {
    EXPECT_EQ(r.code(), core::Errc::read_only);
    EXPECT_EQ(slurp(src_ + "/a.jpg"), "source");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, GrantModes,
    ::testing::Values(
        ModeCase{"read", [](shell::Scope& s, const std::string& d) { return fsvc::read_text_file(s, {{"path", d + "/a.jpg"}}); }, true},
        ModeCase{"list", [](shell::Scope& s, const std::string& d) { return fsvc::read_dir(s, {{"path", d}}); }, true},
        ModeCase{"copy_into_the_library",
                 [](shell::Scope& s, const std::string& d) {
                   // The photos folder and the library are siblings, so "/../lib" reaches the
                   // library from the source.
                   return fsvc::copy_file(s, {{"from", d + "/a.jpg"}, {"to", d + "/../lib/a.jpg"}});
                 },
                 true},
        ModeCase{"remove", [](shell::Scope& s, const std::string& d) { return fsvc::remove(s, {{"path", d + "/a.jpg"}}); }, false},
        ModeCase{"overwrite",
                 [](shell::Scope& s, const std::string& d) {
                   return fsvc::write_text_file(s, {{"path", d + "/a.jpg"}, {"contents", "x"}});
                 },
                 false},
        ModeCase{"rename_away",
                 [](shell::Scope& s, const std::string& d) {
                   // Moving a.jpg away is refused even though the target lies in the writable
                   // library, because the move removes the name from the source.
                   return fsvc::rename(s, {{"from", d + "/a.jpg"}, {"to", d + "/../lib/a.jpg"}});
                 },
                 false},
        ModeCase{"copy_over",
                 [](shell::Scope& s, const std::string& d) {
                   // The copy comes from the library folder onto a source file, so only the
                   // target's read-only mode decides the refusal.
                   return fsvc::copy_file(s, {{"from", d + "/../lib"}, {"to", d + "/a.jpg"}});
                 },
                 false},
        ModeCase{"make_a_folder", [](shell::Scope& s, const std::string& d) { return fsvc::mkdir(s, {{"path", d + "/sub"}}); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// On the byte route, a GET of a source file answers 200, and a write answers 403 with the code
// read_only, leaving the bytes untouched.
TEST_F(FileSafety, ByteRouteWritesOnlyWhereWritingIsGranted) {
  ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
  EXPECT_EQ(fsvc::serve_bytes(*scope_, {"GET", src_ + "/a.jpg"}).status, 200);
  auto put = post_bytes(*scope_, src_ + "/a.jpg", "x");
  EXPECT_EQ(put.status, 403);
  EXPECT_EQ(put.code, "read_only");
  EXPECT_EQ(slurp(src_ + "/a.jpg"), "source");
}

// The kept file records each grant's mode: the source folder and the single file as read, and the
// write target not at all. Widening the source to writing for this run changes only this run.
TEST_F(FileSafety, SourceGrantsAreKeptReadOnlyAndOldGrantFilesAreDropped) {
  const std::string out = home_ + "/out";
  stdfs::create_directories(out);
  ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
  ASSERT_TRUE(scope_->allow_file(home_ + "/song.mp3", shell::kSourceGrant).ok());
  ASSERT_TRUE(scope_->allow_directory(out, true, shell::kWriteTargetGrant).ok());
  // A kept source widened to writing for this run stays read-only in the file.
  ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kWriteTargetGrant).ok());
  EXPECT_TRUE(scope_->is_allowed(src_ + "/a.jpg", true, shell::Access::read_write));
  EXPECT_EQ(scope_->kept_grants(), (std::vector<shell::Scope::KeptGrant>{{src_, true, shell::Access::read},
                                                                         {home_ + "/song.mp3", false, shell::Access::read}}));

  auto next = make_scope();
  EXPECT_TRUE(next->is_allowed(src_ + "/a.jpg"));
  EXPECT_FALSE(next->is_allowed(src_ + "/a.jpg", true, shell::Access::read_write));
  EXPECT_TRUE(next->is_allowed(home_ + "/song.mp3"));
  EXPECT_FALSE(next->is_allowed(out + "/x.jpg"));

  // Grants written before they carried a mode were made for anything the
  // page touched; an installation that still has them gets none back.
  stdfs::remove(shell::Scope::grant_file_for(shell::AppFolders::from_environment()));
  stdfs::create_directories(temp_.config());
  std::ofstream(temp_.config() + "/scope-grants.json")
      << Json({{"version", 1}, {"grants", {{{"path", src_}, {"recursive", true}}}}}).dump();
  EXPECT_FALSE(make_scope()->is_allowed(src_ + "/a.jpg"));
}

// The cache, the executable's folder and the lock file stay out of reach, while the data folder is
// open for reading and writing.
TEST_F(FileSafety, TheCacheTheExecutablesFolderAndTheLockFileAreOutOfReach) {
  const auto folders = shell::AppFolders::from_environment();
  stdfs::create_directories(folders.cache);
  EXPECT_FALSE(scope_->is_allowed(folders.cache + "/WebKitCache/x"));
  EXPECT_FALSE(scope_->is_allowed(folders.cache));
  ASSERT_FALSE(folders.exe.empty());
  EXPECT_FALSE(scope_->is_allowed(folders.exe + "/host_tests"));
  EXPECT_FALSE(scope_->is_allowed(folders.local_data + "/moravel.lock"));
  EXPECT_TRUE(scope_->is_allowed(folders.data + "/x", true, shell::Access::read_write));
}

// ---- path length ----

TEST_F(FileSafety, PathsLongerThanPathMaxAreRefusedAtOnce) {
  // A path of about 4000 characters stays under Linux's 4096-byte PATH_MAX and passes check().
  // 80000 "/a" steps, about 160000 characters, are refused with name_too_long by check(), the byte
  // route (403) and a probe alike.
  ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  std::string deep = lib_;
  while (deep.size() < 4000) deep += "/a";
  EXPECT_TRUE(scope_->check(deep).ok());
  std::string huge = lib_;
  for (int i = 0; i < 80000; ++i) huge += "/a";
  auto r = scope_->check(huge);
  EXPECT_EQ(r.code(), core::Errc::name_too_long);
  EXPECT_EQ(fsvc::serve_bytes(*scope_, {"GET", huge}).status, 403);
  EXPECT_EQ(data_root(huge, host::DataRootStep::probe).code(), core::Errc::name_too_long);
}

// ---- names that are not UTF-8 ----

struct NameCase {
  const char* name;
  std::string bytes;
};

class NameRoundTrip : public ::testing::TestWithParam<NameCase> {};

// Any byte name must become valid UTF-8 text and map back to exactly the same bytes. Names that
// are already UTF-8 pass unchanged, except those holding the byte pairs the mapping itself uses,
// which only need to map back.
TEST_P(NameRoundTrip, TextIsUtf8AndMapsBackToTheSameBytes) {
  const std::string& bytes = GetParam().bytes;
  const std::string text = core::name_to_text(bytes);
  EXPECT_TRUE(core::valid_utf8(text));
  EXPECT_EQ(core::text_to_name(text), bytes);
  if (core::valid_utf8(bytes) && bytes.find("\xee\xbe") == std::string::npos &&
      bytes.find("\xee\xbf") == std::string::npos)
    EXPECT_EQ(text, bytes) << "UTF-8 names pass unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameRoundTrip,
    ::testing::Values(NameCase{"ascii", "/home/u/photo.jpg"}, NameCase{"chinese", "/home/u/图库/照片 1.jpg"},
                      NameCase{"latin1", "/home/u/caf\xe9.jpg"}, NameCase{"ff_fe", "/home/u/\xff\xfe.jpg"},
                      NameCase{"cut_character", "/home/u/\xe5\x9b.jpg"},
                      NameCase{"overlong_slash", "/home/u/\xc0\xaf.jpg"},
                      NameCase{"surrogate", "/home/u/\xed\xa0\x80.jpg"},
                      // A real name in the private range used for the mapping.
                      NameCase{"escape_range", "/home/u/\xee\xbe\x80\xee\xbf\xbf.jpg"},
                      NameCase{"emoji", "/home/u/\xf0\x9f\x93\xb7.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing turns a Latin-1 name into UTF-8 text. The page uses that text to read, stream, test
// and copy the file, and the copy and the later write land under the original bytes.
TEST_F(FileSafety, AFileWhoseNameIsNotUtf8IsListedReadAndWritten) {
  ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
  ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  const std::string latin1 = "caf\xe9.jpg";
  std::ofstream(src_ + "/" + latin1) << "jpeg bytes";
  auto listed = fsvc::read_dir(*scope_, {{"path", src_}});
  ASSERT_TRUE(listed.ok()) << listed.message();
  std::string name;
  for (const auto& e : listed.value())
    if (e["name"] != "a.jpg") name = e["name"];
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(core::valid_utf8(name));
  // The page joins the name to its folder and reads it, by command and by
  // the byte route, then copies it into the library under its own name.
  const std::string text_path = src_ + "/" + name;
  EXPECT_EQ(fsvc::read_text_file(*scope_, {{"path", text_path}}).value(), "jpeg bytes");
  EXPECT_EQ(streamed(fsvc::serve_bytes(*scope_, {"GET", text_path})), "jpeg bytes");
  EXPECT_TRUE(fsvc::exists(*scope_, {{"path", text_path}}).value().get<bool>());
  ASSERT_TRUE(fsvc::copy_file(*scope_, {{"from", text_path}, {"to", lib_ + "/" + name}}).ok());
  EXPECT_EQ(slurp(lib_ + "/" + latin1), "jpeg bytes");
  EXPECT_EQ(post_bytes(*scope_, lib_ + "/" + name, "new").status, 200);
  EXPECT_EQ(slurp(lib_ + "/" + latin1), "new");
}

// ---- a file with other hard links is never changed in place ----

// Each command that changes a file's bytes, aimed at a library name that is a
// hard link to a file elsewhere: it either replaces the name with a file of
// its own or refuses, and the file elsewhere keeps its bytes.
struct HardLinkCase {
  const char* name;
  std::function<bool(shell::Scope&, const std::string& link)> write;
  // True: the library name now holds "new bytes"; false: refused, unchanged.
  bool replaces;
};

class HardLinks : public FileSafety, public ::testing::WithParamInterface<HardLinkCase> {};

// The library name is a second hard link to a file outside. A replacing write leaves the outside
// file with one link and "keep", and a refusal leaves two links and both names reading "keep".
TEST_P(HardLinks, NeverChangeTheFileElsewhere) {
  ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
  const std::string outside = home_ + "/outside.txt";
  std::ofstream(outside) << "keep";
  const std::string link = lib_ + "/hard.jpg";
  stdfs::create_hard_link(outside, link);
  EXPECT_EQ(GetParam().write(*scope_, link), GetParam().replaces);
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_EQ(slurp(link), GetParam().replaces ? "new bytes" : "keep");
  EXPECT_EQ(stdfs::hard_link_count(outside), GetParam().replaces ? 1u : 2u);
  // No temporary file is left behind.
  for (const auto& e : stdfs::directory_iterator(lib_)) EXPECT_EQ(e.path().filename(), "hard.jpg");
}

// A source file next to the library, readable by the page.
std::string readable_source(shell::Scope& s, const std::string& link) {
  // The source file goes beside the library, not inside it, so the check that the library holds
  // only hard.jpg is not upset. The result of allow_file is ignored.
  const std::string from = link.substr(0, link.rfind('/')) + "/../lib-source.txt";
  std::ofstream(from) << "new bytes";
  (void)s.allow_file(from, shell::kSourceGrant);
  return from;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, HardLinks,
    ::testing::Values(
        HardLinkCase{"post",
                     [](shell::Scope& s, const std::string& p) {
                       return post_bytes(s, p, "new bytes").status == 200;
                     },
                     true},
        HardLinkCase{"write_text_file",
                     [](shell::Scope& s, const std::string& p) {
                       return fsvc::write_text_file(s, {{"path", p}, {"contents", "new bytes"}}).ok();
                     },
                     true},
        HardLinkCase{"append",
                     [](shell::Scope& s, const std::string& p) {
                       // Appending is expected to be refused for a hard-linked name rather than
                       // replace it.
                       return fsvc::write_text_file(s, {{"path", p}, {"contents", "x"}, {"append", true}}).ok();
                     },
                     false},
        HardLinkCase{"copy_file",
                     [](shell::Scope& s, const std::string& p) {
                       return fsvc::copy_file(s, {{"from", readable_source(s, p)}, {"to", p}}).ok();
                     },
                     true},
        HardLinkCase{"copy_files_overwriting",
                     [](shell::Scope& s, const std::string& p) {
                       // copy_files answers through a callback; the promise turns that into a
                       // blocking call that takes the first pair's ok flag. If the callback never
                       // comes, get() blocks.
                       auto answer = std::make_shared<std::promise<bool>>();
                       host::copy_files(s, {{"pairs", {{{"from", readable_source(s, p)}, {"to", p}}}}, {"overwrite", true}},
                                        [answer](shell::Reply r) {
                                          answer->set_value(r.ok() && r.value()[0].value("ok", false));
                                        });
                       return answer->get_future().get();
                     },
                     true},
        HardLinkCase{"rename_onto",
                     [](shell::Scope& s, const std::string& p) {
                       // new.jpg is made inside the library and disappears with the rename, so the
                       // library again holds only hard.jpg.
                       const std::string from = p.substr(0, p.rfind('/')) + "/new.jpg";
                       std::ofstream(from) << "new bytes";
                       return fsvc::rename(s, {{"from", from}, {"to", p}}).ok();
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reasons the page shows at once ----

TEST_F(FileSafety, ThingsThatKeepAFolderFromBeingALibraryAreNamed) {
  // library.json is made a folder and Originals a file. The probe still answers, with a null
  // marker and one problem for each, and each message must name its file.
  stdfs::create_directories(lib_ + "/library.json");
  std::ofstream(lib_ + "/Originals") << "a file";
  auto r = data_root(lib_, host::DataRootStep::probe);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value().at("marker"), nullptr);
  ASSERT_TRUE(r.value().contains("problems"));
  std::map<std::string, std::string> codes;
  for (const auto& p : r.value()["problems"]) {
    codes[p["file"]] = p["code"];
    EXPECT_NE(p["message"].get<std::string>().find(p["file"].get<std::string>()), std::string::npos);
  }
  EXPECT_EQ(codes, (std::map<std::string, std::string>{{"library.json", "is_directory"}, {"Originals", "not_directory"}}));
}

// Every error number the file calls can give has our own words, and no
// message carries the system's English text.
TEST(SystemErrors, EveryErrorNumberOfTheFileCallsHasChineseText) {
  struct Row {
    int err;
    core::Errc code;
    const char* text;
  };
  const Row rows[] = {
      {EPERM, core::Errc::permission_denied, "操作不被允许"},
      {ENOENT, core::Errc::not_found, "文件或文件夹不存在"},
      {EINTR, core::Errc::failed, "操作被中断"},
      {EIO, core::Errc::failed, "读写磁盘时出错"},
      {ENXIO, core::Errc::failed, "设备不存在或没有连接"},
      {EBADF, core::Errc::failed, "文件已经关闭，无法继续操作"},
      {EAGAIN, core::Errc::failed, "暂时无法完成，请稍后重试"},
      {ENOMEM, core::Errc::failed, "内存不足"},
      {EACCES, core::Errc::permission_denied, "没有访问权限"},
      {EFAULT, core::Errc::failed, "程序内部错误"},
      {EBUSY, core::Errc::failed, "文件或设备正被占用"},
      {EEXIST, core::Errc::already_exists, "已经有同名的文件或文件夹"},
      {EXDEV, core::Errc::failed, "不能跨磁盘直接移动"},
      {ENODEV, core::Errc::failed, "设备不存在"},
      {ENOTDIR, core::Errc::not_directory, "路径里有一项不是文件夹"},
      {EISDIR, core::Errc::is_directory, "这是一个文件夹，不是文件"},
      {EINVAL, core::Errc::invalid_argument, "参数无效"},
      {ENFILE, core::Errc::failed, "系统打开的文件太多"},
      {EMFILE, core::Errc::failed, "打开的文件太多"},
      {ENOTTY, core::Errc::failed, "这个文件不支持这种操作"},
      {ETXTBSY, core::Errc::failed, "文件正被程序使用"},
      {EFBIG, core::Errc::failed, "文件太大"},
      {ENOSPC, core::Errc::no_space, "磁盘空间不足"},
      {ESPIPE, core::Errc::failed, "这个文件不支持定位读写"},
      {EROFS, core::Errc::read_only_fs, "磁盘是只读的，不能写入"},
      {EMLINK, core::Errc::failed, "链接太多"},
      {EPIPE, core::Errc::failed, "数据通道已经断开"},
      {EDEADLK, core::Errc::failed, "文件被锁定，无法操作"},
      {ENAMETOOLONG, core::Errc::name_too_long, "文件名或路径太长"},
      {ENOLCK, core::Errc::failed, "没有可用的文件锁"},
      {ENOSYS, core::Errc::failed, "系统不支持这个操作"},
      {ENOTEMPTY, core::Errc::already_exists, "文件夹不是空的"},
      {ELOOP, core::Errc::failed, "路径里的链接太多或形成了循环"},
      {ENODATA, core::Errc::failed, "没有数据"},
      {EOVERFLOW, core::Errc::failed, "文件太大，无法处理"},
      {EILSEQ, core::Errc::failed, "文件名里有无法识别的字符"},
      {EOPNOTSUPP, core::Errc::failed, "这个磁盘不支持这个操作"},
      {ENOTCONN, core::Errc::failed, "磁盘或网络位置已经断开"},
      {ETIMEDOUT, core::Errc::failed, "操作超时"},
      {EHOSTDOWN, core::Errc::failed, "网络位置无法连接"},
      {EHOSTUNREACH, core::Errc::failed, "网络位置无法连接"},
      {ENETDOWN, core::Errc::failed, "网络位置无法连接"},
      {ENETUNREACH, core::Errc::failed, "网络位置无法连接"},
      {ECONNREFUSED, core::Errc::failed, "网络位置无法连接"},
      {ECONNRESET, core::Errc::failed, "网络位置无法连接"},
      {ECONNABORTED, core::Errc::failed, "网络位置无法连接"},
      {ESTALE, core::Errc::failed, "文件已经失效，磁盘或网络位置可能已经断开"},
      {EREMOTEIO, core::Errc::failed, "网络位置读写出错"},
      {EDQUOT, core::Errc::no_space, "磁盘配额已经用完"},
      {ENOMEDIUM, core::Errc::failed, "驱动器里没有存储介质"},
      {EMEDIUMTYPE, core::Errc::failed, "存储介质的类型不对"},
      {ECANCELED, core::Errc::failed, "操作已取消"},
      {ENOKEY, core::Errc::failed, "加密的文件夹还没有解锁"},
      {EKEYREVOKED, core::Errc::failed, "加密的文件夹还没有解锁"},
      {EUCLEAN, core::Errc::failed, "磁盘上的文件系统需要修复"},
      {EBADMSG, core::Errc::failed, "文件内容已损坏"},
      {ERANGE, core::Errc::failed, "数值超出范围"},
      {E2BIG, core::Errc::failed, "参数太长"},
  };
  for (const auto& row : rows) {
    const auto e = core::sys_error(row.err);
    EXPECT_EQ(e.text, row.text) << "errno " << row.err;
    EXPECT_EQ(e.code, row.code) << "errno " << row.err;
  }
  // Any other number: still no system English.
  for (int err = 1; err < 256; ++err) {
    const std::string text = core::sys_error(err).text;
    EXPECT_FALSE(text.empty()) << err;
    EXPECT_EQ(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << "errno " << err << ": " << text;
  }
}

}  // namespace
