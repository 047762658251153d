// The Art-Net output's socket, target resolution, failure handling and statistics.
#include "lighting/artnet/artnet_sender.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/gio_async.h"
#include "diagnostics/incidents.h"

namespace qzv::lighting::artnet {

namespace {

// Sends DMX frames as ArtDmx datagrams over one UDP socket and tracks health and statistics. send
// resolves the target and binds when needed; trySendNow does the same work only if both are ready.
// sendFromOutputThread uses a copy of the target that publishLane provides under laneMutex_, and
// queues its results for takeOutcomes on the main loop, so all paths end in onSent or
// recordFailure. Repeated failures close the socket and drop the resolution, which makes the next
// send start afresh. Changes to the socket or target must be followed by publishLane.
constexpr std::int64_t kInitialRebindMs = 2000;
constexpr std::int64_t kMaxRebindMs = 60000;
constexpr std::int64_t kBlindRecheckMs = 2000;
constexpr std::int64_t kStatsWindowMs = 10000;
constexpr int kUnhealthyAt = 10;

std::string kindOf(const std::exception_ptr& error) { return diagnostics::classifyErrorKind(error); }


}  // namespace

// ---- Connectivity ----

SystemConnectivityProbe::SystemConnectivityProbe() {
  monitor_ = g_network_monitor_get_default();  // owned by GIO
  if (monitor_) handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(&changed), this);
}

SystemConnectivityProbe::~SystemConnectivityProbe() {
  // The monitor is shared and outlives this object, so a handler left connected would be called
  // with a dangling pointer.
  if (monitor_ && handler_) g_signal_handler_disconnect(monitor_, handler_);
}

void SystemConnectivityProbe::changed(GNetworkMonitor*, gboolean, gpointer self) {
  static_cast<SystemConnectivityProbe*>(self)->signal_.emit();
}

core::Task<std::optional<bool>> SystemConnectivityProbe::noConnectivity() {
  // Without a monitor the answer is unknown, which resolveArtNetTarget treats as having a network.
  if (!monitor_) co_return std::nullopt;
  co_return !g_network_monitor_get_network_available(monitor_);
}

