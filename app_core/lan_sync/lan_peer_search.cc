// The peer search phase and its rescans.
#include "lan_sync/lan_peer_search.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace qzv::lan_sync {

// Turns the peer list and the current service into one search phase, driven by two timers. An
// empty list starts a 10 s search timeout; when it ends with no peer, the phase becomes the result
// of `computePhase` and a chain of rescans begins. A peer in the list stops both timers, and
// losing the last one starts the search again. The outdated signal of the current service can
// change the phase between timer ticks.
LanPeerSearch::LanPeerSearch(core::Notifier<std::vector<LanPeer>>& peers,
                             core::Notifier<std::shared_ptr<LanSyncService>>& service, core::Clock& clock)
    : Notifier(LanSyncPeerSearchPhase::searching), service_(service), clock_(clock) {
  watches_.push_back(peers.watch([this](const std::vector<LanPeer>& list) { onPeers(list); }));
  watches_.push_back(service.watch([this](const std::shared_ptr<LanSyncService>& s) { onService(s); }));
  onService(service.state());
  if (peers.state().empty()) {
    restartSearchTimeout();
  } else {
    set(LanSyncPeerSearchPhase::found);
  }
}

LanPeerSearch::~LanPeerSearch() {
  searchTimer_.cancel();
  rescanTimer_.cancel();
  outdated_.disconnect();
}

LanSyncPeerSearchPhase LanPeerSearch::computePhase() const {
  const auto& service = service_.state();
  return service && service->outdatedPeerVersion() ? LanSyncPeerSearchPhase::outdatedPeerOnly
                                                   : LanSyncPeerSearchPhase::noPeerYet;
}

void LanPeerSearch::onPeers(const std::vector<LanPeer>& peers) {
  if (peers.empty()) {
    // An empty list in any other phase changes nothing, so a repeated one neither restarts the
    // timeout nor shortens the rescan interval already reached.
    if (state() == LanSyncPeerSearchPhase::found) {
      set(LanSyncPeerSearchPhase::searching);
      restartSearchTimeout();
    }
    return;
  }
  searchTimer_.cancel();
  rescanTimer_.cancel();
  set(LanSyncPeerSearchPhase::found);
}

void LanPeerSearch::onService(const std::shared_ptr<LanSyncService>& service) {
  // Drops the previous service's signal first, also when the new service is null, so that only the
  // current one can change the phase.
  outdated_.disconnect();
  if (!service) return;
  outdated_ = service->outdatedSignal().connect([this] {
    // While still searching, the signal is passed over: the timeout calls `computePhase` itself
    // and picks the outdated version up then.
    if (state() == LanSyncPeerSearchPhase::noPeerYet) set(computePhase());
  });
}

void LanPeerSearch::restartSearchTimeout() {
  searchTimer_.start(
      kPeerSearchTimeout,
      [this] {
        if (state() != LanSyncPeerSearchPhase::searching) return;
        set(computePhase());
        armRescan(kFirstRescan);
      },
      clock_);
}

void LanPeerSearch::armRescan(core::Clock::Duration interval) {
  rescanTimer_.start(
      interval,
      [this, interval] {
        if (state() == LanSyncPeerSearchPhase::found) return;
        // Also takes the phase back to `noPeerYet` once the service no longer reports an outdated
        // version; the signal handler only acts in `noPeerYet`.
        if (state() != LanSyncPeerSearchPhase::searching) set(computePhase());
        lifetime_.spawn(rescanIfNoPeer(), "lan rescan", "lan_sync");
        // Armed without waiting for the rescan's result. The waits run 60, 120, 240, 480, then 600
        // s, since 960 is capped.
        armRescan(std::min<core::Clock::Duration>(interval * 2, kLongestRescan));
      },
      clock_);
}

core::Task<void> LanPeerSearch::rescanIfNoPeer() {
  // This copy of the pointer keeps the service alive across the `co_await`, even if the notifier
  // moves on to another. A failed rescan is dropped; the timer brings the next try.
  auto service = service_.state();
  if (!service || state() == LanSyncPeerSearchPhase::found) co_return;
  diagnostics::logAdvanced("lan_sync", "no peer yet — rescan");
  try {
    co_await service->rescan(true);
  } catch (...) {
  }
}

}  // namespace qzv::lan_sync
