// The Art-Net output: one UDP socket (bound lazily to an ephemeral port, broadcast on) that sends
// 512-slot frames as ArtDmx datagrams to one destination, with the check whether a broadcast can
// reach anything at all (blind), failure counting with a rebind back-off of 2 s doubling to 60 s,
// a health signal for the stalled notice, and traffic statistics per 10 s window in the log.
//
// A destination that is no address holds the output: nothing is sent and the health signal
// reports it, until a valid destination is set.
#pragma once

#include <gio/gio.h>
#include <sigc++/sigc++.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "diagnostics/log.h"
#include "lighting/artnet/art_dmx.h"

namespace qzv::lighting::artnet {

using DmxFrame = std::array<std::uint8_t, kDmxFrameSize>;

// What the output needs of the platform's network.
class ConnectivityProbe {
 public:
  virtual ~ConnectivityProbe() = default;
  // True when the platform reports no network connectivity; none when it cannot tell. May throw.
  virtual core::Task<std::optional<bool>> noConnectivity() = 0;
  // Whether an interface that is up, other than loopback, has an IPv4 address. Throws when the
  // interfaces cannot be listed.
  virtual bool hasIpv4Interface() = 0;
  // `fn` runs on every change of the platform's connectivity while the connection is kept.
  virtual sigc::connection onChange(std::function<void()> fn) = 0;
};

// GNetworkMonitor for the connectivity, getifaddrs for the interfaces.
class SystemConnectivityProbe final : public ConnectivityProbe {
 public:
  SystemConnectivityProbe();
  ~SystemConnectivityProbe() override;
  core::Task<std::optional<bool>> noConnectivity() override;
  bool hasIpv4Interface() override;
  sigc::connection onChange(std::function<void()> fn) override;

 private:
  static void changed(GNetworkMonitor*, gboolean, gpointer self);
  GNetworkMonitor* monitor_ = nullptr;
  gulong handler_ = 0;
  sigc::signal<void()> signal_;
};

struct ArtNetTarget {
  std::string address;
  bool blind = false;  // the limited broadcast with no usable network: still sent to
  bool operator==(const ArtNetTarget&) const = default;
};

// A destination other than exactly "255.255.255.255" is never blind and asks nothing. The
// broadcast is blind when the platform reports no connectivity, or when no interface has an IPv4
// address (a failed listing counts as not blind).
core::Task<ArtNetTarget> resolveArtNetTarget(std::string destination, ConnectivityProbe& probe);

// Where the lighting engine's frames go: Art-Net universe 0..32767.
class DmxFrameSink {
 public:
  virtual ~DmxFrameSink() = default;
  virtual core::Task<void> send(DmxFrame frame, std::int64_t universe) = 0;
  // Sends at once when nothing has to be waited for (true; a failure is thrown as `send` would);
  // false when `send` is needed.
  virtual bool trySendNow(const DmxFrame&, std::int64_t) { return false; }
  // The same from the engine's output thread: true when the frame went out (or the output is
  // held) and its outcome will be accounted for on the main loop; false when the main loop's
  // `send` is needed (nothing bound or resolved yet, a re-check due).
  virtual bool sendFromOutputThread(const DmxFrame&, std::int64_t) { return false; }
  virtual core::Task<void> dispose() = 0;
};

class ArtNetSender final : public DmxFrameSink {
 public:
  // 0: healthy; otherwise the failure count that made the output unhealthy.
  using HealthCallback = std::function<void(int)>;

  // Binds nothing. `configuredDestination` none: the output is held.
  ArtNetSender(std::optional<std::string> configuredDestination, HealthCallback health,
               std::shared_ptr<ConnectivityProbe> probe, int port, core::Clock& clock = core::clock());
  ~ArtNetSender() override;
  ArtNetSender(const ArtNetSender&) = delete;
  ArtNetSender& operator=(const ArtNetSender&) = delete;

