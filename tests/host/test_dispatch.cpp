#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/shell/services/register.h"
#include "tests/host/temp_home.h"

namespace {

using shell::Json;
using shell::Reply;

// Bodies that only record that they ran.
struct Recorder {
  std::vector<std::string> ran;
  host::CommandBodies bodies() {
    return host::CommandBodies{
        [this](const std::string& path, host::DataRootStep step, bool create) {
          ran.push_back("prepare_data_root " + path + (create ? " create" : "") +
                        (step == host::DataRootStep::bind ? " bind" : ""));
          return Reply(Json::object());
        },
        [this](const std::string& path) {
          ran.push_back("disk_space " + path);
          return Reply(Json::object());
        },
        [this](shell::Context&) {
          ran.push_back("print_system");
          return Reply(nullptr);
        },
        [this](std::uint64_t seq) {
          ran.push_back("ack_close_request " + std::to_string(seq));
          return Reply(nullptr);
        },
        [this](const std::shared_ptr<shell::AppHandle>&) {
          ran.push_back("quit_app");
          return Reply(nullptr);
        },
    };
  }
};

struct Outcome {
  bool handled;
  std::vector<Reply> replies;
  std::vector<std::string> ran;
};

Outcome dispatch(const std::string& name, const Json& args) {
  Recorder recorder;
  shell::CommandRegistry registry;
  host::register_commands(registry, recorder.bodies());
  shell::Context context;
  Outcome out;
  out.handled = registry.dispatch(name, context, args, [&](Reply r) { out.replies.push_back(std::move(r)); });
  out.ran = recorder.ran;
  return out;
}

struct HandledCase {
  std::string name;
  Json args;
  std::string ran;
};

class DispatchHandled : public testing::TestWithParam<HandledCase> {};

TEST_P(DispatchHandled, RunsTheBodyAndAnswersOnce) {
  const auto& c = GetParam();
  Outcome out = dispatch(c.name, c.args);
  EXPECT_TRUE(out.handled);
  ASSERT_EQ(out.ran, std::vector<std::string>{c.ran});
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_TRUE(out.replies[0].ok());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DispatchHandled,
    testing::Values(
        HandledCase{"quit_app", Json::object(), "quit_app"},
        HandledCase{"quit_app", nullptr, "quit_app"},
        HandledCase{"disk_space", {{"path", "/home/a"}}, "disk_space /home/a"},
        HandledCase{"print_system", Json::object(), "print_system"},
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", true}}, "prepare_data_root /d create"},
        HandledCase{"prepare_data_root", {{"path", ""}, {"createIfMissing", false}}, "prepare_data_root "},
        // Only an explicit bind binds; a probe says so or leaves it out.
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", true}, {"bind", true}},
                    "prepare_data_root /d create bind"},
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", false}, {"bind", false}},
                    "prepare_data_root /d"},
        HandledCase{"ack_close_request", {{"seq", 1}}, "ack_close_request 1"},
        HandledCase{"ack_close_request", {{"seq", 18446744073709551615ull}},
                    "ack_close_request 18446744073709551615"},
        // Extra keys are no reason to refuse.
        HandledCase{"disk_space", {{"path", "/x"}, {"other", 1}}, "disk_space /x"}));

class DispatchNotHandled : public testing::TestWithParam<std::string> {};

TEST_P(DispatchNotHandled, LeavesTheCallUnansweredAndRunsNothing) {
  Outcome out = dispatch(GetParam(), {{"path", "/x"}, {"createIfMissing", true}, {"seq", 1}});
  EXPECT_FALSE(out.handled);
  EXPECT_TRUE(out.replies.empty());
  EXPECT_TRUE(out.ran.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, DispatchNotHandled,
                         testing::Values("Quit_app", "QUIT_APP", "quit_ap", "disk_spac", "Disk_space",
                                         "print_syste", "print_systen", "prepare_data_roo", "Prepare_data_root",
                                         "ack_close_reques", "ack_close_requesT", "prepare_data_rooT",
                                         // same length as a command, another name
                                         "unknown_command_x", "quit_apq", "",
                                         "quit_app ", " quit_app", "plugin:fs|read_file",
                                         std::string("quit_app\0", 9)));

struct RefusedCase {
  std::string name;
  Json args;
  std::string argument;
};

class DispatchRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(DispatchRefused, NamesArgumentAndCommandBeforeTheBodyRuns) {
  const auto& c = GetParam();
  Outcome out = dispatch(c.name, c.args);
  EXPECT_TRUE(out.handled);
  EXPECT_TRUE(out.ran.empty()) << out.ran.front();
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_FALSE(out.replies[0].ok());
  EXPECT_NE(out.replies[0].message().find(c.argument), std::string::npos) << out.replies[0].message();
  EXPECT_NE(out.replies[0].message().find(c.name), std::string::npos) << out.replies[0].message();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DispatchRefused,
    testing::Values(RefusedCase{"disk_space", Json::object(), "path"},
                    RefusedCase{"disk_space", nullptr, "path"},
                    RefusedCase{"disk_space", {{"path", 5}}, "path"},
                    RefusedCase{"disk_space", {{"path", nullptr}}, "path"},
                    RefusedCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", "true"}}, "createIfMissing"},
                    RefusedCase{"prepare_data_root", {{"path", "/d"}}, "createIfMissing"},
                    RefusedCase{"prepare_data_root", {{"createIfMissing", true}}, "path"},
                    RefusedCase{"prepare_data_root", {{"path", {"/d"}}, {"createIfMissing", true}}, "path"},
                    RefusedCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", true}, {"bind", "yes"}}, "bind"},
                    RefusedCase{"ack_close_request", Json::object(), "seq"},
                    RefusedCase{"ack_close_request", {{"seq", -1}}, "seq"},
                    RefusedCase{"ack_close_request", {{"seq", 1.5}}, "seq"},
                    RefusedCase{"ack_close_request", {{"seq", "1"}}, "seq"}));

TEST(CommandRegistry, RefusesASecondHandlerForATakenName) {
  shell::CommandRegistry registry;
  auto first = [](shell::Context&, const Json&, shell::Responder r) { r(Json("first")); };
  registry.add("plugin:fs|read_file", first);
  EXPECT_THROW(registry.add("plugin:fs|read_file", first), std::logic_error);
  // Names are compared byte for byte.
  EXPECT_NO_THROW(registry.add("plugin:fs|read_file ", first));
  shell::CommandRegistry again;
  host::register_commands(again);
  EXPECT_THROW(host::register_commands(again), std::logic_error);
}

TEST(CommandRegistry, HoldsEveryServiceAndHostCommandOnce) {
  TempHome home;
  auto folders = shell::AppFolders::from_environment();
  shell::Scope scope(folders, {}, {}, "");
  shell::CommandRegistry registry;
  EXPECT_NO_THROW({
    services::register_all(registry, scope);
    host::register_commands(registry);
  });
  for (const char* name : {"quit_app", "prepare_data_root", "plugin:fs|read_file", "plugin:dialog|open",
                           "plugin:window|set_theme", "plugin:window|is_maximized"})
    EXPECT_NE(registry.find(name), nullptr) << name;
}

}  // namespace
