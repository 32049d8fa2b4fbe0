// What the missing native frame would do: resize from a thin band at the
// edges, move from the page's title bar, and tell the page about its size.
#include "host/shell/window_chrome.h"

#include "host/shell/app_impl.h"

namespace shell {

namespace {

// Width in pixels of each edge's resize band, in the web view's coordinates. In an 800-wide
// window, x < 6 is the left band and x >= 794 is the right band.
constexpr int kResizeBand = 6;

// The last press on the page, the start of a move the page may ask for.
GdkEvent* g_last_press = nullptr;

// Corners are tested first, so (3, 3) gives NORTH_WEST rather than NORTH. `edge` is set only when
// true is returned.
bool edge_at(GtkWindow* window, double x, double y, GdkWindowEdge& edge) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  bool left = x < kResizeBand, right = x >= w - kResizeBand;
  bool top = y < kResizeBand, bottom = y >= h - kResizeBand;
  if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

// Maximised, fullscreen and tiled windows are not resized from the band. Before the window is
// realised there is no GdkWindow, so this is false.
bool resizable_now(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  auto state = gdk_window_get_state(gdk);
  return !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->window) return FALSE;
  // A double press arrives with a different event type, so only a single primary press can start a
  // resize.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY && resizable_now(impl->window)) {
    GdkWindowEdge edge;
    if (edge_at(impl->window, event->x, event->y, edge)) {
      gtk_window_begin_resize_drag(impl->window, edge, int(event->button), int(event->x_root), int(event->y_root),
                                   event->time);
      // TRUE stops the web view's own handler, so the page never sees a press that began a resize.
      return TRUE;
    }
  }
  if (g_last_press) gdk_event_free(g_last_press);
  // GTK frees the event after the handler, so a copy is kept for start_window_drag, replacing any
  // earlier one. FALSE lets the page still get the press.
  g_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
  }
  // Reached only for values outside the eight edges.
  return "default";
}

// Inside the band the pointer shows the resize cursor and the page does not
// see the motion (it would set its own cursor right back).
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  // Set while the resize cursor is shown, so the cursor is reset only once on leaving the band
  // rather than on every motion.
  static bool in_band = false;
  auto* impl = static_cast<App::Impl*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!impl->window || !gdk) return FALSE;
  GdkWindowEdge edge;
  // While the primary button is held, motion in the band goes to the page.
  if (!(event->state & GDK_BUTTON1_MASK) && resizable_now(impl->window) &&
      edge_at(impl->window, event->x, event->y, edge)) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(edge));
    gdk_window_set_cursor(gdk, cursor);
    // gdk_window_set_cursor holds its own reference. The cursor may be null if the cursor theme
    // lacks the name.
    if (cursor) g_object_unref(cursor);
    in_band = true;
    return TRUE;
  }
  if (in_band) {
    // A null cursor makes the window inherit its parent's cursor again.
    gdk_window_set_cursor(gdk, nullptr);
    in_band = false;
  }
  return FALSE;
}

// After a release, no press is pending, so a later move request from the page returns false.
gboolean on_release(GtkWidget*, GdkEventButton*, gpointer) {
  if (g_last_press) gdk_event_free(g_last_press);
  g_last_press = nullptr;
  return FALSE;
}

// The page follows its window's size (for the title bar's maximise button).
// Moves raise configure events too; only a change of size or state is told.
void report_size(App::Impl& impl, bool maximized) {
  // The -1 starting values make the first call always emit.
  static int last_w = -1, last_h = -1, last_max = -1;
  if (!impl.window) return;
  int w = 0, h = 0;
  gtk_window_get_size(impl.window, &w, &h);
  // A move keeps the width, height and maximised state, so nothing is sent.
  if (w == last_w && h == last_h && int(maximized) == last_max) return;
  // Recorded before app() is checked, so a size seen while no app exists is not sent later.
  last_w = w, last_h = h, last_max = int(maximized);
  if (auto app = impl.app()) app->emit("window:resized", Json{{"width", w}, {"height", h}, {"maximized", maximized}});
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (impl->window) report_size(*impl, gtk_window_is_maximized(impl->window));
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Maximised is taken from the event's new state rather than asked of the window.
  report_size(*static_cast<App::Impl*>(data), (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

}  // namespace

// The move uses the saved press's button, root position and time. Freeing the press afterwards
// means one press starts at most one move.
bool start_window_drag(GtkWindow* window) {
  if (!window || !g_last_press) return false;
  auto* press = reinterpret_cast<GdkEventButton*>(g_last_press);
  gtk_window_begin_move_drag(window, int(press->button), int(press->x_root), int(press->y_root), press->time);
  gdk_event_free(g_last_press);
  g_last_press = nullptr;
  return true;
}

void install_window_chrome(App::Impl& impl) {
  // Without these masks, the web view does not receive press, release and motion events.
  gtk_widget_add_events(GTK_WIDGET(impl.webview),
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  // These handlers run before the web view's own, so a TRUE return hides the event from the page.
  // &impl is their data, so impl must outlive the connections.
  g_signal_connect(impl.webview, "motion-notify-event", G_CALLBACK(on_motion), &impl);
  g_signal_connect(impl.webview, "button-press-event", G_CALLBACK(on_press), &impl);
  g_signal_connect(impl.webview, "button-release-event", G_CALLBACK(on_release), &impl);
  g_signal_connect(impl.window, "configure-event", G_CALLBACK(on_configure), &impl);
  g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_state), &impl);
}

}  // namespace shell
