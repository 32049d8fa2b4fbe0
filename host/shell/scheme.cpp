// The page scheme: the embedded files, and file bytes below "/__fs/" for the
// file service (bytes never travel through the message handler).
#include <atomic>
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
                       : status == 404 ? "Not Found" : "Internal Server Error";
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
  if (path.substr(0, kBytesPrefix.size()) == kBytesPrefix) {
    // The bytes are the page's own: only while our page is shown.
    if (!is_own_origin(webkit_web_view_get_uri(impl.webview)))
      return respond(request, 403, "text/plain; charset=utf-8", "请求被拒绝", true);
    return serve_bytes(impl, request, path.substr(kBytesPrefix.size()));
  }
  serve_asset(impl, request, path);
}

}  // namespace shell
