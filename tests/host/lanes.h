// An executor of the test's own, one thread a lane, installed as the
// current one for the test's life. Its lanes can be held: while they are,
// whatever a call hands to them waits, so what is left is what the call did
// on the main loop by itself.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/core/executor.h"

class TestLanes {
 public:
  using Lane = core::Executor::Lane;
  static constexpr Lane kLanes[] = {Lane::work, Lane::io, Lane::serial};

  TestLanes() : executor_(core::Executor::Options{1, 1, 0}), installed_(executor_) {}
  ~TestLanes() {
    release();
    executor_.shutdown();
  }
  TestLanes(const TestLanes&) = delete;
  TestLanes& operator=(const TestLanes&) = delete;

  // Each lane's one thread waits until release().
  void hold() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->held = true;
    }
    for (Lane lane : kLanes)
      executor_.submit(lane, [gate = gate_] {
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return !gate->held; });
      });
  }
  void release() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->held = false;
    }
    gate_->cv.notify_all();
  }

  // Runs the main loop until `done` holds.
  static void run_main_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }

  // Until every job queued on the lanes so far has run (and what they
  // posted to the main loop before they ended has run too).
  void drain() {
    auto left = std::make_shared<std::atomic<int>>(3);
    for (Lane lane : kLanes)
      executor_.submit(lane, [left] {
        core::Executor::post([left] { --*left; });
      });
    run_main_until([&] { return *left == 0; });
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  core::Executor executor_;
  core::Executor::Installed installed_;
};

// Answers gathered from whatever thread gives them; the main loop is woken
// for each.
template <class T>
class Gathered {
 public:
  std::function<void(T)> responder() {
    return [this](T value) {
      {
        std::lock_guard lock(mu_);
        values_.push_back(std::move(value));
      }
      g_main_context_wakeup(nullptr);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return values_.size();
  }
  T at(std::size_t i) {
    std::lock_guard lock(mu_);
    return values_.at(i);
  }

 private:
  std::mutex mu_;
  std::vector<T> values_;
};
