// The OSC socket layer on GIO sockets.
#include "controls/osc/osc_transport.h"

#include <algorithm>

#include "core/container.h"
#include "core/gio_async.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::controls {

namespace {

// Receives OSC over UDP and SLIP-framed TCP and sends messages to the configured targets, all
// driven by GLib main loop sources. Incoming bytes pass from a readable socket through
// decodeOscPacket to the messages_ listeners, if the input is enabled. Outgoing messages are
// encoded once, then sent from the bound UDP socket or through one TcpTargetSender per TCP target.
// applyOne brings sockets and senders in line with settings_, and stop takes them down but keeps
// the settings for a restart. The callbacks hold plain pointers, so sources are destroyed before
// their owners go, and code that waits checks the state again afterwards.
constexpr const char* kOscTransportChannel = "osc";
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
constexpr std::size_t kMaxDatagram = 65536;
// 1048576 bytes for each TCP sender, counted in framed bytes that the socket has not taken yet.
constexpr std::size_t kMaxQueuedBytes = 1 << 20;

std::string kindOf(std::exception_ptr e) { return diagnostics::classifyErrorKind(e); }

// Removes a socket's source from the main loop and lets it go.
void destroySource(GSource*& source) {
  if (!source) return;
  // Destroying detaches the source from the main loop, and the unref below gives up the creator's
  // reference. The pointer is taken by reference and cleared, so a second call does nothing.
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

void closeQuietly(GSocketConnection* c) {
  if (c) g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
}

std::vector<OscEndpoint> outputsOf(const OscSettings& s) {
  std::vector<OscEndpoint> out;
  for (const auto& t : s.targets) out.push_back({t.id, t.label()});
  return out;
}

// The id comes from the configured port, so settings, enabled inputs and received messages all
// name an input the same way.
OscEndpoint udpInput(const OscSettings& s) { return {udpInputId(s), "UDP " + std::to_string(s.listenPort)}; }
OscEndpoint tcpInput(const OscSettings& s) { return {tcpInputId(s), "TCP " + std::to_string(s.tcpListenPort)}; }

}  // namespace

std::string udpInputId(const OscSettings& s) { return "udp:" + std::to_string(s.listenPort); }
std::string tcpInputId(const OscSettings& s) { return "tcp:" + std::to_string(s.tcpListenPort); }

// --- holder -----------------------------------------------------------------------------------

std::shared_ptr<OscTransportHolder> OscTransportHolder::create(core::Container&) {
  return std::make_shared<OscTransportHolder>(std::make_shared<SocketOscTransport>());
}

OscTransportHolder::~OscTransportHolder() {
  if (transport_) core::spawn(transport_->dispose(), "OscTransport.dispose", kOscTransportChannel);
}

OscTransport& oscTransport() { return core::Container::global().get<OscTransportHolder>().transport(); }

// --- TCP target sender ------------------------------------------------------------------------

// The outgoing connection of one TCP target: one connect shared by the sends that wait for it, and
// a bounded queue of frames written as the socket takes them.
class TcpTargetSender : public std::enable_shared_from_this<TcpTargetSender> {
 public:
  explicit TcpTargetSender(OscTarget target) : target_(std::move(target)) {}
  ~TcpTargetSender() { close(); }
  const OscTarget& target() const { return target_; }

  core::Task<void> send(Bytes frame) {
    // Starts a connect, or joins the one already running; a failed connect throws from here to the
    // caller.
    if (!connection_) co_await connect();
    // Checked again because close() may have run during the wait.
    if (closed_ || !connection_) throw core::StateError("connection to " + target_.id + " closed");
    // A frame is queued whole or not at all. With 1048000 bytes waiting, a frame of 1000 would
    // make 1049000, over the limit of 1048576, and is refused while the queue stays as it was.
    if (queue_.size() + frame.size() > kMaxQueuedBytes) {
      throw core::StateError("write queue of " + target_.id + " is full");
    }
    queue_.insert(queue_.end(), frame.begin(), frame.end());
    flush();
  }

  void close() {
    // Set for good: a connect still under way sees it when it ends and discards its connection.
    closed_ = true;
    forgetConnection();
  }

