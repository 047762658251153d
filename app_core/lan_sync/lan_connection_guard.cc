// The Wi-Fi sync server's hold on its connections.
#include "lan_sync/lan_connection_guard.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <memory>

namespace qzv::lan_sync {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// What a message's signals reach: the guard while it lives, nothing after.
struct Hub {
  LanConnectionGuard* guard = nullptr;
};

// Whether the peer has closed (or reset) a connection that has nothing unread.
bool peerClosed(GSocket* socket) {
  char byte = 0;
  const ssize_t n = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

LanConnectionGuard::LanConnectionGuard(SoupServer* server, LanConnectionLimits limits) : server_(server), limits_(limits) {
  startedHandler_ = g_signal_connect(server_, "request-started", G_CALLBACK(&LanConnectionGuard::requestStarted), this);
  sweepSource_ = g_timeout_add(static_cast<guint>(limits_.sweep.count()), &LanConnectionGuard::sweepNow, this);
}

LanConnectionGuard::~LanConnectionGuard() {
  g_signal_handler_disconnect(server_, startedHandler_);
  g_source_remove(sweepSource_);
  for (auto& [socket, connection] : connections_) {
    // The server is disconnected before: what it did not close is closed here.
    if (!g_socket_is_closed(socket)) g_socket_close(socket, nullptr);
    if (auto* hub = static_cast<std::shared_ptr<Hub>*>(g_object_get_data(G_OBJECT(socket), "qzv-lan-guard"))) (*hub)->guard = nullptr;
    g_object_unref(socket);
  }
}

LanConnectionGuard::Connection* LanConnectionGuard::find(SoupServerMessage* message) {
  GSocket* socket = soup_server_message_get_socket(message);
  const auto it = socket ? connections_.find(socket) : connections_.end();
  return it == connections_.end() ? nullptr : &it->second;
}

void LanConnectionGuard::enter(Connection& connection, Phase phase) {
  if (connection.closing) return;
  connection.phase = phase;
  const auto now = Clock::now();
  connection.since = now;
  switch (phase) {
    case Phase::head:
      connection.deadline = now + (connection.kept ? limits_.idle : limits_.headers);
      break;
    case Phase::body:
      connection.deadline = now + limits_.body;
      break;
    case Phase::working:
      connection.deadline = kNoDeadline;
      break;
    case Phase::answering:
      connection.deadline = now + limits_.stall;
      break;
  }
}

bool LanConnectionGuard::admit(const std::string& address) {
  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& [socket, connection] : connections_) {
    if (connection.closing) continue;
    ++counts[connection.address];
    ++total;
  }
  const int mine = counts[address];
  if (mine < limits_.perAddress && total < limits_.total) return true;
  // The longest-waiting connection of the address that holds the most: of the newcomer's own
  // address over its cap, else of an address that holds more than the newcomer's would.
  Connection* victim = nullptr;
  for (auto& [socket, connection] : connections_) {
    if (connection.closing || connection.phase != Phase::head) continue;
    const int held = counts[connection.address];
    if (mine >= limits_.perAddress ? connection.address != address : held <= mine + 1) continue;
    if (!victim || held > counts[victim->address] || (held == counts[victim->address] && connection.since < victim->since)) {
      victim = &connection;
    }
  }
  if (!victim) return false;
  giveUp(*victim);
  ++dropped_;
  return true;
}

void LanConnectionGuard::giveUp(Connection& connection) {
  if (connection.closing) return;
  connection.closing = true;
  connection.deadline = Clock::now() + kCloseGrace;
  g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
}

void LanConnectionGuard::shutDownAll() {
  for (auto& [socket, connection] : connections_) giveUp(connection);
}

void LanConnectionGuard::requestStarted(SoupServer*, SoupServerMessage* message, gpointer data) {
  auto* self = static_cast<LanConnectionGuard*>(data);
  GSocket* socket = soup_server_message_get_socket(message);
  if (!socket) return;
  auto it = self->connections_.find(socket);
  if (it == self->connections_.end()) {
    const char* host = soup_server_message_get_remote_host(message);
    const std::string address = host ? host : "";
    const bool admitted = self->admit(address);
    // Answers go out as they are written (a handshake's or a small file's last bytes are not held
    // back waiting for the peer's acknowledgement).
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    it = self->connections_.emplace(socket, Connection{G_SOCKET(g_object_ref(socket)), address, Phase::head, false, {}, {}, false}).first;
    self->enter(it->second, Phase::head);
    auto* hub = new std::shared_ptr<Hub>(std::make_shared<Hub>(Hub{self}));
    g_object_set_data_full(G_OBJECT(socket), "qzv-lan-guard", hub, [](gpointer p) { delete static_cast<std::shared_ptr<Hub>*>(p); });
    if (!admitted) {
      // Refused before the server read anything of it (its TLS handshake included): closed now,
      // while nothing waits on its socket.
      ++self->dropped_;
      self->giveUp(it->second);
      g_socket_close(socket, nullptr);
    }
  } else {
    it->second.kept = true;
    self->enter(it->second, Phase::head);
  }
  // The message's steps reach the guard through the socket's hub, which the guard empties when it
  // goes before the message.
  auto* hub = static_cast<std::shared_ptr<Hub>*>(g_object_get_data(G_OBJECT(socket), "qzv-lan-guard"));
  const auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(message, signal, callback, new std::shared_ptr<Hub>(*hub),
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Hub>*>(p); }, GConnectFlags(0));
  };
  connect("got-headers", G_CALLBACK(&LanConnectionGuard::gotHeaders));
  connect("got-body", G_CALLBACK(&LanConnectionGuard::gotBody));
  connect("wrote-headers", G_CALLBACK(&LanConnectionGuard::wrote));
  connect("wrote-body-data", G_CALLBACK(&LanConnectionGuard::wroteData));
  connect("finished", G_CALLBACK(&LanConnectionGuard::finished));
}