bool SystemConnectivityProbe::hasIpv4Interface() {
  ifaddrs* list = nullptr;
  // Throws instead of returning false, so that a failed query is not taken for a machine without
  // interfaces.
  if (getifaddrs(&list) != 0) throw std::runtime_error(std::string("getifaddrs: ") + std::strerror(errno));
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // An interface entry may have no address at all, so the pointer is tested before the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

sigc::connection SystemConnectivityProbe::onChange(std::function<void()> fn) { return signal_.connect(std::move(fn)); }

core::Task<ArtNetTarget> resolveArtNetTarget(std::string destination, ConnectivityProbe& probe) {
  // Only limited broadcast depends on having some usable interface; other addresses are never
  // marked blind.
  if (destination != kLimitedBroadcast) co_return ArtNetTarget{std::move(destination), false};
  bool noNetwork = false;
  try {
    noNetwork = (co_await probe.noConnectivity()).value_or(false);
  } catch (...) {
    diagnostics::logAdvanced("dmx", "connectivity check failed", {{"kind", kindOf(std::current_exception())}});
  }
  if (noNetwork) co_return ArtNetTarget{std::move(destination), true};
  try {
    // Asked before the destination is moved, so that after an exception the last return still has
    // its text.
    const bool any = probe.hasIpv4Interface();
    co_return ArtNetTarget{std::move(destination), !any};
  } catch (...) {
    diagnostics::logBasic("dmx", "interface enumeration failed", {{"kind", kindOf(std::current_exception())}});
  }
  // A failed enumeration does not block output: blind is set only when a check positively found
  // nothing usable.
  co_return ArtNetTarget{std::move(destination), false};
}

// ---- Sender ----

ArtNetSender::ArtNetSender(std::optional<std::string> configuredDestination, HealthCallback health,
                           std::shared_ptr<ConnectivityProbe> probe, int port, core::Clock& clock)
    : configured_(std::move(configuredDestination)),
      health_(std::move(health)),
      probe_(std::move(probe)),
      port_(port),
      clock_(clock) {}

ArtNetSender::~ArtNetSender() {
  *alive_ = false;
  closeSocket();
  if (target_) g_object_unref(target_);
  // The lane's target and the outcomes are released here without the lock, so the output thread
  // must have stopped by now.
  if (laneTarget_) g_object_unref(laneTarget_);
  // Outcomes that were never drained still own their errors.
  for (auto& outcome : outcomes_)
    if (outcome.error) g_error_free(outcome.error);
}

ArtNetSender::Ms ArtNetSender::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

std::string ArtNetSender::configuredText() const { return configured_.value_or(""); }

std::string ArtNetSender::destinationText() const { return resolved_ ? resolved_->address : configuredText(); }

std::optional<int> ArtNetSender::localPort() const {
  if (!socket_) return std::nullopt;
  // The socket is bound to port 0, so the system has to be asked which port it chose.
  std::lock_guard lock(laneMutex_);
  GSocketAddress* local = g_socket_get_local_address(socket_, nullptr);
  if (!local) return std::nullopt;
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  return port;
}

void ArtNetSender::closeSocket() {
  if (!socket_) return;
  // Keeps the socket from being closed while the output thread is sending on it.
  std::lock_guard lock(laneMutex_);
  g_socket_close(socket_, nullptr);
  g_object_unref(socket_);
  socket_ = nullptr;
  // Lets a waiting retryShortWrite see that its socket is gone, even if a new one has been bound
  // since.
  ++socketGeneration_;
  if (laneTarget_) g_object_unref(laneTarget_);
  laneTarget_ = nullptr;
}

void ArtNetSender::publishLane() {
  GSocketAddress* address = nullptr;
  if (socket_ && resolved_) {
    try {
      // The lane holds its own reference, because targetAddress releases its cached object when
      // the address or port changes.
      address = G_SOCKET_ADDRESS(g_object_ref(targetAddress(resolved_->address)));
    } catch (...) {
      // Not an address: the main loop's send counts the failure.
    }
  }
  std::lock_guard lock(laneMutex_);
  if (laneTarget_) g_object_unref(laneTarget_);
  laneTarget_ = address;
  // The lane skips frames only after the main loop has reported the hold; until then its send
  // returns false.
  laneHeld_ = !configured_ && heldReported_;
  laneRecheckAtMs_.reset();
  // Blind since 5000 makes the recheck due at 7000. Without a start time, 0 makes it due at once.
  if (resolved_ && resolved_->blind) laneRecheckAtMs_ = blindSince_ ? *blindSince_ + kBlindRecheckMs : 0;
}

core::Task<GSocket*> ArtNetSender::bind() {
  const Ms now = nowMs();
  // Resolves when there is no result yet, or when the last one was blind and is at least 2 s old.
  // A usable result is kept until something resets it.
  if (configured_ && (!resolved_ || (resolved_->blind && (!blindSince_ || now - *blindSince_ >= kBlindRecheckMs)))) {
    std::weak_ptr<bool> alive = alive_;
    ArtNetTarget target = co_await resolveArtNetTarget(*configured_, *probe_);
    // The sender may have been destroyed during the wait, so this comes before any member is used.
    if (alive.expired()) throw core::StateError("ArtNetSender is gone");
    resolved_ = target;
    if (target.blind) {
      blindSince_ = nowMs();
      if (!blind_) {
        blind_ = true;
        diagnostics::logBasic("dmx", "output blind (no usable interface)",
                              {{"destination", target.address}, {"port", port_}});
        // Passes the threshold itself as the count, so that a blind output is unhealthy at once,
        // without ten failed sends.
        reportUnhealthy(kUnhealthyAt);
      }
    } else {
      blindSince_.reset();
      if (blind_) {
        blind_ = false;
        diagnostics::logBasic("dmx", "output no longer blind", {{"destination", target.address}});
        // Leaving the blind state is not enough while failed sends alone still keep the output
        // unhealthy.
        if (consecutiveFailures_ < kUnhealthyAt) reportHealthy();
      }
    }
  }
  if (socket_) {
    // The socket is reused, but the target may just have been resolved again and the lane needs
    // the new one.
    publishLane();
    co_return socket_;
  }
  GError* error = nullptr;
  // The socket family must match the target, and only IPv6 text contains a colon.
  const bool v6 = resolved_ && resolved_->address.find(':') != std::string::npos;
  GSocket* made = g_socket_new(v6 ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                               G_SOCKET_PROTOCOL_UDP, &error);
  if (made) {
    GInetAddress* any = g_inet_address_new_any(v6 ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free local port; port_ is only the destination's.
    GSocketAddress* address = g_inet_socket_address_new(any, 0);
    g_object_unref(any);
    const bool bound = g_socket_bind(made, address, FALSE, &error);
    g_object_unref(address);
    if (!bound) {
      g_object_unref(made);
      made = nullptr;
    }
  }
  if (!made) {
    std::exception_ptr failure;
    try {
      core::throwIfError(error);
      throw core::StateError("socket not created");
    } catch (...) {
      failure = std::current_exception();
    }
    diagnostics::logBasic("dmx", "sender bind failed",
                          {{"destination", destinationText()}, {"port", port_}, {"kind", kindOf(failure)}});
    std::rethrow_exception(failure);
  }
  // A full send buffer then gives an error at once instead of stalling the calling thread.
  g_socket_set_blocking(made, FALSE);
  // The system refuses to send to a broadcast address without this option.
  g_socket_set_broadcast(made, TRUE);
  {
    std::lock_guard lock(laneMutex_);
    // The lock covers just this assignment, because localPort and publishLane below take it
    // themselves.
    socket_ = made;
  }
  // recordFailure turns this off for most rebinds of a long outage, so the log does not fill up;
  // it applies to one bind.
  if (logNextBind_) {
    diagnostics::LogData data{{"destination", destinationText()}};
    if (configuredText() != destinationText()) data.emplace_back("configured", configuredText());
    data.emplace_back("port", port_);
    data.emplace_back("local_port", localPort().value_or(0));
    diagnostics::logBasic("dmx", "sender bound", data);
  }
  logNextBind_ = true;
  publishLane();
  co_return socket_;
}

bool ArtNetSender::holdIfNoDestination() {
  if (configured_) return false;
  // Held: a destination that is no address sends nothing anywhere.
  if (!heldReported_) {
    heldReported_ = true;
    diagnostics::logBasic("dmx", "output held (no valid destination)", {{"port", port_}});
    reportUnhealthy(kUnhealthyAt);
    publishLane();
  }
  return true;
}

core::Task<void> ArtNetSender::send(DmxFrame frame, std::int64_t universe) {
  if (holdIfNoDestination()) co_return;
  // Taken before the wait, because bind also throws when the sender is gone, and then no failure
  // may be recorded on it.
  std::weak_ptr<bool> alive = alive_;
  GSocket* socket = nullptr;
  try {
    socket = co_await bind();
  } catch (...) {
    const auto error = std::current_exception();
    if (!alive.expired()) recordFailure("tx failed", destinationText(), {{"stage", "bind"}, {"kind", kindOf(error)}}, universe);
    std::rethrow_exception(error);
  }
  ArtDmxDatagram datagram;
  int sequence = 0;
  // False means a short write, which is retried with the same datagram and sequence number.
  if (sendOnSocket(socket, frame, universe, datagram, sequence)) co_return;
  co_await retryShortWrite(datagram, sequence, universe);
}

bool ArtNetSender::trySendNow(const DmxFrame& frame, std::int64_t universe) {
  if (holdIfNoDestination()) return true;
  // False means that send is needed, which can wait for a resolution or a bind. The same goes for
  // a blind target that is due for a recheck.
  if (!socket_ || !resolved_) return false;
  if (resolved_->blind && (!blindSince_ || nowMs() - *blindSince_ >= kBlindRecheckMs)) return false;
  ArtDmxDatagram datagram;
  int sequence = 0;
  if (!sendOnSocket(socket_, frame, universe, datagram, sequence))
    lifetime_.spawn(retryShortWrite(datagram, sequence, universe), "art-net short write", "dmx");
  return true;
}

bool ArtNetSender::sendFromOutputThread(const DmxFrame& frame, std::int64_t universe) {
  // Held for the whole call: it covers the lane's state, the sequence numbers, the socket and the
  // outcomes. Logging, health and statistics stay with the main loop.
  std::lock_guard lock(laneMutex_);
  if (laneHeld_) return true;
  if (!socket_ || !laneTarget_) return false;
  // Refuses the frame when a blind target is due for a recheck, since resolving again is done in
  // bind.
  if (laneRecheckAtMs_ && nowMs() >= *laneRecheckAtMs_) return false;
  // The main loop draws from the same counters under the same lock, so the two paths never give
  // out one number twice in a row.
  Outcome outcome{universe, sequences_.next(universe), 0, nullptr};
  ArtDmxDatagram datagram;
  try {
    datagram = encodeArtDmx(frame, outcome.sequence, universe);
  } catch (const std::exception& e) {
    // An encoding error becomes a GError, so it travels like a send error and also keeps the loop
    // below from running.
    outcome.error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, e.what());
  }
  // A short write (or a full buffer) is tried once more at once.
  for (int attempt = 0; attempt < 2 && !outcome.error && outcome.sent < static_cast<gssize>(kArtDmxSize); ++attempt) {
    const gssize n = g_socket_send_to(socket_, laneTarget_, reinterpret_cast<const gchar*>(datagram.data()),
                                      datagram.size(), nullptr, &outcome.error);
    // A full buffer is no error here: clearing it allows the second attempt, and if that fails too
    // the outcome has 0 bytes sent and counts as a drop.
    if (n < 0 && g_error_matches(outcome.error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) g_clear_error(&outcome.error);
    outcome.sent = std::max<gssize>(n, 0);
  }
  outcomes_.push_back(outcome);
  // One posted call drains everything queued until it runs, so a burst of frames does not flood
  // the main loop.
  if (!outcomesPosted_) {
    outcomesPosted_ = true;
    core::detail::postToMainLoop([alive = std::weak_ptr<bool>(alive_), this] {
      if (!alive.expired()) takeOutcomes();
    });
  }
  return true;
}

void ArtNetSender::takeOutcomes() {
  {
    std::lock_guard lock(laneMutex_);
    // Swapping keeps the lock short and lets the loop below run without it, which it must, as
    // recordFailure can reach closeSocket and publishLane, and both lock.
    drained_.swap(outcomes_);
    outcomesPosted_ = false;
  }
  for (auto& o : drained_) {
    if (o.error) {
      std::exception_ptr failure;
      try {
        core::throwIfError(std::exchange(o.error, nullptr));
      } catch (...) {
        failure = std::current_exception();
      }
      recordFailure("tx failed", destinationText(),
                    {{"stage", "send"}, {"sequence", o.sequence}, {"kind", kindOf(failure)}}, o.universe);
    } else if (o.sent < static_cast<gssize>(kArtDmxSize)) {
      recordFailure("tx dropped (OS refused datagram)", destinationText(),
                    {{"sequence", o.sequence}, {"sent", static_cast<std::int64_t>(o.sent)},
                     {"expected", static_cast<std::int64_t>(kArtDmxSize)}},
                    o.universe);
    } else {
      onSent(o.universe, o.sequence, destinationText());
    }
  }
  drained_.clear();
}

GSocketAddress* ArtNetSender::targetAddress(const std::string& address) {
  // Reuses the address object while text and port are unchanged. Callers borrow the pointer, and
  // one that keeps it must add a reference.
  if (!target_ || targetFor_ != address || targetPort_ != port_) {
    if (target_) g_object_unref(target_);
    target_ = nullptr;
    if (GInetAddress* inet = g_inet_address_new_from_string(address.c_str())) {
      target_ = g_inet_socket_address_new(inet, static_cast<guint16>(port_));
      g_object_unref(inet);
    }
    targetFor_ = address;
    targetPort_ = port_;
  }
  if (!target_) throw std::invalid_argument("not an address: " + address);
  return target_;
}

gssize ArtNetSender::attempt(GSocket* socket, const ArtDmxDatagram& datagram, const std::string& address) {
  GError* error = nullptr;
  GSocketAddress* to = targetAddress(address);
  gssize n = 0;
  {
    std::lock_guard lock(laneMutex_);  // the output thread sends on the same socket
    n = g_socket_send_to(socket, to, reinterpret_cast<const gchar*>(datagram.data()), datagram.size(), nullptr, &error);
  }
  if (n < 0) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      // A full buffer counts as a short write of 0 bytes, so it leads to a retry and not to an
      // exception.
      return 0;
    }
    core::throwIfError(error);
  }
  return n;
}

