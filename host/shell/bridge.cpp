// The page's way into the host: an object injected at document start (its
// page half is web/shell/bridge/, built with the page and embedded), JSON
// text both ways over one script message handler with replies.
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include "config/embedded.h"
#include "config/grants.h"
#include "host/core/executor.h"
#include "host/shell/app_impl.h"

namespace shell {

namespace {

// The script message handler; web/shell/bridge/hostBridge.ts posts to the
// same name.
constexpr const char* kHandlerName = "moravel";
constexpr const char* kBadCallText = "调用格式无效";

std::string dump(const Json& j) { return j.dump(-1, ' ', true, Json::error_handler_t::replace); }

// One pending reply to the page; answered exactly once, on the main loop.
//
// The reply value is made in a JavaScriptCore context that WebKit owns at
// that moment. WebKit hands each message over in a short-lived context of its
// own (with a virtual machine of its own) and drops it soon after. Keeping
// that context alive until a late answer, as this class once did, left several
// machines alive at once that the host then released in any order, and
// releasing one crashed the host inside JavaScriptCore now and then. So the
// message's context is only watched (weak reference): an answer given while
// it lives uses it; a later one asks the page for a trivial evaluation, whose
// result comes in a context WebKit has just made.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(reply)) {
    g_weak_ref_init(&js_, js);
    g_weak_ref_init(&view_, view);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // The last holder may be a worker thread; WebKit is released on the main loop.
  ~PendingReply() {
    g_weak_ref_clear(&js_);
    g_weak_ref_clear(&view_);
    invoke_on_main([](gpointer r) -> gboolean {
      webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(r));
      return G_SOURCE_REMOVE;
    }, reply_);
  }

  static void answer(std::shared_ptr<PendingReply> self, const Reply& r) {
    if (self->answered_.exchange(true)) return;
    Json envelope = r.ok() ? Json{{"ok", true}, {"value", r.value()}} : error_json(r.error());
    invoke_on_main(deliver, new Job{std::move(self), dump(envelope)});
  }
  bool answered() const { return answered_.load(); }

 private:
  struct Job {
    std::shared_ptr<PendingReply> pending;
    std::string text;
  };

  static gboolean deliver(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    GObjectPtr<JSCContext> js(static_cast<JSCContext*>(g_weak_ref_get(&job->pending->js_)));
    if (js) {
      job->pending->send(js.get(), job->text);
      return G_SOURCE_REMOVE;
    }
    GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&job->pending->view_)));
    // Without its view the page is gone; WebKit settles the reply when it is released.
    if (!view) return G_SOURCE_REMOVE;
    webkit_web_view_evaluate_javascript(view.get(), "0", -1, nullptr, nullptr, nullptr, on_current_context,
                                        job.release());
    return G_SOURCE_REMOVE;
  }

  static void on_current_context(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    GErrorPtr error;
    GObjectPtr<JSCValue> probe(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    if (probe) job->pending->send(jsc_value_get_context(probe.get()), job->text);
    else webkit_script_message_reply_return_error_message(job->pending->reply_, "宿主未能完成这次调用");
  }

  void send(JSCContext* js, const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(js, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

  WebKitScriptMessageReply* reply_;
  GWeakRef js_;
  GWeakRef view_;
  std::atomic<bool> answered_{false};
};

// A responder that the page can rely on: a handler that drops it without
// answering still settles the page's promise.
Responder make_responder(std::shared_ptr<PendingReply> pending) {
  struct Guard {
    std::shared_ptr<PendingReply> pending;
    ~Guard() {
      if (pending && !pending->answered())
        PendingReply::answer(pending, core::fail(core::Errc::failed, "宿主未能完成这次调用"));
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->pending = std::move(pending);
  return [guard](Reply r) { PendingReply::answer(guard->pending, r); };
}

// The length of a string in UTF-16 units.
constexpr const char* kUnitsOf = "(function (s) { return s.length })";
// The length of a string as UTF-8: a unit below U+0080 takes one byte, one
// below U+0800 two, any other three (a half of a pair alone is written as
// U+FFFD), and a pair of halves four. Counted by runs, so a long text is
// walked by the engine's regular expressions and never copied.
constexpr const char* kUtf8BytesOf = R"JS((function (s) {
  function units(re) {
    var n = 0, m;
    while ((m = re.exec(s)) !== null) n += m[0].length;
    return n;
  }
  return s.length + units(/[\u0080-\u07ff]+/g) + 2 * units(/[\u0800-\uffff]+/g) -
         units(/(?:[\ud800-\udbff][\udc00-\udfff])+/g);
}))JS";

// `function_text` called with the message's string, asked of the
// JavaScript engine so that the string is never copied out; nullopt when
// the engine does not answer with a number.
std::optional<double> measure(JSCValue* message, const char* function_text) {
  JSCContext* js = jsc_value_get_context(message);
  GObjectPtr<JSCValue> fn(jsc_context_evaluate(js, function_text, -1));
  std::optional<double> out;
  if (fn && jsc_value_is_function(fn.get())) {
    GObjectPtr<JSCValue> n(jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, message, G_TYPE_NONE));
    if (n && jsc_value_is_number(n.get())) out = jsc_value_to_double(n.get());
  }
  jsc_context_clear_exception(js);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), impl->webview);
  Responder respond = make_responder(pending);

  // Only the page we serve may call the host.
  if (!impl->webview || !is_own_origin(webkit_web_view_get_uri(impl->webview))) {
    impl->calls->refuse(core::fail(core::Errc::not_granted, "调用被拒绝：来源不受信任"), std::move(respond));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    impl->calls->refuse(core::fail(core::Errc::invalid_argument, kBadCallText), std::move(respond));
    return TRUE;
  }
  auto text = message_text(message);
  if (!text) {
    impl->calls->refuse(text.error(), std::move(respond));
    return TRUE;
  }
  impl->calls->push(std::move(*text), std::move(respond));
  return TRUE;
}

