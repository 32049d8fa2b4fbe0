/*
 * Recovers from the end of the view's web process. Each end is turned into one JSON line and
 * appended to error.log on the executor's serial lane. A process-wide PageEnds then decides
 * between loading the start address again with the reload mark and showing a modal error dialog,
 * whose answer destroys the main window. install_page_recovery connects the handler with a raw
 * pointer to App::Impl, through which it reads the window, the view and the config.
 */
#include "host/shell/page_recovery.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/core/executor.h"
#include "host/core/files.h"
#include "host/core/folders.h"
#include "host/shell/app_impl.h"

namespace shell {

// Ends at least kWindow old are dropped before `now` is added, so only the last minute counts.
// Example: ends at 0 s and 30 s, then one at 50 s, leave three entries, so it returns false. If
// the third end comes at 70 s instead, the 0 s entry goes, two remain, and it returns true.
bool PageEnds::record(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  return static_cast<int>(ends_.size()) < kLimit;
}

std::string page_end_log_line(std::string_view reason, std::chrono::system_clock::time_point now) {
  // Whole milliseconds since the epoch are split into seconds for gmtime_r and a three-digit
  // remainder. Example: 1500 ms gives second 1 and ".500".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm utc;
  gmtime_r(&secs, &utc);
  char time[40];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  // The reason appears twice: inside the message text and under extra.reason, where it can be read
  // without parsing the message.
  const nlohmann::json entry = {
      {"time", time},
      {"kind", "web-process.terminated"},
      {"message", "页面进程意外退出（" + std::string(reason) + "），已重新载入页面"},
      {"name", "WebProcessTerminated"},
      {"stack", ""},
      {"extra", {{"reason", std::string(reason)}}},
  };
  return entry.dump() + "\n";
}

core::Result<void> append_error_log(const std::string& folder, std::string_view line) {
  if (auto made = core::make_dirs(folder); !made) return made;
  const std::string path = core::join_path(folder, "error.log");
  struct stat st;
  // lstat rather than stat, so only a regular file at that path is rotated; a symlink there is
  // left alone. rename replaces any older error.log.1. If rename fails, the error is returned and
  // the line is not written.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= kErrorLogRotateBytes) {
    const std::string older = path + ".1";
    if (::rename(path.c_str(), older.c_str()) != 0) return core::sys_error(errno);
  }
  return core::append_file(path, line, false);
}

void log_page_end(const std::string& folder, std::string_view reason) {
  core::executor().submit(core::Executor::Lane::serial,
                          [folder, line = page_end_log_line(reason, std::chrono::system_clock::now())] {
                            if (auto written = append_error_log(folder, line); !written)
                              std::fprintf(stderr, "moravel: 无法写入错误日志 %s：%s\n",
                                           core::join_path(folder, "error.log").c_str(), written.message().c_str());
                          });
}

// The fragment is cut off first, so a '?' inside it is not taken as a query. Example:
// "/index.html?x=1#top" becomes "/index.html?x=1&reloaded=crash#top".
std::string reloaded_uri(std::string_view start) {
  std::string uri(start);
  const auto hash = uri.find('#');
  std::string fragment = hash == std::string::npos ? "" : uri.substr(hash);
  if (hash != std::string::npos) uri.resize(hash);
  uri += uri.find('?') == std::string::npos ? '?' : '&';
  uri += kReloadedMark;
  return uri + fragment;
}

namespace {

const char* reason_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded-memory-limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated-by-api";
  }
  // Any reason the switch does not list is logged as "unknown".
  return "unknown";
}

void on_give_up_answered(GtkDialog* dialog, gint, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Nothing is left to show: the window closes and the program ends.
  if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // A view that is going away with its window ends its process too.
  if (!impl->window || impl->webview != view) return;
  // Static, so the count survives reloads and covers every end of the program's life.
  static PageEnds ends;
  const char* name = reason_name(reason);
  const std::string folder = core::join_path(core::AppFolders::from_environment().local_data, "logs");
  const std::string log = core::join_path(folder, "error.log");
  std::fprintf(stderr, "moravel: 页面进程意外退出（%s）\n", name);
  log_page_end(folder, name);
  // A reload returns here, so the dialog is shown only once the limit is reached.
  if (ends.record(PageEnds::Clock::now())) {
    const std::string start = std::string(kOrigin) + "/" + impl->context->config.window.url;
    webkit_web_view_load_uri(view, reloaded_uri(start).c_str());
    return;
  }
  // The dialog is modal on the main window and destroyed with it, and its title comes from the
  // config.
  GtkWidget* dialog = gtk_message_dialog_new(
      impl->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "页面在一分钟内多次意外退出，程序无法继续运行。");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "错误记录在：%s", log.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), impl->context->config.window.title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_give_up_answered), impl);
  gtk_widget_show(dialog);
}

}  // namespace

void install_page_recovery(App::Impl& impl) {
  // The handler keeps &impl, so impl must stay alive as long as the view can emit this signal.
  g_signal_connect(impl.webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
}

}  // namespace shell