bool ArtNetSender::sendOnSocket(GSocket* socket, const DmxFrame& frame, std::int64_t universe,
                                ArtDmxDatagram& datagram, int& sequence) {
  // Without a resolution configured_ must hold a value, which holdIfNoDestination has established
  // for both callers.
  const std::string& address = resolved_ ? resolved_->address : *configured_;
  try {
    {
      // Released before attempt, which takes the same lock. The number is used up even if the send
      // then fails.
      std::lock_guard lock(laneMutex_);
      sequence = sequences_.next(universe);
    }
    datagram = encodeArtDmx(frame, sequence, universe);
    if (attempt(socket, datagram, address) < static_cast<gssize>(kArtDmxSize)) return false;
  } catch (...) {
    const auto failure = std::current_exception();
    // Uses destinationText, which returns a copy: recordFailure may reset resolved_, and address
    // can refer into it.
    recordFailure("tx failed", destinationText(), {{"stage", "send"}, {"sequence", sequence}, {"kind", kindOf(failure)}},
                  universe);
    std::rethrow_exception(failure);
  }
  onSent(universe, sequence, address);
  return true;
}

core::Task<void> ArtNetSender::retryShortWrite(ArtDmxDatagram datagram, int sequence, std::int64_t universe) {
  std::weak_ptr<bool> alive = alive_;
  const std::uint64_t generation = socketGeneration_;
  // A zero sleep gives the main loop a turn before the second try.
  co_await core::sleepFor(std::chrono::milliseconds(0), clock_);
  if (alive.expired() || generation != socketGeneration_ || !socket_) co_return;  // rebound or disposed meanwhile
  // Copied, because recordFailure may reset resolved_ while it still uses the text.
  const std::string address = resolved_ ? resolved_->address : configuredText();
  gssize sent = 0;
  try {
    sent = attempt(socket_, datagram, address);
  } catch (...) {
    const auto failure = std::current_exception();
    recordFailure("tx failed", destinationText(), {{"stage", "send"}, {"sequence", sequence}, {"kind", kindOf(failure)}},
                  universe);
    std::rethrow_exception(failure);
  }
  if (sent < static_cast<gssize>(kArtDmxSize)) {
    recordFailure("tx dropped (OS refused datagram)", address,
                  {{"sequence", sequence}, {"sent", static_cast<std::int64_t>(sent)},
                   {"expected", static_cast<std::int64_t>(kArtDmxSize)}},
                  universe);
    co_return;
  }
  onSent(universe, sequence, address);
}

