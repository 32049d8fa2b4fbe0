/*
 * Checks that each CommandArgs reader gives either the value or an invalid_argument refusal whose
 * text names the argument and the command. One table pairs a JSON argument object with a Read that
 * turns the reader's result into a single line, "= value" or the refusal text, and compares it to
 * the expected string. Single tests cover invalid(), path() and raw(). A second table sends bad
 * arguments through the registered services, waits for the one reply the worker thread posts, and
 * checks that no file was created.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "host/shell/command_args.h"
#include "host/shell/services/register.h"
#include "tests/host/temp_home.h"

namespace {

using shell::CommandArgs;
using shell::Json;

// What a reader gives, as one line: "= <value>" or the refusal's text.
template <class T>
std::string shown(const core::Result<T>& r, std::function<std::string(const T&)> value) {
  // A refusal must also carry invalid_argument, so a case with the right text but another code
  // still fails.
  if (!r) {
    EXPECT_EQ(r.code(), core::Errc::invalid_argument);
    return r.message();
  }
  return "= " + value(*r);
}

std::string text_of(const std::string& s) { return s; }
std::string flag_of(const bool& b) { return b ? "true" : "false"; }
template <class N>
std::string number_of(const N& n) {
  return std::to_string(n);
}
std::string list_of(const std::vector<std::string>& v) {
  std::string out = "[";
  // The output grows past one character only after the first item is appended, so commas go only
  // between items: {"/a","/b"} gives "[/a,/b]" and an empty array gives "[]".
  for (const auto& s : v) out += (out.size() > 1 ? "," : "") + s;
  return out + "]";
}
std::string maybe_text(const std::optional<std::string>& t) { return t ? *t : "(none)"; }

using Read = std::function<std::string(const CommandArgs&)>;

const Read kText = [](const CommandArgs& a) { return shown<std::string>(a.text("path"), text_of); };
const Read kOptionalText = [](const CommandArgs& a) {
  return shown<std::optional<std::string>>(a.optional_text("title"), maybe_text);
};
const Read kFlag = [](const CommandArgs& a) { return shown<bool>(a.flag("create"), flag_of); };
const Read kFlagOr = [](const CommandArgs& a) { return shown<bool>(a.flag_or("recursive", true), flag_of); };
const Read kEdge = [](const CommandArgs& a) {
  // The bounds are inclusive. The table expects 16 and 16384 to pass and 15, 16385 and an unsigned
  // value above the signed range to be refused with the range text.
  return shown<std::int64_t>(a.integer("size", 16, 16384), number_of<std::int64_t>);
};
const Read kEdgeOr = [](const CommandArgs& a) {
  // The fallback 400 applies only when the value is null or absent. A given value outside the
  // range, such as 8, is refused, not replaced.
  return shown<std::int64_t>(a.integer_or("size", 16, 16384, 400), number_of<std::int64_t>);
};
const Read kCount = [](const CommandArgs& a) { return shown<std::uint64_t>(a.count("seq"), number_of<std::uint64_t>); };
const Read kTexts = [](const CommandArgs& a) { return shown<std::vector<std::string>>(a.texts("paths"), list_of); };
// The first pair's "to", read through the array of objects.
const Read kPairTo = [](const CommandArgs& a) {
  auto pairs = a.objects("pairs");
  // A refusal from objects() is returned without going through shown, so its code is not checked
  // here.
  if (!pairs) return pairs.message();
  if (pairs->empty()) return std::string("= no pairs");
  // This reads the last element. With two pairs where the second lacks "to", the refusal names
  // "pairs[1].to", which shows that element readers carry their index into the argument name.
  return shown<std::string>(pairs->back().text("to"), text_of);
};
const Read kButtonYes = [](const CommandArgs& a) {
  auto buttons = a.optional_object("buttons");
  if (!buttons) return buttons.message();
  // An absent "buttons" gives "= no buttons". An empty object is present, so text_or falls back to
  // "Yes".
  if (!*buttons) return std::string("= no buttons");
  return shown<std::string>((*buttons)->text_or("yes", "Yes"), text_of);
};

struct Case {
  const char* what;
  Json args;
  Read read;
  std::string expected;
};

class CommandArgsTable : public testing::TestWithParam<Case> {};

TEST_P(CommandArgsTable, AnswersTheValueOrARefusalNamingArgumentAndCommand) {
  const Case& c = GetParam();
  // Each case reads through a CommandArgs named "cmd", which is why every expected refusal names
  // command cmd.
  EXPECT_EQ(c.read(CommandArgs("cmd", c.args)), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CommandArgsTable,
    testing::Values(
        Case{"text", {{"path", "/a"}}, kText, "= /a"},
        Case{"text missing", Json::object(), kText, "命令 cmd 缺少参数 path"},
        Case{"arguments not an object", Json::array({"/a"}), kText, "命令 cmd 缺少参数 path"},
        Case{"text null", {{"path", nullptr}}, kText, "命令 cmd 的参数 path 类型不对，应为字符串"},
        Case{"text a number", {{"path", 5}}, kText, "命令 cmd 的参数 path 类型不对，应为字符串"},
        Case{"optional text absent", Json::object(), kOptionalText, "= (none)"},
        Case{"optional text null", {{"title", nullptr}}, kOptionalText, "= (none)"},
        Case{"optional text of the wrong type", {{"title", true}}, kOptionalText,
             "命令 cmd 的参数 title 类型不对，应为字符串"},
        Case{"flag", {{"create", false}}, kFlag, "= false"},
        Case{"flag missing", Json::object(), kFlag, "命令 cmd 缺少参数 create"},
        Case{"flag as text", {{"create", "true"}}, kFlag, "命令 cmd 的参数 create 类型不对，应为布尔值"},
        Case{"flag fallback", Json::object(), kFlagOr, "= true"},
        Case{"flag given", {{"recursive", false}}, kFlagOr, "= false"},
        Case{"flag fallback refuses a number", {{"recursive", 1}}, kFlagOr,
             "命令 cmd 的参数 recursive 类型不对，应为布尔值"},
        Case{"integer lowest", {{"size", 16}}, kEdge, "= 16"},
        Case{"integer highest", {{"size", 16384}}, kEdge, "= 16384"},
        Case{"integer below", {{"size", 15}}, kEdge, "命令 cmd 的参数 size 超出范围（应在 16 到 16384 之间）"},
        Case{"integer above", {{"size", 16385}}, kEdge, "命令 cmd 的参数 size 超出范围（应在 16 到 16384 之间）"},
        Case{"integer past the signed range", {{"size", 18446744073709551615ull}}, kEdge,
             "命令 cmd 的参数 size 超出范围（应在 16 到 16384 之间）"},
        Case{"integer as a fraction", {{"size", 300.5}}, kEdge, "命令 cmd 的参数 size 类型不对，应为整数"},
        Case{"integer as text", {{"size", "300"}}, kEdge, "命令 cmd 的参数 size 类型不对，应为整数"},
        Case{"integer fallback", {{"size", nullptr}}, kEdgeOr, "= 400"},
        Case{"integer given", {{"size", 1200}}, kEdgeOr, "= 1200"},
        Case{"integer given out of range", {{"size", 8}}, kEdgeOr, "命令 cmd 的参数 size 超出范围（应在 16 到 16384 之间）"},
        Case{"count largest", {{"seq", 18446744073709551615ull}}, kCount, "= 18446744073709551615"},
        Case{"count negative", {{"seq", -1}}, kCount, "命令 cmd 的参数 seq 类型不对，应为非负整数"},
        Case{"count fraction", {{"seq", 1.5}}, kCount, "命令 cmd 的参数 seq 类型不对，应为非负整数"},
        Case{"texts", {{"paths", {"/a", "/b"}}}, kTexts, "= [/a,/b]"},
        Case{"texts empty", {{"paths", Json::array()}}, kTexts, "= []"},
        Case{"texts not an array", {{"paths", "/a"}}, kTexts, "命令 cmd 的参数 paths 类型不对，应为字符串数组"},
        Case{"texts with a number", {{"paths", {"/a", 2}}}, kTexts, "命令 cmd 的参数 paths 类型不对，应为字符串数组"},
        Case{"objects", {{"pairs", {Json{{"from", "/a"}, {"to", "/b"}}}}}, kPairTo, "= /b"},
        Case{"objects empty", {{"pairs", Json::array()}}, kPairTo, "= no pairs"},
        Case{"an element's argument missing", {{"pairs", {Json{{"from", "/a"}, {"to", "/b"}}, Json{{"from", "/c"}}}}},
             kPairTo, "命令 cmd 缺少参数 pairs[1].to"},
        Case{"an element not an object", {{"pairs", {Json{{"to", "/b"}}, 3}}}, kPairTo,
             "命令 cmd 的参数 pairs[1] 类型不对，应为对象"},
        Case{"object absent", Json::object(), kButtonYes, "= no buttons"},
        Case{"object's fallback", {{"buttons", Json::object()}}, kButtonYes, "= Yes"},
        Case{"object's member of the wrong type", {{"buttons", {{"yes", 1}}}}, kButtonYes,
             "命令 cmd 的参数 buttons.yes 类型不对，应为字符串"},
        Case{"object as text", {{"buttons", "yes"}}, kButtonYes, "命令 cmd 的参数 buttons 类型不对，应为对象"}));

TEST(CommandArgs, RefusesAValueOfTheRightTypeThatIsNotAccepted) {
  const Json json{{"pairs", {Json{{"from", "x"}}}}};
  CommandArgs args("copy_files", json);
  EXPECT_EQ(args.invalid("hash").text, "命令 copy_files 的参数 hash 的值无效");
  EXPECT_EQ(args.invalid("hash").code, core::Errc::invalid_argument);
  // An element taken from objects() keeps its place in invalid() as well, here "pairs[0].from".
  EXPECT_EQ(args.objects("pairs")->front().invalid("from").text, "命令 copy_files 的参数 pairs[0].from 的值无效");
}

TEST(CommandArgs, MapsAPathToItsNameOnDisk) {
  // U+EF80 stands for the byte 0x80 of a name that is not UTF-8.
  const Json json{{"path", "/a/\xEE\xBE\x80.jpg"}};
  auto path = CommandArgs("thumbnail_file", json).path("path");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, std::string("/a/\x80.jpg"));
  // Reading an argument that is not there with raw() gives a default Json, not a refusal.
  EXPECT_EQ(CommandArgs("thumbnail_file", json).raw("other"), Json());
}

struct ServiceCase {
  std::string command;
  Json args;
  std::string argument;
};

class ServiceRefusals : public testing::TestWithParam<ServiceCase> {};

// Refused before anything happens: no dialog opens, no file is touched, and
// a value of the wrong type inside a nested argument is answered, not thrown.
TEST_P(ServiceRefusals, AnswerOnceNamingArgumentAndCommand) {
  const auto& c = GetParam();
  TempHome home;
  // The scope starts with nothing granted. The next line grants the temporary home as a library
  // folder, so accepted arguments could actually write there.
  shell::Scope scope(shell::AppFolders::from_environment(), {}, {}, "");
  ASSERT_TRUE(scope.allow_directory(home.path(), true, shell::kLibraryGrant).ok());
  shell::CommandRegistry registry;
  services::register_all(registry, scope);
  shell::Context context;
  Json args = c.args;
  // "~/x" in a case is rewritten to an absolute path under the temporary home, so a
  // write_text_file that was not refused would land where the final check looks.
  if (args.contains("path") && args["path"] == "~/x") args["path"] = home.path() + "/x";
  // The file service answers from its worker thread.
  std::mutex mu;
  std::condition_variable answered;
  std::vector<shell::Reply> replies;
  // dispatch must return true, which here means the command name is registered. The reply may come
  // on another thread, so each push is taken under mu and wakes the waiter.
  ASSERT_TRUE(registry.dispatch(c.command, context, args, [&](shell::Reply r) {
    std::lock_guard lock(mu);
    replies.push_back(std::move(r));
    answered.notify_all();
  }));
  std::unique_lock lock(mu);
  // The predicate form also catches a reply posted before the wait begins, and the wait gives up
  // after one minute instead of hanging.
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::minutes(1), [&] { return !replies.empty(); }));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code(), core::Errc::invalid_argument);
  EXPECT_NE(replies[0].message().find(c.command), std::string::npos) << replies[0].message();
  EXPECT_NE(replies[0].message().find(c.argument), std::string::npos) << replies[0].message();
  // The file is absent, so the refusal came before anything was written.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/x"));
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceRefusals,
    testing::Values(
        ServiceCase{"plugin:dialog|message", {{"message", "删除吗？"}, {"buttons", {{"yes", 1}}}}, "buttons.yes"},
        ServiceCase{"plugin:dialog|message", {{"title", "x"}}, "message"},
        ServiceCase{"plugin:dialog|open", {{"filters", {Json{{"name", 3}}}}}, "filters[0].name"},
        ServiceCase{"plugin:dialog|open", {{"filters", {Json{{"extensions", {"jpg", 1}}}}}}, "filters[0].extensions"},
        ServiceCase{"plugin:dialog|save", {{"defaultPath", 5}}, "defaultPath"},
        ServiceCase{"plugin:fs|write_text_file", {{"path", "~/x"}, {"contents", 3}}, "contents"},
        ServiceCase{"plugin:fs|read_text_file", {{"path", Json::array()}}, "path"},
        ServiceCase{"plugin:path|join", {{"paths", "/a"}}, "paths"},
        ServiceCase{"plugin:event|emit", {{"payload", 1}}, "event"}));

}  // namespace
