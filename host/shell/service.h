// The contract between the shell's core (window, page scheme, bridge) and
// the commands the page calls: the host's own commands by name, the services
// as "plugin:<namespace>|<command>". Both live in one registry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Ordered, so answers keep their keys in the order they were built.
using Json = nlohmann::ordered_json;

// One answer to one call: a JSON value, or an error for the page.
using Reply = core::Result<Json>;

// A failure as the page reads it: {ok: false, error, code}. The bridge
// answers a failed call so, and answers that list many items hold one per
// item that failed.
Json error_json(const core::Error& error);

// Answers one call exactly once. May be called from any thread: the core
// hands the answer to the GTK main loop before it touches the page.
using Responder = std::function<void(Reply)>;

class AppHandle;

// What a command may reach. Filled by the core once the window exists;
// every member is used on the main thread only.
struct Context {
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  // Sends an event to the page (the same path as "app-exit-requested").
  std::function<void(const std::string& event, const Json& payload)> emit;
  // The running application (quit, destroy the window); empty in tests.
  std::weak_ptr<AppHandle> app;
};

// `args` is always an object.
using CommandHandler = std::function<void(Context&, const Json& args, Responder)>;

// A request on the page scheme below "/__fs/": GET reads a whole file, POST
// writes the body as the whole file. `path` is already percent-decoded.
struct ByteRequest {
  std::string method;
  std::string path;
  std::string body;
};
struct ByteResponse {
  int status = 200;  // 200, or 403 (out of scope), 404 (missing), 413 (too large), 500 (other)
  std::string content_type = "application/octet-stream";
  std::string body;  // the bytes, or the Chinese message on failure
  std::string code;  // the error's code name on failure
  // When set (status 200): the answer is this file's content, read by the
  // page as it streams, instead of `body`.
  std::string file = {};
  // The address names its content for good (a picture named by its
  // source's hash): the page may keep it instead of asking again.
  bool immutable = false;
};
using ByteResponder = std::function<void(ByteResponse)>;
using ByteHandler = std::function<void(const ByteRequest&, ByteResponder)>;

// A request on one of the page scheme's other routes ("/__<name>/…").
struct RouteRequest {
  std::string method;
  std::string rest;   // the path after the route's prefix, still percent-encoded
  std::string query;  // the text after "?", still percent-encoded
  std::string body;   // at most the route's max_body bytes
};
using RouteHandler = std::function<void(RouteRequest, ByteResponder)>;
struct PageRoute {
  std::string prefix;         // "/__derived/", "/__store", …
  std::size_t max_body = 0;   // a longer body is refused (413) unread
  RouteHandler handler;
};

// Every command by its exact name (byte for byte: no folding, no trimming).
class CommandRegistry {
 public:
  // Throws std::logic_error when the name is taken: two handlers for one
  // name are a fault of the program, found at start.
  void add(std::string name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;
  // Runs the command named `name`; false (and nothing answered) when there
  // is none.
  bool dispatch(const std::string& name, Context& context, const Json& args, Responder respond) const;

  // The byte routes of the page scheme; set once.
  void set_byte_handler(ByteHandler handler);
  const ByteHandler& byte_handler() const { return bytes_; }

  // Another route of the page scheme, for paths that start with its prefix
  // (or are the prefix). Throws std::logic_error when the prefix is taken.
  void add_route(PageRoute route);
  const PageRoute* find_route(std::string_view path) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
  ByteHandler bytes_;
  std::vector<PageRoute> routes_;
};

}  // namespace shell
