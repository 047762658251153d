// The Wi-Fi sync service: discovery, the peer table and the client it owns.
#include "lan_sync/lan_sync_service.h"

#include <algorithm>

#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "lan_sync/lan_labels.h"
#include "lan_sync/lan_tls_identity.h"

namespace qzv::lan_sync {

namespace {

// Browse events fill peers_, a list of service names and peers; lanPeerList folds it to one entry
// per key, publishLanPeers tells listeners, and the owned client reads the same table through
// callbacks set in the constructor. At most one browse is held at a time; after a failed start or
// a stream error a back-off timer stops the old one and starts the next. suspended_ pauses this
// until the app resumes, disposed_ ends it for good, and peerListsClosed_ silences publishing.
constexpr const char* kServiceChannel = "lan_sync";

std::string kindOf(const std::exception_ptr& error) { return diagnostics::classifyErrorKind(error); }

// Null stands both for no TXT record and for a record without the key. The pointer leads into the
// caller's map and lives no longer than it.
const std::string* txtValue(const std::optional<std::map<std::string, std::string>>& txt, const char* key) {
  if (!txt) return nullptr;
  const auto it = txt->find(key);
  return it == txt->end() ? nullptr : &it->second;
}

}  // namespace

LanEndpoint lanPeerEndpoint(const LanPeer& peer) { return {peer.host, peer.port}; }

std::shared_ptr<LanSyncService> LanSyncService::create(LanSyncServiceInputs inputs) {
  std::shared_ptr<LanSyncService> service(new LanSyncService(std::move(inputs)));
  lanSyncRegistries().liveLanSyncServices.add(service);
  return service;
}

LanSyncService::LanSyncService(LanSyncServiceInputs inputs)
    : inputs_(std::move(inputs)), peerLists_(std::vector<LanPeer>{}) {
  if (!inputs_.clock) inputs_.clock = core::clock().shared_from_this();
  ownDeviceTag_ = inputs_.auth->deviceTag(inputs_.deviceId);
  http_ = lanPinnedHttpClient(inputs_.auth->tlsIdentity());
  LanSyncClientLinks links;
  links.userId = inputs_.userId;
  links.auth = inputs_.auth;
  links.http = http_;
  links.store = inputs_.store;
  links.index = inputs_.index;
  links.appData = inputs_.appData;
  // The client lives inside the service: its links may hold the service's address.
  links.peers = [this] { return lanPeerList(); };
  links.candidateEndpoints = [this](const LanPeer& peer) { return lanCandidateEndpoints(peer); };
  links.dropPeer = [this](const LanPeer& peer, int strikes, bool refused) { dropPeer(peer, strikes, refused); };
  links.noPeerReason = [this] { return lanNoPeerReason(); };
  links.sheetPointerForSong = inputs_.sheetPointerForSong;
  links.ownFiles = inputs_.ownFiles;
  links.hashOf = inputs_.hashOf;
  links.afterRun = inputs_.afterRun;
  client_ = std::make_unique<LanSyncClient>(std::move(links));
}

LanSyncService::~LanSyncService() { dispose(); }

core::Task<void> LanSyncService::startLanDiscovery() {
  // One browse at a time: a start while another start waits does nothing.
  if (disposed_ || suspended_ || browse_ || starting_) co_return;
  // Covers the wait below, while browse_ is still null; if it stayed set, later starts would
  // return at once. The wait holds no reference to the service, so callers keep a shared_ptr
  // across it.
  starting_ = true;
  std::weak_ptr<LanSyncService> weak = weak_from_this();
  std::unique_ptr<MdnsBrowse> browse;
  try {
    if (!inputs_.browser) throw std::runtime_error("mDNS: no browser");
    browse = co_await inputs_.browser->browse(
        kLanServiceType,
        [weak](const MdnsServiceEvent& event) {
          if (auto self = weak.lock()) self->onEvent(event);
        },
        [weak](std::exception_ptr error) {
          auto self = weak.lock();
          if (!self) return;
          diagnostics::logBasic(kServiceChannel, "discovery stream error", {{"kind", kindOf(error)}});
          // The failed browse and its peers stay in place until the timer fires and stops them.
          self->scheduleLanDiscoveryRestart();
        });
  } catch (...) {
    starting_ = false;
    diagnostics::logBasic(kServiceChannel, "discovery failed", {{"kind", kindOf(std::current_exception())}});
    throw;
  }
  starting_ = false;
  // A dispose or pause during the wait found no browse_ to stop, so the new one is stopped here
  // instead of being kept.
  if (disposed_ || suspended_) {
    browse->stop();
    co_return;
  }
  browse_ = std::move(browse);
  restartAttempt_ = 0;
  diagnostics::logBasic(kServiceChannel, "discovery started");
  for (const auto& name : std::exchange(unresolved_, {})) browse_->resolve(name);
}

// Moving browse_ out first makes a nested call return at the check. Without a browse the table is
// left alone and nothing is published. A throwing stop is swallowed so that the lists are still
// emptied.
void LanSyncService::stopLanDiscovery() {
  auto browse = std::move(browse_);
  if (!browse) return;
  try {
    browse->stop();
  } catch (...) {
  }
  peers_.clear();
  resolving_.clear();
  unresolved_.clear();
  publishLanPeers();
}

void LanSyncService::disposeLanDiscovery() {
  // Set first: the stop below may publish an empty list, and a start or restart that a listener
  // then asks for is refused.
  disposed_ = true;
  lanSyncRegistries().liveLanSyncServices.remove(this);
  restartTimer_.cancel();
  stopLanDiscovery();
}

void LanSyncService::dispose() {
  // Tests this flag and not disposed_, because stop() at quit may have ended the discovery while
  // the client side is still open. It is set after that step, so listeners still get the final
  // empty list.
  if (peerListsClosed_) return;
  disposeLanDiscovery();
  peerListsClosed_ = true;
  outdatedSignal_.clear();
  lifetime_.cancelAll();
  if (http_) http_->close();
}

void LanSyncService::scheduleLanDiscoveryRestart() {
  if (disposed_ || suspended_ || restartTimer_.active()) return;
  // Attempts 0 to 4 give 2, 5, 15, 30 and 60 s; attempt 7 is clamped to index 4, again 60 s. The
  // count rises when a timer is armed, so several errors during one wait cost one step.
  const auto delay = kDiscoveryBackoff[std::min(restartAttempt_, 4)];
  ++restartAttempt_;
  std::weak_ptr<LanSyncService> weak = weak_from_this();
  restartTimer_.start(
      delay,
      [weak] {
        auto self = weak.lock();
        if (!self || self->disposed_) return;
        self->stopLanDiscovery();
        // The weak pointer is a parameter and not a capture: parameters live in the coroutine's
        // own frame, while captures die with the lambda object, possibly before the task resumes.
        self->lifetime_.spawn(
            [](std::weak_ptr<LanSyncService> weak) -> core::Task<void> {
              auto self = weak.lock();
              if (!self || self->disposed_) co_return;
              try {
                co_await self->startLanDiscovery();
              } catch (...) {
                self->scheduleLanDiscoveryRestart();
              }
            }(weak),
            "lan discovery restart", kServiceChannel);
      },
      *inputs_.clock);
}

bool LanSyncService::resolveInFlight() {
  // Expired entries are pruned as a side effect. A name found at 0 s is kept at 10 s (cutoff -5)
  // and erased at 15 s (cutoff 0, and equal counts as expired).
  const auto cutoff = inputs_.clock->now() - kResolveInFlight;
  std::erase_if(resolving_, [&](const auto& entry) { return entry.second <= cutoff; });
  return !resolving_.empty();
}

core::Task<void> LanSyncService::rescan(bool deferWhileResolving) {
  if (suspended_) co_return;
  // Going on would stop the browse and clear resolving_, throwing away an answer still on its way.
  if (deferWhileResolving && resolveInFlight()) {
    diagnostics::logAdvanced(kServiceChannel, "rescan deferred (resolve in flight)");
    co_return;
  }
  restartTimer_.cancel();
  restartAttempt_ = 0;
  stopLanDiscovery();
  if (disposed_) co_return;
  // Keeps the service alive over the wait. A failed start is not thrown to the caller but becomes
  // a back-off restart from the first step.
  auto self = shared_from_this();
  try {
    co_await startLanDiscovery();
  } catch (...) {
    scheduleLanDiscoveryRestart();
  }
}

void LanSyncService::onAppLifecycle(AppLifecycle state) {
  if (state == AppLifecycle::resumed) {
    if (!suspended_) return;
    suspended_ = false;
    diagnostics::logBasic(kServiceChannel, "discovery resuming (foregrounded)");
    lifetime_.spawn(
        [](std::weak_ptr<LanSyncService> weak) -> core::Task<void> {
          auto self = weak.lock();
          if (!self) co_return;
          try {
            co_await self->startLanDiscovery();
          } catch (...) {
            self->scheduleLanDiscoveryRestart();
          }
        }(weak_from_this()),
        "lan discovery resume", kServiceChannel);
    return;
  }
  if (state == AppLifecycle::paused || state == AppLifecycle::detached) {
    if (suspended_) return;
    // Set before the stop, so that a start still waiting for its browse sees it and gives the
    // browse up.
    suspended_ = true;
    restartTimer_.cancel();
    diagnostics::logBasic(kServiceChannel, "discovery suspended (backgrounded)");
    stopLanDiscovery();
  }
}

// Any version other than the current one counts, a missing one too. The account is compared with
// the plain userId here, while onEvent matches current devices by accountTag. A hit replaces the
// last sighting and emits the signal.
bool LanSyncService::olderProtocol(const std::map<std::string, std::string>& txt) {
  const auto version = txt.find("version");
  if (version != txt.end() && version->second == kLanProtocolVersion) return false;
  const auto account = txt.find("account");
  if (account == txt.end() || account->second != inputs_.userId) return false;
  outdatedSeenAt_ = inputs_.clock->now();
  outdatedVersion_ = version == txt.end() ? std::nullopt : std::optional<std::string>(version->second);
  diagnostics::logAdvanced(kServiceChannel, "peer ignored (older protocol)",
                           {{"version", outdatedVersion_ ? diagnostics::LogValue(*outdatedVersion_) : diagnostics::LogValue()}});
  if (!peerListsClosed_) outdatedSignal_.emit();
  return true;
}

void LanSyncService::onEvent(const MdnsServiceEvent& event) {
  if (disposed_) return;
  const std::string& own = inputs_.auth->accountTag();
  const std::string* account = txtValue(event.txt, "account");
  const std::string* device = txtValue(event.txt, "device");
  switch (event.kind) {
    case MdnsServiceEvent::Kind::found:
      // A found event may come without TXT, so an unknown account is resolved too and judged on
      // the answer. In the last branch account is set, which proves that event.txt holds a record.
      if (!account || *account == own) {
        if (device && *device == ownDeviceTag_) {
          diagnostics::logAdvanced(kServiceChannel, "peer ignored (self)");
        } else {
          resolving_[event.name] = inputs_.clock->now();
          // A daemon may report what it knows before the browse is handed over.
          if (browse_) {
            browse_->resolve(event.name);
          } else {
            unresolved_.push_back(event.name);
          }
        }
      } else if (!olderProtocol(*event.txt)) {
        diagnostics::logAdvanced(kServiceChannel, "peer ignored (other account)");
      }
      break;
    case MdnsServiceEvent::Kind::resolved: {
      resolving_.erase(event.name);
      if (account && *account == own) {
        if (device && *device == ownDeviceTag_) {
          diagnostics::logAdvanced(kServiceChannel, "peer ignored (self)");
        } else if (!event.host || event.host->empty()) {
          diagnostics::logAdvanced(kServiceChannel, "peer resolved without host");
        } else {
          // A name resolved again is removed and appended, so its newest values come last and win
          // in lanPeerList.
          std::erase_if(peers_, [&](const auto& entry) { return entry.first == event.name; });
          peers_.push_back({event.name, LanPeer{event.name, *event.host, event.port, *account,
                                                device ? std::optional<std::string>(*device) : std::nullopt}});
          diagnostics::logBasic(kServiceChannel, "peer resolved",
                                {{"peers", static_cast<std::int64_t>(lanPeerList().size())}, {"host", *event.host}, {"port", event.port}});
          publishLanPeers();
        }
      } else if (!event.txt || !olderProtocol(*event.txt)) {
        diagnostics::logAdvanced(kServiceChannel, "peer ignored (other account)");
      }
      break;
    }
    case MdnsServiceEvent::Kind::resolveFailed:
      resolving_.erase(event.name);
      break;
    case MdnsServiceEvent::Kind::lost: {
      resolving_.erase(event.name);
      const auto before = peers_.size();
      std::erase_if(peers_, [&](const auto& entry) { return entry.first == event.name; });
      if (peers_.size() != before) {
        diagnostics::logAdvanced(kServiceChannel, "peer lost", {{"peers", static_cast<std::int64_t>(lanPeerList().size())}});
        publishLanPeers();
      }
      break;
    }
  }
}

// order keeps the place of each key's first row, byKey the values of its last. Device b on port
// 4003, c on 4004 and b again on 4005 give b on 4005, then c.
std::vector<LanPeer> LanSyncService::lanPeerList() const {
  std::vector<std::string> order;
  std::map<std::string, LanPeer> byKey;
  for (const auto& [name, peer] : peers_) {
    const std::string key = lanPeerKey(peer);
    if (!byKey.count(key)) order.push_back(key);
    byKey.insert_or_assign(key, peer);
  }
  std::vector<LanPeer> out;
  out.reserve(order.size());
  for (const auto& key : order) out.push_back(byKey.at(key));
  return out;
}

void LanSyncService::publishLanPeers() {
  if (!peerListsClosed_) peerLists_.set(lanPeerList());
}

// A sighting exactly 600 s old still counts. A record without a version yields "?", so an empty
// result means no recent sighting.
std::optional<std::string> LanSyncService::outdatedPeerVersion() const {
  if (!outdatedSeenAt_ || inputs_.clock->now() - *outdatedSeenAt_ > kOutdatedMemory) return std::nullopt;
  return outdatedVersion_.value_or("?");
}

std::string LanSyncService::lanNoPeerReason() const {
  const auto version = outdatedPeerVersion();
  return version ? "protocol-version-" + *version : "no-peer";
}

// Removes every row with the peer's key, since a row left under another service name would keep
// the device in the list. strikes and refused are only logged.
void LanSyncService::dropPeer(const LanPeer& peer, int strikes, bool refused) {
  const std::string key = lanPeerKey(peer);
  std::erase_if(peers_, [&](const auto& entry) { return lanPeerKey(entry.second) == key; });
  diagnostics::LogData data{{"strikes", strikes}};
  if (refused) data.push_back({"reason", "refused"});
  data.push_back({"host", peer.host});
  data.push_back({"port", peer.port});
  data.push_back({"peers", static_cast<std::int64_t>(lanPeerList().size())});
  diagnostics::logBasic(kServiceChannel, "peer dropped (unreachable)", data);
  publishLanPeers();
}

// The peer's own endpoint comes first, then other announcements of the device, then recent
// addresses, which carry no port and borrow the peer's. With rows on 4005 and 4003, the peer on
// 4005 gives ports 4005, 4003, then 4005 for each new recent address.
std::vector<LanEndpoint> LanSyncService::lanCandidateEndpoints(const LanPeer& peer) const {
  std::vector<LanEndpoint> out;
  const auto add = [&out](LanEndpoint endpoint) {
    if (std::find(out.begin(), out.end(), endpoint) == out.end()) out.push_back(std::move(endpoint));
  };
  add(lanPeerEndpoint(peer));
  // Two empty tags compare equal, so without this check all untagged peers would pass for one
  // device.
  if (peer.deviceTag) {
    for (const auto& [name, other] : peers_) {
      if (other.deviceTag == peer.deviceTag) add({other.host, other.port});
    }
  }
  if (inputs_.recentAddresses) {
    for (const auto& address : inputs_.recentAddresses()) {
      if (!address.empty()) add({address, peer.port});
    }
  }
  return out;
}

core::Task<LanPendingProbe> LanSyncService::probePending(LanPeer peer) {
  auto self = shared_from_this();
  const PeerBlobPlan plan = co_await client_->gatherPeerBlobs({std::move(peer)});
  LanPendingProbe probe{static_cast<int>(plan.wanted.size()), plan.peersAnswered};
  diagnostics::logAdvanced(kServiceChannel, "pending probe", {{"peers_ok", probe.peersOk}, {"pending", probe.pending}});
  co_return probe;
}

}  // namespace qzv::lan_sync