void ArtNetSender::onSent(std::int64_t universe, int sequence, const std::string& address) {
  if (consecutiveFailures_ > 0) {
    if (!blind_)
      diagnostics::logBasic("dmx", "tx recovered", {{"destination", address}, {"after_drops", consecutiveFailures_}});
    // One complete send ends the failure run and puts the rebind delay back to its start.
    consecutiveFailures_ = 0;
    lastRebindAt_.reset();
    rebindIntervalMs_ = kInitialRebindMs;
    rebindCount_ = 0;
  }
  // While blind, a send that the system accepts does not make the output healthy.
  if (!blind_) reportHealthy();
  countFrame(universe, sequence, static_cast<int>(kArtDmxSize));
}

void ArtNetSender::recordFailure(const std::string& message, const std::string& destination,
                                 const diagnostics::LogData& extra, std::int64_t universe) {
  // The first failure of a run closes the statistics window, so the frames before it are logged
  // apart from those after it.
  if (consecutiveFailures_++ == 0) resetStats();
  const int count = consecutiveFailures_;
  // Logs failures 1, 200, 400 and so on, so a long outage stays visible without a line per frame.
  if (count == 1 || count % 200 == 0) {
    diagnostics::LogData data{{"universe", universe}};
    for (const auto& entry : extra) data.push_back(entry);
    data.emplace_back("destination", destination);
    data.emplace_back("port", port_);
    data.emplace_back("consecutive", count);
    diagnostics::logBasic("dmx", message, data);
  }
  // Tests for equality, so that a run of failures reports this once, at the tenth.
  if (count == kUnhealthyAt) reportUnhealthy(kUnhealthyAt);
  // Two failures in a row are tolerated; from the third on the socket is replaced.
  if (count < 3) return;
  const Ms now = nowMs();
  if (lastRebindAt_ && now - *lastRebindAt_ < rebindIntervalMs_) return;
  lastRebindAt_ = now;
  ++rebindCount_;
  const bool logged = rebindCount_ == 1 || rebindCount_ % 200 == 0;
  if (logged)
    diagnostics::logBasic("dmx", "rebinding sender (drops persist)",
                          {{"consecutive", count},
                           {"rebinds", rebindCount_},
                           {"interval_ms", rebindIntervalMs_},
                           {"destination", configuredText()}});
  logNextBind_ = logged;
  // Doubled right after use: starting from 2000, the first rebind is immediate and the following
  // waits are 4, 8, 16, 32 and then 60 s.
  rebindIntervalMs_ = std::min(rebindIntervalMs_ * 2, kMaxRebindMs);
  closeSocket();
  // Forces the next bind to resolve again too, as the network may have changed along with the
  // failures.
  resolved_.reset();
  publishLane();
}

