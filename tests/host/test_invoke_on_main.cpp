// Hand-offs to the main loop: WebKit may only be touched on the main thread,
// so a worker's hand-off must never run on the worker, whether or not the
// main loop is running at that moment.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/shell/gobject.h"

namespace {

struct Seen {
  std::atomic<bool> ran{false};
  std::thread::id on;
};

gboolean record(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->on = std::this_thread::get_id();
  seen->ran = true;
  return G_SOURCE_REMOVE;
}

// Runs the default context on this thread until `done` or a generous bound.
void iterate_until(const std::atomic<bool>& done) {
  for (int i = 0; i < 1000 && !done; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

TEST(InvokeOnMain, FromAWorkerWhileNoLoopRunsItIsQueuedNotRunThere) {
  Seen seen;
  std::thread worker([&] { shell::invoke_on_main(record, &seen); });
  worker.join();
  // g_main_context_invoke would have acquired the idle context and run it on the worker.
  EXPECT_FALSE(seen.ran);
  iterate_until(seen.ran);
  ASSERT_TRUE(seen.ran);
  EXPECT_EQ(seen.on, std::this_thread::get_id());
}

TEST(InvokeOnMain, FromAWorkerWhileTheLoopRunsItRunsOnTheLoopsThread) {
  Seen seen;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker;
  auto start = [&] {
    worker = std::thread([&] {
      shell::invoke_on_main(record, &seen);
      shell::invoke_on_main([](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      }, loop);
    });
  };
  g_idle_add([](gpointer f) -> gboolean {
    (*static_cast<decltype(start)*>(f))();
    return G_SOURCE_REMOVE;
  }, &start);
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(seen.ran);
  EXPECT_EQ(seen.on, std::this_thread::get_id());
}

TEST(InvokeOnMain, FromInsideTheRunningLoopItRunsAtOnce) {
  struct State {
    GMainLoop* loop;
    bool ran_inline = false;
  } state{g_main_loop_new(nullptr, FALSE)};
  g_idle_add([](gpointer data) -> gboolean {
    auto* s = static_cast<State*>(data);
    bool ran = false;
    shell::invoke_on_main([](gpointer r) -> gboolean {
      *static_cast<bool*>(r) = true;
      return G_SOURCE_REMOVE;
    }, &ran);
    s->ran_inline = ran;
    g_main_loop_quit(s->loop);
    return G_SOURCE_REMOVE;
  }, &state);
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  EXPECT_TRUE(state.ran_inline);
}

}  // namespace