 private:
  core::Task<void> connect() {
    // The first caller starts the connect; later ones find pending_ set and wait for the same
    // result.
    if (!pending_) {
      pending_ = std::make_shared<core::Completer<void>>();
      core::spawn(runConnect(pending_), "osc tcp connect", kOscTransportChannel);
    }
    auto waiting = pending_->future();
    co_await waiting;
  }

  // Takes the completer by value, so the waiting sends can still be answered after pending_ is
  // reset or the sender is gone.
  core::Task<void> runConnect(std::shared_ptr<core::Completer<void>> done) {
    // Holds the sender weakly, so a slow connect does not keep a removed target alive. Host and
    // port are copied before the wait for the same reason.
    std::weak_ptr<TcpTargetSender> weak = weak_from_this();
    GSocketClient* client = g_socket_client_new();
    // The timeout is in seconds.
    g_socket_client_set_timeout(client, 2);
    const std::string host = target_.host;
    // Clamped before narrowing to 16 bits, where 70000 would wrap to 4464; here it becomes 65535,
    // and 0 becomes 1.
    const auto port = static_cast<guint16>(std::clamp(target_.port, 1, 65535));
    std::exception_ptr error;
    GSocketConnection* made = nullptr;
    try {
      made = co_await core::gioCall(
          [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_socket_client_connect_to_host_async(client, host.c_str(), port, c, cb, data);
          },
          [](GObject* source, GAsyncResult* result) {
            GError* e = nullptr;
            GSocketConnection* conn = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &e);
            core::throwIfError(e);
            return conn;
          });
    } catch (...) {
      // Kept for later, so that success and failure both pass the release of the client and the
      // check for a closed sender.
      error = std::current_exception();
    }
    g_object_unref(client);
    auto self = weak.lock();
    if (!self || self->closed_) {
      // The sender went away while connecting: the late connection has no owner.
      closeQuietly(made);
      if (made) g_object_unref(made);
      if (self && self->pending_ == done) self->pending_.reset();
      if (error) {
        done->completeError(error);
      } else {
        done->completeError(std::make_exception_ptr(core::StateError("sender closed while connecting")));
      }
      co_return;
    }
    // Cleared before the waiting sends are answered, so that after a failure the next send starts
    // a new connect instead of joining the finished one.
    if (self->pending_ == done) self->pending_.reset();
    if (error) {
      done->completeError(error);
      co_return;
    }
    // Takes over the reference that the finish call returned; forgetConnection gives it back.
    self->connection_ = made;
    // A full socket must report "would block" to flush rather than hold up the main loop.
    g_socket_set_blocking(g_socket_connection_get_socket(made), FALSE);
    done->complete();
  }

  // Writes what the socket takes now; the rest waits for it to become writable. A connection that
  // fails is forgotten, and the next send connects again.
  void flush() {
    if (!connection_ || queue_.empty()) return;
    GSocket* socket = g_socket_connection_get_socket(connection_);
    GError* e = nullptr;
    const gssize n = g_socket_send(socket, reinterpret_cast<const gchar*>(queue_.data()), queue_.size(), nullptr, &e);
    if (n < 0) {
      // "Would block" keeps the queue for later. Any other error drops the connection together
      // with everything queued.
      const bool wait = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(e);
      if (!wait) {
        forgetConnection();
        return;
      }
    } else {
      // The socket may take a part: of 100 queued bytes it takes 60, and the other 40 stay at the
      // front for the next write.
      queue_.erase(queue_.begin(), queue_.begin() + n);
    }
    // One write source is enough; while it is attached, later sends just add to the queue it will
    // empty.
    if (queue_.empty() || outSource_) return;
    outSource_ = g_socket_create_source(socket, G_IO_OUT, nullptr);
    g_source_set_callback(
        outSource_, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
          auto* self = static_cast<TcpTargetSender*>(data);
          // Let go before flush runs, so that flush can attach a new source if bytes are still
          // left. The return value removes this one from the loop.
          g_source_unref(self->outSource_);
          self->outSource_ = nullptr;
          self->flush();
          return G_SOURCE_REMOVE;
        }),
        this, nullptr);
    g_source_attach(outSource_, nullptr);
  }

  void forgetConnection() {
    // Goes first, because its callback uses this sender and its connection.
    destroySource(outSource_);
    closeQuietly(connection_);
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
    // The queue may begin in the middle of a frame, and that rest would make no sense on a new
    // connection.
    queue_.clear();
  }

  OscTarget target_;
  GSocketConnection* connection_ = nullptr;
  std::shared_ptr<core::Completer<void>> pending_;
  Bytes queue_;
  GSource* outSource_ = nullptr;
  bool closed_ = false;
};

