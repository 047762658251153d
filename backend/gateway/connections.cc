// The gateway's connections and its request workers.
//
// Connections: each is bounded: nothing sent or read for the idle time-out closes it (the socket's own time-out); a
// request's headers must be complete within the header time-out of the connection being ready for
// it, its body within the body time-out of its headers; a body declared or received past kMaxBody
// is answered 413 at once, without its bytes being kept, and the connection closed. Connections
// per client address are capped: a new one past the cap closes that address's longest idle one
// (a client that opens many and sends nothing cannot lock out the next), or is closed itself when
// all are busy. libsoup 3.2 also keeps a connection whose client closed it while idle (its socket
// left in CLOSE-WAIT for good, fixed in 3.3): an idle connection whose client has gone is closed.
//
// Workers: a request of a route runs on one of a fixed number of threads, each with its own
// connection to the database, so that requests are served side by side; the main loop copies the
// request to the worker and its answer back (a worker never touches the server's objects). The
// worker that went idle last takes the next request: one client's requests one after the other
// keep to one thread and one database session that are still warm (handed round all the workers,
// each request woke a thread and a database process that had slept, which doubled its time).
//
// Memory: a large body (tens of MB) passes through copies (the body, its JSON value, the
// statement's parameter and libpq's output buffer, which libpq keeps at its largest for the
// connection's life). The message lets go of its body once the worker has it; after a request with
// a large body the worker's database session is closed (the next request opens a fresh one) and
// the allocator gives its free memory back to the system (large blocks are unmapped when freed,
// main() in gateway.cc), so that the gateway's size returns to where it was.
#include <malloc.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway.h"

namespace qzv::backend {

namespace {

// ---- Connections

constexpr guint kSweepMs = 200;
// A body from this size on is a large one (see Memory above).
constexpr gsize kLargeBody = 1024 * 1024;
// A refused request's connection is closed this long after its answer went out, so that the
// client can read it before the rest of what it sends is reset.
constexpr gint64 kRefusedLingerUs = G_USEC_PER_SEC;
constexpr const char* kRefused = "qzv-refused";

enum class State { Waiting, Body, Busy, Refused, Websocket };

struct Tracked {
  GSocket* socket;  // a reference of its own
  std::string address;
  State state = State::Waiting;
  gint64 since = 0;
};

struct Connections {
  Gateway* g = nullptr;
  // By the client's address and port (a connection handed to the server as a stream shows its
  // messages no socket).
  std::map<std::string, Tracked> tracked;
  std::map<std::string, unsigned> perAddress;
  guint sweep = 0;
};

Connections connections;

using TrackedAt = std::map<std::string, Tracked>::iterator;

// "address:port" of an IP socket address; "" for others.
std::string peerOf(GSocketAddress* remote, std::string* address = nullptr) {
  if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return "";
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
  std::string ip = text;
  g_free(text);
  if (address) *address = ip;
  return ip + ":" + std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
}

void forget(TrackedAt it) {
  if (auto count = connections.perAddress.find(it->second.address); count != connections.perAddress.end())
    if (--count->second == 0) connections.perAddress.erase(count);
  g_object_unref(it->second.socket);
  connections.tracked.erase(it);
}

void closeTracked(TrackedAt it) {
  if (!g_socket_is_closed(it->second.socket)) g_socket_close(it->second.socket, nullptr);
  forget(it);
}

bool clientGone(GSocket* socket) {
  char byte;
  const auto peeked = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Nothing yet, or the next request (which libsoup reads): still in use; an end or an error: gone.
  return !(peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)));
}

