// The recovery cycle of a band whose copies do not open, and the manual refresh of a missing band song.
#include "bands/band_recovery.h"

#include "bands/band_keys.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "diagnostics/log.h"

namespace qzv::bands {

namespace {

using namespace std::chrono_literals;

// In microseconds, the unit of nowMicros(): 45 seconds.
constexpr std::int64_t kRecoveringNoticeMicros = 45'000'000;
// Waits between rounds, not times from the start: the rounds begin about 5, 17 and 47 seconds in,
// plus the time the earlier rounds took.
constexpr std::chrono::seconds kConvergeDelays[] = {5s, 12s, 30s};

void logRecovery(std::string_view message, diagnostics::LogData data) {
  diagnostics::logToChannel("band_songs", message, nullptr, std::move(data));
}

}  // namespace

std::shared_ptr<BandRecovery> BandRecovery::create(core::Container& container) {
  core::Container* c = &container;
  return std::make_shared<BandRecovery>(
      container.get<BandKeyService>(), container.get<cloud::BandStateMaps>(),
      [c](cloud::SyncTrigger trigger) -> core::Task<void> {
        // Looked up at each trigger, so a scheduler linked after creation is used; without one the
        // trigger completes and does nothing.
        auto* scheduler = c->get<cloud::SyncScheduleLinks>().scheduler;
        if (scheduler) co_await scheduler->trigger(std::move(trigger));
      });
}

BandRecovery::BandRecovery(BandKeyService& keys, cloud::BandStateMaps& book, Trigger trigger, core::Clock* clock)
    : keys_(keys), book_(book), trigger_(std::move(trigger)), clock_(clock) {}

std::int64_t BandRecovery::nowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock().wallNow().time_since_epoch()).count();
}

void BandRecovery::markFailure(const std::string& bandId) { book_.markManualRefreshIfDue(bandId, nowMicros()); }

bool BandRecovery::allowSelfHeal(const std::string& bandId) { return book_.allowBandRetry(bandId, nowMicros()); }

// Needs both a cached key and a failure mark from the last 45 seconds, so the state lapses by
// itself when no new failure is marked.
bool BandRecovery::isRecovering(const std::string& bandId) {
  return keys_.hasCachedKey(bandId) && book_.hasFailureMarkWithin(bandId, nowMicros(), kRecoveringNoticeMicros);
}

bool BandRecovery::hasBandKey(const std::string& bandId) { return keys_.hasCachedKey(bandId); }

// Decides what follows from one resolution. Two failed decrypts mark the failure, start a cycle
// and may pull; one missing band row with no failed decrypt marks and may pull, but starts no
// cycle, as keys are not the problem. Only decrypted copies and no failures reset the band. With
// nothing missing locally, no state changes.
void BandRecovery::afterResolution(const std::string& bandId, const ResolutionCounts& counts, Owner owner) {
  if (counts.missingLocal <= 0) return;
  const bool failed = counts.decryptFailed > 0 || counts.missingBandRow > 0;
  if (failed) markFailure(bandId);
  if (counts.decryptFailed > 0) {
    startCycle(bandId, std::move(owner));
  } else if (counts.decryptedOk > 0 && counts.missingBandRow == 0) {
    resetBand(bandId);
  }
  // The retry allowance is asked for only after a failure and limits the pull alone; a cycle
  // started above runs either way.
  if (!failed || !allowSelfHeal(bandId)) return;
  logRecovery("self-heal refetch triggered", {{"band_id", bandId},
                                           {"decrypt_failed", counts.decryptFailed},
                                           {"missing_band_row", counts.missingBandRow}});
  lifetime_.spawn(trigger_(cloud::SyncTrigger::bandScope(bandId, false, true, false)), "band self-heal pull",
                  "band_songs");
}

