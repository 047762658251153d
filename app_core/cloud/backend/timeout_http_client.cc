// The backend client's HTTP traffic, with its two time-outs.
#include "cloud/backend/timeout_http_client.h"

#include <libsoup/soup.h>

#include "core/errors.h"
#include "cloud/backend/timeout_http_connections.h"
#include "core/gio_async.h"

namespace qzv::cloud {

namespace {

// A body read from libsoup's stream.
class SessionBody final : public HttpBodySource {
 public:
  SessionBody(std::shared_ptr<GInputStream> stream, std::string label, core::Clock::Duration stall, core::Clock& clock)
      : stream_(std::move(stream)), message_("Supabase response body stalled: " + std::move(label)), stall_(stall),
        clock_(clock) {}

  // Each read gets a limit of its own, so the stall time bounds one wait and not the whole body:
  // with a limit of 30 s, a body that brings something every 20 s may take minutes.
  core::Task<std::size_t> read(std::shared_ptr<std::string> buffer, std::size_t offset) override {
    auto stream = stream_;  // held while the read runs
    detail::CallLimit limit(clock_, stall_, message_);
    // Worked out before the call, because `buffer` is moved in the same argument list. `offset`
    // must not exceed the buffer's size, or the unsigned difference wraps around.
    const auto room = buffer->size() - offset;
    co_return co_await detail::readWithin(stream.get(), std::move(buffer), offset, room, limit);
  }