gboolean sweepConnections(gpointer) {
  const auto now = g_get_monotonic_time();
  const auto& limits = connections.g->limits;
  const auto past = [&](const Tracked& t, gint64 us) { return now - t.since > us; };
  for (auto it = connections.tracked.begin(); it != connections.tracked.end();) {
    const auto at = it++;
    const Tracked& t = at->second;
    if (g_socket_is_closed(t.socket)) {
      forget(at);
      continue;
    }
    bool close = false;
    switch (t.state) {
      case State::Waiting:
        close = clientGone(t.socket) || past(t, gint64(limits.headerSeconds) * G_USEC_PER_SEC);
        break;
      case State::Body:
        close = past(t, gint64(limits.bodySeconds) * G_USEC_PER_SEC);
        break;
      case State::Refused:
        close = past(t, kRefusedLingerUs);
        break;
      case State::Busy:
      case State::Websocket:
        break;
    }
    if (close) closeTracked(at);
  }
  if (!connections.tracked.empty()) return G_SOURCE_CONTINUE;
  connections.sweep = 0;
  return G_SOURCE_REMOVE;
}

TrackedAt trackedOf(SoupServerMessage* msg) {
  const auto peer = peerOf(soup_server_message_get_remote_address(msg));
  return peer.empty() ? connections.tracked.end() : connections.tracked.find(peer);
}

void setState(SoupServerMessage* msg, State state) {
  if (const auto it = trackedOf(msg); it != connections.tracked.end() && it->second.state != State::Refused) {
    it->second.state = state;
    it->second.since = g_get_monotonic_time();
  }
}

// Answers 413 on the socket itself, keeps no more of the body and closes the connection shortly.
void refuseOversized(SoupServerMessage* msg) {
  if (g_object_get_data(G_OBJECT(msg), kRefused)) return;
  g_object_set_data(G_OBJECT(msg), kRefused, GINT_TO_POINTER(1));
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  const auto it = trackedOf(msg);
  if (it == connections.tracked.end()) return;
  GSocket* socket = it->second.socket;
  const RestError e{413, "PGRST413", "The request body is too large", "", ""};
  const std::string body = e.json();
  const std::string answer = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  g_socket_send_with_blocking(socket, answer.data(), answer.size(), FALSE, nullptr, nullptr);
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  it->second.state = State::Refused;
  it->second.since = g_get_monotonic_time();
}

void gotHeaders(SoupServerMessage* msg, gpointer) {
  setState(msg, State::Body);
  auto* headers = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxBody))
    refuseOversized(msg);
}

void gotChunk(SoupServerMessage* msg, GBytes*, gpointer) {
  if (soup_server_message_get_request_body(msg)->length > static_cast<goffset>(kMaxBody)) refuseOversized(msg);
}

void gotBody(SoupServerMessage* msg, gpointer) { setState(msg, State::Busy); }

bool admit(SoupServerMessage* msg);

void requestStarted(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (!admit(msg)) return;
  setState(msg, State::Waiting);
  g_signal_connect(msg, "got-headers", G_CALLBACK(gotHeaders), nullptr);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(gotChunk), nullptr);
  g_signal_connect(msg, "got-body", G_CALLBACK(gotBody), nullptr);
}

void requestFinished(SoupServer*, SoupServerMessage* msg, gpointer) {
  const auto it = trackedOf(msg);
  if (it == connections.tracked.end()) return;
  if (soup_server_message_get_status(msg) == SOUP_STATUS_SWITCHING_PROTOCOLS) {
    // A websocket now: idle between its messages as long as its client keeps it.
    it->second.state = State::Websocket;
    g_socket_set_timeout(it->second.socket, 0);
    return;
  }
  setState(msg, State::Waiting);
}

