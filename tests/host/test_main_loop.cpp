// Disk work never runs on the GTK main loop: each call below is made on the
// main loop with the executor's lanes held, and must have touched nothing on
// the disk (nor answered) until the lanes run.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/core/files.h"
#include "host/data_root.h"
#include "host/shell/page_recovery.h"
#include "host/shell/scope.h"
#include "host/shell/services/clipboard.h"
#include "host/shell/services/dialog.h"
#include "host/shell/services/fs.h"
#include "host/shell/theme.h"
#include "tests/host/byte_answers.h"
#include "tests/host/lanes.h"
#include "tests/host/picture_fixtures.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
using shell::Json;
using shell::Reply;

namespace {

class MainLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = core::AppFolders::from_environment();
    stdfs::create_directories(home_.path() + "/photos/sub");
    std::ofstream(home_.path() + "/photos/a.jpg") << "a";
    std::ofstream(home_.path() + "/photos/b.jpg") << "b";
  }
  shell::Scope scope() {
    return shell::Scope(folders_, {}, {}, shell::Scope::grant_file_for(folders_));
  }

  TempHome home_;
  core::AppFolders folders_;
  TestLanes lanes_;
};

// The paths picked in a chooser are granted and their grants written (and
// flushed) off the main loop.
TEST_F(MainLoop, APickIsGrantedAndKeptOffIt) {
  auto s = scope();
  const std::string photo = home_.path() + "/photos/a.jpg";
  const std::string record = shell::Scope::grant_file_for(folders_);
  Gathered<Reply> answers;
  lanes_.hold();
  services::dialog::answer_picked(s, {.paths = {photo}}, answers.responder());
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_FALSE(stdfs::exists(record));
  lanes_.release();
  TestLanes::run_main_until([&] { return answers.size() == 1; });
  ASSERT_TRUE(answers.at(0).ok()) << answers.at(0).message();
  EXPECT_EQ(answers.at(0).value(), Json(photo));
  EXPECT_NE(slurp(record).find(photo), std::string::npos);
  EXPECT_TRUE(s.is_allowed(photo));
}

struct PickCase {
  const char* name;
  services::dialog::Picked picked;  // paths below the home folder
  bool config_blocked;              // a file stands where the config folder goes
  Json answer;                      // paths below the home folder as "~/…"
  const char* error_prefix;         // or the failure's text begins so
  bool kept;                        // the grant is in the record
};

class PickAnswers : public MainLoop, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickAnswers, GrantWhatWasPickedAndSayWhenItCannotBeKept) {
  const auto& c = GetParam();
  if (c.config_blocked) {
    stdfs::create_directories(stdfs::path(folders_.config).parent_path());
    std::ofstream(folders_.config) << "not a folder";
  }
  auto s = scope();
  auto picked = c.picked;
  for (auto& p : picked.paths) p = home_.path() + "/" + p;
  Gathered<Reply> answers;
  services::dialog::answer_picked(s, picked, answers.responder());
  TestLanes::run_main_until([&] { return answers.size() == 1; });
  const Reply r = answers.at(0);
  if (*c.error_prefix) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message().rfind(c.error_prefix, 0), 0u) << r.message();
    EXPECT_NE(r.message().find("scope-grants.json"), std::string::npos) << r.message();
  } else {
    ASSERT_TRUE(r.ok()) << r.message();
    std::string text = r.value().dump();
    for (std::size_t at; (at = text.find(home_.path())) != std::string::npos;) text.replace(at, home_.path().size(), "~");
    EXPECT_EQ(text, c.answer.dump());
  }
  // What the next start finds.
  const std::string record = slurp(shell::Scope::grant_file_for(folders_));
  for (const auto& p : picked.paths) EXPECT_EQ(record.find("\"" + p + "\"") != std::string::npos, c.kept) << p;
  if (!c.picked.paths.empty()) {
    // Whether or not it could be kept, the pick holds for this run.
    EXPECT_TRUE(s.is_allowed(picked.paths.front()));
    EXPECT_EQ(s.is_allowed(picked.paths.front(), true, shell::Access::read_write), c.picked.writes);
    // Only a folder the user picked for the library may become it.
    EXPECT_EQ(s.picked_in_this_run(picked.paths.front()), c.picked.library && r.ok());
  }
}

