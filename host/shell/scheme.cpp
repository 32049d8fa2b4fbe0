// The page scheme: the embedded files, file bytes below "/__fs/" for the
// file service (bytes never travel through the message handler), and the
// other routes the commands add (CommandRegistry::add_route).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "config/embedded.h"
#include "host/shell/app_impl.h"

namespace shell {

namespace {

constexpr std::string_view kBytesPrefix = "/__fs/";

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

// A file's content as the answer, read by WebKit as it streams.
void respond_file(WebKitURISchemeRequest* request, const std::string& path, std::string_view content_type,
                  bool immutable) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GErrorPtr error;
  GObjectPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, error.out()));
  GObjectPtr<GFileInfo> info;
  if (stream) info = GObjectPtr<GFileInfo>(g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                                          nullptr, nullptr));
  if (!stream || !info) return respond(request, 404, "text/plain; charset=utf-8", "文件不存在", true, "not_found");
  const goffset size = g_file_info_get_size(info.get());
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_replace(headers, "Cache-Control", immutable ? "max-age=31536000, immutable" : "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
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

struct ByteCall {
  App::Impl* impl;
  GObjectPtr<WebKitURISchemeRequest> request;
  ByteRequest byte_request;
};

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
      if (!job->second.file.empty() && job->second.status == 200)
        respond_file(job->first, job->second.file, job->second.content_type, job->second.immutable);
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

void run_byte_call(std::shared_ptr<ByteCall> call) {
  const ByteHandler& handler = call->impl->registry.byte_handler();
  if (!handler) {
    return respond(call->request.get(), 404, "text/plain; charset=utf-8", "文件服务不可用", true);
  }
  auto state = std::make_shared<ByteAnswer>(call->request.get());
  handler(call->byte_request, [state](ByteResponse r) { state->answer(std::move(r)); });
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<ByteCall>*>(data);
  std::shared_ptr<ByteCall> call = std::move(*holder);
  delete holder;
  GErrorPtr error;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, error.out());
  if (error) {
    g_object_unref(source);
    return respond(call->request.get(), 400, "text/plain; charset=utf-8", "读取请求内容失败：" + error.message(), true);
  }
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(source));
  gsize size = 0;
  const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  call->byte_request.body.assign(data_ptr ? data_ptr : "", size);
  g_bytes_unref(bytes);
  g_object_unref(source);
  run_byte_call(std::move(call));
}

void serve_bytes(App::Impl& impl, WebKitURISchemeRequest* request, std::string_view encoded) {
  auto call = std::make_shared<ByteCall>();
  call->impl = &impl;
  call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call->byte_request.method = method ? method : "GET";

  auto path = byte_path(encoded);
  if (!path) return respond(request, 400, "text/plain; charset=utf-8", "路径无效", true);
  call->byte_request.path = std::move(*path);

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return run_byte_call(std::move(call));
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(
      sink, body, GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, on_body_read, new std::shared_ptr<ByteCall>(std::move(call)));
  g_object_unref(body);
}

void refuse_too_large(WebKitURISchemeRequest* request) {
  const Json refusal{{"ok", false}, {"error", "请求内容过大"}, {"code", "refused"}};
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

// The body is read a chunk at a time and refused as soon as it passes the
// route's limit, so no request can fill the memory.
void read_route_body(std::shared_ptr<RouteCall> call);

void on_route_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<RouteCall>*>(data);
  std::shared_ptr<RouteCall> call = std::move(*holder);
  delete holder;
  GErrorPtr error;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
  if (!bytes) {
    return respond(call->request.get(), 400, "text/plain; charset=utf-8", "读取请求内容失败：" + error.message(), true);
  }
  gsize size = 0;
  const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    g_input_stream_close(call->body.get(), nullptr, nullptr);
    return run_route_call(call);
  }
  if (call->route_request.body.size() + size > call->route->max_body) {
    g_bytes_unref(bytes);
    g_input_stream_close(call->body.get(), nullptr, nullptr);
    return refuse_too_large(call->request.get());
  }
  call->route_request.body.append(chunk, size);
  g_bytes_unref(bytes);
  read_route_body(std::move(call));
}

void read_route_body(std::shared_ptr<RouteCall> call) {
  GInputStream* body = call->body.get();
  g_input_stream_read_bytes_async(body, 1 << 20, G_PRIORITY_DEFAULT, nullptr, on_route_chunk,
                                  new std::shared_ptr<RouteCall>(std::move(call)));
}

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
  // A body that says it is too long is refused before it is read.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > route.max_body) {
    g_input_stream_close(call->body.get(), nullptr, nullptr);
    return refuse_too_large(request);
  }
  read_route_body(std::move(call));
}

}  // namespace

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
  if (path.substr(0, kBytesPrefix.size()) == kBytesPrefix) {
    // The bytes are the page's own: only while our page is shown.
    if (!is_own_origin(webkit_web_view_get_uri(impl.webview)))
      return respond(request, 403, "text/plain; charset=utf-8", "请求被拒绝", true);
    return serve_bytes(impl, request, path.substr(kBytesPrefix.size()));
  }
  serve_asset(impl, request, path);
}

}  // namespace shell