// --- socket transport -------------------------------------------------------------------------

struct SocketOscTransport::Peer {
  GSocketConnection* connection = nullptr;
  GSource* source = nullptr;
  SlipDecoder decoder;
  std::string address;  // the remote address alone
  // Starts at the time of connecting, so a peer that sends nothing is timed out as well.
  std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
  ~Peer() {
    // The source watches the connection's socket, so it goes before the connection is closed and
    // released.
    destroySource(source);
    closeQuietly(connection);
    if (connection) g_object_unref(connection);
  }
};

SocketOscTransport::SocketOscTransport(std::string bindAddress, std::chrono::milliseconds peerIdleTimeout)
    : bindAddress_(std::move(bindAddress)), peerIdleTimeout_(peerIdleTimeout) {}

// The UDP source, the accept handler and the sweep timer hold plain pointers to this object, so
// all must be gone before it is.
SocketOscTransport::~SocketOscTransport() { stop(); }

void SocketOscTransport::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active) {
    // Applies the stored settings, including those that arrived while the transport was inactive.
    lifetime_.spawn(applySettings(settings_), "OscTransport.apply", kOscTransportChannel);
  } else {
    stop();
  }
}

core::Task<void> SocketOscTransport::applySettings(OscSettings s) {
  // No step of an apply waits: applies, and the restarts after a pause, run one after another in
  // call order, each to its end before the next begins. A bind that fails is logged and leaves the
  // socket missing, so the next apply binds it again.
  co_await applyOne(std::move(s));
}

void SocketOscTransport::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    stop();
    return;
  }
  // An apply queued before a later pause finds the transport paused and binds nothing.
  lifetime_.spawn(applySettings(settings_), "OscTransport.restart", kOscTransportChannel);
}

core::Task<void> SocketOscTransport::applyOne(OscSettings s) {
  // Stored even when inactive or paused; the next start then binds with the latest values.
  settings_ = std::move(s);
  if (!active_ || paused_) co_return;
  // A negative port means no UDP socket at all, which also leaves UDP targets without a socket to
  // send from.
  if (settings_.listenPort < 0) {
    closeUdp();
  } else if (!udp_ || boundUdpPort() != settings_.listenPort) {
    // The old socket is closed before the new bind. If that bind fails, udp_ stays null and the
    // input is no longer listed.
    closeUdp();
    bindUdp(settings_.listenPort);
  }
  if (!settings_.tcpListenEnabled) {
    closeTcp();
  } else if (!tcp_ || tcpPort_ != settings_.tcpListenPort) {
    closeTcp();
    bindTcp(settings_.tcpListenPort);
  }
  // Senders of removed targets go; so do those whose target now points elsewhere (the next send
  // connects to the new host and port).
  std::vector<std::string> stale;
  // Stale ids are gathered first, because dropSender erases from senders_ and would invalidate the
  // iterator of this loop. A changed name alone keeps the connection.
  for (const auto& [id, sender] : senders_) {
    const auto it = std::find_if(settings_.targets.begin(), settings_.targets.end(),
                                 [&](const OscTarget& t) { return t.id == id; });
    if (it == settings_.targets.end() || it->host != sender->target().host || it->port != sender->target().port ||
        it->protocol != OscProtocol::tcp) {
      stale.push_back(id);
    }
  }
  for (const auto& id : stale) dropSender(id);
  // Sent after sockets and senders are settled, so a listener that asks for the endpoints gets the
  // new lists. It is sent after a failed bind too.
  endpointsChanged_.emit();
}

