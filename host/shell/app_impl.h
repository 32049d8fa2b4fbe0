// Inside of shell::App, shared by the window, scheme and bridge parts.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/shell/app.h"
#include "host/shell/gobject.h"
#include "host/shell/single_instance.h"

namespace shell {

inline constexpr const char* kScheme = "moravel";
inline constexpr const char* kOrigin = "moravel://localhost";

struct App::Impl {
  std::unique_ptr<config::AppContext> context;
  // This process's claim on its data folder; a second start has no window.
  std::unique_ptr<Instance> instance;
  CommandRegistry registry;
  WindowEventListener listener;
  SetupHook setup;

  GMainLoop* loop = nullptr;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content_manager;
  GtkWindow* window = nullptr;     // owned by GTK; nullptr once destroyed
  WebKitWebView* webview = nullptr;  // child of `window`
  Context service_context;
  std::atomic<int> exit_code{0};
  bool automation = false;
  std::weak_ptr<App> self;

  std::shared_ptr<App> app() const { return self.lock(); }
};

// True for "moravel://localhost" and anything below it.
bool is_own_origin(const char* uri);

// Bridge: the injected script and the message handler.
void install_bridge(App::Impl& impl);
// Page scheme: embedded files and the routes the commands add (the file
// bytes below "/__fs/" among them).
void handle_scheme_request(WebKitURISchemeRequest* request, gpointer impl);
// Resize band, drag source, resize events.
void install_window_chrome(App::Impl& impl);
// The page loaded again when its web process ends (host/shell/page_recovery.h).
void install_page_recovery(App::Impl& impl);
// The call that makes the page's listeners run for one event.
std::string event_script(const std::string& event, const Json& payload);

}  // namespace shell
