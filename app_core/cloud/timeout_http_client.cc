// The backend client's HTTP traffic on libsoup 3, with its two time-outs.
#include "cloud/timeout_http_client.h"

#include <libsoup/soup.h>

#include "core/errors.h"
#include "core/gio_async.h"

namespace qzv::cloud {

namespace {

// Runs one GIO call; when `limit` passes first, the call is cancelled and the wait fails with a
// TimeoutException carrying `message`.
template <class R, class Start, class Finish>
core::Task<R> withinLimit(core::Clock& clock, core::Clock::Duration limit, std::string message, Start start,
                          Finish finish) {
  struct Watch {
    GCancellable* call = nullptr;
    bool expired = false;
  };
  auto watch = std::make_shared<Watch>();
  const auto timer = clock.schedule(limit, [watch] {
    watch->expired = true;
    if (watch->call) g_cancellable_cancel(watch->call);
  });
  struct CancelTimer {
    core::Clock& clock;
    core::Clock::TimerId id;
    ~CancelTimer() { clock.cancel(id); }
  } cancelTimer{clock, timer};
  try {
    co_return co_await core::gioCall(
        [&, watch](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          watch->call = c;
          start(c, cb, data);
        },
        std::move(finish));
  } catch (const core::GioError& e) {
    if (!watch->expired) throw;
  }
  throw core::TimeoutException(std::chrono::duration_cast<std::chrono::milliseconds>(limit), message);
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (g_ascii_strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
  return "";
}

std::string uriEscape(const std::string& value) {
  gchar* e = g_uri_escape_string(value.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

std::string requestLabel(std::string_view method, std::string_view url) {
  std::string out(method);
  out += ' ';
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return out;
  if (const char* host = g_uri_get_host(uri)) out += host;
  out += g_uri_get_path(uri);
  g_uri_unref(uri);
  return out;
}

TimeoutHttpClient::TimeoutHttpClient(core::Clock::Duration requestTimeout, core::Clock::Duration bodyStallTimeout,
                                     core::Clock& clock)
    : session_(soup_session_new()), requestTimeout_(requestTimeout), bodyStallTimeout_(bodyStallTimeout),
      clock_(clock) {}

TimeoutHttpClient::~TimeoutHttpClient() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

core::Task<HttpResponse> TimeoutHttpClient::send(HttpRequest request) {
  GError* parseError = nullptr;
  GUri* uri = g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &parseError);
  core::throwIfError(parseError);
  std::shared_ptr<SoupMessage> msg(soup_message_new_from_uri(request.method.c_str(), uri), g_object_unref);
  g_uri_unref(uri);
  auto* headers = soup_message_get_request_headers(msg.get());
  for (const auto& [k, v] : request.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  if (!request.body.empty()) {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(msg.get(), request.contentType.c_str(), body);
    g_bytes_unref(body);
  }
  const auto label = requestLabel(request.method, request.url);
  SoupSession* session = session_;

  std::shared_ptr<GInputStream> stream(
      co_await withinLimit<GInputStream*>(
          clock_, requestTimeout_, "Supabase request timed out: " + label,
          [session, msg](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            soup_session_send_async(session, msg.get(), G_PRIORITY_DEFAULT, c, cb, data);
          },
          [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GInputStream* s = soup_session_send_finish(SOUP_SESSION(source), result, &error);
            core::throwIfError(error);
            return s;
          }),
      g_object_unref);

  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(msg.get()));
  if (const char* phrase = soup_message_get_reason_phrase(msg.get())) response.reasonPhrase = phrase;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg.get()));
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) response.headers.emplace_back(name, value);

  // The body, chunk by chunk; the stall limit starts again with every chunk.
  for (;;) {
    std::shared_ptr<GBytes> chunk(
        co_await withinLimit<GBytes*>(
            clock_, bodyStallTimeout_, "Supabase response body stalled: " + label,
            [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
              g_input_stream_read_bytes_async(stream.get(), 64 * 1024, G_PRIORITY_DEFAULT, c, cb, data);
            },
            [](GObject* source, GAsyncResult* result) {
              GError* error = nullptr;
              GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
              core::throwIfError(error);
              return b;
            }),
        g_bytes_unref);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0) break;
    if (request.maxBodyBytes != 0 && response.body.size() + size > request.maxBodyBytes)
      throw core::Exception("Response body too large: " + label);
    response.body.append(data, size);
  }
  co_return response;
}

}  // namespace qzv::cloud