using Picked = services::dialog::Picked;
INSTANTIATE_TEST_SUITE_P(
    Cases, PickAnswers,
    ::testing::Values(
        PickCase{"cancelled", Picked{}, false, nullptr, "", false},
        PickCase{"one_file", Picked{.paths = {"photos/a.jpg"}}, false, "~/photos/a.jpg", "", true},
        PickCase{"many_files", Picked{.paths = {"photos/a.jpg", "photos/b.jpg"}, .multiple = true}, false,
                 Json::array({"~/photos/a.jpg", "~/photos/b.jpg"}), "", true},
        PickCase{"folder", Picked{.paths = {"photos"}, .folder = true, .recursive = true}, false, "~/photos", "",
                 true},
        // A pick for the library grants for this run only: it is the
        // library's, once accepted, that is kept.
        PickCase{"library_folder", Picked{.paths = {"photos"}, .folder = true, .recursive = true, .library = true},
                 false, "~/photos", "", false},
        // Written into for this run only: nothing to keep.
        PickCase{"save_target", Picked{.paths = {"photos/new.jpg"}, .writes = true}, true, "~/photos/new.jpg", "",
                 false},
        PickCase{"not_kept", Picked{.paths = {"photos/a.jpg"}}, true, nullptr, "无法授权访问所选的位置：", false},
        PickCase{"folder_not_kept", Picked{.paths = {"photos"}, .folder = true, .recursive = true}, true, nullptr,
                 "无法授权访问所选的位置：", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user picked for an import or an export is for that: neither the
// folder nor anything below it becomes a library the page can keep writing
// to in later runs.
TEST_F(MainLoop, APickForAnImportOrAnExportNeverBecomesTheLibrary) {
  const std::string home = home_.path(), out = home + "/导出";
  stdfs::create_directories(out);
  auto s = scope();
  auto pick = [&](services::dialog::Picked picked) {
    Gathered<Reply> answers;
    services::dialog::answer_picked(s, std::move(picked), answers.responder());
    TestLanes::run_main_until([&] { return answers.size() == 1; });
    ASSERT_TRUE(answers.at(0).ok()) << answers.at(0).message();
  };
  auto bind = [&](const std::string& path) {
    return host::prepare_data_root_in(s, path, host::DataRootStep::bind, true);
  };
  // The home folder picked to import from, a folder picked to export into.
  pick({.paths = {home}, .folder = true, .recursive = true});
  pick({.paths = {out}, .folder = true, .recursive = true, .writes = true});
  const std::string marker =
      R"({"app":"moravel","kind":"photo-library","format":1,"libraryId":"11111111-1111-4111-8111-111111111111"})";
  ASSERT_TRUE(services::fs::write_text_file(s, {{"path", out + "/library.json"}, {"contents", marker}}).ok());
  for (const std::string& path : {out, out + "/新图库", home + "/.config/autostart"}) {
    auto r = bind(path);
    EXPECT_FALSE(r.ok()) << path;
    EXPECT_FALSE(host::prepare_data_root_in(s, path, host::DataRootStep::accept, false).ok()) << path;
  }
  EXPECT_FALSE(stdfs::exists(out + "/新图库"));
  EXPECT_FALSE(stdfs::exists(home + "/.config/autostart"));
  const std::string record = slurp(shell::Scope::grant_file_for(folders_));
  EXPECT_EQ(record.find("readwrite"), std::string::npos) << record;
}

// Kept off the main loop, in the order chosen.
TEST_F(MainLoop, TheThemeIsKeptOffItInOrder) {
  const std::string file = folders_.config + "/window-theme";
  lanes_.hold();
  for (const char* choice : {"dark", "light", "system", "dark"}) shell::keep_theme_choice(folders_, choice);
  EXPECT_FALSE(stdfs::exists(file));
  lanes_.release();
  lanes_.drain();
  EXPECT_EQ(shell::read_theme_choice(folders_), "dark");
}

TEST_F(MainLoop, TheClipboardImageIsEncodedAndWrittenOffIt) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 31, 17);
  gdk_pixbuf_fill(image, 0x336699ff);
  const std::string folder = folders_.data + "/clipboard";
  Gathered<Reply> answers;
  lanes_.hold();
  services::clipboard::keep_image(image, answers.responder());
  // The clipboard's reference ends with its callback.
  g_object_unref(image);
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_FALSE(stdfs::exists(folder));
  lanes_.release();
  TestLanes::run_main_until([&] { return answers.size() == 1; });
  ASSERT_TRUE(answers.at(0).ok()) << answers.at(0).message();
  const std::string path = answers.at(0).value()["path"];
  EXPECT_EQ(path.rfind(folder + "/paste-", 0), 0u);
  GdkPixbuf* back = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(gdk_pixbuf_get_width(back), 31);
  EXPECT_EQ(gdk_pixbuf_get_height(back), 17);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(back));
  g_object_unref(back);
  // No image on the clipboard: null, at once.
  services::clipboard::keep_image(nullptr, answers.responder());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.at(1).value(), Json(nullptr));
}

