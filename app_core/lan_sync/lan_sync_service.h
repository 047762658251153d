// The one Wi-Fi sync service of a signed-in account: the discovery of the account's other devices
// by multicast DNS (the peer table, its back-off restarts, the pause in the background, the
// older-protocol sighting), the endpoints a peer may be reached under, and the client that pulls
// files from the peers with the service's pinned HTTPS client. Everything on the main loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "lan_sync/lan_sync_client.h"
#include "lan_sync/mdns.h"
#include "lan_sync/registry.h"

namespace qzv::lan_sync {

// The discovery restarts after an error: 2, 5, 15, 30 and then every 60 s.
inline constexpr std::chrono::seconds kDiscoveryBackoff[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                             std::chrono::seconds(15), std::chrono::seconds(30),
                                                             std::chrono::seconds(60)};
// A resolve that has not answered within this is no longer in flight.
inline constexpr auto kResolveInFlight = std::chrono::seconds(15);
// How long an older-protocol device of this account is remembered.
inline constexpr auto kOutdatedMemory = std::chrono::seconds(600);
// The application's lifecycle as discovery sees it.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };

// "https://<host>:<port>/" of a peer's own address.
LanEndpoint lanPeerEndpoint(const LanPeer& peer);

struct LanPendingProbe {
  int pending = 0;
  int peersOk = 0;
  bool operator==(const LanPendingProbe&) const = default;
};

struct LanSyncServiceInputs {
  std::string userId;
  std::string deviceId;
  std::shared_ptr<const LanAuth> auth;
  std::shared_ptr<LanSyncedFileStore> store;
  std::shared_ptr<LanFileIndex> index;
  std::filesystem::path appData;
  // The song's sheet pointer in the library's list (`sheetPointerForSong`).
  std::function<std::optional<cloud::SheetPointer>(const std::string& songId)> sheetPointerForSong;
  // The local server's recent inbound addresses, newest first (empty without a server).
  std::function<std::vector<std::string>()> recentAddresses;
  std::shared_ptr<MdnsBrowser> browser;
  std::shared_ptr<core::Clock> clock;
  // This device's own offered files and their hashes (the client's `ownFiles` and `hashOf`).
  std::function<core::Task<std::vector<LanOfferedFile>>()> ownFiles;
  std::function<core::Task<std::optional<std::string>>(std::filesystem::path)> hashOf;
  // After every client run (the synced-path lookups are read again).
  std::function<void(const LanSyncResult&, bool automatic)> afterRun;
};

class LanSyncService : public RunningDiscovery, public std::enable_shared_from_this<LanSyncService> {
 public:
  // Made and added to the running discoveries (which the quit stops).
  static std::shared_ptr<LanSyncService> create(LanSyncServiceInputs inputs);
  ~LanSyncService() override;

  // Starts browsing unless disposed, suspended or running; throws (after logging) on failure.
  core::Task<void> startLanDiscovery();
  // Stops a running browse, empties the table and publishes the empty list.
  void stopLanDiscovery();
  // At quit: disposed, out of the registry, restart cancelled, browsing stopped.
  void disposeLanDiscovery();
  void stop() override { disposeLanDiscovery(); }
  // The whole tear-down: discovery disposed, the peer stream closed and the HTTPS client closed.
  void dispose();
  void scheduleLanDiscoveryRestart();
  // Browsing again now (deferred while a resolve is in flight, when asked).
  core::Task<void> rescan(bool deferWhileResolving = false);
  void onAppLifecycle(AppLifecycle state);

  // One peer per peer key, in first-seen order, with the values of the last announcement.
  std::vector<LanPeer> lanPeerList() const;
  // Every published peer list (an unchanged list is not told again).
  core::Notifier<std::vector<LanPeer>>& peerLists() { return peerLists_; }
  // One event per older-protocol device of this account seen.
  sigc::signal<void()>& outdatedSignal() { return outdatedSignal_; }
  std::optional<std::string> outdatedPeerVersion() const;
  std::string lanNoPeerReason() const;
  void dropPeer(const LanPeer& peer, int strikes, bool refused);
  std::vector<LanEndpoint> lanCandidateEndpoints(const LanPeer& peer) const;

  LanSyncClient& client() { return *client_; }
  LanPinnedHttpClient& http() { return *http_; }
  const LanAuth& auth() const { return *inputs_.auth; }
  const std::string& ownDeviceTag() const { return ownDeviceTag_; }
  // What one peer has that this device wants, and whether its manifest was read.
  core::Task<LanPendingProbe> probePending(LanPeer peer);
  bool disposed() const { return disposed_; }
  bool suspended() const { return suspended_; }
  bool browsing() const { return browse_ != nullptr; }
  bool restartArmed() const { return restartTimer_.active(); }
  bool resolveInFlight();

  // A browse event, as the running browse reports it (tests call it with a scripted browser too).
  void onEvent(const MdnsServiceEvent& event);

 private:
  explicit LanSyncService(LanSyncServiceInputs inputs);
  bool olderProtocol(const std::map<std::string, std::string>& txt);
  void publishLanPeers();

  LanSyncServiceInputs inputs_;
  std::string ownDeviceTag_;
  std::shared_ptr<LanPinnedHttpClient> http_;
  std::unique_ptr<LanSyncClient> client_;
  bool disposed_ = false;
  bool suspended_ = false;
  bool starting_ = false;
  std::unique_ptr<MdnsBrowse> browse_;
  int restartAttempt_ = 0;
  core::Timer restartTimer_;
  std::vector<std::pair<std::string, LanPeer>> peers_;  // by service name, insertion-ordered
  std::map<std::string, core::Clock::TimePoint> resolving_;
  std::vector<std::string> unresolved_;  // found while the browse was being started
  core::Notifier<std::vector<LanPeer>> peerLists_;
  bool peerListsClosed_ = false;
  sigc::signal<void()> outdatedSignal_;
  std::optional<core::Clock::TimePoint> outdatedSeenAt_;
  std::optional<std::string> outdatedVersion_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::lan_sync
