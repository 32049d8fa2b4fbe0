#include "host/shell/services/worker.h"

#include <glib.h>

#include "host/shell/gobject.h"

namespace services {
namespace {

struct Job {
  std::function<shell::Reply()> work;
  shell::Responder respond;
};

void run_job(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  shell::Reply reply = nullptr;
  try {
    reply = job->work();
  } catch (const std::exception& e) {
    reply = core::fail(core::Errc::failed, e.what());
  }
  job->respond(std::move(reply));
  delete job;
}

GThreadPool* pool() {
  static GThreadPool* p = g_thread_pool_new(run_job, nullptr, 4, FALSE, nullptr);
  return p;
}

gboolean run_main_fn(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_off_main(std::function<shell::Reply()> work, shell::Responder respond) {
  g_thread_pool_push(pool(), new Job{std::move(work), std::move(respond)}, nullptr);
}

void on_main(std::function<void()> fn) {
  shell::invoke_on_main(run_main_fn, new std::function<void()>(std::move(fn)));
}

}  // namespace services
