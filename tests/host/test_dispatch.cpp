/*
 * Tests how the host's command registry turns a call name and JSON arguments into one run of a
 * command body and exactly one answer. Most tests register the host commands with `Recorder`
 * bodies, which only log a line, then dispatch and collect answers through `Answers`, whose
 * responder may be called from a worker thread. Three parameterized suites cover names that match,
 * names that don't, and arguments that are refused before any body runs. The rest cover the
 * bridge's reading of message text (nesting depth, the byte cap measured as UTF-8, and `CallQueue`
 * ordering on the main loop), the disk commands running in order on a worker, and the registry's
 * refusal of duplicate names.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/shell/app_impl.h"
#include "host/shell/services/register.h"
#include "tests/host/temp_home.h"

namespace {

using shell::Json;
using shell::Reply;

// Bodies that only record that they ran.
struct Recorder {
  // One line per body run, in call order; the expected `ran` strings in the test cases are built
  // in this exact format.
  std::vector<std::string> ran;
  // The lambdas capture `this`, so they log into this Recorder only while it lives. Brace
  // initialization fills `CommandBodies` members in declaration order, so these five lambdas must
  // keep that order.
  host::CommandBodies bodies() {
    return host::CommandBodies{
        [this](const std::string& path, host::DataRootStep step, bool create, bool move_target) {
          // Flags are appended as words only when set. For example, path "/d" with create true and
          // step bind gives "prepare_data_root /d create bind". An empty path with nothing set
          // gives "prepare_data_root " with its trailing space, which one case expects.
          ran.push_back("prepare_data_root " + path + (create ? " create" : "") +
                        (step == host::DataRootStep::bind ? " bind" : "") +
                        (step == host::DataRootStep::accept ? " accept" : "") + (move_target ? " move" : ""));
          // An empty object is an ok answer, which the handled cases require.
          return Reply(Json::object());
        },
        [this](const std::string& path) {
          ran.push_back("disk_space " + path);
          return Reply(Json::object());
        },
        [this](shell::Context&) {
          ran.push_back("print_system");
          // A null JSON reply still counts as ok in `RunsTheBodyAndAnswersOnce`.
          return Reply(nullptr);
        },
        [this](std::uint64_t seq) {
          // Printed in decimal, so the largest uint64 case can be compared as text.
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

// `handled` is what `dispatch` returned, `replies` is what arrived by the end of the wait, and
// `ran` is the recorder's log.
struct Outcome {
  bool handled;
  std::vector<Reply> replies;
  std::vector<std::string> ran;
};

// Answers gathered from whatever thread gives them.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Reply> replies;

  // May run on a worker thread, so it appends under the lock and wakes any `wait_for`.
  shell::Responder responder() {
    return [this](Reply r) {
      std::lock_guard lock(mu);
      replies.push_back(std::move(r));
      cv.notify_all();
    };
  }
  // The bodies that touch the disk answer from a worker: wait for `n`.
  std::vector<Reply> wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    // Gives up after 30 seconds and returns whatever arrived, so a missing answer fails on the
    // size check rather than hanging. With `n` of 0 the predicate holds at once.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() >= n; });
    return replies;
  }
};

// A fresh recorder and registry for each call, so no case sees another's log or registrations.
Outcome dispatch(const std::string& name, const Json& args) {
  Recorder recorder;
  shell::CommandRegistry registry;
  host::register_commands(registry, recorder.bodies());
  shell::Context context;
  Outcome out;
  Answers answers;
  // Returns whether the name is registered. Argument refusals still count as handled.
  out.handled = registry.dispatch(name, context, args, answers.responder());
  // An unhandled name waits for nothing. A handled one waits for its single answer, and any second
  // answer given by then shows up in the size check.
  out.replies = answers.wait_for(out.handled ? 1 : 0);
  // Read after the wait, because each body logs its line before it returns the reply that is sent.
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
  // Exactly one body ran, and with exactly the flags and path the case expects.
  ASSERT_EQ(out.ran, std::vector<std::string>{c.ran});
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_TRUE(out.replies[0].ok());
}

// `quit_app` takes no arguments, so null arguments are accepted. An empty path is accepted because
// only its type is checked. `createIfMissing` may be left out when `accept` is true, but it is
// required otherwise (see the refused cases).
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
        // Accepting the bound folder needs nothing but its path.
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"accept", true}}, "prepare_data_root /d accept"},
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", false}, {"bind", true}, {"moveTarget", true}},
                    "prepare_data_root /d bind move"},
        // A look records nothing.
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", false}, {"moveTarget", true}},
                    "prepare_data_root /d"},
        HandledCase{"prepare_data_root", {{"path", "/d"}, {"createIfMissing", true}, {"accept", false}},
                    "prepare_data_root /d create"},
        HandledCase{"ack_close_request", {{"seq", 1}}, "ack_close_request 1"},
        HandledCase{"ack_close_request", {{"seq", 18446744073709551615ull}},
                    "ack_close_request 18446744073709551615"},
        // Extra keys are no reason to refuse.
        HandledCase{"disk_space", {{"path", "/x"}, {"other", 1}}, "disk_space /x"}));

class DispatchNotHandled : public testing::TestWithParam<std::string> {};

TEST_P(DispatchNotHandled, LeavesTheCallUnansweredAndRunsNothing) {
  // These arguments satisfy every command, so only the name decides whether something is handled
  // or run.
  Outcome out = dispatch(GetParam(), {{"path", "/x"}, {"createIfMissing", true}, {"seq", 1}});
  EXPECT_FALSE(out.handled);
  EXPECT_TRUE(out.replies.empty());
  EXPECT_TRUE(out.ran.empty());
}

// Near misses by one letter, by case, by a leading or trailing space, and by length all go
// unmatched. `std::string("quit_app\0", 9)` keeps the NUL as a ninth byte, which a plain literal
// would drop.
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
  // The argument key that the refusal message must mention.
  std::string argument;
};

class DispatchRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(DispatchRefused, NamesArgumentAndCommandBeforeTheBodyRuns) {
  const auto& c = GetParam();
  Outcome out = dispatch(c.name, c.args);
  EXPECT_TRUE(out.handled);
  // On failure this prints the body that ran, although the arguments should have stopped it.
  EXPECT_TRUE(out.ran.empty()) << out.ran.front();
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_FALSE(out.replies[0].ok());
  // The message must name both the bad argument and the command.
  EXPECT_NE(out.replies[0].message().find(c.argument), std::string::npos) << out.replies[0].message();
  EXPECT_NE(out.replies[0].message().find(c.name), std::string::npos) << out.replies[0].message();
}

// Refusals cover missing keys, null arguments, a null value, wrong JSON types (a number or array
// for `path`, the string "true" for a bool, 1 for `accept`), and a `seq` that is negative,
// fractional or a string.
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
                    RefusedCase{"prepare_data_root", {{"path", "/d"}, {"accept", 1}}, "accept"},
                    RefusedCase{"ack_close_request", Json::object(), "seq"},
                    RefusedCase{"ack_close_request", {{"seq", -1}}, "seq"},
                    RefusedCase{"ack_close_request", {{"seq", 1.5}}, "seq"},
                    RefusedCase{"ack_close_request", {{"seq", "1"}}, "seq"}));

// `depth` arrays, one inside the other, around a number.
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

struct DepthCase {
  std::string what;
  std::string text;
  bool within;
};

class CallDepth : public testing::TestWithParam<DepthCase> {};

// True when no bracket is nested deeper than the limit. Brackets only have to open to count, and
// they need not balance.
TEST_P(CallDepth, CountsBracketsOutsideStrings) {
  EXPECT_EQ(shell::json_depth_within(GetParam().text, shell::kMaxCallDepth), GetParam().within);
}

// `nested(64)` passes and `nested(65)` fails, so the limit is 64. In "mixed", `{ [ { [` add 4 to
// the 61 levels of `nested(61)`, giving 65. "closed earlier" peaks at 40, because the second run
// starts after the first closes. Sixty-four unclosed brackets still pass, because only depth is
// judged.
INSTANTIATE_TEST_SUITE_P(
    Texts, CallDepth,
    testing::Values(DepthCase{"flat", R"({"cmd":"quit_app"})", true},
                    DepthCase{"at the limit", nested(64), true},
                    DepthCase{"one past it", nested(65), false},
                    DepthCase{"a hundred thousand", nested(100000), false},
                    DepthCase{"objects count as arrays do", std::string(65, '{') + std::string(65, '}'), false},
                    DepthCase{"mixed", R"({"a":[{"b":[)" + nested(61) + "]}]}", false},
                    // Brackets inside strings are text, escaped quotes included.
                    DepthCase{"in a string", R"({"args":{"p":")" + std::string(100000, '[') + R"("}})", true},
                    DepthCase{"after an escaped quote", R"(["\"", )" + nested(64) + "]", false},
                    DepthCase{"closed earlier", nested(40) + nested(40), true},
                    DepthCase{"not closed at all", std::string(64, '['), true}),
    [](const auto& info) {
      // gtest needs identifier-like test names, so "one past it" becomes "one_past_it".
      std::string name;
      for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The message text as the page sends it, through the bridge's reading and
// the registry, as the message handler does.
Outcome call(const std::string& text) {
  auto read = shell::read_call(text);
  // A text that can't be read is treated as handled and answered with the read error, with no body
  // run.
  if (!read) return Outcome{true, {Reply(read.error())}, {}};
  return dispatch(read->name, read->args);
}

TEST(BridgeCall, RefusesADeepMessageAndAnswersTheNextCall) {
  // The refused text is 100,002 levels deep, counting the outer object and `args`.
  const std::string deep = R"({"cmd":"disk_space","args":{"path":"/x","more":)" + nested(100000) + "}}";
  Outcome refused = call(deep);
  ASSERT_EQ(refused.replies.size(), 1u);
  EXPECT_FALSE(refused.replies[0].ok());
  // A refusal for depth uses `invalid_argument`, unlike the size cap, which answers `refused`.
  EXPECT_EQ(refused.replies[0].code(), core::Errc::invalid_argument);
  EXPECT_EQ(refused.replies[0].message(), "调用格式无效");
  EXPECT_TRUE(refused.ran.empty());

  // Arguments nested within the limit still reach the command.
  Outcome next = call(R"({"cmd":"disk_space","args":{"path":"/x","more":)" + nested(60) + "}}");
  // The outer object and `args` add two levels to `nested(60)`, so 62 levels are within the limit
  // of 64.
  EXPECT_EQ(next.ran, std::vector<std::string>{"disk_space /x"});
  ASSERT_EQ(next.replies.size(), 1u);
  EXPECT_TRUE(next.replies[0].ok());
}

TEST(BridgeCall, RefusesWhatIsNoCall) {
  // Each text is refused with `invalid_argument`: an empty text, a non-object, text that is not
  // JSON, a non-string `cmd`, a missing `cmd`, or an unclosed object.
  for (const std::string text : {"", "[]", "not json", R"({"cmd":5})", R"({"args":{}})", R"({"cmd":"quit_app")"}) {
    auto read = shell::read_call(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.code(), core::Errc::invalid_argument) << text;
  }
  // A well-formed call whose `args` is not an object is still read.
  auto read = shell::read_call(R"({"cmd":"quit_app","args":[1]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "quit_app");
  EXPECT_EQ(read->args, Json::object());  // arguments that are no object read as none
}

TEST(BridgeCall, RefusesATextOverTheCapBeforeReadingIt) {
  const std::string head = R"({"cmd":"disk_space","args":{"path":"/x","pad":")";
  const std::string tail = R"("}})";
  // The padding makes the text exactly `kMaxCallBytes` long. One added space puts it one byte
  // over.
  const std::string at_cap = head + std::string(shell::kMaxCallBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_cap.size(), shell::kMaxCallBytes);
  EXPECT_TRUE(shell::read_call(at_cap));
  auto over = shell::read_call(at_cap + " ");
  ASSERT_FALSE(over);
  // Going over the cap gives `refused`, not the `invalid_argument` of a malformed text, because
  // the length is judged before parsing.
  EXPECT_EQ(over.code(), core::Errc::refused);
  EXPECT_EQ(over.error().text, shell::call_too_large_text());
  EXPECT_NE(over.error().text.find("最多 64 MB"), std::string::npos);
}

// A message's text is judged by its length as UTF-8 before any of it is
// copied out of the script engine.
TEST(BridgeCall, AMessageIsRefusedByItsLengthAsUtf8) {
  constexpr std::size_t max = shell::kMaxCallBytes;
  struct Case {
    const char* name;
    std::string script;  // makes the message's text
    std::size_t bytes;   // its length as UTF-8
  };
  // Builds a script expression that repeats `unit` the given number of times, e.g.
  // `'a'.repeat(3)`.
  const auto repeat = [](const char* unit, std::size_t times) {
    return "'" + std::string(unit) + "'.repeat(" + std::to_string(times) + ")";
  };
  // Script strings count UTF-16 units. "中" is one unit and three UTF-8 bytes, "é" is two bytes,
  // the emoji is two units and four bytes, and the test expects each lone surrogate to count three
  // bytes. For example, with a cap of 10, `chinese_at_the_cap` would be one 'a' plus three "中",
  // which is 10 bytes.
  const Case cases[] = {
      {"ascii_at_the_cap", repeat("a", max), max},
      {"ascii_over_the_cap", repeat("a", max + 1), max + 1},
      {"chinese_at_the_cap", repeat("a", max % 3) + "+" + repeat("中", max / 3), max},
      // Each character one UTF-16 unit, three bytes as UTF-8.
      {"chinese_within_the_units_but_over_the_bytes", repeat("中", max / 3 + 1), max / 3 * 3 + 3},
      {"latin_over_the_cap", repeat("é", max / 2 + 1), max + 2},
      {"latin_at_the_cap", repeat("é", max / 2), max},
      {"emoji_at_the_cap", repeat("😀", max / 4), max},
      {"emoji_over_the_cap", repeat("😀", max / 4) + "+'a'", max + 1},
      {"lone_halves_over_the_cap", repeat("\\ud800", max / 3 + 1), max / 3 * 3 + 3},
  };
  // One script context serves every case and is released after the loop.
  JSCContext* js = jsc_context_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JSCValue* message = jsc_context_evaluate(js, c.script.c_str(), -1);
    // Every script must yield a string, otherwise `message_text` would be judging something else.
    ASSERT_TRUE(message && jsc_value_is_string(message));
    auto text = shell::message_text(message);
    g_object_unref(message);
    if (c.bytes <= max) {
      ASSERT_TRUE(text.ok()) << text.message();
      EXPECT_EQ(text->size(), c.bytes);
    } else {
      if (text.ok()) {
        ADD_FAILURE() << "taken, " << text->size() << " bytes";
        // A text that was taken when it should have been refused has nothing further to check.
        continue;
      }
      EXPECT_EQ(text.code(), core::Errc::refused);
      EXPECT_EQ(text.message(), shell::call_too_large_text());
    }
  }
  g_object_unref(js);
}

// A long call is read on a worker: the main loop goes on meanwhile, and the
// calls after it wait their turn, refusals included.
TEST(BridgeCall, ALongCallIsReadOffTheMainLoopAndTheCallsAfterItWait) {
  std::vector<std::string> order;
  std::vector<Reply> replies;
  // The handler logs the call name, then answers null, so each pushed call that gets read adds a
  // name and then its answer to `order`.
  shell::CallQueue calls([&](shell::BridgeCall call, shell::Responder respond) {
    order.push_back(call.name);
    respond(Json(nullptr));
  });
  // Each responder tags the shared log with its label and whether the reply is ok.
  auto responder = [&](std::string what) {
    return [&replies, &order, what](Reply r) {
      order.push_back(what + (r ? " answered" : " refused"));
      replies.push_back(std::move(r));
    };
  };
  std::string long_call = R"({"cmd":"long","args":{"items":[)";
  // Grows the call past eight times `kParseOnMainBytes`, so it is read on a worker rather than on
  // the main loop.
  for (std::size_t i = 0; long_call.size() < 8 * shell::kParseOnMainBytes; ++i) long_call += "1,";
  long_call += "1]}}";
  calls.push(long_call, responder("long"));
  calls.push(R"({"cmd":"short","args":{}})", responder("short"));
  calls.refuse(core::fail(core::Errc::not_granted, "no"), responder("untrusted"));
  calls.push("not json", responder("bad"));
  // Nothing ran yet: the long call is still being read.
  EXPECT_TRUE(order.empty());
  while (replies.size() < 4) g_main_context_iteration(nullptr, TRUE);
  // The long call answers first even though it was read on a worker. The short call, the refusal
  // and the bad text each wait for the calls before them.
  EXPECT_EQ(order, (std::vector<std::string>{"long", "long answered", "short", "short answered", "untrusted refused",
                                             "bad refused"}));
  // A text over the cap is refused in its turn, unread.
  calls.push(std::string(shell::kMaxCallBytes + 1, ' '), responder("huge"));
  // No loop iteration has run since the push, so the oversized text is answered at once as the
  // fifth reply.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies.back().code(), core::Errc::refused);
}

// The disk commands run off the calling (main) thread, one after the other
// in the order they came, and every answer still comes.
TEST(DiskCommands, RunOffTheCallingThreadInOrderNeverInterleaved) {
  std::mutex mu;
  std::vector<std::string> steps;
  // Atomic because it is set from a worker thread.
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  // Logs start and end with a yield in between, so two bodies running at once would interleave
  // their steps.
  auto body = [&](const std::string& what) {
    if (std::this_thread::get_id() == caller) on_caller = true;
    {
      std::lock_guard lock(mu);
      steps.push_back("start " + what);
    }
    std::this_thread::yield();
    std::lock_guard lock(mu);
    steps.push_back("end " + what);
  };
  host::CommandBodies bodies = Recorder().bodies();
  // Only the two disk bodies are replaced. The others stay as the recorder made them.
  bodies.prepare_data_root = [&](const std::string& path, host::DataRootStep, bool, bool) {
    body(path);
    return Reply(Json::object());
  };
  bodies.disk_space = [&](const std::string& path) {
    body(path);
    return Reply(Json::object());
  };
  shell::CommandRegistry registry;
  host::register_commands(registry, bodies);
  shell::Context context;
  Answers answers;
  const std::vector<std::string> paths{"/a", "/b", "/c", "/d", "/e", "/f"};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Even indices call `prepare_data_root` and odd ones call `disk_space`, so both commands share
    // one ordering.
    const std::string name = i % 2 ? "disk_space" : "prepare_data_root";
    // Dispatch returns right away, and the answers arrive later from the worker.
    ASSERT_TRUE(registry.dispatch(name, context, {{"path", paths[i]}, {"createIfMissing", false}},
                                  answers.responder()));
  }
  EXPECT_EQ(answers.wait_for(paths.size()).size(), paths.size());
  // No disk body may run on the calling thread.
  EXPECT_FALSE(on_caller);
  std::vector<std::string> expected;
  // Each path's start and end must sit side by side, in the order the paths were dispatched.
  for (const auto& p : paths) expected.insert(expected.end(), {"start " + p, "end " + p});
  std::lock_guard lock(mu);
  EXPECT_EQ(steps, expected);
}

// A body that throws answers the failure with its reason.
TEST(DiskCommands, ABodyThatThrowsAnswersItsReason) {
  host::CommandBodies bodies = Recorder().bodies();
  // The exception's text becomes the failed reply's message.
  bodies.disk_space = [](const std::string&) -> Reply { throw std::runtime_error("磁盘不见了"); };
  shell::CommandRegistry registry;
  host::register_commands(registry, bodies);
  shell::Context context;
  Answers answers;
  ASSERT_TRUE(registry.dispatch("disk_space", context, {{"path", "/x"}}, answers.responder()));
  auto replies = answers.wait_for(1);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_FALSE(replies[0].ok());
  EXPECT_EQ(replies[0].message(), "磁盘不见了");
}

TEST(CommandRegistry, RefusesASecondHandlerForATakenName) {
  shell::CommandRegistry registry;
  auto first = [](shell::Context&, const Json&, shell::Responder r) { r(Json("first")); };
  registry.add("plugin:fs|read_file", first);
  // A second handler under a taken name throws `std::logic_error`.
  EXPECT_THROW(registry.add("plugin:fs|read_file", first), std::logic_error);
  // Names are compared byte for byte.
  EXPECT_NO_THROW(registry.add("plugin:fs|read_file ", first));
  shell::CommandRegistry again;
  host::register_commands(again);
  // Registering the whole host set twice on one registry throws on the first repeated name.
  EXPECT_THROW(host::register_commands(again), std::logic_error);
}

TEST(CommandRegistry, HoldsEveryServiceAndHostCommandOnce) {
  TempHome home;
  auto folders = shell::AppFolders::from_environment();
  shell::Scope scope(folders, {}, {}, "");
  shell::CommandRegistry registry;
  // The service set and the host set share one registry without a name clash.
  EXPECT_NO_THROW({
    services::register_all(registry, scope);
    host::register_commands(registry);
  });
  // Spot-checks names from both sets after registration.
  for (const char* name : {"quit_app", "prepare_data_root", "plugin:fs|read_text_file", "plugin:dialog|open",
                           "plugin:window|set_theme", "plugin:window|is_maximized"})
    EXPECT_NE(registry.find(name), nullptr) << name;
}

}  // namespace
