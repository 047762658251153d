// Streamed HTTP requests on libsoup 3.
#include "audio/http_stream.h"

#include <algorithm>

#include "audio/link_download.h"
#include "audio/support.h"
#include "core/gio_async.h"

namespace qzv::audio {
namespace {

// Sends requests through libsoup, follows redirects itself and reads bodies in chunks. `httpSend`
// gives a response that owns its message and body stream; `readText` and `drain` then consume such
// a stream through `readChunk`. Failures of the send become AudioDownloadException, while a
// cancelled read comes back from `readChunk` as null. The caller's cancellable is referenced
// across each wait and released on success and failure alike.
std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return {};
  std::string host = g_uri_get_host(uri) ? lower(g_uri_get_host(uri)) : std::string();
  g_uri_unref(uri);
  return host;
}

// Turns a GIO error into a network failure with its text; any other exception passes through
// unchanged.
[[noreturn]] void rethrowClassified(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const core::GioError& g) {
    throw AudioDownloadException(AudioDownloadError::network, g.what());
  }
}

}  // namespace

// Swapping hands this object's old message and body to `o`, whose destructor releases them, so
// nothing is leaked or released twice.
HttpStreamResponse& HttpStreamResponse::operator=(HttpStreamResponse&& o) noexcept {
  std::swap(status, o.status);
  std::swap(message, o.message);
  std::swap(body, o.body);
  std::swap(url, o.url);
  return *this;
}

HttpStreamResponse::~HttpStreamResponse() {
  if (body) g_object_unref(body);
  if (message) g_object_unref(message);
}

// A missing header and an empty one both give an empty string.
std::string HttpStreamResponse::header(const char* name) const {
  if (!message) return {};
  const char* v = soup_message_headers_get_one(soup_message_get_response_headers(message), name);
  return v ? v : "";
}

// One request; redirects are followed here (at most 10), and a cookie goes only to its own host.
core::Task<HttpStreamResponse> httpSend(SoupSession* session, GCancellable* cancel, std::string method, std::string url,
                          std::vector<std::pair<std::string, std::string>> headers, std::optional<std::string> cookie,
                          bool follow) {
  // Taken from the first address, since `url` is overwritten at every redirect.
  const auto cookieHost = hostOf(url);
  // Hop 0 is the original request, so up to eleven requests are sent before the loop gives up.
  for (int hop = 0; hop <= 10; ++hop) {
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!msg) throw AudioDownloadException(AudioDownloadError::invalidUrl, url);
    // Makes libsoup hand redirects back, so the cookie is decided anew for every hop.
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    auto* h = soup_message_get_request_headers(msg);
    for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    // The hosts must be equal: a redirect to a subdomain goes without the cookie.
    if (cookie && hostOf(url) == cookieHost) soup_message_headers_replace(h, "cookie", cookie->c_str());
    HttpStreamResponse r;
    // The response owns the message from here on, so an exception during the wait still releases
    // it.
    r.message = msg;
    r.url = url;
    try {
      g_object_ref(cancel);
      auto stream = co_await core::gioCall(
          [session, msg, cancel](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
            soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancel, cb, data);
          },
          [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GInputStream* s = soup_session_send_finish(SOUP_SESSION(source), result, &error);
            core::throwIfError(error);
            return s;
          });
      g_object_unref(cancel);
      r.body = stream;
    } catch (...) {
      g_object_unref(cancel);
      rethrowClassified(std::current_exception());
    }
    r.status = static_cast<int>(soup_message_get_status(msg));
    if (!follow || r.status < 300 || r.status > 399) co_return r;
    const auto location = r.header("location");
    // A redirect status without a target, such as 304, is returned as it is.
    if (location.empty()) co_return r;
    GUri* base = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    // The target may be relative: "c" against the path "/a/b" gives "/a/c".
    GUri* next = base ? g_uri_parse_relative(base, location.c_str(), G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    if (base) g_uri_unref(base);
    if (!next) co_return r;
    gchar* s = g_uri_to_string(next);
    url = s;
    g_free(s);
    g_uri_unref(next);
  }
  throw AudioDownloadException(AudioDownloadError::network, "too many redirects");
}

// The next chunk of a body (empty at its end); none when the read was cancelled.
core::Task<GBytes*> readChunk(GInputStream* body, GCancellable* cancel) {
  g_object_ref(cancel);
  std::exception_ptr failure;
  GBytes* bytes = nullptr;
  // Stays 0 if the download was cancelled already: `g_cancellable_connect` then calls back at
  // once, which cancels `own` before the read starts.
  gulong handler = 0;
  try {
    bytes = co_await core::gioCall(
        [body, cancel, &handler](GCancellable* own, GAsyncReadyCallback cb, gpointer data) {
          // The chain's own cancellable (a time-out) and the download's (cancel) both end it.
          handler = g_cancellable_connect(cancel, G_CALLBACK(+[](GCancellable*, gpointer c) {
                                            g_cancellable_cancel(G_CANCELLABLE(c));
                                          }),
                                          g_object_ref(own), g_object_unref);
          g_input_stream_read_bytes_async(body, 65536, G_PRIORITY_DEFAULT, own, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
          GError* error = nullptr;
          GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
          core::throwIfError(error);
          return b;
        });
  } catch (...) {
    // Kept for later so that the disconnect and the release below run on both paths.
    failure = std::current_exception();
  }
  if (handler) g_cancellable_disconnect(cancel, handler);
  g_object_unref(cancel);
  if (failure) {
    // A cancelled read (the download was cancelled or went silent) ends quietly with nothing.
    try {
      std::rethrow_exception(failure);
    } catch (const core::GioError& e) {
      // Only cancellation becomes null; other errors go on to the caller. A chunk that is returned
      // belongs to the caller, who must unref it.
      if (e.code() == G_IO_ERROR_CANCELLED) co_return nullptr;
      throw;
    }
  }
  co_return bytes;
}

core::Task<std::string> readText(GInputStream* body, GCancellable* cancel, std::size_t limit) {
  std::string out;
  while (out.size() < limit) {
    GBytes* b = co_await readChunk(body, cancel);
    // Null becomes an error here, because the part read so far would otherwise pass for the whole
    // text.
    if (!b) throw AudioDownloadException(AudioDownloadError::network, "cancelled");
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(b, &n));
    if (n == 0) {
      g_bytes_unref(b);
      break;
    }
    // The last chunk is cut to the limit: after 65,536 bytes of a limit of 100,000, at most 34,464
    // more are taken.
    out.append(data, std::min<std::size_t>(n, limit - out.size()));
    g_bytes_unref(b);
  }
  co_return out;
}

core::Task<void> drain(GInputStream* body, GCancellable* cancel) {
  try {
    for (;;) {
      GBytes* b = co_await readChunk(body, cancel);
      if (!b) break;
      // The size is read before the chunk is released.
      const bool end = g_bytes_get_size(b) == 0;
      g_bytes_unref(b);
      if (end) break;
    }
  } catch (...) {
    // Draining is best effort.
  }
}

}  // namespace qzv::audio
