// Small owners for GObject references and GError, so early returns cannot
// leak them.
#pragma once

#include <string>
#include <utility>

#include <glib-object.h>

#include "host/core/executor.h"

namespace shell {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  explicit GObjectPtr(T* owned) : p_(owned) {}
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) { if (p_) g_object_ref(p_); }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  ~GObjectPtr() { if (p_) g_object_unref(p_); }

  // Adds a reference to an object the caller does not own.
  static GObjectPtr ref(T* borrowed) { if (borrowed) g_object_ref(borrowed); return GObjectPtr(borrowed); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Runs `fn(data)` on the main thread: at once when called from the running
// main loop, else queued on it (core::Executor::on_main).
inline void invoke_on_main(GSourceFunc fn, gpointer data) {
  core::Executor::on_main([fn, data] { fn(data); });
}

// Drops a reference on the main loop: WebKit objects must not be released
// from the worker threads that may hold the last reference.
inline void unref_on_main(gpointer object) {
  invoke_on_main([](gpointer o) -> gboolean {
    g_object_unref(o);
    return G_SOURCE_REMOVE;
  }, object);
}

class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { if (e_) g_error_free(e_); }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message() const { return e_ && e_->message ? e_->message : ""; }

 private:
  GError* e_ = nullptr;
};

}  // namespace shell
