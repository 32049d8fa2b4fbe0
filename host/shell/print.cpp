#include "host/shell/print.h"

#include "host/core/executor.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  std::fprintf(stderr, "系统打印失败：%s\n", error ? error->message : "");
}

// The dialog runs its own loop until the user closes it, so it starts from
// an idle callback and the command has answered by then.
// The dialog's own loop keeps serving idle callbacks: a second request while
// it is open would stack a second dialog on it.
bool g_print_dialog_open = false;

void on_print_finished(WebKitPrintOperation* op, gpointer) { g_object_unref(op); }

// For the end-to-end tests only: with MORAVEL_TEST_PRINT_TO_FILE set, a print
// request writes that PDF file through GTK's "Print to File" printer instead
// of showing the dialog.
bool print_to_test_file(WebKitWebView* view) {
  const char* out = std::getenv("MORAVEL_TEST_PRINT_TO_FILE");
  if (!out || !*out) return false;
  gchar* uri = g_filename_to_uri(out, nullptr, nullptr);
  if (!uri) return false;
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), nullptr);
  webkit_print_operation_print(op);
  return true;
}

gboolean run_print_dialog(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (print_to_test_file(view)) {
    // written without a dialog
  } else if (gtk_widget_is_toplevel(top) && !g_print_dialog_open) {
    g_print_dialog_open = true;
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
    webkit_print_operation_run_dialog(op, GTK_WINDOW(top));
    g_object_unref(op);
    g_print_dialog_open = false;
  }
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

}  // namespace

core::Result<void> start_print_dialog(Context& ctx) {
  if (!ctx.webview || !WEBKIT_IS_WEB_VIEW(ctx.webview))
    return core::fail(core::Errc::unavailable, "无法访问 WebView：窗口里没有网页视图");
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(ctx.webview));
  if (!gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top))
    return core::fail(core::Errc::unavailable, "打开系统打印对话框失败：网页视图不在窗口里");
  // Started from the loop, so the command answers before the dialog runs.
  gpointer view = g_object_ref(ctx.webview);
  core::Executor::post([view] { run_print_dialog(view); });
  return {};
}

}  // namespace shell