// A call read from the page, in its turn: the services are checked against
// the grant list (the host's own commands are not on it), then run.
void dispatch_call(App::Impl& impl, BridgeCall call, Responder respond) {
  const std::string& name = call.name;
  if (name.rfind("plugin:", 0) == 0 && !config::is_command_granted(name, impl.context->config.window.label))
    return respond(core::fail(core::Errc::not_granted, "命令未获授权：" + name));
  if (!impl.registry.dispatch(name, impl.service_context, call.args, respond))
    respond(core::fail(core::Errc::unknown_command, "未知命令：" + name));
}

}  // namespace

core::Result<std::string> message_text(JSCValue* message) {
  const core::Error too_large = core::fail(core::Errc::refused, call_too_large_text());
  // A UTF-16 unit takes one to three bytes as UTF-8 (a pair of them four):
  // the units bound the bytes both ways, and only a text between the two
  // bounds is measured byte by byte. Nothing is copied until it fits.
  const auto units = measure(message, kUnitsOf);
  if (!units || *units > double(kMaxCallBytes)) return too_large;
  if (*units * 3 > double(kMaxCallBytes)) {
    const auto bytes = measure(message, kUtf8BytesOf);
    if (!bytes || *bytes > double(kMaxCallBytes)) return too_large;
  }
  char* text = jsc_value_to_string(message);
  std::string call(text ? text : "");
  g_free(text);
  return call;
}

bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string call_too_large_text() {
  return "调用内容过大，已拒绝（最多 " + std::to_string(kMaxCallBytes >> 20) + " MB）";
}

core::Result<BridgeCall> read_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) return core::fail(core::Errc::refused, call_too_large_text());
  const core::Error refused = core::fail(core::Errc::invalid_argument, kBadCallText);
  // The parser and every copy of a value recurse once per level: a message
  // nested a hundred thousand deep would end the host before any command.
  if (!json_depth_within(text, kMaxCallDepth)) return refused;
  Json call = Json::parse(text, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return refused;
  BridgeCall out;
  out.name = call["cmd"].get<std::string>();
  if (call.contains("args") && call["args"].is_object()) out.args = std::move(call["args"]);
  else out.args = Json::object();
  return out;
}

struct CallQueue::State {
  struct Slot {
    std::atomic<bool> ready{false};
    core::Result<BridgeCall> call = core::fail(core::Errc::failed, "宿主未能完成这次调用");
    Responder respond;
  };
  Dispatch dispatch;
  std::deque<std::shared_ptr<Slot>> waiting;
  bool draining = false;

  // Hands on every call at the front that has been read.
  void drain() {
    if (draining) return;
    draining = true;
    while (!waiting.empty() && waiting.front()->ready.load()) {
      std::shared_ptr<Slot> slot = std::move(waiting.front());
      waiting.pop_front();
      if (slot->call) dispatch(std::move(*slot->call), std::move(slot->respond));
      else slot->respond(slot->call.error());
    }
    draining = false;
  }
  std::shared_ptr<Slot> add(Responder respond) {
    auto slot = std::make_shared<Slot>();
    slot->respond = std::move(respond);
    waiting.push_back(slot);
    return slot;
  }
};

CallQueue::CallQueue(Dispatch dispatch) : state_(std::make_shared<State>()) { state_->dispatch = std::move(dispatch); }

void CallQueue::refuse(core::Error why, Responder respond) {
  auto slot = state_->add(std::move(respond));
  slot->call = std::move(why);
  slot->ready = true;
  state_->drain();
}

void CallQueue::push(std::string text, Responder respond) {
  if (text.size() <= kParseOnMainBytes || text.size() > kMaxCallBytes) {
    auto slot = state_->add(std::move(respond));
    slot->call = read_call(text);
    slot->ready = true;
    return state_->drain();
  }
  auto slot = state_->add(std::move(respond));
  std::weak_ptr<State> weak = state_;
  auto done = [weak, slot] {
    core::Executor::post([weak, slot] {
      slot->ready = true;
      if (auto state = weak.lock()) state->drain();
    });
  };
  auto owned = std::make_shared<std::string>(std::move(text));
  const bool queued = core::executor().submit(
      core::Executor::Lane::io,
      [slot, owned, done] {
        slot->call = read_call(*owned);
        owned->clear();
        owned->shrink_to_fit();
        done();
      },
      [slot, done](const core::Error& why) {
        slot->call = why;
        done();
      });
  // The program is ending: the call is answered as not done.
  if (!queued) {
    slot->ready = true;
    state_->drain();
  }
}

std::string event_script(const std::string& event, const Json& payload) {
  return "window.__MORAVEL_HOST__&&window.__MORAVEL_HOST__.__dispatch(" + dump(Json(event)) + "," + dump(payload) +
         ");";
}

void install_bridge(App::Impl& impl) {
  WebKitUserContentManager* ucm = impl.content_manager.get();
  // The page half (web/shell/bridge/), embedded at build time.
  WebKitUserScript* script = webkit_user_script_new(config::bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  impl.calls = std::make_unique<CallQueue>(
      [&impl](BridgeCall call, Responder respond) { dispatch_call(impl, std::move(call), std::move(respond)); });
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
}

}  // namespace shell
