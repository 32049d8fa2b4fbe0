// A request's body for a job on a worker thread. The job pulls the body a
// chunk at a time (as ingest::ChunkSource) and waits for each chunk; the
// chunk is read on the main loop, where the page scheme's bodies are read.
// A body is never gathered whole: one chunk of it is held at a time, and
// the chunks held across every body in flight stay within one byte budget.
// A job over the budget waits on its worker, never on the main loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/shell/service.h"

namespace shell {

// Bytes held at once, shared by everyone who takes from it.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t bytes) : total_(bytes) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits until `bytes` fit (anything fits while nothing is held); false,
  // with nothing taken, once `give_up` answers true while waiting (it is
  // asked again every tenth of a second).
  bool acquire(std::size_t bytes, const std::function<bool()>& give_up);
  void release(std::size_t bytes);
  std::size_t in_use() const;

 private:
  const std::size_t total_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t in_use_ = 0;
};

// The budget of the page scheme's pulled bodies.
ByteBudget& body_budget();

class BodyPipe : public std::enable_shared_from_this<BodyPipe> {
 public:
  // The most bytes one chunk holds: RequestBody reads chunks of at most
  // 1 MiB.
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  // `body` is read on the main loop; `give_up` tells a waiting job to stop
  // (the program quits: the main loop reads no more). Its default asks the
  // executor whether it is stopping.
  static std::shared_ptr<BodyPipe> open(std::shared_ptr<RequestBody> body, ByteBudget& budget = body_budget(),
                                        std::function<bool()> give_up = {});
  ~BodyPipe();
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  // On a worker thread: the next chunk (valid until the next call), "" at
  // the end, or why there is none: the body could not be read, passed its
  // route's cap (too_large() then), or the program quits. After a failure
  // every call answers that failure again.
  core::Result<std::string_view> next();
  // The body passed its route's cap.
  bool too_large() const;
  // As an ingest::ChunkSource.
  std::function<core::Result<std::string_view>()> source();

 private:
  BodyPipe(std::shared_ptr<RequestBody> body, ByteBudget& budget, std::function<bool()> give_up);
  void drop_chunk();

  std::shared_ptr<RequestBody> body_;
  ByteBudget& budget_;
  std::function<bool()> give_up_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  BodyChunk chunk_;
  std::size_t held_ = 0;  // taken from the budget for the chunk being read or held
  bool ended_ = false;
  std::optional<core::Error> failure_;  // why it ended, when it failed
  bool too_large_ = false;
};

}  // namespace shell
