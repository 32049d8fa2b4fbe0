// Moving the undecorated window: the page asks for it right after a press
// on its title bar, and the move starts from that press.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace shell {

// Starts moving `window` from the last button press on the page; false when
// no press is pending. Main thread only.
bool start_window_drag(GtkWindow* window);

}  // namespace shell