  // Completes after a sent datagram, after a short write (counted as a failure) and while the
  // output is held; fails with the error after a failed bind or send (counted first).
  core::Task<void> send(DmxFrame frame, std::int64_t universe) override;
  // With the socket bound and the target resolved, sends without waiting and without allocating.
  bool trySendNow(const DmxFrame& frame, std::int64_t universe) override;
  // Thread-safe. Sends on the bound socket to the resolved target, retrying a short write once at
  // once; failures, drops and statistics are counted when the main loop takes the outcomes.
  bool sendFromOutputThread(const DmxFrame& frame, std::int64_t universe) override;
  // Resolves the target when needed and binds the socket when there is none.
  core::Task<GSocket*> bind();
  // A new destination and port: resolved again at the next send; the socket, the failure count
  // and the blind state stay.
  void updateTarget(std::string address, int port);
  // The network changed: the next send resolves again.
  void forgetTarget();
  core::Task<void> dispose() override;

  const std::optional<std::string>& configuredDestination() const { return configured_; }
  int port() const { return port_; }
  int consecutiveFailures() const { return consecutiveFailures_; }
  int rebindCount() const { return rebindCount_; }
  bool blind() const { return blind_; }
  bool held() const { return !configured_; }
  // The bound socket's local port, none while no socket is bound.
  std::optional<int> localPort() const;

 private:
  using Ms = std::int64_t;
  Ms nowMs() const;
  std::string configuredText() const;
  std::string destinationText() const;
  bool holdIfNoDestination();
  GSocketAddress* targetAddress(const std::string& address);
  gssize attempt(GSocket* socket, const ArtDmxDatagram& datagram, const std::string& address);
  // Takes the sequence, encodes and sends; false after a short write (to be retried once).
  bool sendOnSocket(GSocket* socket, const DmxFrame& frame, std::int64_t universe, ArtDmxDatagram& datagram,
                    int& sequence);
  core::Task<void> retryShortWrite(ArtDmxDatagram datagram, int sequence, std::int64_t universe);
  void onSent(std::int64_t universe, int sequence, const std::string& address);
  void recordFailure(const std::string& message, const std::string& destination, const diagnostics::LogData& extra,
                     std::int64_t universe);
  void reportHealthy();
  void reportUnhealthy(int count);
  void countFrame(std::int64_t universe, int sequence, int bytes);
  void flushStats();
  void resetStats();
  void closeSocket();
  // What the output thread may use (the socket, the resolved target's address, whether the
  // output is held, when a blind target is re-checked), set again after every change of them.
  void publishLane();
  // The output thread's outcomes, accounted for in the order they happened.
  void takeOutcomes();

  struct Outcome {
    std::int64_t universe = 0;
    int sequence = 0;
    gssize sent = 0;
    GError* error = nullptr;  // owned
  };

  std::optional<std::string> configured_;
  HealthCallback health_;
  std::shared_ptr<ConnectivityProbe> probe_;
  int port_;
  core::Clock& clock_;
  GSocket* socket_ = nullptr;
  std::uint64_t socketGeneration_ = 0;
  std::optional<ArtNetTarget> resolved_;
  ArtNetSequences sequences_;
  int consecutiveFailures_ = 0;
  std::optional<Ms> lastRebindAt_;
  Ms rebindIntervalMs_ = 2000;
  int rebindCount_ = 0;
  bool blind_ = false;
  std::optional<Ms> blindSince_;
  bool healthyReported_ = false;
  bool heldReported_ = false;
  bool logNextBind_ = true;
  std::map<std::int64_t, int> framesByUniverse_;
  std::map<std::int64_t, int> firstSequenceByUniverse_;
  std::map<std::int64_t, int> lastSequenceByUniverse_;
  std::optional<Ms> statsWindowStart_;
  bool firstFrameLogged_ = false;
  GSocketAddress* target_ = nullptr;  // the datagrams' destination, kept while address and port stay
  std::string targetFor_;
  int targetPort_ = 0;
  // Shared with the output thread, under `laneMutex_`: the socket (written only on the main loop,
  // under the lock), the sequences, and the lane's fields below.
  mutable std::mutex laneMutex_;
  GSocketAddress* laneTarget_ = nullptr;  // a reference of its own; none while not ready
  std::string laneAddress_;
  bool laneHeld_ = false;
  std::optional<Ms> laneRecheckAtMs_;
  std::vector<Outcome> outcomes_;
  std::vector<Outcome> drained_;  // main loop only: the outcomes being accounted for
  bool outcomesPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  core::Lifetime lifetime_;
};

}  // namespace qzv::lighting::artnet
