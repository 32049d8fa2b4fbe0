// Inside of shell::App, shared by the window, scheme and bridge parts.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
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

class CallQueue;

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
  // The page's calls, in order (made by install_bridge).
  std::unique_ptr<CallQueue> calls;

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
// A call from the page: the command's name and its arguments (an object).
struct BridgeCall {
  std::string name;
  Json args;
};
// The deepest nesting of arrays and objects a call's text may have.
inline constexpr int kMaxCallDepth = 64;
// The longest call's text (JSON, UTF-8), refused before it is parsed. The
// longest calls the page makes: a backup's index.json written as text (for
// 50,000 photos about 37 MB as a call, measured with notes on every photo),
// `workshop_intake` of 50,000 paths (7.4 MB with paths of 144 bytes) and
// `workshop_hold` of the copies of 50,000 items (10.6 MB).
inline constexpr std::size_t kMaxCallBytes = std::size_t{64} << 20;
// The text of that refusal.
std::string call_too_large_text();
// The text of a message from the page (a string of its script engine) as
// UTF-8, or the refusal of a text longer than kMaxCallBytes.
core::Result<std::string> message_text(JSCValue* message);
// A call's text longer than this is parsed on a worker, so the window does
// not wait for it; shorter ones take well under a millisecond.
inline constexpr std::size_t kParseOnMainBytes = std::size_t{64} << 10;
// True when the JSON text nests arrays and objects at most `limit` deep
// (brackets inside strings do not count); the text is only scanned.
bool json_depth_within(std::string_view text, int limit);
// The call in a message's text; the bridge's refusal (invalid_argument,
// "调用格式无效") when it is not a JSON object with a string "cmd", or nests
// deeper than kMaxCallDepth (checked before anything is parsed).
core::Result<BridgeCall> read_call(std::string_view text);
// Calls from the page, handed to `dispatch` on the main loop in the order
// they came. A long call's text is read on a worker of the executor and the
// calls after it wait for it; a text over kMaxCallBytes is refused unread.
// Use it on the main loop only; it may go while a worker still reads.
class CallQueue {
 public:
  using Dispatch = std::function<void(BridgeCall, Responder)>;
  explicit CallQueue(Dispatch dispatch);
  // `text` of a call; `respond` hears a refusal, or goes to `dispatch`.
  void push(std::string text, Responder respond);
  // A call refused before its text was read (too long): answered in turn.
  void refuse(core::Error why, Responder respond);

 private:
  struct State;
  std::shared_ptr<State> state_;
};
// The call that makes the page's listeners run for one event.
std::string event_script(const std::string& event, const Json& payload);

}  // namespace shell
