// A file answered to the page, read only as fast as the page's process
// takes it. WebKit reads an answer's stream as fast as the stream gives,
// whether or not the page reads the body, and queues what it read for the
// page's process: without a bound, answers the page never reads fill this
// process. Here every answer reads its file a block at a time, and a block
// is read only once it fits in one window shared by every answer; bytes
// handed to WebKit count against the window until a round trip to the
// page's process (sent after them, answered after them) says they arrived.
// So what unread answers hold here is at most the window, and the answer
// the page asked for last goes ahead of the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "host/core/files.h"

typedef struct _GInputStream GInputStream;

namespace shell {

// Used on the main loop only.
class AnswerWindow {
 public:
  // A round trip to the page's process: `answered` runs on the main loop
  // once everything WebKit sent it before has arrived (or it is gone).
  using Ping = std::function<void(std::function<void()> answered)>;
  using Ticket = std::uint64_t;

  explicit AnswerWindow(std::size_t total) : total_(total) {}
  AnswerWindow(const AnswerWindow&) = delete;
  AnswerWindow& operator=(const AnswerWindow&) = delete;

  // Without a ping (no page), bytes handed count as taken at once. A new
  // ping forgets the round trip on its way: what it covered is given back.
  void set_ping(Ping ping);

  // Asks for `bytes`; `granted` runs once they fit (at once when they do;
  // anything fits while nothing is held). A `first` ask (an answer's first
  // block) goes before the others, the newest first; the others go in the
  // order they came. The ticket withdraws a waiting ask.
  Ticket acquire(std::size_t bytes, bool first, std::function<void()> granted);
  void withdraw(Ticket ticket);
  // Bytes of a grant that went to WebKit: given back after the next round
  // trip.
  void handed(std::size_t bytes);
  // Bytes of a grant that were never handed: given back now.
  void release(std::size_t bytes);

  std::size_t in_use() const { return in_use_; }
  std::size_t waiting() const { return first_.size() + more_.size(); }

 private:
  struct Waiter {
    Ticket ticket;
    std::size_t bytes;
    std::function<void()> granted;
  };
  void grant();
  void send_ping();

  const std::size_t total_;
  std::size_t in_use_ = 0;
  std::size_t unpinged_ = 0;  // handed since the round trip on its way left
  std::size_t pinged_ = 0;    // handed before it left
  bool ping_out_ = false;
  std::uint64_t generation_ = 0;
  Ping ping_;
  std::deque<Waiter> first_, more_;
  Ticket next_ticket_ = 1;
};

// The window of the page scheme's file answers.
AnswerWindow& answer_window();

// The bytes of an answer's file read at once, and the most one holds.
inline constexpr std::size_t kAnswerBlock = std::size_t{256} << 10;

// A stream of the first `size` bytes of the open file `fd` (read from its
// start by offset), for WebKit to read on the main loop; the file is read
// on the executor's io lane, a block at a time within `window`. A file
// found shorter ends early, as a plain read would.
GInputStream* file_answer_stream(core::Fd fd, std::uint64_t size, AnswerWindow& window = answer_window());

}  // namespace shell
