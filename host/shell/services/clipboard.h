// The clipboard's image for the page: other programs' images reach the page's
// paste event without a file, so the page asks for it here.
#pragma once

#include "host/shell/service.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace services::clipboard {

// "clipboard_image": the clipboard's image as a PNG file in the data folder
// ({"path": ...}; the page reads it through the byte route and removes it),
// or null when the clipboard holds no image.
void register_clipboard(shell::CommandRegistry& registry);

// The answer for the clipboard's image `pixbuf` (null: none): encoded as PNG
// and written off the main loop. The clipboard's callback ends here, and so
// may a test in its place.
void keep_image(GdkPixbuf* pixbuf, shell::Responder respond);

}  // namespace services::clipboard
