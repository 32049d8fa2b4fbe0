// What the host's commands and the close handshake may ask of the running
// application. Every member may be called from any thread: the work is
// queued on the GTK main loop.
#pragma once

#include <string>
#include <string_view>

#include "host/shell/service.h"

namespace shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the page; false when it could not be queued.
  virtual bool emit(const std::string& event, const Json& payload) = 0;
  // Queues the destruction (not a close request) of the window `label`.
  virtual void queue_destroy_window(std::string_view label) = 0;
  // Queues the main loop's exit; the process then ends with `code`.
  virtual void request_exit(int code) = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

}  // namespace shell