void SocketOscTransport::bindUdp(int port) {
  GError* e = nullptr;
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &e);
  // Each step runs if the one before it gave a result, so a failure falls through to the single
  // error branch with the rest null.
  GInetAddress* any = socket ? g_inet_address_new_from_string(bindAddress_.c_str()) : nullptr;
  GSocketAddress* address = any ? g_inet_socket_address_new(any, static_cast<guint16>(port)) : nullptr;
  if (socket && address && g_socket_bind(socket, address, TRUE, &e)) {
    g_socket_set_blocking(socket, FALSE);
    // Ownership of the socket passes to udp_, and closeUdp releases it. The address objects are
    // released at the end on both paths.
    udp_ = socket;
    udpSource_ = g_socket_create_source(udp_, G_IO_IN, nullptr);
    g_source_set_callback(
        udpSource_, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
          static_cast<SocketOscTransport*>(data)->onUdpReadable();
          return G_SOURCE_CONTINUE;
        }),
        this, nullptr);
    g_source_attach(udpSource_, nullptr);
    diagnostics::logBasic(kOscTransportChannel, "udp bound", {{"port", boundUdpPort()}});
  } else {
    // May stay null: a bind address that cannot be parsed yields no GError.
    std::exception_ptr error = e ? std::make_exception_ptr(core::toGioError(e)) : nullptr;
    if (e) g_error_free(e);
    if (socket) g_object_unref(socket);
    diagnostics::logBasic(kOscTransportChannel, "udp bind failed", {{"port", port}, {"kind", kindOf(error)}});
  }
  if (address) g_object_unref(address);
  if (any) g_object_unref(any);
}

// Asks the socket itself, and gives 0 when there is none.
int SocketOscTransport::boundUdpPort() const {
  if (!udp_) return 0;
  GSocketAddress* local = g_socket_get_local_address(udp_, nullptr);
  if (!local) return 0;
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  return port;
}

int SocketOscTransport::boundTcpPort() const { return tcp_ ? tcpPort_ : 0; }

void SocketOscTransport::bindTcp(int port) {
  GSocketService* service = g_socket_service_new();
  GInetAddress* any = g_inet_address_new_from_string(bindAddress_.c_str());
  GSocketAddress* address = g_inet_socket_address_new(any, static_cast<guint16>(port));
  GSocketAddress* effective = nullptr;
  GError* e = nullptr;
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                    nullptr, &effective, &e)) {
    tcp_ = service;
    // Keeps the requested port, which is what applyOne compares with the settings.
    tcpPort_ = port;
    g_signal_connect(service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
                       static_cast<SocketOscTransport*>(data)->onTcpPeer(connection);
                       // TRUE stops further handlers of this signal from seeing the connection.
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(service);
    // The address really bound, which differs from the request when port 0 lets the system choose.
    const int bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    diagnostics::logBasic(kOscTransportChannel, "tcp listen bound", {{"port", bound}});
    g_object_unref(effective);
  } else {
    std::exception_ptr error = e ? std::make_exception_ptr(core::toGioError(e)) : nullptr;
    if (e) g_error_free(e);
    g_object_unref(service);
    diagnostics::logBasic(kOscTransportChannel, "tcp listen bind failed", {{"port", port}, {"kind", kindOf(error)}});
  }
  g_object_unref(address);
  g_object_unref(any);
}

void SocketOscTransport::closeUdp() {
  destroySource(udpSource_);
  if (udp_) {
    g_socket_close(udp_, nullptr);
    g_object_unref(udp_);
    udp_ = nullptr;
  }
}

void SocketOscTransport::closeTcp() {
  // Drops every peer first; each Peer destroys its source and closes its connection.
  peers_.clear();
  if (peerSweep_) g_source_remove(peerSweep_);
  peerSweep_ = 0;
  if (tcp_) {
    // Disconnected before the service is released, so a late "incoming" signal cannot reach this
    // object.
    g_signal_handlers_disconnect_by_data(tcp_, this);
    g_socket_service_stop(tcp_);
    g_socket_listener_close(G_SOCKET_LISTENER(tcp_));
    g_object_unref(tcp_);
    tcp_ = nullptr;
  }
  tcpPort_ = 0;
}