bool BandRecovery::startCycle(const std::string& bandId, Owner owner) {
  const auto cycleId = book_.beginMissingBandSongRequest(bandId, nowMicros());
  // No id means a cycle is already running for this band. The lookup only serves the log, and the
  // owner passed in is dropped.
  if (!cycleId) {
    const auto& running = book_.recoveryCycles().state();
    const auto it = running.find(bandId);
    logRecovery("recovery cycle already running",
             {{"band_id", bandId},
              {"recovery_cycle_id", it == running.end() ? diagnostics::LogValue() : diagnostics::LogValue(it->second)}});
    return false;
  }
  lifetime_.spawn(runCycle(bandId, *cycleId, std::move(owner)), "band recovery cycle", "band_songs");
  return true;
}

core::Task<void> BandRecovery::runCycle(std::string bandId, std::string cycleId, Owner owner) {
  logRecovery("recovery cycle start", {{"band_id", bandId}, {"recovery_cycle_id", cycleId}});
  std::exception_ptr failure;
  try {
    co_await keys_.forceBandKeyRefresh(bandId, "setlist_recovery_cycle", cycleId);
    // Only the call that sets the converge mark asks for a re-wrap, so repeated cycles do not pile
    // up requests. The rounds run as their own task, so this cycle ends without waiting for them.
    if (book_.markConverging(bandId)) {
      co_await requestForcedRewrap(bandId, cycleId);
      lifetime_.spawn(convergeAfterRewrap(bandId, cycleId, std::move(owner)), "band converge after rewrap",
                      "band_songs");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, which is why the exception is held until here. Otherwise
  // the band would stay marked as running and startCycle would keep refusing it.
  book_.endMissingBandSongRequest(bandId);
  logRecovery("recovery cycle done", {{"band_id", bandId}, {"recovery_cycle_id", cycleId}});
  if (failure) std::rethrow_exception(failure);
}

core::Task<void> BandRecovery::requestForcedRewrap(std::string bandId, std::string cycleId) {
  co_await keys_.requestForcedRewrap(std::move(bandId), "setlist_recovery_cycle", std::move(cycleId));
}

core::Task<void> BandRecovery::convergeAfterRewrap(std::string bandId, std::string cycleId, Owner owner) {
  for (const auto delay : kConvergeDelays) {
    co_await core::sleepFor(delay, clock());
    // The converge mark stays: no other re-wrap is asked for until the band resolves again.
    if (!owner) co_return;
    diagnostics::logBasic("band_songs", "converge after rewrap",
                          {{"band_id", bandId}, {"recovery_cycle_id", cycleId},
                           {"delay_seconds", static_cast<std::int64_t>(delay.count())}});
    // Key refresh and pull have separate try blocks, so a failed refresh does not cancel this
    // round's pull.
    try {
      keys_.forgetBand(bandId);
      co_await keys_.forceBandKeyRefresh(bandId, "converge_after_rewrap", cycleId);
    } catch (...) {
      // The next round tries again.
    }
    try {
      co_await trigger_(cloud::SyncTrigger::bandScope(bandId, false, true, false));
    } catch (...) {
      // The next round or trigger carries on.
    }
  }
  // After the last round the mark is lifted, whether or not the songs opened, so a later cycle may
  // ask for a re-wrap again.
  if (owner) book_.clearConverging(bandId);
}

core::Task<void> BandRecovery::refreshMissingBandSong(std::string bandId) {
  markFailure(bandId);
  // A manual request lifts the band's retry limit.
  book_.clearBandRetry(bandId);
  try {
    co_await keys_.ensureAndDistributeOnce(bandId, "manual_refresh_missing_band_song");
  } catch (...) {
    // The pull below still runs.
  }
  // Awaited, so the caller learns of a failed pull; the cycle below starts only after the pull
  // succeeds.
  co_await trigger_(cloud::SyncTrigger::bandScope(bandId, false, true, false));
  startCycle(bandId, lifetime_.token());
}

}  // namespace qzv::bands
