// HTTP requests whose bodies are read chunk by chunk (libsoup 3), for the downloads of linked
// audio and of the sound font: redirects are followed here, so that a cookie is sent only to the
// host it belongs to; a read can be cancelled and then ends with nothing.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/task.h"

namespace qzv::audio {

struct HttpStreamResponse {
  int status = 0;
  SoupMessage* message = nullptr;  // owned
  GInputStream* body = nullptr;    // owned
  std::string url;                 // where it was answered from
  HttpStreamResponse() = default;
  HttpStreamResponse(const HttpStreamResponse&) = delete;
  HttpStreamResponse(HttpStreamResponse&& o) noexcept { *this = std::move(o); }
  HttpStreamResponse& operator=(HttpStreamResponse&& o) noexcept;
  ~HttpStreamResponse();
  // The first value of a response header, or empty.
  std::string header(const char* name) const;
};

// One request (at most 10 redirects when `follow`); a failure of the connection is an
// AudioDownloadException of kind `network`.
core::Task<HttpStreamResponse> httpSend(SoupSession* session, GCancellable* cancel, std::string method, std::string url,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::optional<std::string> cookie, bool follow);
// The next chunk of a body (empty at its end); none when the read was cancelled.
core::Task<GBytes*> readChunk(GInputStream* body, GCancellable* cancel);
// At most `limit` bytes of a body.
core::Task<std::string> readText(GInputStream* body, GCancellable* cancel, std::size_t limit);
// Reads a body to its end, failures ignored.
core::Task<void> drain(GInputStream* body, GCancellable* cancel);

}  // namespace qzv::audio
