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

std::string HttpHead::header(std::string_view name) const {
  const std::string wanted(name);
  for (const auto& [k, v] : headers)
    if (g_ascii_strcasecmp(k.c_str(), wanted.c_str()) == 0) return v;
  return "";
}

HttpBodyStream::HttpBodyStream(std::shared_ptr<GInputStream> stream, std::string label,
                               core::Clock::Duration stallLimit, core::Clock& clock)
    : stream_(std::move(stream)), label_(std::move(label)), stallLimit_(stallLimit), clock_(clock) {}

core::Task<std::size_t> HttpBodyStream::readInto(std::shared_ptr<std::string> buffer, std::size_t offset) {
  if (ended_) co_return 0;
  gssize got = 0;
  try {
    auto stream = stream_;
    // The buffer is held by the call, so that a read finishing after a cancellation writes
    // into live memory.
    got = co_await withinLimit<gssize>(
        clock_, stallLimit_, "Supabase response body stalled: " + label_,
        [stream, buffer, offset](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          g_input_stream_read_async(stream.get(), buffer->data() + offset, buffer->size() - offset, G_PRIORITY_DEFAULT,
                                    c, cb, data);
        },
        [buffer](GObject* source, GAsyncResult* result) {
          GError* error = nullptr;
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
          core::throwIfError(error);
          return n;
        });
  } catch (...) {
    close();
    throw;
  }
  if (got <= 0) close();
  co_return got > 0 ? static_cast<std::size_t>(got) : 0;
}

core::Task<std::string> HttpBodyStream::next() {
  auto buffer = std::make_shared<std::string>(64 * 1024, '\0');
  buffer->resize(co_await readInto(buffer, 0));
  co_return std::move(*buffer);
}

void HttpBodyStream::close() {
  // Dropping the stream before its end gives the connection up rather than reusing it.
  ended_ = true;
  stream_.reset();
}

core::Task<std::string> HttpBodyStream::readAll(std::size_t maxBytes, std::size_t expectedBytes) {
  // Read straight into one buffer: sized for the announced length and one more byte (the read
  // that meets the end), grown by doubling otherwise.
  const bool expected = expectedBytes && (maxBytes == 0 || expectedBytes <= maxBytes);
  auto buffer = std::make_shared<std::string>(expected ? expectedBytes + 1 : 16 * 1024, '\0');
  const std::size_t leastRoom = expected ? 1 : 1024;
  std::size_t used = 0;
  for (;;) {
    if (buffer->size() - used < leastRoom) buffer->resize(buffer->size() * 2);
    const auto got = co_await readInto(buffer, used);
    if (got == 0) break;
    used += got;
    if (maxBytes != 0 && used > maxBytes) {
      close();
      throw core::Exception("Response body too large: " + label_);
    }
  }
  buffer->resize(used);
  co_return std::move(*buffer);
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

core::Task<StreamedResponse> TimeoutHttpClient::send(HttpRequest request) {
  GError* parseError = nullptr;
  GUri* uri = g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &parseError);
  core::throwIfError(parseError);
  std::shared_ptr<SoupMessage> msg(soup_message_new_from_uri(request.method.c_str(), uri), g_object_unref);
  g_uri_unref(uri);
  // Writes go over an open connection too (libsoup opens a new one for every POST, PATCH and
  // DELETE otherwise: a connect, a proxy lookup and a name lookup per request). A write that
  // meets a connection the server had just closed is sent again only when no answer began.
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_IDEMPOTENT);
  auto* headers = soup_message_get_request_headers(msg.get());
  for (const auto& [k, v] : request.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  if (!request.body.empty()) {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(msg.get(), request.contentType.c_str(), body);
    g_bytes_unref(body);
  }
  const auto label = requestLabel(request.method, request.url);
  SoupSession* session = session_;

  // The stream keeps its message alive while the body is read.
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
      [msg](GInputStream* s) { g_object_unref(s); });

  StreamedResponse response;
  response.status = static_cast<int>(soup_message_get_status(msg.get()));
  if (const char* phrase = soup_message_get_reason_phrase(msg.get())) response.reasonPhrase = phrase;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg.get()));
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) response.headers.emplace_back(name, value);

  const goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(msg.get()));
  if (length > 0) response.contentLength = static_cast<std::size_t>(length);
  response.body = std::make_shared<HttpBodyStream>(std::move(stream), label, bodyStallTimeout_, clock_);
  co_return response;
}

core::Task<HttpResponse> TimeoutHttpClient::fetch(HttpRequest request) {
  const auto maxBytes = request.maxBodyBytes;
  auto streamed = co_await send(std::move(request));
  HttpResponse response;
  response.status = streamed.status;
  response.reasonPhrase = std::move(streamed.reasonPhrase);
  response.headers = std::move(streamed.headers);
  response.body = co_await streamed.body->readAll(maxBytes, streamed.contentLength.value_or(0));
  co_return response;
}

}  // namespace qzv::cloud
