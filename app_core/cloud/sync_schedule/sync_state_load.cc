// The persisted sync state: interval, direction and last success loaded once per engine, the
// periodic timer, the interval change, the unreadable rows and the real-session guard.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "cloud/engine/sync_engine.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "core/enums.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using settings::SyncInterval;
using settings::SyncState;

// Brings the stored sync settings into the published SyncState and keeps the timers that start
// cycles by themselves. The first ensureLoaded spawns one load, and every caller waits on the same
// completer. The interval that was loaded or set decides the periodic timer, while the server
// retry timer runs on its own growing delays. Both timers end in runScheduled, which calls syncNow
// and turns a watchdog time-out into a status text. A change of account refreshes the counts of
// unreadable rows, which belong to one user.
core::Task<void> SyncCycleRunner::ensureLoaded() {
  if (!stateLoad_) {
    // Filled before the load is spawned, so a call that comes during the load waits instead of
    // starting another. This method does not empty it after a failure, so later calls get the same
    // error.
    stateLoad_.emplace();
    // The lambda captures nothing: captures would live in the closure, which is gone at the end of
    // this block, while parameters are kept in the coroutine's own frame.
    auto load = [](SyncCycleRunner* self, core::Completer<void> done) -> core::Task<void> {
      try {
        co_await self->loadPersistedState();
        done.complete();
      } catch (...) {
        done.completeError(std::current_exception());
      }
    };
    lifetime_.spawn(load(this, *stateLoad_), "sync state load", "sync");
  }
  // The wait holds the answer's state, not a copy of the completer: when the runner goes before
  // the load has answered (the load cancelled with it), the last copies go and the waiters are
  // cancelled. A copy held here would keep itself waiting for good.
  co_await stateLoad_->future();
}

// loaded is published last, so whoever sees it set also sees the values read before it. An
// exception from one of the first three reads leaves it unset; refreshUnreadableRows handles its
// own failures and cannot hold it back.
core::Task<void> SyncCycleRunner::loadPersistedState() {
  co_await loadSyncInterval();
  co_await loadSyncDirection();
  co_await loadLastSuccess();
  co_await refreshUnreadableRows();
  publish([](SyncState& s) { s.loaded = true; });
}

core::Task<void> SyncCycleRunner::loadSyncInterval() {
  const auto text = co_await database::AppMetaDao(*parts_.database).getValue("sync_interval");
  long long minutes = 0;
  if (text) {
    try {
      std::size_t used = 0;
      minutes = std::stoll(*text, &used);
      // The whole text must be a number: "15" gives 15, but "15m" uses two of three characters and
      // counts as 0, like a missing row.
      if (used != text->size()) minutes = 0;
    } catch (...) {
      minutes = 0;
    }
  }
  // The range is checked on the long long, before the cast to int, so a huge stored number becomes
  // off instead of being cut to some other interval.
  auto interval = minutes < -1 || minutes > 43200 ? SyncInterval::off : syncIntervalFromMinutes(static_cast<int>(minutes));
  // The row alone does not settle this: the never-ask choice is kept in a separate preference,
  // which setSyncInterval writes along with the row.
  if (interval == SyncInterval::off && parts_.neverAskPreference())
    interval = SyncInterval::offNeverAsk;
  publish([&](SyncState& s) { s.interval = interval; });
  armIntervalTimer(interval);
}

core::Task<void> SyncCycleRunner::loadSyncDirection() {
  const auto text = co_await database::AppMetaDao(*parts_.database).getValue("sync_direction");
  const auto direction = syncDirectionFromWire(text);
  publish([&](SyncState& s) { s.direction = direction; });
}

core::Task<void> SyncCycleRunner::loadLastSuccess() {
  const auto text = co_await database::AppMetaDao(*parts_.database).getValue("sync_last_success_at");
  // An absent or unparsable time leaves lastSuccess untouched.
  if (!text || text->empty() || !parseIsoMicros(*text)) co_return;
  const std::string at = *text;
  publish([&](SyncState& s) { s.lastSuccess = at; });
}

core::Task<std::map<std::string, std::pair<int, int>>> SyncCycleRunner::loadWithheldRows() {
  std::map<std::string, std::pair<int, int>> result;
  const auto user = parts_.signedInUser();
  // With nobody signed in the map is empty, and publishing it clears the counts of the previous
  // account.
  if (!user) co_return result;
  database::AppMetaDao meta(*parts_.database);
  for (const auto& table : parts_.engine->encryptedTables()) {
    const auto text = co_await meta.getValue(withheldLedgerKey(*user, table));
    if (!text || text->empty()) continue;
    // With exceptions turned off, broken text yields a discarded value that is not an object, so
    // only this table is skipped and the others are still counted.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || json.empty()) continue;
    int flagged = 0, unflagged = 0;
    for (const auto& [id, value] : json.items()) {
      // Only a literal true counts as flagged. {"a":true,"b":false,"c":3} gives one flagged and
      // two unflagged, stored as {2, 1} with the unflagged first.
      if (value.is_boolean() && value.get<bool>()) ++flagged;
      else ++unflagged;
    }
    result[table] = {unflagged, flagged};
  }
  co_return result;
}

