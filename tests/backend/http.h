// A small blocking HTTP client for the gateway tests (libsoup's synchronous calls on loopback).
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cluster.h"
#include "jwt.h"

namespace qzv::backend::testing {

// A request that got no answer leaves `status` at 0, `body` null and the transport error's message
// in `text`; an HTTP error such as 404 is an ordinary response.
struct Response {
  int status = 0;
  nlohmann::json body;
  std::string text;
  std::map<std::string, std::string> headers;
};

class Http {
 public:
  // Against the program's stand-in, or the gateway at `base` ("http://127.0.0.1:port").
  explicit Http(std::string base = {})
      : base_(std::move(base)), session_(soup_session_new_with_options("timeout", 10, nullptr)) {}
  ~Http() { g_object_unref(session_); }
  // The destructor drops the one reference held in the raw `session_`, so a copy would drop it
  // twice.
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // `token` goes in as the bearer token; the publishable key is always sent as "apikey".
  Response send(const std::string& method, const std::string& pathAndQuery, const std::string& token = {},
                const std::string& body = {}, const std::map<std::string, std::string>& headers = {}) {
    // The cluster's URL is read at each send, not in the constructor, so a client may be built
    // before that URL is set.
    SoupMessage* msg = soup_message_new(method.c_str(), ((base_.empty() ? Cluster::gatewayUrl : base_) + pathAndQuery).c_str());
    auto* h = soup_message_get_request_headers(msg);
    soup_message_headers_append(h, "apikey", Cluster::publishableKey.c_str());
    if (!token.empty()) soup_message_headers_append(h, "Authorization", ("Bearer " + token).c_str());
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    if (!body.empty()) {
      // `g_bytes_new` copies the body and the message takes its own reference, so ours is released
      // at once.
      GBytes* b = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", b);
      g_bytes_unref(b);
    }
    // A 302 comes back as itself, with its Location among the headers.
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read(session_, msg, nullptr, &error);
    Response r;
    if (!bytes) {
      r.text = error->message;
      g_error_free(error);
      g_object_unref(msg);
      return r;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    r.status = static_cast<int>(soup_message_get_status(msg));
    // GLib may return null data for an empty body.
    r.text.assign(data ? data : "", size);
    // With exceptions off, text that isn't JSON, even an empty 204 body, gives a discarded value;
    // test `is_discarded()` before reading fields.
    r.body = nlohmann::json::parse(r.text, nullptr, false);
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers[name] = value;
    g_bytes_unref(bytes);
    g_object_unref(msg);
    return r;
  }

 private:
  std::string base_;
  SoupSession* session_;
};

inline std::string tokenFor(const std::string& user) {
  // `exp` counts seconds since 1970 and falls at the start of 2100 UTC.
  return signJwt({{"sub", user}, {"role", "authenticated"}, {"exp", 4102444800}}, Cluster::jwtSecret);
}

}  // namespace qzv::backend::testing
