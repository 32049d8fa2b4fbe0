// The application's executor: failures answered, nothing run or waited for
// after shutdown, the hard exit, and posts to the main loop.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "host/core/executor.h"

namespace {

using namespace std::chrono_literals;
using core::Executor;

// A value set by workers, waited for by the test.
template <class T>
class Awaited {
 public:
  // Stores the value under the lock and wakes every waiter, so a wait() already blocked sees it at
  // once. A later set() replaces the earlier value.
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
    cv_.notify_all();
  }
  // Waits at most 30 seconds and then returns whatever is held. A job that never sets the value
  // gives an empty optional, so the test's comparison fails instead of hanging.
  std::optional<T> wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// A gate a job waits at until the test opens it.
class Gate {
 public:
  // Once opened, the gate stays open: every later pass() returns at once.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Blocks with no time limit, so a job parked here holds its worker until the test calls open().
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Each lane is run through the same throwing jobs, so a lane that stops after a throw shows up by
// name.
class ThrowingJob : public testing::TestWithParam<Executor::Lane> {};

// Four jobs go to one lane: a standard exception, a bare int, a throw with no failure callback,
// and a plain job. The plain job running shows that the three throws did not stop the lane.
TEST_P(ThrowingJob, AnswersItsReasonAndTheLaneGoesOn) {
  Executor ex(Executor::Options{2, 2});
  Awaited<std::string> reason;
  Awaited<std::string> unknown;
  Awaited<bool> next;
  ASSERT_TRUE(ex.submit(GetParam(), [] { throw std::runtime_error("读不到这个文件"); },
                        [&](const core::Error& e) { reason.set(e.text); }));
  ASSERT_TRUE(ex.submit(GetParam(), [] { throw 42; }, [&](const core::Error& e) { unknown.set(e.text); }));
  // Without a failure callback the throw is only reported.
  ASSERT_TRUE(ex.submit(GetParam(), [] { throw std::logic_error("x"); }));
  ASSERT_TRUE(ex.submit(GetParam(), [&] { next.set(true); }));
  EXPECT_EQ(reason.wait(), "读不到这个文件");
  // value_or("") turns a timeout into an empty text, so a missing answer fails here as well. The
  // text given for a non-exception throw only has to be non-empty.
  EXPECT_FALSE(unknown.wait().value_or("").empty());
  EXPECT_EQ(next.wait(), true);
}

INSTANTIATE_TEST_SUITE_P(Lanes, ThrowingJob,
                         testing::Values(Executor::Lane::work, Executor::Lane::io, Executor::Lane::serial));

// A job that throws reaches the taker as a failed Result carrying the exception's text. A taker
// that throws is not called a second time for the same result.
TEST(Executor, RunThenHandsOverTheResultOrTheFailureOnce) {
  Executor ex(Executor::Options{2, 1});
  Awaited<core::Result<int>> made;
  Awaited<core::Result<int>> thrown;
  std::atomic<int> takes{0};
  ex.run_then<int>([] { return core::Result<int>(7); }, [&](core::Result<int> r) { made.set(std::move(r)); });
  ex.run_then<int>([]() -> core::Result<int> { throw std::runtime_error("解码器出错"); },
                   [&](core::Result<int> r) {
                     ++takes;
                     thrown.set(std::move(r));
                     throw std::runtime_error("the taker throws too");
                   });
  auto ok = made.wait();
  ASSERT_TRUE(ok && ok->ok());
  EXPECT_EQ(ok->value(), 7);
  auto failed = thrown.wait();
  ASSERT_TRUE(failed && !failed->ok());
  EXPECT_EQ(failed->message(), "解码器出错");
  // Shutting down first lets any second hand-over happen before the count is read.
  ex.shutdown();
  EXPECT_EQ(takes.load(), 1);
}

// The second job is queued behind the gated first one. Shutdown waits for the running job, drops
// the queued one without calling its failure callback, and refuses any new work.
TEST(Executor, ShutdownLetsTheRunningJobEndDropsTheWaitingAndRefusesNewOnes) {
  Executor ex(Executor::Options{1, 1});
  Gate gate;
  Awaited<bool> started;
  std::atomic<bool> running_ended{false};
  std::atomic<bool> waiting_ran{false};
  std::atomic<bool> failure_heard{false};
  ex.run([&] {
    started.set(true);
    gate.pass();
    running_ended = true;
  });
  ex.run([&] { waiting_ran = true; }, [&](const core::Error&) { failure_heard = true; });
  ASSERT_EQ(started.wait(), true);
  // shutdown() blocks until the running job ends, and that needs gate.open() from this thread, so
  // it runs on another thread.
  std::thread quit([&] { ex.shutdown(); });
  // The running job sees the executor stopping and may end early.
  while (!ex.stopping()) std::this_thread::yield();
  EXPECT_FALSE(ex.run([&] { waiting_ran = true; }));
  EXPECT_FALSE(ex.submit(Executor::Lane::io, [&] { waiting_ran = true; }));
  gate.open();
  quit.join();
  // shutdown returned only after the running job was through.
  EXPECT_TRUE(running_ended);
  EXPECT_FALSE(waiting_ran);
  EXPECT_FALSE(failure_heard);
}

// The third option is the work lane's niceness step, clamped at 19, the highest niceness on Linux.
// For example, base 0 gives 10 and base 15 gives 19; the io lane keeps the test thread's niceness.
TEST(Executor, WorkersRunAtALowerPriorityAtMostEight) {
  EXPECT_GE(Executor::worker_count(), 1u);
  EXPECT_LE(Executor::worker_count(), 8u);
  Executor ex(Executor::Options{2, 1, 10});
  Awaited<int> work_nice;
  Awaited<int> io_nice;
  // getpriority with a thread id reads that thread's own niceness on Linux.
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ex.run([&] { work_nice.set(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
  ex.submit(Executor::Lane::io, [&] { io_nice.set(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
  EXPECT_EQ(work_nice.wait(), std::min(base + 10, 19));
  EXPECT_EQ(io_nice.wait(), base);
}

// exit_process stands in for ending the process. Of the two deadlines, the 10 ms one fires first
// with code 0, and after shutdown the 60 s one has still not fired.
TEST(Executor, HardExitEndsWithTheEarliestDeadlineWithoutTheMainLoop) {
  Awaited<int> code;
  std::atomic<int> exits{0};
  Executor::Options o{1, 1};
  o.exit_process = [&](int c) {
    ++exits;
    code.set(c);
  };
  Executor ex(o);
  ex.exit_after(60s, 3);
  ex.exit_after(10ms, 0);  // the earlier one wins
  EXPECT_EQ(code.wait(), 0);
  ex.shutdown();
  EXPECT_EQ(exits.load(), 1);
}

// The counts are read right away; the 60 s deadline is dropped by shutdown rather than waited out.
TEST(Executor, AHardExitStillPendingIsDroppedOnceEverythingIsJoined) {
  std::atomic<int> exits{0};
  Executor::Options o{1, 1};
  o.exit_process = [&](int) { ++exits; };
  Executor ex(o);
  ex.exit_after(60s, 0);
  ex.shutdown();  // returns at once: the deadline thread is joined, not waited out
  ex.exit_after(1ms, 0);
  EXPECT_EQ(exits.load(), 0);
}

// The outer post and the worker's post are both queued before the loop runs. A post made inside
// the outer job is queued behind the worker's post, and the 20 ms timer comes last and quits the
// loop.
TEST(Executor, PostsRunOnTheMainLoopInTheOrderTheyCameTimersAfter) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::string> seen;
  const auto main_thread = std::this_thread::get_id();
  bool all_on_main = true;
  auto note = [&](std::string what) {
    all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
    seen.push_back(std::move(what));
  };
  Executor::post([&] {
    // Made on the main loop: queued behind what came before, not run now.
    Executor::post([&] { note("inner"); });
    Executor::after(20ms, [&] {
      note("timer");
      g_main_loop_quit(loop);
    });
    note("first");
  });
  // Joining before the loop starts fixes the worker's post as second in the queue.
  std::thread worker([&] { Executor::post([&] { note("from worker"); }); });
  worker.join();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(all_on_main);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "from worker", "inner", "timer"}));
}

}  // namespace