void ArtNetSender::reportHealthy() {
  if (healthyReported_) return;
  healthyReported_ = true;
  if (health_) health_(0);
}

void ArtNetSender::reportUnhealthy(int count) {
  healthyReported_ = false;
  if (health_) health_(count);
}

void ArtNetSender::countFrame(std::int64_t universe, int sequence, int bytes) {
  const Ms now = nowMs();
  if (!firstFrameLogged_) {
    firstFrameLogged_ = true;
    diagnostics::logAdvanced(
        "dmx", "tx frame",
        {{"universe", universe}, {"sequence", sequence}, {"bytes", bytes}, {"destination", configuredText()}});
    // The first frame is logged by itself and left out of the counts; it only starts the window.
    statsWindowStart_ = now;
    return;
  }
  ++framesByUniverse_[universe];
  // Keeps the window's first number, while the line below overwrites the last one with each frame.
  firstSequenceByUniverse_.try_emplace(universe, sequence);
  lastSequenceByUniverse_[universe] = sequence;
  if (!statsWindowStart_) statsWindowStart_ = now;
  // No timer closes the window; that takes a frame arriving 10 s or more after its start.
  if (now - *statsWindowStart_ >= kStatsWindowMs) flushStats();
}

void ArtNetSender::flushStats() {
  if (!framesByUniverse_.empty()) {
    std::int64_t frames = 0;
    std::string universes, seq;
    for (const auto& [universe, count] : framesByUniverse_) {
      frames += count;
      if (!universes.empty()) {
        universes += ",";
        seq += " ";
      }
      universes += std::to_string(universe);
      // Universes 0 and 1 with numbers 2 to 41 give "0:2–41 1:2–41". After a wrap the second
      // number can be the smaller one.
      seq += std::to_string(universe) + ":" + std::to_string(firstSequenceByUniverse_[universe]) + "\u2013" +
             std::to_string(lastSequenceByUniverse_[universe]);
    }
    diagnostics::LogData data{{"frames", frames}, {"universes", universes}, {"seq", seq}};
    if (statsWindowStart_) data.emplace_back("window_ms", nowMs() - *statsWindowStart_);
    data.emplace_back("destination", destinationText());
    diagnostics::logAdvanced("dmx", "tx frames", data);
    framesByUniverse_.clear();
    firstSequenceByUniverse_.clear();
    lastSequenceByUniverse_.clear();
  }
  statsWindowStart_.reset();
}

