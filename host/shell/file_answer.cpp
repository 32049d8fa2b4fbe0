#include "host/shell/file_answer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "host/core/executor.h"

namespace shell {

namespace {

// 16 blocks. The page's process takes custom-scheme bytes at some tens of
// MB/s: a larger window keeps a new answer waiting longer behind what is on
// its way, and reads no faster.
constexpr std::size_t kAnswerWindow = std::size_t{4} << 20;

}  // namespace

AnswerWindow& answer_window() {
  static AnswerWindow window(kAnswerWindow);
  return window;
}

void AnswerWindow::set_ping(Ping ping) {
  ++generation_;
  ping_out_ = false;
  ping_ = std::move(ping);
  release(std::exchange(pinged_, 0) + std::exchange(unpinged_, 0));
}

AnswerWindow::Ticket AnswerWindow::acquire(std::size_t bytes, bool first, std::function<void()> granted) {
  const Ticket ticket = next_ticket_++;
  // The newest answer's first block goes first: what the page asks for now
  // is what it shows now, and answers it asked for long ago and never read
  // must not hold it up.
  if (first)
    first_.push_front(Waiter{ticket, bytes, std::move(granted)});
  else
    more_.push_back(Waiter{ticket, bytes, std::move(granted)});
  grant();
  return ticket;
}

void AnswerWindow::withdraw(Ticket ticket) {
  for (auto* queue : {&first_, &more_}) {
    auto at = std::find_if(queue->begin(), queue->end(), [&](const Waiter& w) { return w.ticket == ticket; });
    if (at != queue->end()) {
      queue->erase(at);
      // A smaller ask behind it may fit now.
      grant();
      return;
    }
  }
}

void AnswerWindow::handed(std::size_t bytes) {
  if (!ping_) return release(bytes);
  unpinged_ += bytes;
  if (!ping_out_) send_ping();
}

void AnswerWindow::release(std::size_t bytes) {
  in_use_ -= std::min(bytes, in_use_);
  grant();
}

void AnswerWindow::grant() {
  // Granted callbacks run after the queues are settled: one may come back
  // here (a grant its answer no longer wants).
  std::vector<std::function<void()>> granted;
  for (;;) {
    auto& queue = first_.empty() ? more_ : first_;
    if (queue.empty()) break;
    const Waiter& next = queue.front();
    if (in_use_ != 0 && in_use_ + next.bytes > total_) break;
    in_use_ += next.bytes;
    granted.push_back(std::move(queue.front().granted));
    queue.pop_front();
  }
  for (auto& fn : granted) fn();
}

void AnswerWindow::send_ping() {
  pinged_ = std::exchange(unpinged_, 0);
  ping_out_ = true;
  ping_([this, generation = generation_] {
    if (generation != generation_) return;
    ping_out_ = false;
    release(std::exchange(pinged_, 0));
    if (unpinged_ && !ping_out_ && ping_) send_ping();
  });
}

namespace {

// What one answer holds; it outlives the stream while a block is read.
struct Answer {
  std::shared_ptr<core::Fd> fd;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the next block in the file
  AnswerWindow* window = nullptr;
  std::string block;
  std::size_t at = 0;        // bytes of the block already handed
  std::size_t returned = 0;  // bytes the last read handed, not yet counted as sent
  bool started = false;      // a block was asked for
  bool closed = false;
  bool waiting = false;      // for the window
  std::uint64_t request = 0;  // of the block being read: a later one wins
  // The read waiting for a block.
  GTask* pending = nullptr;
  void* pending_buffer = nullptr;
  std::size_t pending_count = 0;
  AnswerWindow::Ticket ticket = 0;
  gulong cancel_handler = 0;
};

}  // namespace

}  // namespace shell

struct MoravelFileAnswer {
  GInputStream parent;
  std::shared_ptr<shell::Answer>* answer;
};
struct MoravelFileAnswerClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(MoravelFileAnswer, moravel_file_answer, G_TYPE_INPUT_STREAM)

