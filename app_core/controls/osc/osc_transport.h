// The OSC socket layer: receives packets on a UDP port and, when enabled, on a TCP port whose
// connections carry SLIP frames, stamps each decoded message with the input endpoint it came in on
// and publishes it; sends messages to the configured targets over UDP or one outgoing TCP
// connection per target; lists its endpoints and keeps the sets of enabled inputs and outputs.
//
// `SocketOscTransport` is the program's.
#pragma once

#include <gio/gio.h>
#include <sigc++/signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/osc/osc_packet.h"
#include "controls/osc/osc_settings.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

struct OscEndpoint {
  std::string id;
  std::string label;
  bool operator==(const OscEndpoint&) const = default;
};

std::string udpInputId(const OscSettings& s);
std::string tcpInputId(const OscSettings& s);

class OscTransport {
 public:
  virtual ~OscTransport() = default;
  virtual void setActive(bool active) = 0;
  virtual core::Task<void> applySettings(OscSettings settings) = 0;
  // The pause switch, off at start. Paused, the transport holds no socket and no sender and sends
  // nothing, whatever `setActive` says; its settings and enabled sets are kept. Off again, it
  // restarts with the settings it holds then. Setting the value it has does nothing.
  virtual void setPaused(bool paused) = 0;
  bool paused() const { return paused_; }
  virtual std::vector<OscEndpoint> listInputs() const = 0;
  virtual std::vector<OscEndpoint> listOutputs() const = 0;
  virtual void enableInput(const OscEndpoint& e) { enabledInputs_.insert(e.id); }
  virtual void disableInput(const OscEndpoint& e) { enabledInputs_.erase(e.id); }
  virtual void enableOutput(const OscEndpoint& e) { enabledOutputs_.insert(e.id); }
  virtual void disableOutput(const OscEndpoint& e) { enabledOutputs_.erase(e.id); }
  const std::set<std::string>& enabledInputIds() const { return enabledInputs_; }
  const std::set<std::string>& enabledOutputIds() const { return enabledOutputs_; }
  sigc::signal<void(const OscMessage&)>& messages() { return messages_; }
  sigc::signal<void()>& endpointsChanged() { return endpointsChanged_; }
  // To `targetId`, or with none to every enabled output.
  virtual core::Task<void> send(OscMessage message, std::optional<std::string> targetId = std::nullopt) = 0;
  virtual core::Task<void> dispose() = 0;

 protected:
  bool paused_ = false;
  std::set<std::string> enabledInputs_, enabledOutputs_;
  sigc::signal<void(const OscMessage&)> messages_;
  sigc::signal<void()> endpointsChanged_;
};

// The process's transport: the socket one, created on first use.
class OscTransportHolder {
 public:
  static std::shared_ptr<OscTransportHolder> create(core::Container&);
  explicit OscTransportHolder(std::shared_ptr<OscTransport> transport) : transport_(std::move(transport)) {}
  ~OscTransportHolder();
  OscTransport& transport() { return *transport_; }

 private:
  std::shared_ptr<OscTransport> transport_;
};
OscTransport& oscTransport();

class TcpTargetSender;

class SocketOscTransport final : public OscTransport {
 public:
  // `bindAddress`: the IPv4 address the listeners bind ("0.0.0.0": every interface);
  // `peerIdleTimeout`: how long a TCP peer may send nothing before it is closed.
  explicit SocketOscTransport(std::string bindAddress = "0.0.0.0",
                              std::chrono::milliseconds peerIdleTimeout = kPeerIdleTimeout);
  ~SocketOscTransport() override;

  void setActive(bool active) override;
  core::Task<void> applySettings(OscSettings settings) override;
  void setPaused(bool paused) override;
  std::vector<OscEndpoint> listInputs() const override;
  std::vector<OscEndpoint> listOutputs() const override;
  void disableOutput(const OscEndpoint& e) override;
  core::Task<void> send(OscMessage message, std::optional<std::string> targetId) override;
  core::Task<void> dispose() override;

  // The ports bound now (0: none), and the peers connected; for tests.
  int boundUdpPort() const;
  int boundTcpPort() const;
  std::size_t peerCount() const { return peers_.size(); }
  std::size_t senderCount() const { return senders_.size(); }

  // TCP peers at once, and from one remote address. A connection past either cap closes the
  // longest idle peer (of that address, or of all), so that connections left open and silent never
  // lock out a controller that connects next.
  static constexpr std::size_t kMaxPeers = 32;
  static constexpr std::size_t kMaxPeersPerAddress = 8;
  static constexpr std::chrono::milliseconds kPeerIdleTimeout = std::chrono::minutes(10);

 private:
  struct Peer;
  core::Task<void> applyOne(OscSettings settings);
  void bindUdp(int port);
  void bindTcp(int port);
  void closeUdp();
  void closeTcp();
  void stop();
  void onUdpReadable();
  void onTcpPeer(GSocketConnection* connection);
  void onPeerReadable(const std::string& peerId);
  void dropPeer(const std::string& peerId);
  // Closes the longest idle peer among those `from` accepts.
  void dropIdlest(const std::function<bool(const Peer&)>& from);
  void sweepIdlePeers();
  void onPacket(const std::uint8_t* data, std::size_t size, const std::string& deviceId);
  core::Task<void> sendUdp(const OscTarget& target, const Bytes& packet);
  void dropSender(const std::string& targetId);

  std::string bindAddress_;
  bool active_ = false;
  OscSettings settings_;
  GSocket* udp_ = nullptr;
  GSource* udpSource_ = nullptr;
  GSocketService* tcp_ = nullptr;
  int tcpPort_ = 0;
  std::map<std::string, std::unique_ptr<Peer>> peers_;
  std::chrono::milliseconds peerIdleTimeout_;
  guint peerSweep_ = 0;
  std::map<std::string, std::shared_ptr<TcpTargetSender>> senders_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

}  // namespace qzv::controls
