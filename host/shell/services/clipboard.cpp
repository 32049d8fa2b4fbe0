#include "host/shell/services/clipboard.h"

#include <gtk/gtk.h>

#include <memory>

#include "host/core/files.h"
#include "host/core/folders.h"
#include "host/shell/gobject.h"

namespace services::clipboard {
namespace {

using shell::Json;

struct Request {
  shell::Responder respond;
};

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  if (!pixbuf) return request->respond(Json(nullptr));
  gchar* buffer = nullptr;
  gsize size = 0;
  shell::GErrorPtr error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", error.out(), nullptr)) {
    return request->respond(core::fail(core::Errc::failed, "剪贴板图片转换失败：" + error.message()));
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  // The page may read the data folder (the cache folder is closed to it).
  const std::string folder = core::AppFolders::from_environment().data + "/clipboard";
  if (auto made = core::make_dirs(folder); !made) return request->respond(made.error());
  const std::string path = folder + "/paste-" + std::to_string(g_get_real_time()) + ".png";
  if (auto written = core::replace_file(path, bytes); !written) return request->respond(written.error());
  Json answer;
  answer["path"] = path;
  request->respond(answer);
}

}  // namespace

void register_clipboard(shell::CommandRegistry& registry) {
  registry.add("clipboard_image", [](shell::Context& ctx, const Json&, shell::Responder respond) {
    GdkDisplay* display = ctx.window ? gtk_widget_get_display(GTK_WIDGET(ctx.window)) : gdk_display_get_default();
    GtkClipboard* board = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!board) return respond(core::fail(core::Errc::unavailable, "剪贴板不可用"));
    gtk_clipboard_request_image(board, on_image, new Request{std::move(respond)});
  });
}

}  // namespace services::clipboard
