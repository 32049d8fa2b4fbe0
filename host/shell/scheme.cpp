// The page scheme: the embedded files, and the routes the commands add
// (CommandRegistry::add_route), among them the file service's bytes below
// "/__fs/" (bytes never travel through the message handler). A body is read
// in chunks up to its route's cap; a file is answered as a stream, read as
// the page's process takes it (host/shell/file_answer.h).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "config/embedded.h"
#include "host/shell/app_impl.h"
#include "host/shell/file_answer.h"

namespace shell {

namespace {

// Takes `bytes`.
void respond_bytes(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes,
                   bool no_store, std::string_view error_code = {}) {
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found" : status == 413 ? "Payload Too Large"
                       : "Internal Server Error";
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  // File bytes change under the same address; never answer from a cache.
  if (no_store) soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // The error's code for the page to branch on; the body is its text.
  if (!error_code.empty())
    soup_message_headers_replace(headers, "X-Moravel-Error", std::string(error_code).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
             bool no_store, std::string_view error_code = {}) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  respond_bytes(request, status, content_type, bytes, no_store, error_code);
}

// A 200 answer read by WebKit from `stream` as it streams, `size` bytes.
void respond_streamed(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t size,
                      std::string_view content_type, const char* cache_control) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_replace(headers, "Cache-Control", cache_control);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// An open file as the answer, read by WebKit as it streams, within the
// window of file answers; the stream takes the descriptor. File bytes change under the same address and are
// never answered from a cache, unless the address names its content for good.
void respond_stream(WebKitURISchemeRequest* request, core::Fd& fd, std::uint64_t size, std::string_view content_type,
                    bool immutable) {
  GObjectPtr<GInputStream> stream(file_answer_stream(std::move(fd), size));
  respond_streamed(request, stream.get(), size, content_type, immutable ? "max-age=31536000, immutable" : "no-store");
}

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(App::Impl& impl, WebKitURISchemeRequest* request, std::string_view path) {
  const config::EmbeddedFile* file = config::resolve_asset(*impl.context->files, path);
  if (!file) return fail(request, G_IO_ERROR_NOT_FOUND, "asset not found");
  // Stored as it is: served straight from the executable's memory.
  if (!file->brotli && file->stored_size == file->size)
    return respond_bytes(request, 200, config::content_type_for(file->key), g_bytes_new_static(file->data, file->size),
                         false);
  auto bytes = config::decompress(*file);
  if (!bytes) return fail(request, G_IO_ERROR_FAILED, "asset damaged");
  respond(request, 200, config::content_type_for(file->key), std::move(*bytes), false);
}

// One answer to one byte request, sent on the main loop whatever thread
// answers; a handler that drops it unanswered still ends the request.
class ByteAnswer {
 public:
  explicit ByteAnswer(WebKitURISchemeRequest* request) : request_(request) { g_object_ref(request_); }
  ByteAnswer(const ByteAnswer&) = delete;
  ByteAnswer& operator=(const ByteAnswer&) = delete;
  ~ByteAnswer() {
    if (!answered_.exchange(true))
      post(request_, ByteResponse{500, "text/plain; charset=utf-8", "宿主未能完成这次读写", "failed"});
    unref_on_main(request_);
  }
  void answer(ByteResponse r) {
    if (!answered_.exchange(true)) post(request_, std::move(r));
  }

