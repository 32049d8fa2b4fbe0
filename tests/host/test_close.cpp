/*
 * Drives host::CloseHandshake with fake timers and a fake app to check when a window close is held
 * back, when the app is told to quit and when the process is forced to exit. Harness wires the
 * handshake's scheduling and hard-exit callbacks to FakeClock. Time therefore passes only when a
 * test calls advance_to, and every effect is stamped with the fake time it happened.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/close_handshake.h"

namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Main-loop timers and the hard exit become timers on a clock the test moves.
struct FakeClock {
  ms now{0};
  std::multimap<ms, std::function<void()>> timers;

  void after(ms delay, std::function<void()> fn) { timers.emplace(now + delay, std::move(fn)); }
  // Runs due timers in time order, and those with equal times in the order added. Each is erased
  // before it runs, so a callback may schedule another, which still fires in this call if it falls
  // due by target.
  void advance_to(ms target) {
    while (!timers.empty() && timers.begin()->first <= target) {
      auto it = timers.begin();
      now = it->first;
      auto fn = std::move(it->second);
      timers.erase(it);
      fn();
    }
    now = target;
  }
};

struct FakeApp : shell::AppHandle {
  FakeClock* clock;
  std::vector<std::pair<std::string, shell::Json>> events;
  std::vector<ms> destroys;
  std::vector<std::pair<ms, int>> exit_requests;

  explicit FakeApp(FakeClock* c) : clock(c) {}
  bool emit(const std::string& event, const shell::Json& payload) override {
    events.emplace_back(event, payload);
    return true;
  }
  void queue_destroy_window(std::string_view label) override {
    EXPECT_EQ(label, "main");
    destroys.push_back(clock->now);
  }
  void request_exit(int code) override { exit_requests.emplace_back(clock->now, code); }
};

struct Harness {
  FakeClock clock;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(&clock);
  std::vector<std::pair<ms, int>> process_exits;
  // The second callback stands for the hard process exit: it schedules a record of the exit code
  // at now plus the delay instead of ending the test.
  host::CloseHandshake handshake{host::HandshakeEnv{
      [this](ms d, std::function<void()> fn) { clock.after(d, std::move(fn)); },
      [this](ms d, int code) { clock.after(d, [this, code] { process_exits.emplace_back(clock.now, code); }); }}};

  // Returns whether the handshake prevented the close.
  bool close() {
    shell::WindowEvent event{shell::WindowEventKind::CloseRequested};
    handshake.handle_window_event(app, event);
    return event.close_prevented;
  }
};

TEST(CloseHandshake, FirstRequestIsPreventedAndCarriesOne) {
  Harness h;
  EXPECT_TRUE(h.close());
  ASSERT_EQ(h.app->events.size(), 1u);
  EXPECT_EQ(h.app->events[0].first, "app-exit-requested");
  // Each close request is emitted with a sequence number counting from 1.
  EXPECT_EQ(h.app->events[0].second, shell::Json(1));
  EXPECT_TRUE(h.close());
  EXPECT_EQ(h.app->events[1].second, shell::Json(2));
  EXPECT_TRUE(h.app->destroys.empty());
}

TEST(CloseHandshake, OtherWindowEventsAreIgnored) {
  Harness h;
  shell::WindowEvent event{shell::WindowEventKind::Destroyed};
  h.handshake.handle_window_event(h.app, event);
  EXPECT_FALSE(event.close_prevented);
  EXPECT_TRUE(h.app->events.empty());
  EXPECT_TRUE(h.clock.timers.empty());
}

TEST(CloseHandshake, AfterQuitACloseRequestPassesWithoutEvent) {
  Harness h;
  h.handshake.quit_app(h.app);
  EXPECT_FALSE(h.close());
  EXPECT_TRUE(h.app->events.empty());
}

TEST(CloseHandshake, QuitQueuesDestroyThenExitWithoutWaiting) {
  Harness h;
  h.handshake.quit_app(h.app);
  EXPECT_TRUE(h.handshake.exit_allowed());
  EXPECT_EQ(h.app->destroys, std::vector<ms>{0ms});
  ASSERT_EQ(h.app->exit_requests.size(), 1u);
  EXPECT_EQ(h.app->exit_requests[0].second, 0);
  EXPECT_TRUE(h.process_exits.empty());  // the fallback waits
}

enum class Act { Close, Ack, Quit };
struct Step {
  int at_ms;
  Act act;
  std::uint64_t seq = 0;
};
struct Scenario {
  std::string name;
  std::vector<Step> steps;
  std::optional<int> quit_at_ms;  // first destroy + exit request
  std::optional<int> exit_at_ms;  // first hard process exit
};

class CloseSequence : public testing::TestWithParam<Scenario> {};

TEST_P(CloseSequence, QuitsWhenTheRulesSay) {
  const Scenario& s = GetParam();
  Harness h;
  for (const Step& step : s.steps) {
    h.clock.advance_to(ms(step.at_ms));
    switch (step.act) {
      case Act::Close: EXPECT_TRUE(h.close()); break;
      case Act::Ack: h.handshake.ack_close_request(step.seq); break;
      case Act::Quit: h.handshake.quit_app(h.app); break;
    }
  }
  // Running to 60 s lets every pending watchdog and hard-exit timer fire, so a scenario that
  // should keep running is checked against all of them.
  h.clock.advance_to(60s);

  if (s.quit_at_ms) {
    ASSERT_FALSE(h.app->exit_requests.empty());
    EXPECT_EQ(h.app->exit_requests.front().first, ms(*s.quit_at_ms));
    EXPECT_EQ(h.app->exit_requests.front().second, 0);
    ASSERT_FALSE(h.app->destroys.empty());
    EXPECT_EQ(h.app->destroys.front(), ms(*s.quit_at_ms));
  } else {
    EXPECT_TRUE(h.app->exit_requests.empty());
    EXPECT_TRUE(h.app->destroys.empty());
  }
  if (s.exit_at_ms) {
    ASSERT_FALSE(h.process_exits.empty());
    EXPECT_EQ(h.process_exits.front().first, ms(*s.exit_at_ms));
    for (auto& [at, code] : h.process_exits) EXPECT_EQ(code, 0);
  } else {
    EXPECT_TRUE(h.process_exits.empty());
  }
}

// An unacknowledged request triggers a quit 5000 ms after it, and that quit forces exit 1000 ms
// later (5000, then 6000). An explicit quit forces exit 1500 ms later (1000, then 2500). The last
// acknowledgement counts, not the largest: acking 2 then 1 leaves request 2 open, so the quit
// comes at 2000 + 5000 = 7000. The lambda makes each scenario name the test name.
INSTANTIATE_TEST_SUITE_P(
    Rules, CloseSequence,
    testing::Values(
        Scenario{"AckedInTimeKeepsRunning", {{0, Act::Close}, {100, Act::Ack, 1}}, std::nullopt, std::nullopt},
        Scenario{"SilentPageIsQuitAfterFiveSeconds", {{0, Act::Close}}, 5000, 6000},
        Scenario{"AckJustBeforeTheWatchdogWakes", {{0, Act::Close}, {4999, Act::Ack, 1}}, std::nullopt,
                 std::nullopt},
        Scenario{"SecondRequestUnackedQuitsFiveSecondsAfterIt",
                 {{0, Act::Close}, {100, Act::Ack, 1}, {2000, Act::Close}}, 7000, 8000},
        Scenario{"LastAckWinsNotTheLargest",
                 {{0, Act::Close}, {2000, Act::Close}, {2100, Act::Ack, 2}, {2200, Act::Ack, 1}}, 7000, 8000},
        Scenario{"LaterAckCoversEarlierRequests", {{0, Act::Close}, {1000, Act::Close}, {1500, Act::Ack, 2}},
                 std::nullopt, std::nullopt},
        Scenario{"QuitEndsTheProcessAfterOnePointFiveSeconds",
                 {{0, Act::Close}, {10, Act::Ack, 1}, {1000, Act::Quit}}, 1000, 2500}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
