// HTTP/1.1 over kept connections, the transport of the backend client's requests: each request is
// written at once (head and body in one write) on a connection kept open from an earlier request
// to the same server, its answer read by the length the answer gives (or its chunks, or to the
// end of the connection), after which the connection is kept for the next request. It follows no
// redirects and decodes no content: the backend answers neither way.
//
// Internal to the HTTP client (timeout_http_client.cc); tests reach it through that client.
#pragma once

#include <gio/gio.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cloud/backend/timeout_http_client.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/gio_async.h"
#include "core/task.h"

namespace qzv::cloud::detail {

// One limit over a run of waits (GIO calls and waits for a free connection): when it passes, the
// wait then running is cancelled and fails with a core::TimeoutException carrying `message`.
class CallLimit {
 public:
  CallLimit(core::Clock& clock, core::Clock::Duration limit, std::string message);
  ~CallLimit();
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  template <class R, class Start, class Finish>
  core::Task<R> call(Start start, Finish finish) {
    check();
    auto watch = watch_;
    try {
      co_return co_await core::gioCall(
          [&, watch](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            watch->setCall(c);
            start(c, cb, data);
          },
          std::move(finish));
    } catch (const core::GioError&) {
      watch->setCall(nullptr);
      if (!watch->expired) throw;
    }
    throw timeout();
  }
  // Waits for `turn` to be completed (by someone else); the limit fails it when it passes first.
  core::Task<void> wait(core::Completer<void> turn);
  // Throws the time-out when the limit has passed.
  void check() const;

 private:
  struct Watch {
    GCancellable* call = nullptr;  // the GIO call now waiting (a reference of its own)
    std::optional<core::Completer<void>> turn;
    bool expired = false;
    void setCall(GCancellable* c);
    ~Watch() { setCall(nullptr); }
  };
  core::TimeoutException timeout() const;

  // The clock, and a weak hold on it when it is shared (a container's): a read that ends after
  // its container went (a kept connection's answer finishing late) never cancels on a clock
  // that is gone.
  core::Clock& clock_;
  std::weak_ptr<core::Clock> sharedClock_;
  bool clockShared_ = false;
  core::Clock::Duration limit_;
  std::string message_;
  std::shared_ptr<Watch> watch_;
  core::Clock::TimerId timer_;
};

// Reads up to `size` bytes of `in` into `*dest` from `offset` on, waiting within `limit`; 0 at
// the end of the stream.
core::Task<std::size_t> readWithin(GInputStream* in, std::shared_ptr<std::string> dest, std::size_t offset,
                                   std::size_t size, CallLimit& limit);

// An open connection to a server, with what was read from it and not yet consumed.
struct HttpConnection {
  HttpConnection(std::string origin, GIOStream* stream);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  GInputStream* input() const { return g_io_stream_get_input_stream(stream); }
  GOutputStream* output() const { return g_io_stream_get_output_stream(stream); }
  std::size_t available() const { return buffered.size() - consumed; }
  const char* data() const { return buffered.data() + consumed; }
  void consume(std::size_t n);

  std::string origin;  // "scheme://host:port"
  GIOStream* stream;
  std::string buffered;
  std::size_t consumed = 0;
  // The raw reads land here first (held by a read still running when its wait is cancelled).
  std::shared_ptr<std::string> scratch = std::make_shared<std::string>(64 * 1024, '\0');
  bool reused = false;        // it answered an earlier request
  bool answerBegan = false;   // a byte of the current request's answer arrived
};

// The connections of one client, at most `kPerServer` open to one server at a time; requests past
// that wait for one to be free. Idle connections are kept (and checked still open when reused).
class KeptConnections : public std::enable_shared_from_this<KeptConnections> {
 public:
  static constexpr std::size_t kPerServer = 6;

  KeptConnections();
  ~KeptConnections();
  KeptConnections(const KeptConnections&) = delete;
  KeptConnections& operator=(const KeptConnections&) = delete;

  // A connection to the server of `uri` (already parsed; "http" or "https"), kept or new.
  core::Task<std::shared_ptr<HttpConnection>> acquire(GUri* uri, CallLimit& limit);
  // Gives back a connection whose answer was read to its end: kept when `reusable`, else closed.
  void release(std::shared_ptr<HttpConnection> connection, bool reusable);

 private:
  struct Server {
    std::size_t open = 0;
    std::deque<std::shared_ptr<HttpConnection>> idle;
    std::deque<core::Completer<void>> waiting;
  };
  void closed(const std::string& origin);

  GSocketClient* plain_;
  GSocketClient* tls_;
  std::map<std::string, Server> servers_;
};

// Sends `request` over a kept connection and reads its answer's head; the body streams from the
// connection. A request that meets a kept connection the server had just closed (no byte of an
// answer arrived) is sent once more on a new one.
core::Task<StreamedResponse> sendOverKeptConnection(std::shared_ptr<KeptConnections> connections, HttpRequest request,
                                                    std::string label, core::Clock& clock,
                                                    core::Clock::Duration requestTimeout,
                                                    core::Clock::Duration bodyStallTimeout);

}  // namespace qzv::cloud::detail
