// The set-up screen's look at a folder as it is typed: a path typed from the
// home folder, the true reason a folder cannot serve (also as a user without
// rights over it), and a look that tells the page no more than the screen
// shows and leaves nothing behind, on disk or in what the page may ask later.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/data_root.h"
#include "host/maintenance_commands.h"
#include "tests/host/data_root_fixture.h"

namespace fs = std::filesystem;

namespace {

// A look is the command's probe step.
class SetupLook : public DataRootTest {
 protected:
  shell::Reply look(const std::string& path) { return probe(path); }
};

// ---- "~" means the home folder ----

TEST_F(SetupLook, ATypedHomePathIsTheHomeFolderAndTheAnswerNamesItExpanded) {
  // HOME is the temporary folder (TempHome).
  auto created = bind("~/照片库", true);
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(created.value()["path"], dir_ + "/照片库");
  EXPECT_TRUE(fs::is_directory(dir_ + "/照片库"));
  EXPECT_TRUE(scope_->is_allowed(dir_ + "/照片库/Originals/x.jpg"));

  auto looked = look("  ~/文档/Moravel图册数据 ");
  ASSERT_TRUE(looked.ok()) << looked.message();
  EXPECT_EQ(looked.value()["path"], dir_ + "/文档/Moravel图册数据");
  EXPECT_EQ(looked.value()["existed"], false);

  auto home = look("~");
  ASSERT_TRUE(home.ok()) << home.message();
  EXPECT_EQ(home.value()["path"], dir_);

  // "~name" is another user's home in a shell, not this one: it is no
  // absolute path, and nothing named "~x" is made anywhere.
  for (const char* typed : {"~x", "~x/lib", "~~/lib"}) {
    auto r = bind(typed, true);
    EXPECT_FALSE(r.ok()) << typed;
    EXPECT_EQ(r.message(), "请选择绝对路径（例如 ~/文档/Moravel图册数据）") << typed;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/~x"));
}

// ---- the true reason while the path is typed ----

struct ReasonCase {
  const char* name;
  // Makes the fixture below `base` (0755, owned by the test's user) and
  // answers the path to type.
  std::function<std::string(const std::string& base)> make;
  // The reason, with "$" standing for `base`.
  const char* reason;
};

std::string with_base(const std::string& text, const std::string& base) {
  std::string out = text;
  for (auto at = out.find('$'); at != std::string::npos; at = out.find('$', at + base.size()))
    out.replace(at, 1, base);
  return out;
}

// Runs `fn` as a user without rights over the fixture: as it is when the
// tests do not run as root, else on a thread of its own that gives up root
// (the raw calls change that thread's credentials only). False when the
// thread could not give it up.
bool as_unprivileged(const std::function<void()>& fn) {
  if (::geteuid() != 0) {
    fn();
    return true;
  }
  bool dropped = false;
  std::thread t([&] {
    const long nobody = 65534;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0) return;
    if (::syscall(SYS_setresgid, nobody, nobody, nobody) != 0) return;
    if (::syscall(SYS_setresuid, nobody, nobody, nobody) != 0) return;
    dropped = true;
    fn();
  });
  t.join();
  return dropped;
}

class ProbeReasons : public SetupLook, public ::testing::WithParamInterface<ReasonCase> {};

// What the look says is what the click would meet: the look and the bind
// give the same reason, and neither makes or grants anything.
TEST_P(ProbeReasons, TheLookAndTheClickNameTheSameTrueReason) {
  const std::string base = dir_ + "/reasons";
  fs::create_directories(base);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(base.c_str(), 0755);
  const std::string typed = GetParam().make(base);
  const std::string reason = with_base(GetParam().reason, base);
  std::string looked, bound;
  bool looked_ok = true, bound_ok = true;
  const bool ran = as_unprivileged([&] {
    // The look answers the refusal as its decision.
    auto l = look(typed);
    looked_ok = l.ok() && l.value()["decision"]["outcome"] != "refused";
    looked = !l.ok() ? l.message() : l.value()["decision"].value("message", l.value().dump());
    auto b = bind(typed, true);
    bound_ok = b.ok();
    bound = b.ok() ? b.value().dump() : b.message();
  });
  // Leave the fixture removable.
  for (auto it = fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it)
    ::chmod(it->path().c_str(), 0755);
  ::chmod(base.c_str(), 0755);
  for (const auto& e : fs::directory_iterator(base)) ::chmod(e.path().c_str(), 0755);
  if (!ran) GTEST_SKIP() << "cannot give up root here";
  EXPECT_FALSE(looked_ok) << looked;
  EXPECT_EQ(looked, reason);
  EXPECT_FALSE(bound_ok) << bound;
  EXPECT_EQ(bound, reason);
  EXPECT_FALSE(scope_->is_allowed(typed + "/x"));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProbeReasons,
    ::testing::Values(
        // The folder above may not be entered: no link involved.
        ReasonCase{"below_a_folder_that_may_not_be_entered",
                   [](const std::string& b) {
                     fs::create_directories(b + "/shut/lib");
                     ::chmod((b + "/shut").c_str(), 0);
                     return b + "/shut/lib";
                   },
                   "没有权限进入这个文件夹：$/shut"},
        ReasonCase{"an_existing_folder_that_may_not_be_read",
                   [](const std::string& b) {
                     fs::create_directories(b + "/shut");
                     ::chmod((b + "/shut").c_str(), 0);
                     return b + "/shut";
                   },
                   "没有权限读取这个文件夹：$/shut"},
        ReasonCase{"an_existing_folder_that_may_not_be_written",
                   [](const std::string& b) {
                     fs::create_directories(b + "/ro");
                     ::chmod((b + "/ro").c_str(), 0555);
                     return b + "/ro";
                   },
                   "这个文件夹没有写入权限：$/ro"},
        ReasonCase{"a_new_folder_where_nothing_may_be_made",
                   [](const std::string& b) {
                     fs::create_directories(b + "/ro");
                     ::chmod((b + "/ro").c_str(), 0555);
                     return b + "/ro/a/lib";
                   },
                   "没有权限在这个文件夹里新建文件夹：$/ro"}),
    [](const auto& info) { return std::string(info.param.name); });

// Conditions that hold for root too.
TEST_F(SetupLook, APathBelowAFileOrThroughABrokenLinkSaysSoInChinese) {
  std::ofstream(dir_ + "/file.txt") << "x";
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  fs::create_symlink(dir_ + "/loop", dir_ + "/loop");
  struct Case {
    std::string typed;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dir_ + "/file.txt/lib", "路径里的这一项不是文件夹：" + dir_ + "/file.txt"},
      {dir_ + "/file.txt/a/b/lib", "路径里的这一项不是文件夹：" + dir_ + "/file.txt"},
      {dir_ + "/file.txt", "这个位置不是文件夹：" + dir_ + "/file.txt"},
      {dir_ + "/loop/lib", "无法读取图库目录：路径里有无法解析的链接"},
  };
  for (const auto& c : cases) {
    // The look answers the refusal as its decision, the click fails with it.
    auto looked = look(c.typed);
    ASSERT_TRUE(looked.ok()) << c.typed << ": " << looked.message();
    EXPECT_EQ(looked.value()["decision"]["outcome"], "refused") << c.typed;
    EXPECT_EQ(looked.value()["decision"]["message"], c.reason) << c.typed;
    auto r = bind(c.typed, true);
    EXPECT_FALSE(r.ok()) << c.typed;
    EXPECT_EQ(r.message(), c.reason) << c.typed << " (bind)";
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/file.txt"));
}

// ---- a look tells only what the screen shows and leaves nothing behind ----

struct MarkerLook {
  const char* name;
  const char* text;  // library.json
  shell::Json marker;
};

class LookedAtMarker : public SetupLook, public ::testing::WithParamInterface<MarkerLook> {};

// The marker's id and whether it is a valid one (with the reason when not):
// never the text of the file.
TEST_P(LookedAtMarker, AnswersTheIdAndWhetherItIsValidNeverTheText) {
  const std::string lib = dir_ + "/elsewhere";
  fs::create_directories(lib);
  std::ofstream(lib + "/library.json") << GetParam().text;
  auto r = look(lib);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r.value().contains("markerJson")) << r.value().dump();
  EXPECT_EQ(r.value()["marker"], GetParam().marker) << r.value().dump();
  EXPECT_EQ(r.value().dump().find("secret"), std::string::npos) << r.value().dump();
}

