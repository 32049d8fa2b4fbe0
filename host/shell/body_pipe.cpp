#include "host/shell/body_pipe.h"

#include <chrono>
#include <utility>

#include "host/core/executor.h"

namespace shell {

namespace {

// How often a waiting job asks whether to give up.
constexpr auto kRecheck = std::chrono::milliseconds(100);

// Bodies in flight hold at most this many bytes at once: a chunk each for
// 32 bodies, more than the workers that take them.
constexpr std::size_t kBodyBudget = std::size_t{32} << 20;

}  // namespace

bool ByteBudget::acquire(std::size_t bytes, const std::function<bool()>& give_up) {
  std::unique_lock lock(mu_);
  while (in_use_ != 0 && in_use_ + bytes > total_) {
    if (give_up && give_up()) return false;
    cv_.wait_for(lock, kRecheck);
  }
  in_use_ += bytes;
  return true;
}

void ByteBudget::release(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    in_use_ -= bytes;
  }
  cv_.notify_all();
}

std::size_t ByteBudget::in_use() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

ByteBudget& body_budget() {
  static ByteBudget budget(kBodyBudget);
  return budget;
}

BodyPipe::BodyPipe(std::shared_ptr<RequestBody> body, ByteBudget& budget, std::function<bool()> give_up)
    : body_(std::move(body)), budget_(budget), give_up_(std::move(give_up)) {}

std::shared_ptr<BodyPipe> BodyPipe::open(std::shared_ptr<RequestBody> body, ByteBudget& budget,
                                         std::function<bool()> give_up) {
  if (!give_up) give_up = [] { return core::executor().stopping(); };
  return std::shared_ptr<BodyPipe>(new BodyPipe(std::move(body), budget, std::move(give_up)));
}

BodyPipe::~BodyPipe() { drop_chunk(); }

void BodyPipe::drop_chunk() {
  std::string().swap(chunk_.bytes);
  if (held_) budget_.release(std::exchange(held_, 0));
}

bool BodyPipe::too_large() const {
  std::lock_guard lock(mu_);
  return too_large_;
}

std::function<core::Result<std::string_view>()> BodyPipe::source() {
  return [self = shared_from_this()] { return self->next(); };
}

core::Result<std::string_view> BodyPipe::next() {
  // Kept, so every later pull answers the same failure.
  const auto failed = [this](core::Error why) {
    ended_ = true;
    failure_ = std::move(why);
    return *failure_;
  };
  const auto quitting = [&] { return failed(core::fail(core::Errc::unavailable, "程序正在退出")); };
  {
    std::lock_guard lock(mu_);
    drop_chunk();
    if (failure_) return *failure_;
    if (ended_) return std::string_view();
  }
  if (!body_) {
    std::lock_guard lock(mu_);
    ended_ = true;
    return std::string_view();
  }
  if (!budget_.acquire(kChunk, give_up_)) {
    std::lock_guard lock(mu_);
    return quitting();
  }
  {
    std::lock_guard lock(mu_);
    held_ = kChunk;
    arrived_ = false;
  }
  core::Executor::post([self = shared_from_this()] {
    self->body_->read([self](BodyChunk chunk) {
      {
        std::lock_guard lock(self->mu_);
        self->chunk_ = std::move(chunk);
        self->arrived_ = true;
      }
      self->cv_.notify_all();
    });
  });
  std::unique_lock lock(mu_);
  while (!arrived_) {
    if (give_up_()) {
      // The read may still end on the main loop; what it brings is dropped
      // with the pipe, and no other read is asked for.
      return quitting();
    }
    cv_.wait_for(lock, kRecheck);
  }
  if (chunk_.bytes.empty()) {
    // Nothing more comes: nothing is held any longer.
    ended_ = true;
    too_large_ = chunk_.too_large;
    const std::string error = chunk_.error;
    drop_chunk();
    if (!error.empty()) return failed(core::fail(core::Errc::failed, "读取请求内容失败：" + error));
    if (too_large_) return failed(core::fail(core::Errc::refused, "请求内容过大"));
    return std::string_view();
  }
  return std::string_view(chunk_.bytes);
}

}  // namespace shell
