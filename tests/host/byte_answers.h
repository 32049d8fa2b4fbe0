// What an answer of the page scheme hands to the page: its body, or the
// whole of the file it streams.
#pragma once

#include <unistd.h>

#include <string>

#include "host/shell/service.h"

inline std::string streamed(const shell::ByteResponse& r) {
  if (!r.stream) return r.body;
  std::string out;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(r.stream->get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}