// Leaves settings_ and the enabled inputs and outputs alone, so a resume or a new activation
// starts with the same choice.
void SocketOscTransport::stop() {
  closeUdp();
  closeTcp();
  for (auto& [id, sender] : senders_) sender->close();
  senders_.clear();
}

core::Task<void> SocketOscTransport::dispose() {
  // Set before stopping, so a send that is waiting on one target sees it and does not create a
  // sender for the next.
  active_ = false;
  stop();
  co_return;
}

void SocketOscTransport::onUdpReadable() {
  std::uint8_t buffer[kMaxDatagram];
  GError* e = nullptr;
  const gssize n = g_socket_receive_from(udp_, nullptr, reinterpret_cast<gchar*>(buffer), sizeof buffer, nullptr, &e);
  if (n < 0) {
    g_error_free(e);
    return;
  }
  const std::string id = udpInputId(settings_);
  // Checked after the read on purpose: a datagram left in the socket would keep it readable and
  // fire the source again at once.
  if (!enabledInputs_.count(id)) {
    diagnostics::logAdvanced(kOscTransportChannel, "rx ignored (input disabled)", {{"device_id", id}});
    return;
  }
  onPacket(buffer, static_cast<std::size_t>(n), id);
}

// One pass finds the peer heard from longest ago among those that the filter accepts. If it
// accepts none, nothing is dropped.
void SocketOscTransport::dropIdlest(const std::function<bool(const Peer&)>& from) {
  auto idlest = peers_.end();
  for (auto it = peers_.begin(); it != peers_.end(); ++it)
    if (from(*it->second) && (idlest == peers_.end() || it->second->lastHeard < idlest->second->lastHeard)) idlest = it;
  if (idlest == peers_.end()) return;
  // Logged before the erase, which destroys the id.
  diagnostics::logAdvanced(kOscTransportChannel, "tcp peer closed (idle)", {{"peer", idlest->first}});
  peers_.erase(idlest);
}

void SocketOscTransport::sweepIdlePeers() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second->lastHeard < peerIdleTimeout_) {
      ++it;
      continue;
    }
    diagnostics::logAdvanced(kOscTransportChannel, "tcp peer closed (idle)", {{"peer", it->first}});
    // Erasing destroys the Peer, and the returned iterator is the next one to look at.
    it = peers_.erase(it);
  }
}

void SocketOscTransport::onTcpPeer(GSocketConnection* connection) {
  // Stays without address and port when the remote address cannot be read, and the peer's address
  // is then empty.
  std::string peerId = "tcp:peer:";
  std::string address;
  if (GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr)) {
    gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
    address = host;
    peerId += address + ":" + std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
    g_free(host);
    g_object_unref(remote);
  }
  // An older entry for the same address and port is replaced. Dropping it before the count keeps
  // it from pushing out another peer.
  dropPeer(peerId);
  const auto fromAddress = std::count_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p.second->address == address; });
  // The limit per address is tested first, so an address with many connections loses one of its
  // own. That also frees a place in the total, which is why the second test is an else.
  if (static_cast<std::size_t>(fromAddress) >= kMaxPeersPerAddress)
    dropIdlest([&](const Peer& p) { return p.address == address; });
  else if (peers_.size() >= kMaxPeers)
    dropIdlest([](const Peer&) { return true; });
  if (!peerSweep_) {
    // A few looks per time-out: a silent peer goes within a quarter of it past its time.
    const auto every = std::max<std::chrono::milliseconds::rep>(peerIdleTimeout_.count() / 4, 10);
    peerSweep_ = g_timeout_add(static_cast<guint>(every), G_SOURCE_FUNC(+[](gpointer self) -> gboolean {
                                 static_cast<SocketOscTransport*>(self)->sweepIdlePeers();
                                 return G_SOURCE_CONTINUE;
                               }),
                               this);
  }
  auto peer = std::make_unique<Peer>();
  peer->address = address;
  // Takes a reference of its own, because the service releases its one after the signal.
  peer->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  GSocket* socket = g_socket_connection_get_socket(connection);
  g_socket_set_blocking(socket, FALSE);
  peer->source = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  // Carries the id and not the Peer, so the callback looks the peer up and finds nothing if it has
  // been dropped. The destroy function frees it together with the source.
  struct Closure {
    SocketOscTransport* self;
    std::string id;
  };
  g_source_set_callback(
      peer->source, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Closure*>(data);
        c->self->onPeerReadable(c->id);
        return G_SOURCE_CONTINUE;
      }),
      new Closure{this, peerId}, [](gpointer data) { delete static_cast<Closure*>(data); });
  g_source_attach(peer->source, nullptr);
  peers_[peerId] = std::move(peer);
  diagnostics::logAdvanced(kOscTransportChannel, "tcp peer connected", {{"peer", peerId}});
}