// A connection seen for the first time (its first request starts as soon as it is accepted):
// counted against its address's cap, and given the idle time-out. False when it was closed.
bool admit(SoupServerMessage* msg) {
  GSocket* socket = soup_server_message_get_socket(msg);
  std::string address;
  const std::string peer = peerOf(soup_server_message_get_remote_address(msg), &address);
  if (!socket || peer.empty()) return true;
  if (const auto known = connections.tracked.find(peer); known != connections.tracked.end()) {
    if (known->second.socket == socket) return true;
    forget(known);  // a connection closed since, its port used again
  }
  const auto& limits = connections.g->limits;
  if (connections.perAddress[address] >= limits.perAddress) {
    TrackedAt idlest = connections.tracked.end();
    for (auto it = connections.tracked.begin(); it != connections.tracked.end(); ++it)
      if (it->second.address == address && it->second.state == State::Waiting &&
          (idlest == connections.tracked.end() || it->second.since < idlest->second.since))
        idlest = it;
    if (idlest == connections.tracked.end()) {
      if (connections.perAddress[address] == 0) connections.perAddress.erase(address);
      g_socket_close(socket, nullptr);
      return false;
    }
    closeTracked(idlest);
  }
  g_socket_set_timeout(socket, limits.idleSeconds);
  ++connections.perAddress[address];
  connections.tracked.emplace(peer, Tracked{G_SOCKET(g_object_ref(socket)), address, State::Waiting,
                                            g_get_monotonic_time()});
  if (!connections.sweep) connections.sweep = g_timeout_add(kSweepMs, sweepConnections, nullptr);
  return true;
}

// ---- Request workers

struct Task {
  Gateway* g;
  Route route;
  SoupServerMessage* msg;  // a reference of its own; touched on the main loop only
  std::shared_ptr<const Catalog> catalog;
  Exchange x;
  bool finished = false;  // the message ended while its answer was being made (its client left)
  gulong finishedHandler = 0;
};

struct RouteData {
  Gateway* g;
  Route route;
};

void work(Task* t);

// At most `limit` threads, started as requests need them; an idle one waits on its own condition,
// so that a request wakes exactly the worker chosen for it.
class Workers {
 public:
  explicit Workers(unsigned limit) : limit_(limit ? limit : 1) {}

  void push(Task* t) {
    std::unique_lock hold(lock_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();  // the one that went idle last
      idle_.pop_back();
      w->task = t;
      hold.unlock();
      w->wake.notify_one();
      return;
    }
    if (started_ < limit_) {
      ++started_;
      hold.unlock();
      std::thread([this, t] { run(t); }).detach();
      return;
    }
    queued_.push_back(t);
  }

 private:
  struct Worker {
    std::condition_variable wake;
    Task* task = nullptr;
  };

  void run(Task* first) {
    Worker self;
    self.task = first;
    std::unique_lock hold(lock_);
    for (;;) {
      if (!self.task && !queued_.empty()) {
        self.task = queued_.front();
        queued_.pop_front();
      }
      if (!self.task) {
        idle_.push_back(&self);
        self.wake.wait(hold, [&] { return self.task != nullptr; });
      }
      Task* t = std::exchange(self.task, nullptr);
      hold.unlock();
      work(t);
      hold.lock();
    }
  }

  const unsigned limit_;
  std::mutex lock_;
  unsigned started_ = 0;
  std::vector<Worker*> idle_;  // the last one went idle last
  std::deque<Task*> queued_;   // waiting for a worker, in their order of arrival
};

Workers* workers = nullptr;