namespace shell {

namespace {

using AnswerPtr = std::shared_ptr<Answer>;

// Bytes a read handed to WebKit count as sent once WebKit reads again (it
// sends what it read before it reads on) or lets the answer go.
void count_returned(Answer& a) {
  if (a.returned) a.window->handed(std::exchange(a.returned, 0));
}

std::size_t take_from_block(Answer& a, void* buffer, std::size_t count) {
  const std::size_t n = std::min(count, a.block.size() - a.at);
  memcpy(buffer, a.block.data() + a.at, n);
  a.at += n;
  a.returned = n;
  // Handed whole: nothing of it stays here.
  if (a.at == a.block.size()) {
    std::string().swap(a.block);
    a.at = 0;
  }
  return n;
}

void end_pending(Answer& a) {
  if (a.cancel_handler) {
    g_cancellable_disconnect(g_task_get_cancellable(a.pending), a.cancel_handler);
    a.cancel_handler = 0;
  }
  a.ticket = 0;
}

void finish_pending(const AnswerPtr& a, gssize n, GError* error) {
  GTask* task = std::exchange(a->pending, nullptr);
  if (!task) {
    if (error) g_error_free(error);
    return;
  }
  if (error)
    g_task_return_error(task, error);
  else
    g_task_return_int(task, n);
  g_object_unref(task);
}

// On the main loop: a block read from the file, or why not.
void block_read(const AnswerPtr& a, std::uint64_t request, std::size_t granted, std::string bytes, int err) {
  if (a->closed || !a->pending || request != a->request) {
    a->window->release(granted);
    return;
  }
  end_pending(*a);
  if (err) {
    a->window->release(granted);
    return finish_pending(a, -1, g_error_new(G_IO_ERROR, g_io_error_from_errno(err), "%s", g_strerror(err)));
  }
  // A file found shorter than it was gives back what it did not fill.
  a->window->release(granted - bytes.size());
  a->offset += bytes.size();
  if (bytes.empty()) a->size = a->offset;
  a->block = std::move(bytes);
  a->at = 0;
  finish_pending(a, gssize(take_from_block(*a, a->pending_buffer, a->pending_count)), nullptr);
}

void read_block(const AnswerPtr& a, std::size_t granted) {
  a->ticket = 0;
  a->waiting = false;
  if (a->closed || !a->pending) return a->window->release(granted);
  auto fd = a->fd;
  const auto offset = a->offset;
  const auto request = ++a->request;
  const bool queued = core::executor().submit(core::Executor::Lane::io, [a, fd, offset, request, granted] {
    std::string bytes(granted, '\0');
    std::size_t got = 0;
    int err = 0;
    while (got < granted) {
      const ssize_t n = ::pread(fd->get(), bytes.data() + got, granted - got, off_t(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    bytes.resize(got);
    core::Executor::post([a, request, granted, bytes = std::move(bytes), err]() mutable {
      block_read(a, request, granted, std::move(bytes), err);
    });
  });
  if (!queued) {
    // The program quits.
    a->window->release(granted);
    end_pending(*a);
    finish_pending(a, -1, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "程序正在退出"));
  }
}

AnswerPtr& answer_of(GInputStream* stream) { return *reinterpret_cast<MoravelFileAnswer*>(stream)->answer; }

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  AnswerPtr a = answer_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  count_returned(*a);
  if (g_task_return_error_if_cancelled(task)) return g_object_unref(task);
  if (a->pending) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "stream has outstanding operation");
    return g_object_unref(task);
  }
  if (a->at < a->block.size() || a->offset >= a->size || count == 0) {
    const gssize n = a->at < a->block.size() ? gssize(take_from_block(*a, buffer, count)) : 0;
    g_task_return_int(task, n);
    return g_object_unref(task);
  }
  a->pending = task;
  a->pending_buffer = buffer;
  a->pending_count = count;
  const std::size_t want = std::size_t(std::min<std::uint64_t>(kAnswerBlock, a->size - a->offset));
  const bool first = !std::exchange(a->started, true);
  if (cancellable) {
    std::weak_ptr<Answer> weak = a;
    a->cancel_handler = g_cancellable_connect(
        cancellable,
        G_CALLBACK(+[](GCancellable*, gpointer p) {
          // Settled on the main loop, outside the cancellation's own call.
          core::Executor::post([weak = *static_cast<std::weak_ptr<Answer>*>(p)] {
            AnswerPtr a = weak.lock();
            if (!a || !a->pending) return;
            if (a->waiting) a->window->withdraw(a->ticket);
            a->waiting = false;
            end_pending(*a);
            finish_pending(a, -1, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled"));
          });
        }),
        new std::weak_ptr<Answer>(std::move(weak)), [](gpointer p) { delete static_cast<std::weak_ptr<Answer>*>(p); });
  }
  // The grant may come at once, before the ticket is kept.
  a->waiting = true;
  AnswerWindow* window = a->window;
  const auto ticket = window->acquire(want, first, [window, want, weak = std::weak_ptr<Answer>(a)] {
    if (auto held = weak.lock())
      read_block(held, want);
    else
      window->release(want);
  });
  if (a->waiting) a->ticket = ticket;
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// A read without waiting for the window (WebKit reads asynchronously).
gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  Answer& a = *answer_of(stream);
  if (a.at < a.block.size()) {
    const std::size_t n = take_from_block(a, buffer, count);
    count_returned(a);
    return gssize(n);
  }
  if (a.offset >= a.size) return 0;
  count = std::size_t(std::min<std::uint64_t>(count, a.size - a.offset));
  for (;;) {
    const ssize_t n = ::pread(a.fd->get(), buffer, count, off_t(a.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
      return -1;
    }
    a.offset += std::uint64_t(n);
    if (n == 0) a.size = a.offset;
    return n;
  }
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  const AnswerPtr& a = answer_of(stream);
  if (a->closed) return TRUE;
  a->closed = true;
  count_returned(*a);
  // What was granted and never handed.
  a->window->release(a->block.size() - a->at);
  a->block.clear();
  a->at = 0;
  return TRUE;
}

}  // namespace

}  // namespace shell

static void moravel_file_answer_init(MoravelFileAnswer* self) {
  self->answer = new std::shared_ptr<shell::Answer>(std::make_shared<shell::Answer>());
}

static void moravel_file_answer_finalize(GObject* object) {
  auto* self = reinterpret_cast<MoravelFileAnswer*>(object);
  // A read cannot be pending: its task holds the stream.
  delete self->answer;
  G_OBJECT_CLASS(moravel_file_answer_parent_class)->finalize(object);
}

static void moravel_file_answer_class_init(MoravelFileAnswerClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = moravel_file_answer_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = shell::read_fn;
  stream->read_async = shell::read_async;
  stream->read_finish = shell::read_finish;
  stream->close_fn = shell::close_fn;
}

namespace shell {

GInputStream* file_answer_stream(core::Fd fd, std::uint64_t size, AnswerWindow& window) {
  auto* stream = static_cast<GInputStream*>(g_object_new(moravel_file_answer_get_type(), nullptr));
  Answer& a = *answer_of(stream);
  a.fd = std::make_shared<core::Fd>(std::move(fd));
  a.size = size;
  a.window = &window;
  return stream;
}

}  // namespace shell
