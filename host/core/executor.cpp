#include "host/core/executor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <vector>

#include <glib.h>

namespace core {
namespace {

std::atomic<Executor*> g_installed{nullptr};

void default_exit(int code) {
  // Flush what was written, then end at once: static destructors would race
  // the main thread, which may still be running the loop.
  std::fflush(nullptr);
  _exit(code);
}

// Runs `fn`, and answers why it threw, if it did.
std::optional<Error> guarded(const Executor::Job& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    return fail(Errc::failed, e.what());
  } catch (...) {
    return fail(Errc::failed, "后台任务意外中止");
  }
}

gboolean run_main_call(gpointer data) {
  if (auto why = guarded(*static_cast<Executor::Job*>(data)))
    std::fprintf(stderr, "moravel: a main-loop call failed: %s\n", why->text.c_str());
  return G_SOURCE_REMOVE;
}

void drop_main_call(gpointer data) { delete static_cast<Executor::Job*>(data); }

}  // namespace

// A fixed set of threads taking jobs in the order they came.
class Executor::Pool {
 public:
  Pool(unsigned threads, int nice) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this, nice] {
        // Best effort: a thread left at the normal priority still works.
        if (nice != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
        loop();
      });
  }
  ~Pool() {
    close();
    join();
  }

  bool submit(Job job, Failure failed) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      tasks_.push_back(Task{std::move(job), std::move(failed)});
    }
    cv_.notify_one();
    return true;
  }

  // Takes no more jobs and drops the waiting ones (on the calling thread).
  void close() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(tasks_);
    }
    cv_.notify_all();
  }

  void join() {
    for (auto& t : threads_) {
      if (!t.joinable()) continue;
      // A job that shuts the executor down cannot wait for itself.
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }

 private:
  struct Task {
    Job job;
    Failure failed;
  };

  void loop() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
        if (closed_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (auto why = guarded(task.job)) {
        if (task.failed) {
          (void)guarded([&] { task.failed(*why); });
        } else {
          std::fprintf(stderr, "moravel: a background job failed: %s\n", why->text.c_str());
        }
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

Executor::Executor() : Executor(Options{}) {}

Executor::Executor(Options options)
    : work_(std::make_unique<Pool>(std::max(options.work_threads, 1u), options.work_nice)),
      io_(std::make_unique<Pool>(std::max(options.io_threads, 1u), 0)),
      serial_(std::make_unique<Pool>(1, 0)),
      exit_process_(options.exit_process ? std::move(options.exit_process) : ExitProcess(default_exit)) {}

Executor::~Executor() { shutdown(); }

unsigned Executor::worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

bool Executor::submit(Lane lane, Job job, Failure failed) {
  if (stopping_.load(std::memory_order_acquire)) return false;
  Pool& pool = lane == Lane::work ? *work_ : lane == Lane::io ? *io_ : *serial_;
  return pool.submit(std::move(job), std::move(failed));
}

bool Executor::stopping() const { return stopping_.load(std::memory_order_acquire); }

void Executor::shutdown() {
  // Every lane closes before any is joined: a running job may hand work to
  // another lane, which is then refused rather than waited for.
  work_->close();
  io_->close();
  serial_->close();
  stopping_.store(true, std::memory_order_release);
  work_->join();
  io_->join();
  serial_->join();
  {
    std::lock_guard lock(deadline_mu_);
    deadline_dropped_ = true;
  }
  deadline_cv_.notify_all();
  if (deadline_thread_.joinable()) {
    if (deadline_thread_.get_id() == std::this_thread::get_id())
      deadline_thread_.detach();
    else
      deadline_thread_.join();
  }
}

void Executor::exit_after(std::chrono::milliseconds delay, int code) {
  std::lock_guard lock(deadline_mu_);
  if (deadline_dropped_) return;
  const auto at = std::chrono::steady_clock::now() + delay;
  if (!deadline_ || at < *deadline_) {
    deadline_ = at;
    deadline_code_ = code;
  }
  if (!deadline_thread_.joinable()) deadline_thread_ = std::thread([this] { deadline_loop(); });
  deadline_cv_.notify_all();
}

void Executor::deadline_loop() {
  std::unique_lock lock(deadline_mu_);
  for (;;) {
    if (deadline_dropped_) return;
    if (!deadline_) {
      deadline_cv_.wait(lock);
      continue;
    }
    const auto at = *deadline_;
    deadline_cv_.wait_until(lock, at);
    if (deadline_dropped_) return;
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      const int code = deadline_code_;
      lock.unlock();
      exit_process_(code);
      return;
    }
  }
}

void Executor::post(Job fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_call, new Job(std::move(fn)), drop_main_call);
}

void Executor::on_main(Job fn) {
  // g_main_context_invoke would run it on the calling thread whenever that
  // thread can acquire the context, i.e. on a worker before the loop starts
  // or after it has ended.
  if (g_main_context_is_owner(g_main_context_default())) {
    if (auto why = guarded(fn)) std::fprintf(stderr, "moravel: a main-loop call failed: %s\n", why->text.c_str());
    return;
  }
  post(std::move(fn));
}

void Executor::after(std::chrono::milliseconds delay, Job fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)), run_main_call,
                     new Job(std::move(fn)), drop_main_call);
}

Executor& Executor::current() {
  if (Executor* e = g_installed.load(std::memory_order_acquire)) return *e;
  static Executor fallback;
  return fallback;
}

Executor::Installed::Installed(Executor& executor)
    : previous_(g_installed.exchange(&executor, std::memory_order_acq_rel)) {}

Executor::Installed::~Installed() { g_installed.store(previous_, std::memory_order_release); }

}  // namespace core