TEST_F(MainLoop, APageEndIsLoggedOffItInOrder) {
  const std::string folder = folders_.local_data + "/logs";
  lanes_.hold();
  shell::log_page_end(folder, "crashed");
  shell::log_page_end(folder, "exceeded-memory-limit");
  EXPECT_FALSE(stdfs::exists(folder));
  lanes_.release();
  lanes_.drain();
  const std::string log = slurp(folder + "/error.log");
  const auto first = log.find("crashed"), second = log.find("exceeded-memory-limit");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// ---- A byte job that fails answers why ----

struct FailCase {
  const char* name;
  const char* method;
  std::vector<std::string> chunks;  // the POST's body; none: no body
  const char* prefix;
};

// One chunk after another, then the end, as the page scheme reads a body.
class ChunkBody : public shell::RequestBody {
 public:
  explicit ChunkBody(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  void read(std::function<void(shell::BodyChunk)> done) override {
    shell::BodyChunk chunk;
    if (next_ < chunks_.size())
      chunk.bytes = chunks_[next_++];
    else
      chunk.end = true;
    core::Executor::post([done = std::move(done), chunk = std::move(chunk)] { done(chunk); });
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

class ByteJobFailure : public MainLoop, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ByteJobFailure, AnswersTheReasonAndLeavesNoTemporaryFile) {
  const auto& c = GetParam();
  const std::string lib = home_.path() + "/lib";
  stdfs::create_directories(lib);
  std::ofstream(lib + "/a.bin") << "old";
  auto s = scope();
  ASSERT_TRUE(s.allow_directory(lib, true, shell::kLibraryGrant).ok());
  shell::CommandRegistry registry;
  services::fs::register_fs(registry, s);
  const shell::PageRoute* route = registry.find_route("/__fs/x");
  ASSERT_TRUE(route);
  shell::RouteRequest request{c.method, lib.substr(1) + "/a.bin", "", nullptr};
  if (!c.chunks.empty()) request.stream = std::make_shared<ChunkBody>(c.chunks);
  // The first answer fails as it is handed on: the job it runs in throws.
  Gathered<shell::ByteResponse> answers;
  auto gather = answers.responder();
  std::atomic<bool> threw{false};
  route->handler(std::move(request), [&](shell::ByteResponse r) {
    if (!threw.exchange(true)) {
      g_main_context_wakeup(nullptr);
      throw std::runtime_error("交给页面时出错");
    }
    gather(std::move(r));
  });
  TestLanes::run_main_until([&] { return threw.load(); });
  // The job's failure is heard on its lane before what comes after it.
  lanes_.drain();
  ASSERT_EQ(answers.size(), 1u);
  const auto r = answers.at(0);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.code, "failed");
  EXPECT_EQ(r.body, std::string(c.prefix) + "（" + lib + "/a.bin）：交给页面时出错");
  for (const auto& e : stdfs::directory_iterator(lib))
    EXPECT_EQ(e.path().filename(), "a.bin") << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteJobFailure,
                         ::testing::Values(FailCase{"read", "GET", {}, "读取文件失败"},
                                           FailCase{"write_empty", "POST", {}, "写入文件失败"},
                                           FailCase{"write_chunks", "POST", {"ab", "cd"}, "写入文件失败"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
