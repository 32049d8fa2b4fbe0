// Files answered to the page: read as WebKit reads them, within one window
// of bytes on their way to the page's process.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core/files.h"
#include "host/shell/file_answer.h"
#include "host/shell/gobject.h"
#include "temp_home.h"

namespace {

using shell::AnswerWindow;
using shell::GObjectPtr;
using shell::kAnswerBlock;

constexpr std::size_t MiB = std::size_t{1} << 20;

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// WebKit's way with an answer: 8 KB at a time, the next read started as
// one ends, everything read kept for the page's process. Reading stops
// once `stop_at` bytes are kept over all readers.
struct Reader {
  GObjectPtr<GInputStream> stream;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  std::string kept;
  bool reading = false, ended = false;
  int error = -1;  // the GIOErrorEnum of a failed read
  std::size_t* total = nullptr;
  std::size_t stop_at = SIZE_MAX;
  char buf[8192];

  void read() {
    if (*total >= stop_at) return;
    reading = true;
    g_input_stream_read_async(stream.get(), buf, sizeof buf, G_PRIORITY_DEFAULT, cancellable.get(), on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* r = static_cast<Reader*>(data);
    r->reading = false;
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
      r->error = error->code;
      g_error_free(error);
      r->ended = true;
    } else if (n == 0) {
      r->ended = true;
    } else {
      r->kept.append(r->buf, std::size_t(n));
      *r->total += std::size_t(n);
      r->read();
    }
  }
};

class FileAnswer : public ::testing::Test {
 protected:
  core::Fd open_file(const std::string& name) {
    return core::Fd(::open((home.path() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  std::string write_random(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = char(rng());
    std::ofstream(home.path() + "/" + name, std::ios::binary) << bytes;
    return bytes;
  }
  // A sparse file of `size` bytes.
  void write_sparse(const std::string& name, std::uint64_t size) {
    core::Fd fd(::open((home.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), off_t(size)), 0);
  }
  std::unique_ptr<Reader> reader(const std::string& name, std::uint64_t size, AnswerWindow& window,
                                 std::size_t stop_at = SIZE_MAX) {
    auto r = std::make_unique<Reader>();
    r->stream = GObjectPtr<GInputStream>(shell::file_answer_stream(open_file(name), size, window));
    r->total = &total;
    r->stop_at = stop_at;
    r->read();
    return r;
  }
  // Runs the main loop until `done` holds; false when two minutes pass
  // first (the answers stalled).
  bool run_until(const std::function<bool()>& done) {
    bool late = false;
    const guint guard = g_timeout_add_seconds(120, [](gpointer p) {
      *static_cast<bool*>(p) = true;
      return G_SOURCE_REMOVE;
    }, &late);
    while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(guard);
    return !late;
  }
  // Cancels every reader and waits until no block is read for any of them
  // and the window holds nothing.
  void end_all(std::vector<std::unique_ptr<Reader>>& readers, AnswerWindow& window) {
    for (auto& r : readers) g_cancellable_cancel(r->cancellable.get());
    ASSERT_TRUE(run_until([&] {
      for (auto& r : readers)
        if (r->reading) return false;
      return true;
    }));
    readers.clear();
    window.set_ping({});
    ASSERT_TRUE(run_until([&] { return window.in_use() == 0; }));
  }

  TempHome home;
  std::mt19937 rng{53};
  std::size_t total = 0;
};

// The page's process takes nothing: every round trip stays on its way.
AnswerWindow::Ping never_answered(std::vector<std::function<void()>>* kept) {
  return [kept](std::function<void()> answered) { kept->push_back(std::move(answered)); };
}

// The page's process takes everything sent so far.
void answer_all(std::vector<std::function<void()>>& pings) {
  while (!pings.empty()) {
    auto answered = std::move(pings.front());
    pings.erase(pings.begin());
    answered();
  }
}

TEST_F(FileAnswer, UnreadLargeAnswersHoldABoundedAmount) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  constexpr int kAnswers = 200;
  write_sparse("big.jpg", GiB);
  AnswerWindow window(16 * MiB);
  std::vector<std::function<void()>> pings;
  window.set_ping(never_answered(&pings));
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<Reader>> readers;
  // Far past any bound, so an unbounded answer stops too.
  const std::size_t stop_at = 1024 * MiB;
  for (int i = 0; i < kAnswers; ++i) readers.push_back(reader("big.jpg", GiB, window, stop_at));
  ASSERT_TRUE(run_until([&] { return window.waiting() == std::size_t(kAnswers) || total >= stop_at; }));
  const std::size_t grown = resident_bytes() - std::min(before, resident_bytes());
  EXPECT_LE(total, 16 * MiB);
  EXPECT_LE(window.in_use(), 16 * MiB);
  EXPECT_LT(grown, 64 * MiB) << "resident memory grew by " << grown / MiB << " MiB";
  for (auto& r : readers) EXPECT_FALSE(r->ended);
  end_all(readers, window);
}

TEST_F(FileAnswer, AnswersTheWholeFileByBlocks) {
  const std::size_t sizes[] = {0, 1, 8191, kAnswerBlock - 1, kAnswerBlock, kAnswerBlock + 1, 3 * kAnswerBlock + 12345};
  // A window of two blocks, the page taking what it is sent a little later.
  AnswerWindow window(2 * kAnswerBlock);
  window.set_ping([](std::function<void()> answered) { core::Executor::post(std::move(answered)); });
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size);
    const std::string bytes = write_random(name, size);
    auto r = reader(name, size, window);
    ASSERT_TRUE(run_until([&] { return r->ended; }));
    EXPECT_EQ(r->error, -1);
    EXPECT_TRUE(r->kept == bytes);
    r.reset();
    ASSERT_TRUE(run_until([&] { return window.in_use() == 0; }));
  }
  // Answers side by side share the window.
  const std::string bytes = write_random("shared", 5 * kAnswerBlock + 77);
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 6; ++i) readers.push_back(reader("shared", bytes.size(), window));
  ASSERT_TRUE(run_until([&] {
    for (auto& r : readers)
      if (!r->ended) return false;
    return true;
  }));
  for (auto& r : readers) EXPECT_TRUE(r->kept == bytes);
  readers.clear();
  ASSERT_TRUE(run_until([&] { return window.in_use() == 0; }));
}

TEST_F(FileAnswer, AFileFoundShorterEndsWhereItEnds) {
  const std::string bytes = write_random("short", 1000);
  AnswerWindow window(2 * kAnswerBlock);
  auto r = reader("short", 5000, window);
  ASSERT_TRUE(run_until([&] { return r->ended; }));
  EXPECT_EQ(r->error, -1);
  EXPECT_TRUE(r->kept == bytes);
  EXPECT_EQ(window.in_use(), 0u);
}

TEST_F(FileAnswer, TheNewestAnswerGoesFirstOnceThePageTakesWhatItWasSent) {
  write_sparse("big.jpg", std::uint64_t{1} << 30);
  const std::string small = write_random("small.jpg", 20000);
  AnswerWindow window(4 * kAnswerBlock);
  std::vector<std::function<void()>> pings;
  window.set_ping(never_answered(&pings));
  std::vector<std::unique_ptr<Reader>> unread;
  // Four have had their first block and wait for more; four asked after
  // them wait for their first.
  for (int i = 0; i < 8; ++i) unread.push_back(reader("big.jpg", std::uint64_t{1} << 30, window));
  ASSERT_TRUE(run_until([&] { return window.waiting() == unread.size(); }));
  for (int i = 4; i < 8; ++i) EXPECT_TRUE(unread[i]->kept.empty());
  auto r = reader("small.jpg", small.size(), window);
  ASSERT_TRUE(run_until([&] { return window.waiting() == unread.size() + 1; }));
  EXPECT_TRUE(r->kept.empty());
  // The page's process has everything sent before the round trip.
  answer_all(pings);
  ASSERT_TRUE(run_until([&] { return r->ended; }));
  EXPECT_TRUE(r->kept == small);
  EXPECT_LE(window.in_use(), 4 * kAnswerBlock);
  end_all(unread, window);
}

TEST_F(FileAnswer, ACancelledWaitLeavesTheWindowAndAClosedAnswerGivesBackItsBytes) {
  write_sparse("big.jpg", std::uint64_t{1} << 30);
  AnswerWindow window(kAnswerBlock);
  std::vector<std::function<void()>> pings;
  window.set_ping(never_answered(&pings));
  auto first = reader("big.jpg", std::uint64_t{1} << 30, window);
  auto second = reader("big.jpg", std::uint64_t{1} << 30, window);
  ASSERT_TRUE(run_until([&] { return window.waiting() == 2; }));
  g_cancellable_cancel(second->cancellable.get());
  ASSERT_TRUE(run_until([&] { return second->ended; }));
  EXPECT_EQ(second->error, G_IO_ERROR_CANCELLED);
  EXPECT_EQ(window.waiting(), 1u);
  g_cancellable_cancel(first->cancellable.get());
  ASSERT_TRUE(run_until([&] { return first->ended; }));
  first.reset();
  second.reset();
  // What was sent is given back once the page's process has it.
  EXPECT_EQ(window.in_use(), kAnswerBlock);
  answer_all(pings);
  EXPECT_EQ(window.in_use(), 0u);
}

}  // namespace