void ArtNetSender::resetStats() {
  flushStats();
  // The next frame that gets through is logged as a first frame again.
  firstFrameLogged_ = false;
}

void ArtNetSender::updateTarget(std::string address, int port) {
  configured_ = std::move(address);
  port_ = port;
  // The socket stays open; without a resolution the lane has no target, so the output thread's
  // sends return false until bind has run.
  resolved_.reset();
  rebindIntervalMs_ = kInitialRebindMs;
  lastRebindAt_.reset();
  if (heldReported_) {
    heldReported_ = false;
    // Lifting the hold reports healthy only if neither failures nor a blind target speak against
    // it.
    if (consecutiveFailures_ < kUnhealthyAt && !blind_) reportHealthy();
  }
  publishLane();
  diagnostics::logBasic("dmx", "target updated", {{"destination", *configured_}, {"port", port_}});
}

void ArtNetSender::forgetTarget() {
  diagnostics::logAdvanced("dmx", "re-resolving (network changed)");
  // blind_ is left as it is, so that the next resolution still notices and reports a change of
  // state.
  resolved_.reset();
  blindSince_.reset();
  publishLane();
}

core::Task<void> ArtNetSender::dispose() {
  takeOutcomes();  // what the output thread sent last is counted before the statistics go
  // Flushed before the socket closes, so the last window is logged with the destination it was
  // sent to.
  resetStats();
  const bool had = socket_ != nullptr;
  closeSocket();
  {
    std::lock_guard lock(laneMutex_);
    // Each universe starts at 1 again if the sender is used later.
    sequences_.clear();
  }
  publishLane();
  if (had) diagnostics::logAdvanced("dmx", "sender disposed", {{"destination", configuredText()}});
  co_return;
}

}  // namespace qzv::lighting::artnet
