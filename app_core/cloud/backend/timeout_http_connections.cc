// HTTP/1.1 over kept connections.
#include "cloud/backend/timeout_http_connections.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qzv::cloud::detail {

namespace {

// Compared before each further read while the head's end is still missing, so the buffer may pass
// this size by one read before the answer is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The same kind of bound for the size lines and trailers of a chunked body, which would otherwise
// let a server fill memory without ever sending a line break.
constexpr std::size_t kMaxLineBytes = 8 * 1024;

// Failures found here carry GIO's own error domain, so they take the same path as errors of the
// GIO calls, including the single retry in sendOverKeptConnection.
core::GioError ioError(GIOErrorEnum code, std::string message) {
  return core::GioError(g_quark_to_string(G_IO_ERROR), code, std::move(message));
}

core::GioError connectionEnded() {
  return ioError(G_IO_ERROR_CONNECTION_CLOSED, "Connection terminated unexpectedly");
}

core::GioError malformed(const std::string& what) {
  return ioError(G_IO_ERROR_INVALID_DATA, "Malformed HTTP answer: " + what);
}

bool isWouldBlock(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK); }

bool isTokenChar(char c) {
  return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

// The result points into the text of `s` and is valid no longer than that text.
std::string_view trimmedHeader(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated header value holds `token` (case-insensitive).
bool hasToken(std::string_view value, std::string_view token) {
  // Items are compared whole: "close" is found in "Keep-Alive, Close" but not in "closed".
  while (!value.empty()) {
    const auto comma = value.find(',');
    const auto item = trimmedHeader(value.substr(0, comma));
    if (item.size() == token.size() && g_ascii_strncasecmp(item.data(), token.data(), token.size()) == 0) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The last item of a comma-separated value.
std::string_view lastItem(std::string_view value) {
  // For "gzip, chunked" this gives "chunked", the coding applied last and so the one that delimits
  // the body.
  const auto comma = value.rfind(',');
  return trimmedHeader(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

// A host with a colon is an IPv6 address and needs brackets, or its colons would run into the one
// before the port: "::1" becomes "[::1]".
std::string hostForUri(const char* host) {
  const std::string h = host ? host : "";
  return h.find(':') != std::string::npos ? "[" + h + "]" : h;
}

// Bytes a request line must not carry as they stand (controls, blanks, non-ASCII) escaped.
std::string requestTarget(GUri* uri) {
  std::string raw = g_uri_get_path(uri);
  // A request line needs a target even when the URL stops after its host.
  if (raw.empty()) raw = "/";
  if (const char* query = g_uri_get_query(uri)) raw += std::string("?") + query;
  std::string out;
  out.reserve(raw.size());
  for (const unsigned char c : raw) {
    // The percent sign (0x25) passes as it is, so escapes already in the URL are not escaped
    // twice. A blank (0x20) has the halves 2 and 0 and becomes "%20"; the byte 0xC3 becomes "%C3".
    if (c > 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The request's head as it goes on the wire (the body follows it as it is).
std::string wireHead(const HttpRequest& request, GUri* uri) {
  // The method opens the request line, where a blank or a line break would change what the server
  // reads.
  if (!isToken(request.method)) throw core::Exception("Invalid HTTP method");
  std::string host = hostForUri(g_uri_get_host(uri));
  // GLib gives -1 when the URL names no port; Host then goes without one.
  if (g_uri_get_port(uri) > 0) host += ":" + std::to_string(g_uri_get_port(uri));
  std::string out = request.method + " " + requestTarget(uri) + " HTTP/1.1\r\nHost: " + host + "\r\n";
  auto add = [&out](const std::string& name, const std::string& value) {
    // A line break in a value would start a header (or a request) of its own.
    if (!isToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw core::Exception("Invalid HTTP header: " + (isToken(name) ? name : std::string("(unnamed)")));
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };
  for (const auto& [name, value] : request.headers) add(name, value);
  // Content-Length is taken from the same text that is sent as the body, so the two cannot
  // disagree. It has to be worked out before the caller moves the body out of the request.
  if (!request.bodyText().empty()) {
    add("Content-Type", request.contentType);
    add("Content-Length", std::to_string(request.bodyText().size()));
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // These methods normally carry a body, so its absence is stated rather than left for the
    // server to work out.
    add("Content-Length", "0");
  }
  out += "\r\n";
  return out;
}

// What has arrived on `c`, without waiting: the bytes read into `into`, 0 at the end of the
// stream, none when nothing is there yet (or the stream cannot tell without waiting).
std::optional<std::size_t> readNow(HttpConnection& c, char* into, std::size_t size) {
  auto* in = c.input();
  // Without polling a read could block the thread, so such a stream is reported as "nothing yet"
  // and the caller falls back to the asynchronous read.
  if (!G_IS_POLLABLE_INPUT_STREAM(in) || !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(in)))
    return std::nullopt;
  GError* error = nullptr;
  const gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(in), into, size, nullptr, &error);
  // A zero is passed on as the end of the stream, which callers must keep apart from the empty
  // optional.
  if (n >= 0) return static_cast<std::size_t>(n);
  if (isWouldBlock(error)) {
    g_error_free(error);
    return std::nullopt;
  }
  core::throwIfError(error);
  return std::nullopt;
}

core::Task<std::size_t> readWaiting(HttpConnection& c, std::shared_ptr<std::string> dest, std::size_t offset,
                                    std::size_t size, CallLimit& limit) {
  return readWithin(c.input(), std::move(dest), offset, size, limit);
}

// Reads more of the connection into its buffer; 0 at the end of the stream. Within `limit` when
// given (the answer's head, just asked for: nothing can be there before waiting), else within
// the stall limit for each wait.
core::Task<std::size_t> fill(HttpConnection& c, CallLimit* limit, core::Clock& clock, core::Clock::Duration stall,
                             const std::string& stallMessage) {
  // This copy of the pointer keeps the buffer alive while the read is suspended, whatever becomes
  // of the connection.
  auto scratch = c.scratch;
  std::optional<std::size_t> got;
  if (!limit) got = readNow(c, scratch->data(), scratch->size());
  if (!got) {
    if (limit) {
      got = co_await readWaiting(c, scratch, 0, scratch->size(), *limit);
    } else {
      // A new limit for each wait: a body that arrives slowly but steadily may take longer in
      // total than the stall limit, as long as no single gap reaches it.
      CallLimit each(clock, stall, stallMessage);
      got = co_await readWaiting(c, scratch, 0, scratch->size(), each);
    }
  }
  if (*got) {
    // From the first byte on, the server has begun to answer, and sendOverKeptConnection no longer
    // sends the request again.
    c.answerBegan = true;
    c.buffered.append(scratch->data(), *got);
  }
  co_return *got;
}

// Whether a kept connection is still open: nothing arrived on it since its last answer (a server
// that closed it sent the end of the stream).
bool stillOpen(HttpConnection& c) {
  // Bytes left in the buffer belong to no request and would be taken for the start of the next
  // answer.
  if (c.available()) return false;
  char probe[1];
  try {
    // No value means silence, so the connection counts as open. A zero is the server's end of the
    // stream, and a byte is something nobody asked for; either rules the connection out, so the
    // byte taken by the probe is not missed.
    return !readNow(c, probe, sizeof probe).has_value();
  } catch (const core::GioError&) {
    return false;
  }
}

// How the end of a body is found: there is none, it was copied out whole, after a counted number
// of bytes, at the zero-sized chunk, or where the connection ends.
enum class Framing { none, held, length, chunked, untilClose };

// The body of one answer, read from its connection by the answer's framing; the connection is
// given back once the body's end was read (closed when the body is dropped before).
class KeptBody final : public HttpBodySource {
 public:
  KeptBody(std::weak_ptr<KeptConnections> pool, std::shared_ptr<HttpConnection> connection, Framing framing,
           std::uint64_t length, bool reusable, std::string label, core::Clock& clock, core::Clock::Duration stall)
      : pool_(std::move(pool)), connection_(std::move(connection)), framing_(framing), left_(length),
        reusable_(reusable), stallMessage_("Supabase response body stalled: " + std::move(label)), clock_(clock),
        stall_(stall) {
    // Without a body the answer is already over, so the connection goes back before anybody reads.
    if (framing_ == Framing::none) {
      finish(reusable_);
    } else if (framing_ == Framing::length && connection_->available() >= left_) {
      // The whole body has arrived: taken out, and the connection is free for the next request.
      framing_ = Framing::held;
      // Copied before `consume`, which may clear the buffer that `data()` points into. From here
      // on reads are served from `held_` without touching the connection.
      held_.assign(connection_->data(), left_);
      connection_->consume(left_);
      finish(reusable_);
    }
  }
  ~KeptBody() override {
    // The unread rest of the body would still arrive on this connection, ahead of the next answer,
    // so it is not given back for reuse.
    if (connection_) finish(false);
  }

  core::Task<std::size_t> read(std::shared_ptr<std::string> buffer, std::size_t offset) override {
    const std::size_t room = buffer->size() - offset;
    switch (framing_) {
      case Framing::none:
        co_return 0;
      case Framing::held: {
        // After the last byte `n` is 0, which is also the sign for the body's end.
        const auto n = std::min(room, held_.size() - heldAt_);
        std::memcpy(buffer->data() + offset, held_.data() + heldAt_, n);
        heldAt_ += n;
        co_return n;
      }
      case Framing::length: {
        if (!connection_) co_return 0;
        // Never more than the body has left, so that bytes behind it stay in the connection, where
        // `release` sees those already buffered.
        const auto n = co_await take(buffer, offset, static_cast<std::size_t>(std::min<std::uint64_t>(room, left_)));
        // The end of the stream with bytes still owed is a body cut short, not its end.
        if (n == 0) throw connectionEnded();
        left_ -= n;
        if (left_ == 0) finish(reusable_);
        co_return n;
      }
      case Framing::untilClose: {
        if (!connection_) co_return 0;
        const auto n = co_await take(buffer, offset, room);
        // Here the end of the stream is the regular end of the body, and the connection is spent
        // with it.
        if (n == 0) finish(false);
        co_return n;
      }
      case Framing::chunked:
        break;
    }
    if (!connection_) co_return 0;
    // With no bytes left of a chunk, the next size line is due. For
    // "5\r\n[1,2,\r\n2\r\n3]\r\n0\r\n\r\n" the first read sets `left_` to 5; once those are taken,
    // the next one skips the line break, reads 2, and after "3]" the zero ends the body.
    while (left_ == 0) {
      if (afterChunk_) {
        // The line break behind a chunk is read only when more is asked for, so the chunk's last
        // bytes reach the reader without waiting for it.
        if (!(co_await line()).empty()) throw malformed("chunk not ended by a line break");
        afterChunk_ = false;
      }
      const auto sizeLine = co_await line();
      const auto digits = std::string_view(sizeLine).substr(0, sizeLine.find(';'));
      const auto hex = trimmedHeader(digits);
      std::uint64_t size = 0;
      // The number must fill the whole field: "1g" stops at the "g" and is refused, as is a size
      // too large for 64 bits.
      const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
      if (hex.empty() || error != std::errc() || end != hex.data() + hex.size()) throw malformed("chunk size");
      if (size == 0) {
        // The trailers must be read up to their empty line even though they are dropped; left
        // behind, they would precede the next answer.
        while (!(co_await line()).empty()) {
        }  // the trailers
        finish(reusable_);
        co_return 0;
      }
      left_ = size;
    }
    const auto n = co_await take(buffer, offset, static_cast<std::size_t>(std::min<std::uint64_t>(room, left_)));
    if (n == 0) throw connectionEnded();
    left_ -= n;
    afterChunk_ = left_ == 0;
    co_return n;
  }

 private:
  // Up to `size` bytes of the connection: what it holds, else read straight into the buffer.
  core::Task<std::size_t> take(std::shared_ptr<std::string> buffer, std::size_t offset, std::size_t size) {
    auto& c = *connection_;
    // Bytes that arrived together with the head or a size line come first in the body and must go
    // out before anything newly read.
    if (c.available()) {
      const auto n = std::min(size, c.available());
      std::memcpy(buffer->data() + offset, c.data(), n);
      c.consume(n);
      co_return n;
    }
    // Data already there is taken without starting a timer; a zero, the end of the stream, is
    // handed back as well.
    if (auto now = readNow(c, buffer->data() + offset, size)) co_return *now;
    CallLimit limit(clock_, stall_, stallMessage_);
    co_return co_await readWaiting(c, buffer, offset, size, limit);
  }

  // The next line of the connection, without its line break.
  core::Task<std::string> line() {
    auto& c = *connection_;
    for (;;) {
      // Taken anew in each round, because `fill` appends to the buffer and may move it.
      const std::string_view have(c.data(), c.available());
      if (const auto end = have.find("\r\n"); end != std::string_view::npos) {
        // Copied out before `consume`, which may clear the buffer under the view. The search for
        // "\r\n" starts again from the front each round, so a break split between two reads is
        // still found.
        std::string out(have.substr(0, end));
        c.consume(end + 2);
        co_return out;
      }
      if (have.size() > kMaxLineBytes) throw malformed("line too long");
      if (co_await fill(c, nullptr, clock_, stall_, stallMessage_) == 0) throw connectionEnded();
    }
  }

  void finish(bool reusable) {
    // Moved out first, so that later reads find no connection and give the end, and the destructor
    // does not release it twice. If the pool is already gone, the connection is dropped here.
    auto connection = std::move(connection_);
    if (auto pool = pool_.lock()) pool->release(std::move(connection), reusable);
  }

  // Weak, so that a body still held by a reader does not keep the pool and its idle connections
  // alive.
  std::weak_ptr<KeptConnections> pool_;
  std::shared_ptr<HttpConnection> connection_;  // until the body's end
  Framing framing_;
  std::uint64_t left_;  // of the body (length) or of the chunk
  // Whether the answer's head allows another request on the connection; it matters only once the
  // body was read to its end.
  bool reusable_;
  bool afterChunk_ = false;
  std::string held_;
  std::size_t heldAt_ = 0;
  std::string stallMessage_;
  core::Clock& clock_;
  core::Clock::Duration stall_;
};

struct Head {
  int status = 0;
  // Decides the default: from 1 on a connection stays open unless told otherwise, at 0 it closes
  // unless told otherwise.
  int minorVersion = 1;
  std::string reason;
  HttpHeaders headers;
};

Head parseHead(std::string_view text) {
  Head head;
  const auto firstEnd = text.find("\r\n");
  const auto statusLine = text.substr(0, firstEnd);
  // "HTTP/1.1 200 OK"
  if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || !g_ascii_isdigit(statusLine[7]) ||
      statusLine[8] != ' ' || !g_ascii_isdigit(statusLine[9]) || !g_ascii_isdigit(statusLine[10]) ||
      !g_ascii_isdigit(statusLine[11]) || (statusLine.size() > 12 && statusLine[12] != ' '))
    throw malformed("status line");
  // In "HTTP/1.1 200 OK" position 7 holds the minor version, 9 to 11 the status (2 * 100 + 0 * 10
  // + 0 = 200), and the reason starts at 13. The reason may be missing altogether.
  head.minorVersion = statusLine[7] - '0';
  head.status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
  if (statusLine.size() > 13) head.reason = std::string(statusLine.substr(13));
  std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    // A name must be a token right up to its colon, so "Name : x" and continuation lines that
    // begin with a blank are refused rather than guessed at.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) throw malformed("header line");
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmedHeader(line.substr(colon + 1))));
  }
  return head;
}

// The key under which connections are shared. The default port is written out, so an address with
// port 443 spelled out and the same https address without it use the same connections.
std::string originOf(GUri* uri) {
  const std::string scheme = g_uri_get_scheme(uri);
  int port = g_uri_get_port(uri);
  if (port <= 0) port = scheme == "https" ? 443 : 80;
  return scheme + "://" + hostForUri(g_uri_get_host(uri)) + ":" + std::to_string(port);
}

// Reads the head of the answer on `connection` (skipping interim 1xx heads) and makes the
// response whose body streams from it.
core::Task<StreamedResponse> readAnswer(std::shared_ptr<KeptConnections> pool, std::shared_ptr<HttpConnection> connection,
                                        bool toHead, CallLimit& limit, std::string label, core::Clock& clock,
                                        core::Clock::Duration stall) {
  auto& c = *connection;
  Head head;
  for (;;) {
    std::size_t end;
    // Bytes already buffered are searched before reading, as the final head may have arrived
    // together with an interim one.
    while ((end = std::string_view(c.data(), c.available()).find("\r\n\r\n")) == std::string_view::npos) {
      if (c.available() > kMaxHeadBytes) throw malformed("head too long");
      if (co_await fill(c, &limit, clock, stall, {}) == 0) throw connectionEnded();
    }
    head = parseHead(std::string_view(c.data(), end));
    // Everything behind the blank line stays in the buffer as the start of the body or of the next
    // head. The parsed head owns its strings, so consuming does not disturb it.
    c.consume(end + 4);
    // A 103 goes round again for the real answer. A 101 is final although below 200, since no
    // further HTTP head follows it.
    if (head.status >= 200 || head.status == 101) break;
  }
  StreamedResponse response;
  response.status = head.status;
  response.reasonPhrase = std::move(head.reason);
  response.headers = std::move(head.headers);
  const auto connectionHeader = response.header("Connection");
  bool reusable = head.minorVersion >= 1 ? !hasToken(connectionHeader, "close") : hasToken(connectionHeader, "keep-alive");
  Framing framing = Framing::untilClose;
  std::uint64_t length = 0;
  std::optional<std::uint64_t> announced;
  bool chunked = false, encoded = false;
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      encoded = true;
      // With several such headers the last one decides, as if their values stood in one list.
      chunked = g_ascii_strcasecmp(std::string(lastItem(value)).c_str(), "chunked") == 0;
    } else if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) {
      std::uint64_t n = 0;
      // Only digits up to the value's end are accepted, so a sign, a list or an overflowing number
      // is refused. The same length given twice is accepted.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
      // Differing lengths make the answer's end a guess: refused.
      if (value.empty() || error != std::errc() || end != value.data() + value.size() || (announced && *announced != n))
        throw malformed("Content-Length");
      announced = n;
    }
  }
  // These answers have no body whatever their headers say, so this is asked before the lengths are
  // looked at. After a 101 the connection speaks another protocol and cannot be kept.
  if (toHead || head.status == 204 || head.status == 304 || head.status == 101) {
    framing = Framing::none;
    reusable = reusable && head.status != 101;
  } else if (encoded) {
    // A transfer coding overrides any Content-Length. Unless chunked comes last, only the
    // connection's end marks the end of the body, and that rules out reuse.
    framing = chunked ? Framing::chunked : Framing::untilClose;
    reusable = reusable && chunked;
  } else if (announced) {
    // A length of 0 is treated as no body, which frees the connection at once.
    framing = *announced ? Framing::length : Framing::none;
    length = *announced;
    response.contentLength = static_cast<std::size_t>(*announced);
  } else {
    // Nothing tells where the body ends except the connection's end.
    reusable = false;
  }
  response.body = std::make_shared<HttpBodyStream>(
      std::make_unique<KeptBody>(pool, std::move(connection), framing, length, reusable, label, clock, stall), label);
  co_return response;
}

// Writes all of `wire` on `c`: at once when the socket takes it, else waiting within `limit`.
// Writes all of `data`; the asynchronous rest holds the bytes itself (no copy of a large body).
core::Task<void> writeAll(HttpConnection& c, std::shared_ptr<const std::string> data, CallLimit& limit) {
  auto* out = c.output();
  std::size_t done = 0;
  if (G_IS_POLLABLE_OUTPUT_STREAM(out) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(out))) {
    // The socket may take a part: of 100 bytes it may accept 60 and then refuse, which leaves
    // `done` at 60 and the last 40 to the asynchronous write.
    while (done < data->size()) {
      GError* error = nullptr;
      const gssize n = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(out), data->data() + done,
                                                                  data->size() - done, nullptr, &error);
      if (n < 0) {
        // Any error but "would block" leaves by an exception, so the lines below handle only a
        // full socket.
        if (!isWouldBlock(error)) core::throwIfError(error);
        g_error_free(error);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (done == data->size()) co_return;
  co_await limit.call<bool>(
      [out, data, done](GCancellable* cancel, GAsyncReadyCallback cb, gpointer user) {
        g_output_stream_write_all_async(out, data->data() + done, data->size() - done, G_PRIORITY_DEFAULT, cancel, cb,
                                        user);
      },
      [data](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
        core::throwIfError(error);
        return true;
      });
}

}  // namespace

core::Task<std::size_t> readWithin(GInputStream* in, std::shared_ptr<std::string> dest, std::size_t offset,
                                   std::size_t size, CallLimit& limit) {
  // The buffer is held by the call, so that a read finishing after a cancellation writes into
  // live memory.
  const gssize n = co_await limit.call<gssize>(
      [in, dest, offset, size](GCancellable* cancel, GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_async(in, dest->data() + offset, size, G_PRIORITY_DEFAULT, cancel, cb, data);
      },
      [dest](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        core::throwIfError(error);
        return got;
      });
  // Zero stands for the end of the stream; failures have left as exceptions before this.
  co_return n > 0 ? static_cast<std::size_t>(n) : 0;
}

CallLimit::CallLimit(core::Clock& clock, core::Clock::Duration limit, std::string message)
    : clock_(clock),
      sharedClock_(clock.weak_from_this()),
      clockShared_(!sharedClock_.expired()),
      limit_(limit),
      message_(std::move(message)),
      watch_(std::make_shared<Watch>()) {
  // The time-out's exception is made only when the limit passes (its text is formatted), not for
  // every request; the timer never outlives this limit (the destructor cancels it).
  timer_ = clock_.schedule(limit_, [this] {
    // Set before anything is cancelled or failed, so that `check` already reports the time-out to
    // whoever resumes because of it.
    watch_->expired = true;
    if (watch_->call) g_cancellable_cancel(watch_->call);
    if (watch_->turn && !watch_->turn->isCompleted()) watch_->turn->completeError(std::make_exception_ptr(timeout()));
  });
}

CallLimit::~CallLimit() {
  // A clock owned by a shared pointer may be gone before this limit, and its timer with it; then
  // there is nothing to cancel. A clock that is not shared has to outlive the limit.
  if (!clockShared_) {
    clock_.cancel(timer_);
  } else if (const auto clock = sharedClock_.lock()) {
    clock->cancel(timer_);
  }
}

// Holds a reference of its own to the running call's cancellable, so the timer can cancel it
// without depending on the caller's; null clears it.
void CallLimit::Watch::setCall(GCancellable* c) {
  if (call) g_object_unref(call);
  call = c ? G_CANCELLABLE(g_object_ref(c)) : nullptr;
}

core::TimeoutException CallLimit::timeout() const {
  return core::TimeoutException(std::chrono::duration_cast<std::chrono::milliseconds>(limit_), message_);
}

void CallLimit::check() const {
  if (watch_->expired) throw timeout();
}

core::Task<void> CallLimit::wait(core::Completer<void> turn) {
  // The timer fires once. A turn registered after that would never be failed and could wait
  // forever, so an expired limit is refused first.
  check();
  watch_->turn = turn;
  // Clears the turn however the wait ends, so that a later expiry does not act on a wait already
  // over.
  struct Forget {
    Watch& watch;
    ~Forget() { watch.turn.reset(); }
  } forget{*watch_};
  co_await turn.future();
}

HttpConnection::HttpConnection(std::string origin_, GIOStream* stream_) : origin(std::move(origin_)), stream(stream_) {}

HttpConnection::~HttpConnection() {
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

void HttpConnection::consume(std::size_t n) {
  // Consumed bytes are only skipped; the buffer is emptied once all are used, which spares moving
  // the rest after each line or chunk.
  consumed += n;
  if (consumed == buffered.size()) {
    buffered.clear();
    consumed = 0;
  }
}

KeptConnections::KeptConnections() : plain_(g_socket_client_new()), tls_(g_socket_client_new()) {
  // One client for each kind of scheme, as the TLS setting belongs to the client and not to a
  // single connection.
  g_socket_client_set_tls(tls_, TRUE);
}

KeptConnections::~KeptConnections() {
  // Callers still queued are failed before the table goes, as no connection can come free for them
  // any more.
  for (auto& [origin, server] : servers_)
    for (auto& turn : server.waiting)
      if (!turn.isCompleted()) turn.completeError(std::make_exception_ptr(connectionEnded()));
  servers_.clear();
  g_object_unref(plain_);
  g_object_unref(tls_);
}

core::Task<std::shared_ptr<HttpConnection>> KeptConnections::acquire(GUri* uri, CallLimit& limit) {
  const auto origin = originOf(uri);
  const bool secure = std::string_view(g_uri_get_scheme(uri)) == "https";
  // Keeps the pool alive while this call is suspended in a connect or in the queue.
  auto self = shared_from_this();
  for (;;) {
    // Looked up again in each round, because other requests may have changed the table during the
    // wait.
    auto& server = servers_[origin];
    while (!server.idle.empty()) {
      // The connection used last is tried first; it has been idle for the shortest time and is the
      // least likely to have been closed by the server.
      auto kept = std::move(server.idle.back());
      server.idle.pop_back();
      if (stillOpen(*kept)) {
        // Together these two marks tell the sender whether a failure may come from a connection
        // that had gone stale.
        kept->reused = true;
        kept->answerBegan = false;
        co_return kept;
      }
      --server.open;  // closed as it goes
    }
    if (server.open < kPerServer) {
      // The place is taken before the connect suspends; otherwise requests started meanwhile would
      // not see it and could pass the limit. `open` counts idle connections and those in use.
      ++server.open;
      GSocketClient* client = secure ? tls_ : plain_;
      try {
        GSocketConnection* connection = co_await limit.call<GSocketConnection*>(
            [client, origin, secure](GCancellable* cancel, GAsyncReadyCallback cb, gpointer data) {
              g_socket_client_connect_to_uri_async(client, origin.c_str(), secure ? 443 : 80, cancel, cb, data);
            },
            [](GObject* source, GAsyncResult* result) {
              GError* error = nullptr;
              GSocketConnection* c = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, &error);
              core::throwIfError(error);
              return c;
            });
        // Each request goes out in one write, so nothing is gained by holding small writes back.
        g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        co_return std::make_shared<HttpConnection>(origin, G_IO_STREAM(connection));
      } catch (...) {
        // Gives the place back and wakes the next in the queue, which may then try a connect of
        // its own.
        closed(origin);
        throw;
      }
    }
    core::Completer<void> turn;
    // Being woken is not being handed a connection: the loop looks again, and queues once more at
    // the end if another request was quicker.
    server.waiting.push_back(turn);
    co_await limit.wait(turn);
  }
}

void KeptConnections::release(std::shared_ptr<HttpConnection> connection, bool reusable) {
  if (!connection) return;
  const auto found = servers_.find(connection->origin);
  if (found == servers_.end()) return;
  // Bytes beyond the answer's end would be read as the start of the next answer, so such a
  // connection is closed even when its head allowed reuse.
  if (reusable && connection->available() == 0) {
    found->second.idle.push_back(std::move(connection));
    auto& waiting = found->second.waiting;
    while (!waiting.empty()) {
      auto turn = waiting.front();
      waiting.pop_front();
      // Turns that already failed by their time-out are passed over; stopping at one would waste
      // the wake-up and leave a live caller waiting.
      if (!turn.isCompleted()) {
        turn.complete();
        break;
      }
    }
    return;
  }
  // Copied first, as the reset may destroy the connection that holds the string.
  const auto origin = connection->origin;
  connection.reset();
  closed(origin);
}

void KeptConnections::closed(const std::string& origin) {
  auto& server = servers_[origin];
  // Never below zero. One freed place wakes one caller.
  if (server.open) --server.open;
  while (!server.waiting.empty()) {
    auto turn = server.waiting.front();
    server.waiting.pop_front();
    if (!turn.isCompleted()) {
      turn.complete();
      break;
    }
  }
}

core::Task<StreamedResponse> sendOverKeptConnection(std::shared_ptr<KeptConnections> connections, HttpRequest request,
                                                    std::string label, core::Clock& clock,
                                                    core::Clock::Duration requestTimeout,
                                                    core::Clock::Duration bodyStallTimeout) {
  GError* parseError = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(request.url.c_str(),
                  static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                                         G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE),
                  &parseError),
      g_uri_unref);
  core::throwIfError(parseError);
  const std::string scheme = g_uri_get_scheme(uri.get());
  if ((scheme != "http" && scheme != "https") || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get()))
    throw ioError(G_IO_ERROR_NOT_SUPPORTED, "Unsupported address: " + label);
  // A small body goes in one write with the head; a large one (a sheet file) is written from the
  // request's own bytes, not copied behind the head.
  constexpr std::size_t kJoinedBodyBytes = 64 * 1024;
  // An invalid method or header fails here, before a connection is taken.
  std::string headText = wireHead(request, uri.get());
  // A body of up to 65536 bytes travels with the head; one byte more and it is written separately.
  const bool joined = request.bodyText().size() <= kJoinedBodyBytes;
  if (joined) headText += request.bodyText();
  // Head and body are shared and constant, so a second attempt sends the same bytes without
  // building them again.
  const auto head = std::make_shared<const std::string>(std::move(headText));
  const auto body = joined              ? std::make_shared<const std::string>()
                    : request.sharedBody ? request.sharedBody
                                         : std::make_shared<const std::string>(std::move(request.body));
  // A single limit spans the queue, the connect, the writes, the head and a possible second
  // attempt, so a retry does not extend the total wait. The body has its own stall limit.
  CallLimit limit(clock, requestTimeout, "Supabase request timed out: " + label);
  // At most two rounds. The second happens only when the first failed with a connection error on a
  // reused connection before any byte of an answer came; a failure on a new connection is reported
  // at once.
  for (int attempt = 0;; ++attempt) {
    auto connection = co_await connections->acquire(uri.get(), limit);
    try {
      co_await writeAll(*connection, head, limit);
      if (!body->empty()) co_await writeAll(*connection, body, limit);
      co_return co_await readAnswer(connections, connection, request.method == "HEAD", limit, label, clock,
                                    bodyStallTimeout);
    } catch (const core::GioError&) {
      // Not reusable: part of a request or answer may be under way on it. Releasing it also frees
      // the place that the next attempt may need.
      connections->release(connection, false);
      // A kept connection the server had closed meanwhile: the request never reached it.
      if (attempt > 0 || !connection->reused || connection->answerBegan) throw;
    } catch (...) {
      // A time-out lands here and is not tried again. The late answer could still arrive, so the
      // connection must not serve another request.
      connections->release(connection, false);
      throw;
    }
  }
}

}  // namespace qzv::cloud::detail
