/*
 * Answers the page's "plugin:window|<cmd>" commands against the window of the calling context. add
 * wraps every operation so a null or non-window context answers unavailable instead of running it;
 * done turns an action into a null answer and flag turns a predicate into a boolean one. The theme
 * commands share g_original_dark, the prefer-dark setting seen before the first change, so a
 * return to the system's choice restores it. Sizes and positions are answered in device pixels by
 * multiplying GTK's values by the widget's scale factor.
 */
#include "host/shell/services/window.h"

#include <gtk/gtk.h>

#include "host/shell/command_args.h"
#include "host/shell/theme.h"
#include "host/shell/window_chrome.h"

namespace services::window {
namespace {

using shell::Json;
using shell::Reply;

using WindowOp = std::function<Reply(GtkWindow*, const Json& args)>;

// False when the window has no GdkWindow yet, since there is no state to read.
bool has_state(GtkWindow* w, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & state);
}

Json size_json(int width, int height) {
  Json j;
  j["width"] = width;
  j["height"] = height;
  return j;
}

Json position_json(int x, int y) {
  Json j;
  j["x"] = x;
  j["y"] = y;
  return j;
}

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

// Without a remembered press (a call not caused by a click), the move starts
// from where the pointer is now.
void start_dragging(GtkWindow* w) {
  // When shell::start_window_drag reports it began the move from a remembered press, that move is
  // used as is.
  if (shell::start_window_drag(w)) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 at the pointer's root position, stamped with the current event time.
  gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
}

// The theme the GTK settings had before the page chose one.
std::optional<gboolean> g_original_dark;

// `theme`: "dark", "light", or none for the system's.
void set_theme(const std::optional<std::string>& theme, const core::AppFolders& folders) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  // Only the first call records the setting, before this code has changed it: with a system
  // preferring light (FALSE), "dark" then none sets TRUE and then FALSE again.
  if (!g_original_dark) g_original_dark = current;
  gboolean dark = *g_original_dark;
  // Any value other than "dark" selects light.
  if (theme) dark = *theme == "dark";
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  // Kept for the next start's first frame.
  shell::keep_theme_choice(folders, theme.value_or("system"));
}

}  // namespace

void register_window(shell::CommandRegistry& registry, const core::AppFolders& folders) {
  auto add = [&registry](const char* cmd, WindowOp op) {
    registry.add(std::string("plugin:window|") + cmd,
                 [op](shell::Context& ctx, const Json& args, shell::Responder respond) {
                   if (!ctx.window || !GTK_IS_WINDOW(ctx.window)) {
                     respond(core::fail(core::Errc::unavailable, "窗口不存在或已经关闭"));
                     return;
                   }
                   respond(op(ctx.window, args));
                 });
  };
  // Takes a plain function pointer, so a lambda passed here must capture nothing, as the destroy
  // one does.
  auto done = [](void (*fn)(GtkWindow*)) {
    return [fn](GtkWindow* w, const Json&) {
      fn(w);
      return Reply(nullptr);
    };
  };
  auto flag = [](std::function<bool(GtkWindow*)> fn) {
    return [fn](GtkWindow* w, const Json&) { return Reply(fn(w)); };
  };

  add("minimize", done(gtk_window_iconify));
  add("toggle_maximize", done(toggle_maximize));
  // The same action under a second name.
  add("internal_toggle_maximize", done(toggle_maximize));
  add("start_dragging", done(start_dragging));
  // A close request: the window's delete-event runs the close handshake.
  add("close", done(gtk_window_close));
  // Destroys the widget directly, so unlike close no delete-event and no close handshake run.
  add("destroy", done([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); }));
  add("set_theme", [folders](GtkWindow*, const Json& json) {
    // A missing theme gives none, the system's choice; an argument optional_text rejects answers
    // with its error.
    auto theme = shell::CommandArgs("plugin:window|set_theme", json).optional_text("theme");
    if (!theme) return Reply(theme.error());
    set_theme(*theme, folders);
    return Reply(nullptr);
  });
  // Reports the current setting, so after a return to the system's choice it answers that
  // setting's dark or light, never "system".
  add("theme", [](GtkWindow*, const Json&) {
    gboolean dark = FALSE;
    if (GtkSettings* s = gtk_settings_get_default())
      g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return Reply(dark ? "dark" : "light");
  });
  add("is_maximized", flag([](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; }));
  add("is_minimized", flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); }));
  add("is_fullscreen", flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); }));
  add("is_focused", flag([](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; }));
  add("is_visible", flag([](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; }));
  add("is_decorated", flag([](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; }));
  add("is_resizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; }));
  add("is_enabled", flag([](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; }));
  // Answers the same as is_resizable.
  add("is_maximizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; }));
  add("is_minimizable", flag([](GtkWindow*) { return true; }));
  add("is_closable", flag([](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; }));
  add("is_always_on_top", flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_ABOVE); }));
  add("scale_factor", [](GtkWindow* w, const Json&) {
    return Reply(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
  });
  // Sizes and positions in device pixels.
  add("inner_size", [](GtkWindow* w, const Json&) {
    // gtk_window_get_size gives logical pixels: 800 x 600 at scale 2 answers 1600 x 1200.
    int width = 0, height = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    gtk_window_get_size(w, &width, &height);
    return Reply(size_json(width * scale, height * scale));
  });
  add("outer_size", [](GtkWindow* w, const Json&) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle r{0, 0, 0, 0};
    // Frame extents include the decorations; before the window is realized the inner size stands
    // in.
    if (gdk)
      gdk_window_get_frame_extents(gdk, &r);
    else
      gtk_window_get_size(w, &r.width, &r.height);
    return Reply(size_json(r.width * scale, r.height * scale));
  });
  add("inner_position", [](GtkWindow* w, const Json&) {
    int x = 0, y = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    // The client area's origin on the screen; an unrealized window answers 0, 0.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
    return Reply(position_json(x * scale, y * scale));
  });
  add("outer_position", [](GtkWindow* w, const Json&) {
    int x = 0, y = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    gtk_window_get_position(w, &x, &y);
    return Reply(position_json(x * scale, y * scale));
  });
  add("title", [](GtkWindow* w, const Json&) {
    const char* t = gtk_window_get_title(w);
    // A window without a title answers an empty string.
    return Reply(t ? t : "");
  });
  // One window named "main", whatever window the call came from.
  add("get_all_windows", [](GtkWindow*, const Json&) { return Reply(Json::array({"main"})); });
}

}  // namespace services::window
