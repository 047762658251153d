// Whether the account's other devices are being searched, were found, or were not found (and
// whether the only one seen speaks an older protocol), for the Wi-Fi sync card. While no peer is
// listed it asks discovery to rescan: after 60 s, then twice as long each time, at most 600 s.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "lan_sync/lan_sync_service.h"

namespace qzv::lan_sync {

enum class LanSyncPeerSearchPhase { searching, found, noPeerYet, outdatedPeerOnly };

inline constexpr auto kPeerSearchTimeout = std::chrono::seconds(10);
inline constexpr auto kFirstRescan = std::chrono::seconds(60);
inline constexpr auto kLongestRescan = std::chrono::seconds(600);

class LanPeerSearch : public core::Notifier<LanSyncPeerSearchPhase> {
 public:
  LanPeerSearch(core::Notifier<std::vector<LanPeer>>& peers, core::Notifier<std::shared_ptr<LanSyncService>>& service,
                core::Clock& clock);
  ~LanPeerSearch() override;

  LanSyncPeerSearchPhase computePhase() const;
  // One rescan while no peer is found (deferred while a resolve is in flight).
  core::Task<void> rescanIfNoPeer();
  bool searchTimerArmed() const { return searchTimer_.active(); }
  bool rescanTimerArmed() const { return rescanTimer_.active(); }

 private:
  void onPeers(const std::vector<LanPeer>& peers);
  void onService(const std::shared_ptr<LanSyncService>& service);
  void restartSearchTimeout();
  void armRescan(core::Clock::Duration interval);

  core::Notifier<std::shared_ptr<LanSyncService>>& service_;
  core::Clock& clock_;
  core::Timer searchTimer_;
  core::Timer rescanTimer_;
  sigc::connection outdated_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::lan_sync
