// The contract between the shell's core (window, page scheme, bridge) and the
// services the page calls directly ("plugin:<namespace>|<command>").
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Ordered, so answers keep their keys in the order they were built.
using Json = nlohmann::ordered_json;

// One answer to one call: a JSON value, or one message for the page.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  static Reply Value(Json v) { return Reply{true, std::move(v), {}}; }
  static Reply Error(std::string message) { return Reply{false, nullptr, std::move(message)}; }
};

// Answers one call exactly once. May be called from any thread: the core
// hands the answer to the GTK main loop before it touches the page.
using Responder = std::function<void(Reply)>;

// What a service may reach. Filled by the core once the window exists;
// every member is used on the main thread only.
struct Context {
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  // Sends an event to the page (the same path as "app-exit-requested").
  std::function<void(const std::string& event, const Json& payload)> emit;
};

using ServiceHandler = std::function<void(Context&, const Json& args, Responder)>;

// A request on the page scheme below "/__fs/": GET reads a whole file, POST
// writes the body as the whole file. `path` is already percent-decoded.
struct ByteRequest {
  std::string method;
  std::string path;
  std::string body;
};
struct ByteResponse {
  int status = 200;  // 200, or 403 (out of scope), 404 (missing), 500 (other)
  std::string content_type = "application/octet-stream";
  std::string body;  // the bytes, or the Chinese message on failure
};
using ByteResponder = std::function<void(ByteResponse)>;
using ByteHandler = std::function<void(const ByteRequest&, ByteResponder)>;

class ServiceRegistry {
 public:
  void add(std::string full_name, ServiceHandler handler) { handlers_[std::move(full_name)] = std::move(handler); }
  const ServiceHandler* find(std::string_view full_name) const {
    auto it = handlers_.find(std::string(full_name));
    return it == handlers_.end() ? nullptr : &it->second;
  }
  void set_byte_handler(ByteHandler handler) { bytes_ = std::move(handler); }
  const ByteHandler& byte_handler() const { return bytes_; }

 private:
  std::map<std::string, ServiceHandler, std::less<>> handlers_;
  ByteHandler bytes_;
};

}  // namespace shell
