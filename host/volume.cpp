#include "host/volume.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/data_root.h"


namespace host {
namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// The parent as the path's text names it: "a/b/" -> "a", "/a" -> "/",
// "a" -> "" (empty), "/" -> none.
std::optional<std::string> parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? std::string("/") : parent;
}

}  // namespace

int system_statvfs(const std::string& path, struct statvfs* out) {
  return ::statvfs(path.c_str(), out) == 0 ? 0 : errno;
}

std::variant<VolumeStats, int> read_volume_stats(const std::string& path,
                                                 const StatvfsSource& source) {
  struct statvfs st;
  std::memset(&st, 0, sizeof st);
  if (int err = source(path, &st)) return err;
  // f_frsize is the unit of the block counts; some file systems leave it 0.
  std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  VolumeStats v;
  v.free = saturating_mul(st.f_bfree, unit);
  v.available = saturating_mul(st.f_bavail, unit);
  v.total = saturating_mul(st.f_blocks, unit);
  v.allocationGranularity = unit;
  return v;
}

shell::Reply disk_space_with(const std::string& raw, const StatvfsSource& source) {
  std::string path = trim_unicode(raw);
  if (path.empty()) return shell::Reply::Error("目标路径为空");
  const char* missing = "目标路径不存在，无法读取所在磁盘的剩余空间";
  for (;;) {
    struct stat st;
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0) break;
    auto parent = parent_of(path);
    if (!parent || parent->empty()) return shell::Reply::Error(missing);
    path = *parent;
  }
  auto first = read_volume_stats(path, source);
  if (auto* err = std::get_if<int>(&first))
    return shell::Reply::Error("读取磁盘剩余空间失败：" + std::string(std::strerror(*err)));
  auto second = read_volume_stats(path, source);
  if (auto* err = std::get_if<int>(&second))
    return shell::Reply::Error("读取磁盘总容量失败：" + std::string(std::strerror(*err)));
  shell::Json answer;
  answer["probedPath"] = path;
  answer["totalBytes"] = std::get<VolumeStats>(second).total;
  answer["availableBytes"] = std::get<VolumeStats>(first).available;
  return shell::Reply::Value(std::move(answer));
}

shell::Reply disk_space(const std::string& path) { return disk_space_with(path, system_statvfs); }

namespace {

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  std::fprintf(stderr, "系统打印失败：%s\n", error ? error->message : "");
}

// The dialog runs its own loop until the user closes it, so it starts from
// an idle callback and the command has answered by then.
// The dialog's own loop keeps serving idle callbacks: a second request while
// it is open would stack a second dialog on it.
bool g_print_dialog_open = false;

gboolean run_print_dialog(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_is_toplevel(top) && !g_print_dialog_open) {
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

shell::Reply print_system(shell::Context& ctx) {
  if (!ctx.webview || !WEBKIT_IS_WEB_VIEW(ctx.webview))
    return shell::Reply::Error("无法访问 WebView：窗口里没有网页视图");
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(ctx.webview));
  if (!gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top))
    return shell::Reply::Error("打开系统打印对话框失败：网页视图不在窗口里");
  g_idle_add(run_print_dialog, g_object_ref(ctx.webview));
  return shell::Reply::Value(nullptr);
}

}  // namespace host