// A failure is logged and goes no further; the counts published before stay in place.
core::Task<void> SyncCycleRunner::refreshUnreadableRows() {
  try {
    auto rows = co_await loadWithheldRows();
    publish([&](SyncState& s) { s.unreadableRows = std::move(rows); });
  } catch (...) {
    diagnostics::logBasic("sync", "unreadable rows: refresh failed",
                          {{"kind", diagnostics::logErrorText(std::current_exception())}});
  }
}

void SyncCycleRunner::armIntervalTimer(SyncInterval interval) {
  // Cancelled before the check of the minutes, so that changing to an interval without minutes
  // also stops the running timer.
  intervalTimer_.cancel();
  const int minutes = settings::syncIntervalMinutes(interval);
  if (minutes <= 0) return;
  core::Clock& clock = parts_.clocks.timers ? *parts_.clocks.timers : core::clock();
  intervalTimer_.startPeriodic(std::chrono::minutes(minutes),
                               [this] { lifetime_.spawn(runPeriodic(), "periodic sync", "sync"); }, clock);
}

core::Task<void> SyncCycleRunner::runPeriodic() { co_await runScheduled("periodic timer"); }

// A timer run has no caller to show a time-out to, so it is reported here, with the label as its
// origin in the log. Other exceptions pass on to the spawned task.
core::Task<void> SyncCycleRunner::runScheduled(const char* label) {
  try {
    co_await syncNow(SyncRunReason::scheduledOrAutomatic);
  } catch (const CycleTimeoutError&) {
    abortStuckSyncCycle(*parts_.state, std::current_exception(), label);
  }
}

std::chrono::seconds SyncCycleRunner::armServerRetry() {
  static constexpr std::array<std::chrono::seconds, 4> kDelays{std::chrono::seconds(30), std::chrono::seconds(60),
                                                                std::chrono::seconds(120), std::chrono::seconds(300)};
  // Successive calls wait 30, 60, 120 and 300 seconds, then 300 each time; the min keeps the index
  // inside the array while the counter goes on rising.
  const auto delay = kDelays[std::min<std::size_t>(serverRetries_, kDelays.size() - 1)];
  ++serverRetries_;
  core::Clock& clock = parts_.clocks.timers ? *parts_.clocks.timers : core::clock();
  serverRetryTimer_.start(delay, [this] { lifetime_.spawn(runScheduled("server retry"), "sync server retry", "sync"); },
                          clock);
  return delay;
}

void SyncCycleRunner::cancelServerRetry() {
  serverRetryTimer_.cancel();
  // Starts the delays again from 30 seconds for the next failure.
  serverRetries_ = 0;
}

core::Task<void> SyncCycleRunner::setSyncInterval(SyncInterval interval) {
  // Both writes come before the publish and the timer: if one throws, the shown interval and the
  // running timer stay as they were.
  co_await database::writeAppMeta(*parts_.database, "sync_interval", std::to_string(settings::syncIntervalMinutes(interval)));
  co_await parts_.writeNeverAskPreference(interval == SyncInterval::offNeverAsk);
  publish([&](SyncState& s) { s.interval = interval; });
  armIntervalTimer(interval);
  diagnostics::logBasic("sync", "sync interval set",
                        {{"interval_min", static_cast<std::int64_t>(settings::syncIntervalMinutes(interval))}});
}

core::Task<nlohmann::json> SyncCycleRunner::requireRealSession(std::string userId) {
  const auto session = parts_.steps->currentSession();
  // The test for an empty id matters when userId is empty too, since the two would otherwise
  // compare equal.
  if (!session || session->user.id.empty() || session->user.id != userId)
    throw core::StateError("no real account signed in");
  core::Clock& clock = parts_.clocks.timers ? *parts_.clocks.timers : core::clock();
  if (!hasUsableSession(session, clock.wallNow())) throw core::StateError("session not usable");
  co_return co_await parts_.steps->fetchUserDevices(std::move(userId));
}

void SyncCycleRunner::signedInUserChanged(const std::optional<std::string>& userId) {
  // A repeated report of the same user must not clear encryptionLocked, which is reset only on a
  // real change.
  if (userId == lastSignedInUser_) return;
  lastSignedInUser_ = userId;
  publish([](SyncState& s) { s.encryptionLocked = false; });
  lifetime_.spawn(refreshUnreadableRows(), "unreadable rows of the account", "sync");
}

}  // namespace qzv::cloud