 private:
  std::shared_ptr<GInputStream> stream_;
  std::string message_;
  core::Clock::Duration stall_;
  core::Clock& clock_;
};

}  // namespace

// HTTP header names ignore case. The first match wins, and a missing header reads the same as an
// empty one.
std::string HttpHead::header(std::string_view name) const {
  // The GLib comparison needs text that ends in a zero byte, which a string_view does not promise.
  const std::string wanted(name);
  for (const auto& [k, v] : headers)
    if (g_ascii_strcasecmp(k.c_str(), wanted.c_str()) == 0) return v;
  return "";
}

HttpBodyStream::HttpBodyStream(std::unique_ptr<HttpBodySource> source, std::string label)
    : source_(std::move(source)), label_(std::move(label)) {}

// Returns 0 at the end of the body and on every call after it. Since 0 means the end, the caller
// must leave room after `offset`.
core::Task<std::size_t> HttpBodyStream::readInto(std::shared_ptr<std::string> buffer, std::size_t offset) {
  if (ended_) co_return 0;
  std::size_t got = 0;
  try {
    got = co_await source_->read(std::move(buffer), offset);
  } catch (...) {
    // After a failure the stream is closed and later calls return 0, so only the exception tells a
    // broken body from a complete one.
    close();
    throw;
  }
  if (got == 0) close();
  co_return got;
}

// Gives up to 64 KiB at a time; an empty string marks the end.
core::Task<std::string> HttpBodyStream::next() {
  auto buffer = std::make_shared<std::string>(64 * 1024, '\0');
  buffer->resize(co_await readInto(buffer, 0));
  co_return std::move(*buffer);
}

void HttpBodyStream::close() {
  // Dropping the source before its end gives the connection up rather than reusing it.
  ended_ = true;
  source_.reset();
}

// For both sizes 0 means none: no cap, or no length announced. An announced length above the cap
// is not used for the allocation.
core::Task<std::string> HttpBodyStream::readAll(std::size_t maxBytes, std::size_t expectedBytes) {
  // Read straight into one buffer: sized for the announced length and one more byte (the read
  // that meets the end), grown by doubling otherwise.
  const bool expected = expectedBytes && (maxBytes == 0 || expectedBytes <= maxBytes);
  // With 1000 bytes announced the buffer has 1001: after the body one byte of room is left for the
  // read that returns 0, and nothing is resized.
  auto buffer = std::make_shared<std::string>(expected ? expectedBytes + 1 : 16 * 1024, '\0');
  // An unannounced body grows once less than 1 KiB is free, which avoids many tiny reads; an
  // announced one grows only when full.
  const std::size_t leastRoom = expected ? 1 : 1024;
  std::size_t used = 0;
  for (;;) {
    // The announced length is only a hint: a body that fills all 1001 bytes doubles the buffer to
    // 2002 and reading goes on.
    if (buffer->size() - used < leastRoom) buffer->resize(buffer->size() * 2);
    const auto got = co_await readInto(buffer, used);
    if (got == 0) break;
    used += got;
    // A body of exactly `maxBytes` passes. The check follows each read, so an endless body is
    // dropped soon after it crosses the cap.
    if (maxBytes != 0 && used > maxBytes) {
      close();
      throw core::Exception("Response body too large: " + label_);
    }
  }
  buffer->resize(used);
  co_return std::move(*buffer);
}

// No reserved character is let through and non-ASCII bytes are escaped too: "a b/ü" becomes
// "a%20b%2F%C3%BC". Because the slash is escaped, a path has to be passed one segment at a time.
std::string uriEscape(const std::string& value) {
  gchar* e = g_uri_escape_string(value.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

// Names a request in error messages by method, host and path. The query is left out, and with it
// the filter values.
std::string requestLabel(std::string_view method, std::string_view url) {
  std::string out(method);
  out += ' ';
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return out;
  if (const char* host = g_uri_get_host(uri)) out += host;
  // GLib's path is never null, though it may be empty; the host can be null, hence the check on it
  // alone.
  out += g_uri_get_path(uri);
  g_uri_unref(uri);
  return out;
}

TimeoutHttpClient::TimeoutHttpClient(core::Clock::Duration requestTimeout, core::Clock::Duration bodyStallTimeout,
                                     core::Clock& clock, Transport transport)
    : session_(soup_session_new()),
      kept_(transport == Transport::keptConnections ? std::make_shared<detail::KeptConnections>() : nullptr),
      requestTimeout_(requestTimeout), bodyStallTimeout_(bodyStallTimeout), clock_(clock) {}

TimeoutHttpClient::~TimeoutHttpClient() {
  // Cancels the session's pending requests before the reference is given up.
  soup_session_abort(session_);
  g_object_unref(session_);
}

core::Task<StreamedResponse> TimeoutHttpClient::send(HttpRequest request) {
  // Made before `request` is moved into either way of sending.
  auto label = requestLabel(request.method, request.url);
  if (kept_)
    co_return co_await detail::sendOverKeptConnection(kept_, std::move(request), std::move(label), clock_,
                                                      requestTimeout_, bodyStallTimeout_);
  co_return co_await sendThroughSession(std::move(request), std::move(label));
}

// Completes when the answer's head has arrived; the body is still unread and comes through the
// returned stream. The request time-out covers this first part, the stall time-out each later
// read.
core::Task<StreamedResponse> TimeoutHttpClient::sendThroughSession(HttpRequest request, std::string label) {
  GError* parseError = nullptr;
  GUri* uri = g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &parseError);
  core::throwIfError(parseError);
  std::shared_ptr<SoupMessage> msg(soup_message_new_from_uri(request.method.c_str(), uri), g_object_unref);
  // The message keeps what it needs of the address, so this reference can go at once.
  g_uri_unref(uri);
  // Writes go over an open connection too (libsoup opens a new one for every POST, PATCH and
  // DELETE otherwise). A write that meets a connection the server had just closed is sent again
  // only when no answer began.
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_IDEMPOTENT);
  auto* headers = soup_message_get_request_headers(msg.get());
  for (const auto& [k, v] : request.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  if (const std::string& bytes = request.bodyText(); !bytes.empty()) {
    // g_bytes_new copies, so the message does not depend on the request's own bytes. An empty body
    // sets neither body nor content type.
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    soup_message_set_request_body_from_bytes(msg.get(), request.contentType.c_str(), body);
    g_bytes_unref(body);
  }
  SoupSession* session = session_;

  // The stream keeps its message alive while the body is read.
  detail::CallLimit limit(clock_, requestTimeout_, "Supabase request timed out: " + label);
  std::shared_ptr<GInputStream> stream(
      co_await limit.call<GInputStream*>(
          [session, msg](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            soup_session_send_async(session, msg.get(), G_PRIORITY_DEFAULT, c, cb, data);
          },
          [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GInputStream* s = soup_session_send_finish(SOUP_SESSION(source), result, &error);
            // On failure the stream is null, so the error is thrown before anything uses it.
            core::throwIfError(error);
            return s;
          }),
      [msg](GInputStream* s) { g_object_unref(s); });

  StreamedResponse response;
  // A 404 or 500 is an ordinary response here; only a failure to get an answer throws. Judging the
  // status is left to the caller.
  response.status = static_cast<int>(soup_message_get_status(msg.get()));
  // The phrase can be null, and a std::string must not be assigned from null.
  if (const char* phrase = soup_message_get_reason_phrase(msg.get())) response.reasonPhrase = phrase;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg.get()));
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) response.headers.emplace_back(name, value);

  const goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(msg.get()));
  // An absent length reads as 0, so contentLength stays unset both for that and for an announced
  // empty body.
  if (length > 0) response.contentLength = static_cast<std::size_t>(length);
  response.body = std::make_shared<HttpBodyStream>(
      std::make_unique<SessionBody>(std::move(stream), label, bodyStallTimeout_, clock_), label);
  co_return response;
}

core::Task<HttpResponse> TimeoutHttpClient::fetch(HttpRequest request) {
  // Read first, as the request is moved away on the next line.
  const auto maxBytes = request.maxBodyBytes;
  auto streamed = co_await send(std::move(request));
  HttpResponse response;
  response.status = streamed.status;
  response.reasonPhrase = std::move(streamed.reasonPhrase);
  response.headers = std::move(streamed.headers);
  // If the body stalls or exceeds the cap, the whole fetch throws, even though the status had
  // already arrived.
  response.body = co_await streamed.body->readAll(maxBytes, streamed.contentLength.value_or(0));
  co_return response;
}

}  // namespace qzv::cloud
