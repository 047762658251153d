// The backend client's HTTP traffic: every request on libsoup 3, bounded in the wait for its
// response head (120 s) and in the silence of its body (60 s).
//
// A head that does not arrive in time fails with a `core::TimeoutException` whose message is
// "Supabase request timed out: <label>", a body that stays silent with "Supabase response body
// stalled: <label>"; the label is the method, a blank, the URL's host and path (never its query,
// which may carry values the caller would not log).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/task.h"

typedef struct _SoupSession SoupSession;

namespace qzv::cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty
  std::string contentType = "application/json";
  std::size_t maxBodyBytes = 0;  // a longer response body fails the request; 0: no limit
};

struct HttpResponse {
  int status = 0;
  std::string reasonPhrase;
  HttpHeaders headers;
  std::string body;
  // The first value of a header (case-insensitive name), or empty.
  std::string header(std::string_view name) const;
};

// `value` escaped for a URL's path segment or query value.
std::string uriEscape(const std::string& value);

// "GET host/path" for `url`.
std::string requestLabel(std::string_view method, std::string_view url);

class TimeoutHttpClient {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{120};
  static constexpr std::chrono::seconds kBodyStallTimeout{60};

  explicit TimeoutHttpClient(core::Clock::Duration requestTimeout = kRequestTimeout,
                             core::Clock::Duration bodyStallTimeout = kBodyStallTimeout,
                             core::Clock& clock = core::clock());
  ~TimeoutHttpClient();
  TimeoutHttpClient(const TimeoutHttpClient&) = delete;
  TimeoutHttpClient& operator=(const TimeoutHttpClient&) = delete;

  // The response with its whole body. Fails with the time-outs above, or with a `core::GioError`
  // of the connection (refused, closed, unresolvable).
  core::Task<HttpResponse> send(HttpRequest request);

  core::Clock::Duration requestTimeout() const { return requestTimeout_; }
  // The libsoup session underneath (the realtime websocket shares it).
  SoupSession* session() const { return session_; }
  core::Clock::Duration bodyStallTimeout() const { return bodyStallTimeout_; }

 private:
  SoupSession* session_;
  core::Clock::Duration requestTimeout_;
  core::Clock::Duration bodyStallTimeout_;
  core::Clock& clock_;
};

}  // namespace qzv::cloud
