// The contract between the shell's core (window, page scheme, bridge) and
// the commands the page calls: the host's own commands by name, the services
// as "plugin:<namespace>|<command>". Both live in one registry.
#pragma once

#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/files.h"
#include "host/core/result.h"

typedef struct _GInputStream GInputStream;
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

// A request to read file bytes on the page scheme ("/__fs/…"): GET reads a
// whole file (a POST's body is written as it streams in). `path` is already
// percent-decoded.
struct ByteRequest {
  std::string method;
  std::string path;
};
struct ByteResponse {
  int status = 200;  // 200, or 403 (out of scope), 404 (missing), 413 (too large), 500 (other)
  std::string content_type = "application/octet-stream";
  std::string body;  // the bytes, or the Chinese message on failure
  std::string code;  // the error's code name on failure
  // When set (status 200): the answer is read from this open file as the
  // page streams it, `stream_size` bytes, instead of `body`.
  std::shared_ptr<core::Fd> stream = {};
  std::uint64_t stream_size = 0;
  // The address names its content for good (a picture named by its
  // source's hash): the page may keep it instead of asking again.
  bool immutable = false;
};
// Answers one request exactly once; may be called from any thread.
using ByteResponder = std::function<void(ByteResponse)>;

// The path of "/__fs/<each segment percent-encoded>" after the prefix, as a
// file path: segments decoded, empty ones dropped; nullopt when a segment
// holds a NUL.
std::optional<std::string> byte_path(std::string_view encoded);

// One step of reading a request's body.
struct BodyChunk {
  std::string bytes;       // the next bytes (empty at the end)
  bool end = false;        // the whole body was read
  bool too_large = false;  // the body passed the route's cap: nothing more is read
  std::string error;       // reading failed: the system's text
};

// A request's body read a chunk at a time, as a route takes it: nothing of
// it is held but the chunk handed on.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Reads the next chunk; `done` runs on the main loop. Call it on the main
  // loop, and again only once `done` has run.
  virtual void read(std::function<void(BodyChunk)> done) = 0;
};

// `stream` read in chunks of at most 1 MiB, refused once it passes `max`
// bytes. Takes a reference to the stream.
std::shared_ptr<RequestBody> capped_body(GInputStream* stream, std::size_t max);

// A request on one of the page scheme's routes ("/__<name>/…").
struct RouteRequest {
  std::string method;
  std::string rest;   // the path after the route's prefix, still percent-encoded
  std::string query;  // the text after "?", still percent-encoded
  // The body, read through the route's max_body (null when there is none).
  std::shared_ptr<RequestBody> stream = {};
};
using RouteHandler = std::function<void(RouteRequest, ByteResponder)>;
struct PageRoute {
  std::string prefix;         // "/__derived/", "/__store", …
  std::size_t max_body = 0;   // a longer body is refused (413) unread
  RouteHandler handler;
  // Refusals as JSON {ok: false, error, code}, or as plain text (the file
  // bytes' form), with `too_large_text` as the text of the 413.
  bool json_errors = true;
  std::string too_large_text = "请求内容过大";
};

// Every command by its exact name (byte for byte: no folding, no trimming).
class CommandRegistry {
 public:
  // Throws std::logic_error when the name is taken: two handlers for one
  // name are a fault of the program, found at start.
  void add(std::string name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;
  // Every registered name, in order.
  std::vector<std::string> names() const;
  // Runs the command named `name`; false (and nothing answered) when there
  // is none.
  bool dispatch(const std::string& name, Context& context, const Json& args, Responder respond) const;

  // Another route of the page scheme, for paths that start with its prefix
  // (or are the prefix). Throws std::logic_error when the prefix is taken.
  void add_route(PageRoute route);
  const PageRoute* find_route(std::string_view path) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
  std::vector<PageRoute> routes_;
};

}  // namespace shell