void SocketOscTransport::onPeerReadable(const std::string& peerId) {
  auto it = peers_.find(peerId);
  if (it == peers_.end()) return;
  std::uint8_t buffer[16384];
  GError* e = nullptr;
  const gssize n = g_socket_receive(g_socket_connection_get_socket(it->second->connection),
                                    reinterpret_cast<gchar*>(buffer), sizeof buffer, nullptr, &e);
  if (n < 0 && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_error_free(e);
    return;
  }
  if (e) g_error_free(e);
  // Zero bytes means the other side closed the stream in order.
  if (n <= 0) {
    // The peer closed or failed: its source goes with it, after this callback returns.
    auto gone = std::move(it->second);
    peers_.erase(it);
    destroySource(gone->source);
    return;
  }
  // Counts before the input check, so a peer that sends to a disabled input is not taken for idle.
  it->second->lastHeard = std::chrono::steady_clock::now();
  const std::string id = tcpInputId(settings_);
  // The bytes have been read and are dropped without reaching the decoder.
  if (!enabledInputs_.count(id)) return;
  auto& decoder = it->second->decoder;
  decoder.feed(buffer, static_cast<std::size_t>(n));
  // A listener called from onPacket may destroy this transport; the loop then has to end without
  // touching a member.
  std::weak_ptr<int> alive = alive_;
  for (const auto& frame : decoder.takeFrames()) {
    onPacket(frame.data(), frame.size(), id);
    if (alive.expired()) return;
  }
}

void SocketOscTransport::dropPeer(const std::string& peerId) { peers_.erase(peerId); }

void SocketOscTransport::onPacket(const std::uint8_t* data, std::size_t size, const std::string& deviceId) {
  // A bundle gives several messages, and each gets the input's id and its own event. A packet with
  // none, even a well-formed empty bundle, is logged as unparsable.
  auto messages = decodeOscPacket(data, size);
  if (messages.empty()) {
    diagnostics::logBasic(kOscTransportChannel, "rx unparsable", {{"device_id", deviceId}, {"len", size}});
    return;
  }
  for (auto& m : messages) {
    m.deviceId = deviceId;
    diagnostics::logBasic(kOscTransportChannel, "rx", {{"device_id", deviceId}, {"address", m.address}, {"args_n", m.args.size()}});
    messages_.emit(m);
  }
}

// Lists an input while its socket is bound, whether it is enabled or not.
std::vector<OscEndpoint> SocketOscTransport::listInputs() const {
  std::vector<OscEndpoint> out;
  if (udp_) out.push_back(udpInput(settings_));
  if (tcp_) out.push_back(tcpInput(settings_));
  return out;
}

std::vector<OscEndpoint> SocketOscTransport::listOutputs() const { return outputsOf(settings_); }

void SocketOscTransport::disableOutput(const OscEndpoint& e) {
  enabledOutputs_.erase(e.id);
  // Also closes the target's TCP connection and discards what is still queued for it.
  dropSender(e.id);
}

void SocketOscTransport::dropSender(const std::string& targetId) {
  auto it = senders_.find(targetId);
  if (it == senders_.end()) return;
  it->second->close();
  senders_.erase(it);
}

