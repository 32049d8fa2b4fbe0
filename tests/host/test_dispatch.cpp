#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/app.h"

namespace {

using shell::Json;
using shell::Reply;

// Bodies that only record that they ran.
struct Recorder {
  std::vector<std::string> ran;
  host::CommandBodies bodies() {
    return host::CommandBodies{
        [this](const std::string& path, bool create) {
          ran.push_back("prepare_data_root " + path + (create ? " create" : ""));
          return Reply::Value(Json::object());
        },
        [this](const std::string& path) {
          ran.push_back("disk_space " + path);
          return Reply::Value(Json::object());
        },
        [this](shell::Context&) {
          ran.push_back("print_system");
          return Reply::Value(nullptr);
        },
        [this](std::uint64_t seq) {
          ran.push_back("ack_close_request " + std::to_string(seq));
          return Reply::Value(nullptr);
        },
        [this](const std::shared_ptr<shell::AppHandle>&) {
          ran.push_back("quit_app");
          return Reply::Value(nullptr);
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
  shell::Context context;
  Outcome out;
  shell::CommandCall call{name, args, context, nullptr, [&](Reply r) { out.replies.push_back(std::move(r)); }};
  out.handled = host::dispatch_command(call, recorder.bodies());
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
  EXPECT_TRUE(out.replies[0].ok);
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
  EXPECT_FALSE(out.replies[0].ok);
  EXPECT_NE(out.replies[0].error.find(c.argument), std::string::npos) << out.replies[0].error;
  EXPECT_NE(out.replies[0].error.find(c.name), std::string::npos) << out.replies[0].error;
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
                    RefusedCase{"ack_close_request", Json::object(), "seq"},
                    RefusedCase{"ack_close_request", {{"seq", -1}}, "seq"},
                    RefusedCase{"ack_close_request", {{"seq", 1.5}}, "seq"},
                    RefusedCase{"ack_close_request", {{"seq", "1"}}, "seq"}));

}  // namespace
