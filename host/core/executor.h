// Where the program's work runs: worker threads for disk and picture work,
// the GLib main loop for everything that touches the window, and timers on
// that loop. One executor belongs to the running application; at quit it
// takes no more jobs, drops those still waiting, and joins its threads
// while what the running ones use still exists.
//
// Three lanes of workers:
// - work: imports, thumbnails, display copies (one thread per core, at most
//   8, at nice 10: they fill every core during an import, and at the normal
//   priority the window's painting threads then wait for a core and the
//   page stops moving for a third of a second at a time);
// - io: the services' short disk work (reads, writes, listings);
// - serial: one thread, jobs one after the other in the order they came
//   (the host commands that the page may call back to back).
// A job that throws does not end the program: its failure callback hears
// the reason, and the lane goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/core/result.h"

namespace core {

class Executor {
 public:
  using Job = std::function<void()>;
  // Hears why a job failed (it threw). Runs on the worker thread.
  using Failure = std::function<void(const Error&)>;
  // Ends the process at once with the code (the default flushes the
  // standard streams and calls _exit).
  using ExitProcess = std::function<void(int code)>;

  enum class Lane { work, io, serial };

  struct Options {
    unsigned work_threads = worker_count();
    unsigned io_threads = 4;
    int work_nice = 10;
    ExitProcess exit_process = {};
  };

  Executor();
  explicit Executor(Options options);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues `job` on a lane. False when the executor is stopping: the job is
  // dropped unrun (and `failed` is not called).
  bool submit(Lane lane, Job job, Failure failed = {});
  bool run(Job job, Failure failed = {}) { return submit(Lane::work, std::move(job), std::move(failed)); }

  // Runs `make` on a lane and hands what it made to `take`; when `make`
  // throws, `take` hears the failure instead. `take` runs once at most
  // (never when the job is dropped at quit).
  template <class T>
  bool run_then(std::function<Result<T>()> make, std::function<void(Result<T>)> take, Lane lane = Lane::work) {
    auto taken = std::make_shared<std::atomic<bool>>(false);
    return submit(
        lane,
        [make = std::move(make), take, taken] {
          Result<T> made = make();
          if (!taken->exchange(true)) take(std::move(made));
        },
        [take, taken](const Error& why) {
          if (!taken->exchange(true)) take(why);
        });
  }

  // True once shutdown began: long jobs may stop early.
  bool stopping() const;

  // Ends the process with `code` after `delay` from a thread of its own, so
  // a stuck main loop cannot keep the process alive. Several calls keep the
  // earliest end. The deadline holds through shutdown (a stuck job cannot
  // keep the process either) and is dropped once everything is joined.
  void exit_after(std::chrono::milliseconds delay, int code);

  // Stops taking jobs, drops the waiting ones, lets the running ones end and
  // joins every thread. Idempotent; the destructor calls it.
  void shutdown();

  // One thread per core, at most 8.
  static unsigned worker_count();

  // The main loop (the GLib default context). `post` always queues, so
  // posts keep their order and the caller finishes first; `on_main` runs at
  // once when called on the running main loop, else queues. Neither ever
  // runs `fn` on a worker thread.
  static void post(Job fn);
  static void on_main(Job fn);
  // Runs `fn` on the main loop once, after `delay`.
  static void after(std::chrono::milliseconds delay, Job fn);

  // The application's executor while one is installed; otherwise one kept
  // for the rest of the process (tools and tests that run no application).
  static Executor& current();

  // Makes an executor the current one for its lifetime.
  class Installed {
   public:
    explicit Installed(Executor& executor);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    Executor* previous_;
  };

 private:
  class Pool;
  void deadline_loop();

  std::unique_ptr<Pool> work_;
  std::unique_ptr<Pool> io_;
  std::unique_ptr<Pool> serial_;
  ExitProcess exit_process_;
  std::atomic<bool> stopping_{false};

  std::mutex deadline_mu_;
  std::condition_variable deadline_cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int deadline_code_ = 0;
  bool deadline_dropped_ = false;
  std::thread deadline_thread_;
};

// The current executor (Executor::current()).
inline Executor& executor() { return Executor::current(); }

}  // namespace core