gboolean answer(gpointer data) {
  std::unique_ptr<Task> t(static_cast<Task*>(data));
  g_signal_handler_disconnect(t->msg, t->finishedHandler);
  if (!t->finished) {
    soup_server_message_set_status(t->msg, static_cast<guint>(t->x.status), nullptr);
    auto* headers = soup_server_message_get_response_headers(t->msg);
    soup_message_headers_foreach(
        t->x.responseHeaders,
        [](const char* name, const char* value, gpointer into) {
          soup_message_headers_replace(static_cast<SoupMessageHeaders*>(into), name, value);
        },
        headers);
    // An answer of no bytes too says so (Content-Length: 0): after the pause, an answer without
    // a length would end only with its connection.
    const bool mayHaveBody = t->x.status >= 200 && t->x.status != 204 && t->x.status != 304;
    if (!t->x.responseBody.empty()) {
      // The answer's text is handed over, not copied (a page of rows is megabytes).
      auto* text = new std::string(std::move(t->x.responseBody));
      GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                 [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
      soup_message_headers_replace(headers, "Content-Type", t->x.contentType.c_str());
      soup_message_body_append_bytes(soup_server_message_get_response_body(t->msg), bytes);
      g_bytes_unref(bytes);
    } else if (mayHaveBody)
      soup_message_headers_set_content_length(headers, 0);
    soup_server_message_unpause(t->msg);
  }
  g_object_unref(t->msg);
  return G_SOURCE_REMOVE;
}

void work(Task* t) {
  // Each worker's own connection, opened on its first request and reset when it was lost.
  thread_local DbConnection db;
  if (!db.conn) db.conn = PQconnectdb(t->g->conninfo.c_str());
  else if (PQstatus(db.conn) != CONNECTION_OK) {
    PQreset(db.conn);
    db.generation = 0;  // its statements went with it
  }
  if (PQstatus(db.conn) == CONNECTION_OK) {
    prepareFor(db, *t->catalog);
    serveOn(&db, t->catalog.get());
    t->route(*t->g, t->x);
    serveOn(nullptr, nullptr);
    if (t->x.body && g_bytes_get_size(t->x.body) >= kLargeBody) {
      // libpq's buffers grew for this body and would stay that large: a fresh session next time.
      PQfinish(db.conn);
      db.conn = nullptr;
      db.generation = 0;
      db.prepared.clear();
      db.preparedOrder.clear();
      g_bytes_unref(std::exchange(t->x.body, nullptr));
      malloc_trim(0);  // what this worker's copies took; the message's own go when it ends
    }
  } else {
    db.generation = 0;
    respondError(t->x, {503, "PGRST000", "Database connection error", "", ""});
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, answer, t, nullptr);  // as soon as the loop is free
}

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  const auto& route = *static_cast<RouteData*>(data);
  Gateway& g = *route.g;
  if (g_object_get_data(G_OBJECT(msg), kRefused)) return;
  if (applyFault(g.faults, msg, path)) return;
  reloadSchemaWhenAsked(g);
  auto* t = new Task{&g, route.route, SOUP_SERVER_MESSAGE(g_object_ref(msg)), g.catalog, {}};
  t->x.method = soup_server_message_get_method(msg);
  t->x.path = path;
  const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
  t->x.query = query ? query : "";
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer into) {
        soup_message_headers_append(static_cast<SoupMessageHeaders*>(into), name, value);
      },
      t->x.requestHeaders);
  auto* requestBody = soup_server_message_get_request_body(msg);
  t->x.body = soup_message_body_flatten(requestBody);
  soup_message_body_truncate(requestBody);  // the worker's bytes are the one copy from here on
  t->finishedHandler = g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer task) {
                                          static_cast<Task*>(task)->finished = true;
                                        }),
                                        t);
  soup_server_message_pause(msg);
  workers->push(t);
}

}  // namespace

void addRoute(SoupServer* server, Gateway& g, const char* prefix, Route route) {
  if (!workers) workers = new Workers(g.limits.databaseConnections);  // for the process's life
  soup_server_add_handler(server, prefix, serve, new RouteData{&g, route}, nullptr);
}

std::optional<std::string> listenOnLoopback(SoupServer* server, Gateway& g, guint port) {
  connections.g = &g;
  g_signal_connect(server, "request-started", G_CALLBACK(requestStarted), nullptr);
  g_signal_connect(server, "request-finished", G_CALLBACK(requestFinished), nullptr);
  // A socket of our own on 127.0.0.1, with a long queue of pending connections: many clients that
  // connect at once must wait, not be reset.
  GError* error = nullptr;
  GSocket* listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  g_object_unref(loopback);
  if (listener) g_socket_set_listen_backlog(listener, 1024);
  const bool listening = listener && g_socket_bind(listener, address, TRUE, &error) &&
                         g_socket_listen(listener, &error) &&
                         soup_server_listen_socket(server, listener, SoupServerListenOptions(0), &error);
  g_object_unref(address);
  std::optional<std::string> url;
  if (listening) {
    GSList* uris = soup_server_get_uris(server);
    url = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  } else {
    std::cerr << "qzv_backend_gateway: cannot listen: " << (error ? error->message : "no socket") << "\n";
  }
  g_clear_error(&error);
  if (listener) g_object_unref(listener);
  return url;
}

}  // namespace qzv::backend
