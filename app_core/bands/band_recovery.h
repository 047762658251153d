// The recovery of a band whose copies do not open on this device (`BandRecovery`): a cycle that
// refreshes the member's band key, asks for a new wrap of it (kept when the own wrap still opens)
// and then refreshes the key and pulls the band again after 5, 12 and 30 s; and the user's request
// to fetch a missing band song again. One cycle per band at a time, one converge per band until its
// rounds are over; the bookkeeping is the process's `cloud::BandStateMaps`. It is the program's
// `setlists::MissingBandSongs`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/engine/band_state_maps.h"
#include "cloud/sync_schedule/sync_trigger.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "setlists/setlist_seams.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

class BandKeyService;

// The counters of one resolution of a band's set list.
struct ResolutionCounts {
  int missingLocal = 0, missingBandRow = 0, decryptFailed = 0, decryptedOk = 0;
};

class BandRecovery final : public setlists::MissingBandSongs {
 public:
  // The scheduler's answer to a trigger (the program's `SyncScheduler.trigger`).
  using Trigger = std::function<core::Task<void>(cloud::SyncTrigger)>;
  // A recovery belongs to the holder of `owner`: the converge rounds stop once it is gone.
  using Owner = core::AliveToken;

  static std::shared_ptr<BandRecovery> create(core::Container& container);
  BandRecovery(BandKeyService& keys, cloud::BandStateMaps& book, Trigger trigger, core::Clock* clock = nullptr);
  BandRecovery(const BandRecovery&) = delete;
  BandRecovery& operator=(const BandRecovery&) = delete;

  cloud::BandStateMaps& book() { return book_; }

  // The cycle's own steps; the converge after the re-wrap goes on in the background.
  core::Task<void> runCycle(std::string bandId, std::string cycleId, Owner owner);
  // A new wrap of this member's band key (single flight per band).
  core::Task<void> requestForcedRewrap(std::string bandId, std::string cycleId);
  // The delayed key refreshes and band pulls after a re-wrap request.
  core::Task<void> convergeAfterRewrap(std::string bandId, std::string cycleId, Owner owner);
  // The user's request to fetch a band song again; completes once the recovery has started. The
  // recovery is the process's.
  core::Task<void> refreshMissingBandSong(std::string bandId) override;

  // What a resolution of the band's set list found, with entries that the library does not hold:
  // copies missing or unreadable mark the band and ask for a recovery pull (at most every 8 s);
  // unreadable ones start a recovery cycle; all of them opened resets the band's bookkeeping.
  void afterResolution(const std::string& bandId, const ResolutionCounts& counts, Owner owner);
  // A recovery cycle for the band unless one runs (then one line names the running one); the cycle
  // runs detached. True when one was started.
  bool startCycle(const std::string& bandId, Owner owner);
  // Copies of the band were found missing or unreadable: the band's failure mark.
  void markFailure(const std::string& bandId);
  // Every missing copy of the band resolved: its bookkeeping starts afresh.
  void resetBand(const std::string& bandId) { book_.resetBand(bandId); }
  // The self-heal pull of the band may run now (at most every 8 s per band).
  bool allowSelfHeal(const std::string& bandId);
  // Whether a set list of the band shows its recovering notice: a key of the band is cached and
  // its failure mark is younger than 45 s.
  bool isRecovering(const std::string& bandId) override;
  bool hasBandKey(const std::string& bandId) override;

 private:
  std::int64_t nowMicros() const;
  core::Clock& clock() const { return clock_ ? *clock_ : core::clock(); }

  BandKeyService& keys_;
  cloud::BandStateMaps& book_;
  Trigger trigger_;
  core::Clock* clock_;
  core::Lifetime lifetime_;  // last
};

}  // namespace qzv::bands