const char* const kId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

INSTANTIATE_TEST_SUITE_P(
    Markers, LookedAtMarker,
    ::testing::Values(
        MarkerLook{"valid",
                   R"({"app":"moravel","kind":"photo-library","format":1,"libraryId":" aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee ","note":"secret"})",
                   shell::Json{{"valid", true}, {"libraryId", kId}}},
        MarkerLook{"format_as_text",
                   R"({"app":"moravel","kind":"photo-library","format":"1","libraryId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})",
                   shell::Json{{"valid", true}, {"libraryId", kId}}},
        MarkerLook{"empty_file_is_no_marker", "", nullptr},
        MarkerLook{"not_json", "{secret", shell::Json{{"valid", false}, {"fault", "not-json"}}},
        MarkerLook{"not_an_object", R"(["secret"])", shell::Json{{"valid", false}, {"fault", "not-object"}}},
        MarkerLook{"another_program",
                   R"({"app":"secret","kind":"photo-library","format":1,"libraryId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})",
                   shell::Json{{"valid", false}, {"fault", "foreign"}}},
        MarkerLook{"no_format", R"({"app":"moravel","kind":"photo-library","format":true,"libraryId":"secret"})",
                   shell::Json{{"valid", false}, {"fault", "no-format"}}},
        MarkerLook{"fractional_format", R"({"app":"moravel","kind":"photo-library","format":1.5})",
                   shell::Json{{"valid", false}, {"fault", "no-format"}}},
        MarkerLook{"newer_format",
                   R"({"app":"moravel","kind":"photo-library","format":2,"libraryId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})",
                   shell::Json{{"valid", false}, {"fault", "newer-format"}}},
        MarkerLook{"id_too_short", R"({"app":"moravel","kind":"photo-library","format":1,"libraryId":"secret0123abcde"})",
                   shell::Json{{"valid", false}, {"fault", "no-id"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The marker is a file the page writes: the host reads a few kilobytes of it
// at most, and a larger one is refused unread, by a look and a bind alike.
TEST_F(SetupLook, AnOversizedMarkerIsRefusedUnread) {
  const std::string lib = dir_ + "/elsewhere";
  fs::create_directories(lib);
  std::ofstream(lib + "/library.json") << std::string(4 << 20, ' ');
  auto r = look(lib);
  ASSERT_FALSE(r.ok()) << r.value().dump().substr(0, 200);
  EXPECT_EQ(r.message().rfind("无法读取Moravel图库文件：文件过大", 0), 0u) << r.message();
}

TEST_F(SetupLook, ALookWritesNothingInTheFolder) {
  const std::string lib = dir_ + "/elsewhere";
  fs::create_directories(lib);
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, lib.c_str(), old_times, 0), 0);
  auto r = look(lib);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value()["empty"], true);
  struct stat st;
  ASSERT_EQ(::stat(lib.c_str(), &st), 0);
  // A file made and removed again moves the folder's time.
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  EXPECT_TRUE(fs::is_empty(lib));
}

// What the page may ask about later (how two paths relate, a disk's space)
// is what it may read or bind, never a path it only looked at: through a
// look, it would learn where a link leads.
TEST_F(SetupLook, ALookedAtPathIsNotAPathThePageMayAskAboutLater) {
  const std::string target = dir_ + "/secret place", link = dir_ + "/innocent";
  fs::create_directories(target);
  fs::create_directory_symlink(target, link);
  ASSERT_TRUE(look(link).ok());
  ASSERT_TRUE(look(target).ok());
  EXPECT_FALSE(scope_->check_known(link).ok());
  EXPECT_FALSE(scope_->check_known(target).ok());
  shell::Reply relation = shell::Json(nullptr);
  host::path_relation(*scope_, shell::Json{{"a", link}, {"b", target}}, [&](shell::Reply r) { relation = std::move(r); });
  EXPECT_FALSE(relation.ok()) << (relation.ok() ? relation.value().dump() : "");
  EXPECT_EQ(relation.code(), core::Errc::out_of_scope);
}

}  // namespace