core::Task<void> SocketOscTransport::send(OscMessage message, std::optional<std::string> targetId) {
  if (!active_ || paused_ || !settings_.outputEnabled) co_return;
  // Holds copies, because an apply during one of the waits below can replace settings_.
  std::vector<OscTarget> selected;
  for (const auto& t : settings_.targets) {
    // A named target is taken even if its output is not enabled; without a name, every enabled
    // target is taken.
    if (targetId ? t.id == *targetId : enabledOutputs_.count(t.id) > 0) selected.push_back(t);
  }
  if (selected.empty()) {
    diagnostics::logAdvanced(kOscTransportChannel, "tx skipped: no targets",
                             {{"address", message.address}, {"target", targetId.value_or("broadcast")}});
    co_return;
  }
  // Outside the try below, so a message that cannot be encoded fails the call before any target is
  // sent to.
  const Bytes packet = encodeOscPacket(message);
  std::weak_ptr<int> alive = alive_;
  for (const auto& target : selected) {
    if (alive.expired()) co_return;
    // Switched off or paused while an earlier target was sent to: the rest is not sent, so no
    // sender is made again after the stop.
    if (!active_ || paused_) co_return;
    // A broadcast looks again, since an output may have been disabled during an earlier wait.
    if (!targetId && !enabledOutputs_.count(target.id)) continue;
    const bool udp = target.protocol == OscProtocol::udp;
    try {
      if (udp) {
        co_await sendUdp(target, packet);
      } else {
        auto& sender = senders_[target.id];
        if (!sender) sender = std::make_shared<TcpTargetSender>(target);
        // Keeps the sender alive through the wait, even if dropSender removes it from the map in
        // the meantime.
        auto keep = sender;
        // A TCP stream has no packet borders, so SLIP adds them. The call returns once the frame
        // is queued, so the "tx" entry does not prove that the socket has taken it all.
        co_await keep->send(slipEncodeFrame(packet));
      }
      diagnostics::logAdvanced(kOscTransportChannel, "tx",
                               {{"address", message.address},
                                {"target", target.id},
                                {"protocol", udp ? "udp" : "tcp"},
                                {"bytes", packet.size()}});
    } catch (...) {
      // A failure is logged and the loop goes on, so one unreachable target does not keep the
      // message from the others.
      diagnostics::logBasic(kOscTransportChannel, "tx failed", {{"target", target.id}, {"kind", kindOf(std::current_exception())}});
    }
  }
}

core::Task<void> SocketOscTransport::sendUdp(const OscTarget& target, const Bytes& packet) {
  // Sends leave through the listening socket, so the receiver sees the listen port as the source.
  if (!udp_) throw core::StateError("no UDP socket bound");
  GResolver* resolver = g_resolver_get_default();
  const std::string host = target.host;
  GList* found = nullptr;
  try {
    found = co_await core::gioCall(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          g_resolver_lookup_by_name_async(resolver, host.c_str(), c, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
          GError* e = nullptr;
          GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &e);
          core::throwIfError(e);
          return list;
        });
  } catch (...) {
    // The resolver reference is released on this path too, before the error goes on to send().
    g_object_unref(resolver);
    throw;
  }
  g_object_unref(resolver);
  // The socket speaks IPv4: the first IPv4 address of the answer.
  GInetAddress* address = nullptr;
  for (GList* l = found; l; l = l->next) {
    if (g_inet_address_get_family(G_INET_ADDRESS(l->data)) == G_SOCKET_FAMILY_IPV4) {
      // Borrowed from the list, so the list may not be freed until the socket address below has
      // been made from it.
      address = G_INET_ADDRESS(l->data);
      break;
    }
  }
  // The socket is checked a second time, as a stop or a new bind may have closed it during the
  // lookup.
  if (!address || !udp_) {
    g_resolver_free_addresses(found);
    throw core::StateError(udp_ ? "no IPv4 address for " + host : "no UDP socket bound");
  }
  GSocketAddress* to = g_inet_socket_address_new(address, static_cast<guint16>(std::clamp(target.port, 1, 65535)));
  g_resolver_free_addresses(found);
  GError* e = nullptr;
  // The socket does not block: if it cannot take the datagram now, the send fails and is not
  // queued for another try, unlike the TCP path.
  const gssize n = g_socket_send_to(udp_, to, reinterpret_cast<const gchar*>(packet.data()), packet.size(), nullptr, &e);
  g_object_unref(to);
  if (n < 0) core::throwIfError(e);
}

}  // namespace qzv::controls