 private:
  static void post(WebKitURISchemeRequest* request, ByteResponse r) {
    g_object_ref(request);
    auto* job = new std::pair<WebKitURISchemeRequest*, ByteResponse>(request, std::move(r));
    invoke_on_main([](gpointer data) -> gboolean {
      auto* job = static_cast<std::pair<WebKitURISchemeRequest*, ByteResponse>*>(data);
      if (job->second.stream && job->second.status == 200)
        respond_stream(job->first, *job->second.stream, job->second.stream_size, job->second.content_type,
                       job->second.immutable);
      else
        respond(job->first, job->second.status, job->second.content_type, std::move(job->second.body), true,
                job->second.code);
      g_object_unref(job->first);
      delete job;
      return G_SOURCE_REMOVE;
    }, job);
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

void refuse_too_large(WebKitURISchemeRequest* request, const PageRoute& route) {
  if (!route.json_errors)
    return respond(request, 413, "text/plain; charset=utf-8", route.too_large_text, true, "refused");
  const Json refusal{{"ok", false}, {"error", route.too_large_text}, {"code", "refused"}};
  respond(request, 413, "application/json; charset=utf-8", refusal.dump(), true, "refused");
}

struct RouteCall {
  const PageRoute* route;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> body;
  RouteRequest route_request;
};

void run_route_call(const std::shared_ptr<RouteCall>& call) {
  auto state = std::make_shared<ByteAnswer>(call->request.get());
  call->route->handler(std::move(call->route_request), [state](ByteResponse r) { state->answer(std::move(r)); });
}


// A body handed on a chunk at a time; the count of bytes read is checked
// against the cap before a chunk is handed on.
class CappedBody : public RequestBody, public std::enable_shared_from_this<CappedBody> {
 public:
  CappedBody(GInputStream* stream, std::size_t max) : stream_(G_INPUT_STREAM(g_object_ref(stream))), max_(max) {}
  CappedBody(const CappedBody&) = delete;
  CappedBody& operator=(const CappedBody&) = delete;
  // The last holder may be a worker thread: WebKit's stream is released on
  // the main loop.
  ~CappedBody() override { unref_on_main(stream_); }

  void read(std::function<void(BodyChunk)> done) override {
    if (finished_) {
      BodyChunk end;
      end.end = true;
      return done(std::move(end));
    }
    done_ = std::move(done);
    g_input_stream_read_bytes_async(stream_, kChunk, G_PRIORITY_DEFAULT, nullptr, on_read,
                                    new std::shared_ptr<CappedBody>(shared_from_this()));
  }

 private:
  static constexpr gsize kChunk = 1 << 20;

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<CappedBody>*>(data);
    std::shared_ptr<CappedBody> self = std::move(*holder);
    delete holder;
    auto done = std::move(self->done_);
    GErrorPtr error;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
    BodyChunk chunk;
    if (!bytes) {
      chunk.error = error.message();
      self->finish();
      return done(std::move(chunk));
    }
    gsize size = 0;
    const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
      chunk.end = true;
      self->finish();
    } else if (self->read_ + size > self->max_) {
      chunk.too_large = true;
      self->finish();
    } else {
      self->read_ += size;
      chunk.bytes.assign(data_ptr, size);
    }
    g_bytes_unref(bytes);
    done(std::move(chunk));
  }

  void finish() {
    finished_ = true;
    g_input_stream_close(stream_, nullptr, nullptr);
  }

  GInputStream* stream_;
  std::size_t max_;
  std::size_t read_ = 0;
  bool finished_ = false;
  std::function<void(BodyChunk)> done_;
};

void serve_route(WebKitURISchemeRequest* request, const PageRoute& route, std::string_view rest) {
  auto call = std::make_shared<RouteCall>();
  call->route = &route;
  call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call->route_request.method = method ? method : "GET";
  call->route_request.rest = std::string(rest);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  uri = uri.substr(0, uri.find('#'));
  if (auto q = uri.find('?'); q != std::string_view::npos) call->route_request.query = std::string(uri.substr(q + 1));
  call->body = GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body) return run_route_call(call);
  // A body that says it is too long is refused before it is read. (WebKit
  // 2.50 declares no length for a fetch's body, and it has taken the whole
  // body into this process, about twice over, before the request comes
  // here: a route's cap bounds what the program reads and writes, not what
  // WebKit holds.)
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const auto length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    if (length > route.max_body) {
      g_input_stream_close(call->body.get(), nullptr, nullptr);
      return refuse_too_large(request, route);
    }
  }
  // The handler reads the body itself, a chunk at a time, through the cap.
  call->route_request.stream = capped_body(call->body.get(), route.max_body);
  run_route_call(call);
}

}  // namespace

std::shared_ptr<RequestBody> capped_body(GInputStream* stream, std::size_t max) {
  return std::make_shared<CappedBody>(stream, max);
}

std::optional<std::string> byte_path(std::string_view encoded) {
  // Each segment is percent-encoded on its own; an empty one adds nothing.
  std::string path;
  while (!encoded.empty()) {
    auto slash = encoded.find('/');
    std::string segment = config::percent_decode(encoded.substr(0, slash));
    encoded = slash == std::string_view::npos ? std::string_view() : encoded.substr(slash + 1);
    if (segment.empty()) continue;
    // The file system would cut the name at a NUL and open another file.
    if (segment.find('\0') != std::string::npos) return std::nullopt;
    path += "/" + segment;
  }
  return path.empty() ? "/" : path;
}

void handle_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  // Only our own view, and only the one host of our origin.
  if (!impl.webview || webkit_uri_scheme_request_get_web_view(request) != impl.webview ||
      !is_own_origin(webkit_uri_scheme_request_get_uri(request))) {
    return fail(request, G_IO_ERROR_PERMISSION_DENIED, "request refused");
  }
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw ? raw : "";
  if (const PageRoute* route = impl.registry.find_route(path)) {
    // Like the file bytes: only while our page is shown.
    if (!is_own_origin(webkit_web_view_get_uri(impl.webview)))
      return respond(request, 403, "text/plain; charset=utf-8", "请求被拒绝", true);
    return serve_route(request, *route, path.substr(route->prefix.size()));
  }
  serve_asset(impl, request, path);
}

}  // namespace shell