namespace {
template <typename F>
void onGuard(gpointer data, F&& f) {
  if (LanConnectionGuard* guard = (*static_cast<std::shared_ptr<Hub>*>(data))->guard) f(*guard);
}
}  // namespace

void LanConnectionGuard::gotHeaders(SoupServerMessage* message, gpointer data) {
  onGuard(data, [&](LanConnectionGuard& g) {
    if (Connection* c = g.find(message)) g.enter(*c, Phase::body);
  });
}

void LanConnectionGuard::gotBody(SoupServerMessage* message, gpointer data) {
  onGuard(data, [&](LanConnectionGuard& g) {
    if (Connection* c = g.find(message)) g.enter(*c, Phase::working);
  });
}

void LanConnectionGuard::wrote(SoupServerMessage* message, gpointer data) {
  onGuard(data, [&](LanConnectionGuard& g) {
    if (Connection* c = g.find(message)) g.enter(*c, Phase::answering);
  });
}

void LanConnectionGuard::wroteData(SoupServerMessage* message, guint, gpointer data) { wrote(message, data); }

void LanConnectionGuard::finished(SoupServerMessage* message, gpointer data) {
  onGuard(data, [&](LanConnectionGuard& g) {
    if (Connection* c = g.find(message)) {
      c->kept = true;
      g.enter(*c, Phase::head);
    }
  });
}

gboolean LanConnectionGuard::sweepNow(gpointer data) {
  static_cast<LanConnectionGuard*>(data)->sweep();
  return G_SOURCE_CONTINUE;
}

void LanConnectionGuard::sweep() {
  const auto now = Clock::now();
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& connection = it->second;
    if (g_socket_is_closed(connection.socket)) {
      if (auto* hub = static_cast<std::shared_ptr<Hub>*>(g_object_get_data(G_OBJECT(connection.socket), "qzv-lan-guard"))) {
        (*hub)->guard = nullptr;
      }
      g_object_unref(connection.socket);
      it = connections_.erase(it);
      continue;
    }
    if (connection.closing) {
      // The server did not let the connection go after its shutdown: its socket is closed here.
      if (now >= connection.deadline) g_socket_close(connection.socket, nullptr);
    } else if (now >= connection.deadline) {
      ++dropped_;
      giveUp(connection);
    } else if (connection.phase == Phase::head && peerClosed(connection.socket)) {
      giveUp(connection);
    }
    ++it;
  }
}

}  // namespace qzv::lan_sync
