// Disk work that can block runs on a small pool of worker threads; the
// answer goes back through the responder, which hands it to the main loop.
#pragma once

#include <functional>

#include "host/shell/service.h"

namespace services {

void run_off_main(std::function<shell::Reply()> work, shell::Responder respond);

// Runs `fn` on the GTK main loop: at once when called there, else queued.
void on_main(std::function<void()> fn);

}  // namespace services
