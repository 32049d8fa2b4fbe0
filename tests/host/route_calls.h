// Requests as the page scheme hands them to a route: the body read through
// the route's cap a chunk at a time on the main loop, the answer taken on
// the main loop, which runs until it has come.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "host/shell/service.h"
#include "host/shell/services/fs.h"
#include "host/shell/services/worker.h"

// `bytes` as a request's body, read through `cap`.
inline std::shared_ptr<shell::RequestBody> body_of(const std::string& bytes, std::size_t cap) {
  GBytes* copy = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* in = g_memory_input_stream_new_from_bytes(copy);
  g_bytes_unref(copy);
  auto body = shell::capped_body(in, cap);
  g_object_unref(in);
  return body;
}

// Runs the route's handler and the main loop until it has answered.
inline shell::ByteResponse answer_of(const shell::PageRoute& route, shell::RouteRequest request) {
  std::optional<shell::ByteResponse> answer;
  route.handler(std::move(request), [&answer](shell::ByteResponse r) {
    services::on_main([&answer, r = std::move(r)]() mutable { answer = std::move(r); });
  });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

// A POST of `bytes` to the file bytes route, the path's segments
// percent-encoded as the page encodes them; an empty body is no body.
inline shell::ByteResponse post_bytes(shell::Scope& scope, const std::string& path, const std::string& bytes) {
  shell::CommandRegistry registry;
  services::fs::register_fs(registry, scope);
  const shell::PageRoute* route = registry.find_route(services::fs::kBytesPrefix);
  std::string rest;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    gchar* segment = g_uri_escape_string(path.substr(at, end - at).c_str(), nullptr, FALSE);
    rest += (rest.empty() ? "" : "/") + std::string(segment);
    g_free(segment);
    at = end + 1;
  }
  shell::RouteRequest request{"POST", rest, ""};
  if (!bytes.empty()) request.stream = body_of(bytes, route->max_body);
  return answer_of(*route, std::move(request));
}
