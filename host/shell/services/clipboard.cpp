/*
 * Answers the clipboard_image command with the clipboard's image, saved as a PNG file the page can
 * read. The command asks GTK for the image, passing a heap Request that holds the responder.
 * on_image takes that Request back and hands the pixbuf to keep_image. keep_image encodes and
 * writes the file off the main loop through run_off_main, then answers with the path or an error.
 */
#include "host/shell/services/clipboard.h"

#include <gtk/gtk.h>

#include <memory>

#include "host/core/files.h"
#include "host/core/folders.h"
#include "host/shell/gobject.h"
#include "host/shell/services/worker.h"

namespace services::clipboard {
namespace {

using shell::Json;

// Carries the responder through GTK's untyped callback data; it is allocated in the command and
// freed in on_image.
struct Request {
  shell::Responder respond;
};

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  // Owning the pointer here frees the request once its responder has been moved on.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  keep_image(pixbuf, std::move(request->respond));
}

}  // namespace

void keep_image(GdkPixbuf* pixbuf, shell::Responder respond) {
  if (!pixbuf) return respond(Json(nullptr));
  // The picture may be large: encoded and written off the main loop. The
  // clipboard's own reference ends with its callback; this one is ours.
  services::run_off_main(
      [image = shell::GObjectPtr<GdkPixbuf>::ref(pixbuf)]() -> shell::Reply {
        gchar* buffer = nullptr;
        gsize size = 0;
        shell::GErrorPtr error;
        if (!gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", error.out(), nullptr))
          return core::fail(core::Errc::failed, "剪贴板图片转换失败：" + error.message());
        // The bytes are copied out so the GLib buffer can be freed at once.
        std::string bytes(buffer, size);
        g_free(buffer);
        // The page may read the data folder (the cache folder is closed to it).
        const std::string folder = core::AppFolders::from_environment().data + "/clipboard";
        if (auto made = core::make_dirs(folder); !made) return made.error();
        // The name carries g_get_real_time's microseconds, so each paste normally gets a file of
        // its own.
        const std::string path = folder + "/paste-" + std::to_string(g_get_real_time()) + ".png";
        if (auto written = core::replace_file(path, bytes); !written) return written.error();
        return Json{{"path", path}};
      },
      std::move(respond));
}

void register_clipboard(shell::CommandRegistry& registry) {
  registry.add("clipboard_image", [](shell::Context& ctx, const Json&, shell::Responder respond) {
    // The window's display is preferred, and without a window the default display is used. With
    // neither, the command fails as unavailable.
    GdkDisplay* display = ctx.window ? gtk_widget_get_display(GTK_WIDGET(ctx.window)) : gdk_display_get_default();
    GtkClipboard* board = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!board) return respond(core::fail(core::Errc::unavailable, "剪贴板不可用"));
    // The command answers only when GTK runs on_image, which takes this Request back.
    gtk_clipboard_request_image(board, on_image, new Request{std::move(respond)});
  });
}

}  // namespace services::clipboard
