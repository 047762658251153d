// The backend client's HTTP traffic: every request bounded in the wait for its response head
// (120 s) and in the silence of its body (60 s). Requests go over kept HTTP/1.1 connections
// (timeout_http_connections.h), or through libsoup's session for pages of any web server.
//
// A head that does not arrive in time fails with a `core::TimeoutException` whose message is
// "Supabase request timed out: <label>"; a body that stays silent while it is read fails with
// "Supabase response body stalled: <label>". The label is the method, a blank, the URL's host and
// path (never its query, which may carry values the caller would not log).
//
//   auto response = co_await http.send(request);          // the head; the body streams
//   while (auto chunk = co_await response.body->next(); !chunk.empty()) sink(chunk);
//   auto whole = co_await http.fetch(request);            // head and whole body
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/task.h"

typedef struct _SoupSession SoupSession;

namespace qzv::cloud {

namespace detail {
class KeptConnections;
}

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty
  std::string contentType = "application/json";
  std::size_t maxBodyBytes = 0;  // `fetch`: a longer response body fails the request; 0: no limit
  // A body shared with another reader while it is sent (a sealed sheet file whose digest is taken
  // meanwhile): sent in place of `body` when set, never copied.
  std::shared_ptr<const std::string> sharedBody;

  const std::string& bodyText() const { return sharedBody ? *sharedBody : body; }
};

// The status line and headers of a response.
struct HttpHead {
  int status = 0;
  std::string reasonPhrase;
  HttpHeaders headers;
  // The first value of a header (case-insensitive name), or empty.
  std::string header(std::string_view name) const;
};

struct HttpResponse : HttpHead {
  std::string body;
};

// Where the bytes of a response body come from.
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // Reads what has arrived of the body into `*buffer` from `offset` on (at most to the buffer's
  // end); 0 at the end of the body. Each wait for the network may last at most the stall limit.
  virtual core::Task<std::size_t> read(std::shared_ptr<std::string> buffer, std::size_t offset) = 0;
};

// The body of a response as it arrives. Reading it is what the stall limit watches: each wait
// for the next chunk may last at most the limit; a body nobody reads is never timed out.
class HttpBodyStream {
 public:
  HttpBodyStream(std::unique_ptr<HttpBodySource> source, std::string label);
  HttpBodyStream(const HttpBodyStream&) = delete;
  HttpBodyStream& operator=(const HttpBodyStream&) = delete;

  // The next chunk, empty at the end of the body. A stall fails with the TimeoutException above
  // and closes the stream: later reads give the end.
  core::Task<std::string> next();
  // The rest of the body; longer than `maxBytes` (0: no limit) fails with a core::Exception.
  core::Task<std::string> readAll(std::size_t maxBytes = 0, std::size_t expectedBytes = 0);
  bool ended() const { return ended_; }

 private:
  // Reads what has arrived into `buffer` from `offset` on; 0 at the end.
  core::Task<std::size_t> readInto(std::shared_ptr<std::string> buffer, std::size_t offset);
  void close();

  std::unique_ptr<HttpBodySource> source_;
  std::string label_;
  bool ended_ = false;
};

struct StreamedResponse : HttpHead {
  // The Content-Length of the answer, when it gave one.
  std::optional<std::size_t> contentLength;
  std::shared_ptr<HttpBodyStream> body;
};

// `value` escaped for a URL's path segment or query value.
std::string uriEscape(const std::string& value);

// "GET host/path" for `url`.
std::string requestLabel(std::string_view method, std::string_view url);

class TimeoutHttpClient {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{120};
  static constexpr std::chrono::seconds kBodyStallTimeout{60};

  // How requests travel. `keptConnections` (the backend's): HTTP/1.1 on connections kept open
  // between requests, each request written at once; no redirects followed, no content decoded.
  // `webSession`: libsoup's session, for pages of any web server (redirects followed, compressed
  // answers decoded).
  enum class Transport { keptConnections, webSession };

  explicit TimeoutHttpClient(core::Clock::Duration requestTimeout = kRequestTimeout,
                             core::Clock::Duration bodyStallTimeout = kBodyStallTimeout,
                             core::Clock& clock = core::clock(), Transport transport = Transport::keptConnections);
  ~TimeoutHttpClient();
  TimeoutHttpClient(const TimeoutHttpClient&) = delete;
  TimeoutHttpClient& operator=(const TimeoutHttpClient&) = delete;

  // The response once its head arrived, its body streaming. Fails with the head's time-out, or
  // with a `core::GioError` of the connection (refused, closed, unresolvable).
  core::Task<StreamedResponse> send(HttpRequest request);
  // The response with its whole body (at most the request's `maxBodyBytes`).
  core::Task<HttpResponse> fetch(HttpRequest request);

  core::Clock::Duration requestTimeout() const { return requestTimeout_; }
  core::Clock::Duration bodyStallTimeout() const { return bodyStallTimeout_; }
  // A libsoup session (the realtime websocket opens its connection through it).
  SoupSession* session() const { return session_; }

 private:
  core::Task<StreamedResponse> sendThroughSession(HttpRequest request, std::string label);

  SoupSession* session_;
  std::shared_ptr<detail::KeptConnections> kept_;  // none for the web session
  core::Clock::Duration requestTimeout_;
  core::Clock::Duration bodyStallTimeout_;
  core::Clock& clock_;
};

}  // namespace qzv::cloud
