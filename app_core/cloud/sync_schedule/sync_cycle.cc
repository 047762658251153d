// The sync cycle and its entry.
#include "cloud/sync_schedule/sync_cycle.h"

#include "core/required_parts.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/engine/sync_row_codec.h"

#include <cstdio>

#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_notice_rules.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "cloud/engine/sync_tables.h"
#include "core/app_state.h"
#include "core/enums.h"
#include "core/timeout.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using settings::SyncDirection;
using settings::SyncInterval;
using settings::SyncState;

namespace {

constexpr const char* kSync = "sync";

std::string reasonName(SyncRunReason reason) { return std::string(core::enumName(reason)); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

// Rethrowing is the way to reach what(). A null pointer, or an exception not derived from
// std::exception, falls through to logErrorText. failCycle both searches this text and shows it as
// the status.
std::string errorMessage(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return diagnostics::logErrorText(error);
}

// A direction without a wire name is logged as "bidirectional".
std::string wire(SyncDirection direction) { return std::string(core::enumWireName(direction).value_or("bidirectional")); }

}  // namespace

// The whole text must be a number of at least 1, else the answer is none. "12" gives 12; "12x"
// stops after two of three characters and gives none, as does "0". stoll throws on text without
// digits and on overflow, and the catch turns both into none.
core::Task<std::optional<std::int64_t>> readPositiveMetaInt(database::LibraryDatabase& database, std::string key) {
  const auto text = co_await database::AppMetaDao(database).getValue(std::move(key));
  if (!text) co_return std::nullopt;
  try {
    std::size_t used = 0;
    const auto value = std::stoll(*text, &used);
    if (used != text->size() || value < 1) co_return std::nullopt;
    co_return value;
  } catch (...) {
    co_return std::nullopt;
  }
}

// A missing entry and an unreadable one both count as generation 1. checkLibraryGeneration does
// not use this helper, because it must tell a missing number from a stored 1.
core::Task<std::int64_t> readLocalGenerationOrOne(database::LibraryDatabase& database, std::string userId) {
  co_return (co_await readPositiveMetaInt(database, libraryGenerationKey(userId))).value_or(1);
}

// Settles once per cycle whether the key is fit for use. The first reason that applies wins: no
// key, then a rotated key, then a key that can't read the remote library. The caller turns a
// degraded answer into a list of tables to skip.
core::Task<CycleKeyCheck> runCycleKeyChecks(CycleKeySteps& steps, std::string userId) {
  CycleKeyCheck check;
  check.key = co_await steps.restoreKeyFromStorage();
  diagnostics::logBasic(kSync, "cycle start", {{"crypto_loaded", check.key != nullptr}});
  co_await steps.resumeRekey();
  // The probe is left out without a key and while a rekey is pending; check.probe then keeps its
  // initial value. resumeRekey() comes first, so the pending state is read after the resume has
  // had its turn.
  if (check.key && !co_await steps.rekeyPending(userId)) check.probe = co_await steps.probeAccountKey(userId, check.key);
  check.remote = co_await steps.probeRemoteEncryption(userId);
  if (!check.key) {
    check.degradedReason = "no E2EE key";
    check.degradedLine = "Degraded sync: no local E2EE key";
  } else if (check.probe == AccountKeyProbe::mismatch) {
    check.degradedReason = "the account rotated its E2EE key";
    check.degradedLine = "Degraded sync: this account rotated its E2EE key; asking for the new password";
  } else if (check.remote == RemoteEncryption::encrypted &&
             co_await steps.verifyKeyAgainstRemote(userId, check.key) == KeyVerification::invalidKey) {
    check.degradedReason = "loaded E2EE key cannot read remote";
    check.degradedLine = "Degraded sync: loaded E2EE key does not decrypt the remote library";
  }
  // The wrap is ensured only for a key that passed the checks above, so a missing, outdated or
  // wrong key does not get that far.
  if (!check.degraded()) co_await steps.ensureWrapInCycle(check.probe);
  co_return check;
}

// Copies the server's number into the local entry. Any failure is logged and swallowed, and a
// failed query leaves the stored number as it was.
core::Task<void> LibraryGeneration::refresh(BackendClient& client, database::LibraryDatabase& database,
                                            std::string userId) {
  std::exception_ptr failure;
  try {
    const auto rows =
        co_await client.from("user_library_sync_state").select("generation").eq("user_id", userId).limit(1).execute();
    // A user without a row, or with a value that is no integer, is stored as generation 1.
    std::int64_t generation = 1;
    if (rows.is_array() && !rows.empty() && rows[0].contains("generation"))
      generation = asIntOrNull(rows[0]["generation"]).value_or(1);
    co_await database::writeAppMeta(database, libraryGenerationKey(userId), std::to_string(generation));
    diagnostics::logAdvanced(kSync, "library_generation_refreshed", {{"generation", generation}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    diagnostics::logAdvanced(kSync, "library_generation_refresh_skipped", {{"error", errorMessage(failure)}});
}

// Raises the number on the server first and mirrors it locally after. An error in either step is
// logged and answered with none, so a caller gets a number only when both went through.
core::Task<std::optional<std::int64_t>> LibraryGeneration::bump(BackendClient& client, database::LibraryDatabase& database,
                                                                std::string userId) {
  std::exception_ptr failure;
  std::optional<std::int64_t> generation;
  try {
    const auto answer = co_await client.rpc("bump_user_library_generation");
    // The answer may be the bare number or an array holding it: 7 and [7] both give 7.
    generation = asIntOrNull(answer.is_array() && !answer.empty() ? answer[0] : answer);
    // Thrown into this function's own catch, so a missing number or one below 1 is not written to
    // the local entry.
    if (!generation || *generation < 1) throw std::runtime_error("bump_user_library_generation gave no generation");
    co_await database::writeAppMeta(database, libraryGenerationKey(userId), std::to_string(*generation));
    diagnostics::logBasic("restore", "library_generation_bumped", {{"generation", *generation}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel(kSync, "bump_user_library_generation after restore failed", failure);
    co_return std::nullopt;
  }
  co_return generation;
}

// Reads without touching the local entry. Unlike refresh(), a missing row gives none and not 1, so
// the caller can choose its own fallback.
core::Task<std::optional<std::int64_t>> LibraryGeneration::fetch(BackendClient& client, std::string userId) {
  try {
    const auto rows =
        co_await client.from("user_library_sync_state").select("generation").eq("user_id", userId).limit(1).execute();
    if (rows.is_array() && !rows.empty() && rows[0].contains("generation") && rows[0]["generation"].is_number_integer())
      co_return rows[0]["generation"].get<std::int64_t>();
  } catch (...) {
    diagnostics::logAdvanced("library_repair", "library generation: fetch failed",
                             {{"kind", diagnostics::logErrorText(std::current_exception())}});
  }
  co_return std::nullopt;
}

// The cycle uses parts such as the state, the steps and the push without a null check, so they are
// demanded here. The clocks' timers are not in the list: watched() falls back to core::clock()
// without them.
SyncCycleRunner::SyncCycleRunner(Parts parts) : parts_(std::move(parts)) {
  core::requireParts("sync cycle", {{"sync state", parts_.state != nullptr},
                              {"engine", parts_.engine != nullptr},
                              {"database", parts_.database != nullptr},
                              {"cycle steps", parts_.steps != nullptr},
                              {"key steps", parts_.keys != nullptr},
                              {"manual sync gate", parts_.gate != nullptr},
                              {"push", static_cast<bool>(parts_.push)},
                              {"never-ask preference", static_cast<bool>(parts_.neverAskPreference)},
                              {"never-ask preference write", static_cast<bool>(parts_.writeNeverAskPreference)},
                              {"signed-in user", static_cast<bool>(parts_.signedInUser)},
                              {"trigger", static_cast<bool>(parts_.fireTrigger)}});
}
// alive_ is shared with the rerun task that watched() spawns. That task can outlive the runner,
// and the false tells it not to fire a trigger.
SyncCycleRunner::~SyncCycleRunner() { *alive_ = false; }

// The change works on a copy of the state, which then replaces the whole record, so fields set in
// one call appear together.
void SyncCycleRunner::publish(const std::function<void(SyncState&)>& change) {
  parts_.state->update([&](SyncState s) {
    change(s);
    return s;
  });
}

void SyncCycleRunner::settleEncryptionLocked(const std::optional<std::string>& signedIn, const std::string& userId,
                                             const std::shared_ptr<e2ee::LibraryDataKey>& key, bool whenSame,
                                             bool keyAtStart) {
  // The current key is asked for at this moment, while `key` is the one the cycle worked with, so
  // a sign-out or key change in between can be noticed. The last three values are the candidates:
  // the flag at the cycle's start, the wanted value and the flag as it stands.
  const bool value = pickByEquality(signedIn, parts_.keys->currentKey(), std::optional<std::string>(userId), key,
                                    keyAtStart, whenSame, state().encryptionLocked);
  // The state holder replaces its record only when the value changed.
  publish([&](SyncState& s) { s.encryptionLocked = value; });
}

// Songs marked deleted do not count, so a library holding only deleted songs is 0 and passes as
// empty in the generation check and the cursor recovery.
core::Task<int> SyncCycleRunner::countSongs() {
  co_return co_await parts_.database->run([](database::Connection& db) {
    const auto v = db.queryValue("SELECT COUNT(*) FROM songs WHERE deleted_at IS NULL");
    return v && v->isInteger() ? static_cast<int>(v->integer()) : 0;
  });
}

core::Task<int> SyncCycleRunner::countPendingOutbox() { co_return co_await cloud::countPendingOutbox(*parts_.database); }

// ---- syncNow

core::Task<SyncCycleOutcome> SyncCycleRunner::watched(SyncRunReason reason) {
  // A cycle the watchdog gave up on may still be running: no second push or pull beside it.
  // The wait is bounded: work that never ends must not hold this cycle, the syncing flag and every
  // call waiting for a follow-up with it for good. Past the wait the cycle is skipped with a word
  // in the status, and a cycle is asked for on its own once the abandoned work ends.
  if (abandonedCycle_ && !abandonedCycle_->workEnded()) {
    diagnostics::logBasic(kSync, "waiting for the abandoned cycle to end", {{"reason", reasonName(reason)}});
    // A copy of the pointer keeps the abandoned cycle alive over the wait below, whatever happens
    // to the member meanwhile.
    const auto abandoned = abandonedCycle_;
    bool ended = false;
    // Waited for once already: the calls after that do not wait again.
    if (rerunAfter_ != abandoned) {
      try {
        // The timeout ends this wait and not the abandoned work. That is why the rerun below still
        // has something to wait for.
        co_await core::withTimeout(abandoned->ended(), kAbandonedCycleWait,
                                   parts_.clocks.timers ? *parts_.clocks.timers : core::clock(), "abandoned sync cycle");
        ended = true;
      } catch (const core::TimeoutException&) {
      }
    }
    if (!ended) {
      diagnostics::logToChannel(kSync, "cycle skipped: the abandoned cycle is still running",
                                nullptr, {{"reason", reasonName(reason)}});
      publish([](SyncState& s) { s.statusText = std::string(kAbandonedCycleStatus); });
      if (rerunAfter_ != abandoned) {
        // Marks this abandoned cycle as both waited for and given its rerun. If three calls are
        // skipped because of it, the first waits and queues one rerun, and the other two return at
        // once.
        rerunAfter_ = abandoned;
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame, while captures would be gone with the lambda object once
        // this block ends. `work` below is built the same way.
        auto rerun = [](std::shared_ptr<WatchedCycle> cycle, std::shared_ptr<bool> alive,
                        std::function<void(SyncTrigger)> fire) -> core::Task<void> {
          co_await cycle->ended();
          // The runner may have been destroyed during the wait, so the flag is read after it and
          // not before.
          if (*alive) fire(SyncTrigger::fullSync());
        };
        core::spawn(rerun(abandoned, alive_, parts_.fireTrigger), "sync after the abandoned cycle", "sync");
      }
      co_return SyncCycleOutcome::skipped;
    }
  }
  abandonedCycle_.reset();
  // Shared with the work, because an abandoned cycle can still write its outcome after this
  // function has left. It starts as failed, so success has to be written by runCycle.
  auto outcome = std::make_shared<SyncCycleOutcome>(SyncCycleOutcome::failed);
  auto work = [](SyncCycleRunner* self, SyncRunReason r, std::shared_ptr<SyncCycleOutcome> out) -> core::Task<void> {
    *out = co_await self->runCycle(r);
  };
  const std::string name = reasonName(reason);
  // The callbacks hold the reason's name by value, as they may run after this frame is gone. The
  // first makes the error that result() raises when the time is up.
  auto cycle = startWithSyncWatchdog(
      parts_.clocks,
      [name]() -> std::exception_ptr {
        diagnostics::logToChannel(kSync, "cycle watchdog fired — aborting stuck cycle", nullptr,
                                  {{"reason", name}, {"after_minutes", std::int64_t{10}}});
        return std::make_exception_ptr(CycleTimeoutError("Sync cycle exceeded 10 min", kSyncCycleAllowance));
      },
      [name](std::string_view message, diagnostics::LogData data) {
        data.emplace_back("reason", name);
        diagnostics::logToChannel(kSync, message, nullptr, data);
      },
      work(this, reason, outcome));
  ++cyclesStarted_;
  try {
    co_await cycle->result();
  } catch (...) {
    // Only a cycle that was given up and still runs is kept for the next call to wait on. A cycle
    // that failed by itself has ended and leaves nothing to guard against.
    if (cycle->abandoned() && !cycle->workEnded()) abandonedCycle_ = cycle;
    throw;
  }
  co_return *outcome;
}

core::Task<SyncCycleOutcome> SyncCycleRunner::syncNow(SyncRunReason reason) {
  // 1. An automatic run in manual mode asks for permission first.
  if (reason == SyncRunReason::scheduledOrAutomatic && isManualInterval(state().interval)) {
    // The gate gets a callback that enters syncNow again with a reason of its choice. This call
    // answers skipped in either case, even if the gate did start a cycle.
    co_await parts_.gate->request(SyncTrigger::fullSync(), [this](SyncRunReason r) -> core::Task<void> {
      return core::detail::discardResult(syncNow(r));
    });
    co_return SyncCycleOutcome::skipped;
  }
  auto& steps = *parts_.steps;
  // 2.
  if (core::isReceiveOnlyCatchUpRunning() || steps.libraryRepairRunning()) {
    // A repair and a cycle would both move the library's rows, so the cycle gives way. The check
    // stands before the syncing flag, and a skipped call leaves the state untouched.
    diagnostics::logBasic(kSync, "skipped: library repair in progress", {{"reason", reasonName(reason)}});
    co_return SyncCycleOutcome::skipped;
  }
  // 3.-7.
  co_await steps.ensureBackend();
  // This is also where a failed backend set-up ends, as there is no session without a client.
  if (!steps.currentSession()) co_return SyncCycleOutcome::skipped;
  if (!co_await steps.ensureSessionUsable()) {
    diagnostics::logBasic(kSync, "skipped: session not usable yet", {{"reason", reasonName(reason)}});
    co_return SyncCycleOutcome::skipped;
  }
  if (co_await steps.checkRemoteSignOut()) {
    diagnostics::logBasic(kSync, "skipped: device was signed out remotely", {{"reason", reasonName(reason)}});
    co_return SyncCycleOutcome::skipped;
  }
  // 8. A cycle runs: wait for the one follow-up cycle.
  if (state().syncing) {
    // All calls that arrive during a cycle share one follow-up: three of them lead to one more
    // cycle, whose outcome all three get. It runs with the reason of the call that is already
    // running, not with theirs.
    if (!followUpRun_) followUpRun_.emplace();
    co_return co_await followUpRun_->future();
  }
  // 9.
  publish([](SyncState& s) {
    // Nothing is awaited between the test of this flag above and setting it here, so another call
    // on the same thread can't pass the test in between.
    s.syncing = true;
    s.statusText.reset();
  });
  SyncCycleOutcome outcome = SyncCycleOutcome::failed;
  std::exception_ptr failure;
  try {
    // 10.
    outcome = co_await watched(reason);
    // 11.
    while (followUpRun_) {
      auto taken = *followUpRun_;
      // The promise is taken out before the follow-up starts. A call that arrives while it runs
      // makes a new one and gets another round, instead of the outcome of a cycle begun before it
      // asked.
      followUpRun_.reset();
      SyncCycleOutcome followUpOutcome = SyncCycleOutcome::skipped;
      if (!wentOffline_) {
        try {
          followUpOutcome = co_await watched(reason);
        } catch (...) {
          // The taken promise is no longer in followUpRun_, so it must be failed here. The
          // handling after the loop reaches only a promise made since then.
          taken.completeError(std::current_exception());
          throw;
        }
      } else {
        // After an offline cycle the next would most likely meet the same state, so the waiting
        // calls are released with skipped.
        diagnostics::logBasic(kSync, "follow-up skipped: offline");
      }
      taken.complete(followUpOutcome);
    }
    // 12.
    if (reason == SyncRunReason::userInitiated && !core::isReceiveOnlyCatchUpRunning() &&
        !steps.libraryRepairRunning())
      steps.afterUserCycle();
  } catch (...) {
    // The error is kept and not passed on at once, because the waiting calls and the syncing flag
    // must be settled first.
    failure = std::current_exception();
  }
  // 13./14.
  if (failure && followUpRun_) {
    // Calls that asked for a follow-up while the failing cycle ran would wait for good if this
    // promise were dropped. They get the same error.
    auto taken = *followUpRun_;
    followUpRun_.reset();
    taken.completeError(failure);
  }
  // The flag stays on through all follow-ups and is cleared here on success and on failure alike.
  // Left on, it would make every later call wait for a cycle that does not come.
  if (state().syncing) publish([](SyncState& s) { s.syncing = false; });
  if (failure) std::rethrow_exception(failure);
  // This is the first cycle's outcome. Those of the follow-ups went to the calls that waited for
  // them.
  co_return outcome;
}

// ---- runCycle

core::Task<SyncCycleOutcome> SyncCycleRunner::runCycle(SyncRunReason reason) {
  auto& steps = *parts_.steps;
  const auto reasonData = diagnostics::LogData{{"reason", reasonName(reason)}};
  // 1.-5.
  if (!steps.currentSession()) co_return SyncCycleOutcome::skipped;
  // Both counts start at zero for each cycle. The push adds the engine's count to this one, so a
  // leftover would be reported again.
  deferredCount_ = 0;
  parts_.engine->cycleState().clearDeferredEntries();
  // Asked again although syncNow has asked already: watched() may have waited for an abandoned
  // cycle, and the session can run out meanwhile.
  if (!co_await steps.ensureSessionUsable()) {
    diagnostics::logBasic(kSync, "cycle skipped: session not usable yet", reasonData);
    co_return SyncCycleOutcome::skipped;
  }
  co_await ensureLoaded();
  // Read after ensureLoaded(), as the interval comes from the state. A run the user started goes
  // on even with the interval off.
  if (state().interval == SyncInterval::off && reason == SyncRunReason::scheduledOrAutomatic) {
    diagnostics::logBasic(kSync, "skipped: manual-only interval (SyncInterval.off)");
    co_return SyncCycleOutcome::skipped;
  }
  // 6. Network.
  wentOffline_ = false;
  // The push and pull steps read this mark afterwards, so one left from an earlier cycle would
  // make a working connection look lost.
  parts_.engine->cycleState().clearOffline();
  if (co_await steps.hasNoNetwork()) {
    diagnostics::logBasic(kSync, "cycle skipped: no network", reasonData);
    // Tells syncNow to skip the follow-up. The cycle's own outcome is skipped and not failed.
    wentOffline_ = true;
    steps.markOffline(true);
    co_await steps.noteReceiveOnlyPendingChanges();
    publish([](SyncState& s) { s.statusText = "offline: no network"; });
    co_return SyncCycleOutcome::skipped;
  }
  // 7.-9.
  const bool keyAtStart = state().encryptionLocked;
  // The session is read once more after the waits above. Its user id is copied, so the whole cycle
  // serves one account even if the session changes on the way.
  const auto session = steps.currentSession();
  if (!session) co_return SyncCycleOutcome::skipped;
  const std::string userId = session->user.id;
  const auto plan = co_await steps.planDirection(userId, reason);
  // Pulling depends on the direction setting alone, while pushing is decided by the plan, which
  // may hold it back for reasons of its own.
  const bool pullEnabled = state().direction != SyncDirection::sendOnly;
  diagnostics::logBasic(kSync, "direction gate",
                        {{"direction", wire(state().direction)},
                         {"effective", wire(effectiveDirection(state()))},
                         {"push_enabled", plan.push},
                         {"pull_enabled", pullEnabled}});
  std::exception_ptr failure;
  SyncCycleOutcome outcome = SyncCycleOutcome::failed;
  try {
    outcome = co_await runCycleSteps(reason, userId, plan, pullEnabled, keyAtStart);
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the error is carried out of it and
    // failCycle is awaited below.
    failure = std::current_exception();
  }
  if (failure) {
    try {
      outcome = co_await failCycle(failure);
    } catch (...) {
      // failCycle can throw as well. The generation marks are cleared first, so the next cycle
      // does not start with those of this one.
      generationInFlight_.reset();
      parts_.engine->cycleState().endGenerationCheck();
      throw;
    }
  }
  // 35.
  generationInFlight_.reset();
  parts_.engine->cycleState().endGenerationCheck();
  co_return outcome;
}

core::Task<SyncCycleOutcome> SyncCycleRunner::failCycle(std::exception_ptr error) {
  const std::string text = errorMessage(error);
  // This is SQLite's own wording for a busy database. Such a cycle counts as skipped: the status
  // is cleared, because the user has nothing to act on and a later cycle can succeed.
  if (text.find("database is locked") != std::string::npos) {
    publish([](SyncState& s) { s.statusText.reset(); });
    diagnostics::logToChannel(kSync, "Sync skipped: local database busy");
    generationInFlight_.reset();
    co_return SyncCycleOutcome::skipped;
  }
  int pending = 0;
  try {
    // The count serves the log line alone. If counting fails too, 0 is logged, so the first error
    // still reaches the status.
    pending = co_await countPendingOutbox();
  } catch (...) {
    pending = 0;
  }
  diagnostics::logWarning(kSync, "Sync cycle failed", error, {{"pending", static_cast<std::int64_t>(pending)}});
  publish([&](SyncState& s) { s.statusText = text; });
  co_return SyncCycleOutcome::failed;
}

// Steps 16-21, the library generation: the server's in `serverGeneration`; none when the cycle
// goes on, else how it ends (a catch-up ran, or it waits for the user or for a receiving device).
core::Task<std::optional<SyncCycleOutcome>> SyncCycleRunner::checkLibraryGeneration(const std::string& userId,
                                                                                  bool pullEnabled, int songsBefore,
                                                                                  std::int64_t& serverGeneration) {
  auto& steps = *parts_.steps;
  auto& database = *parts_.database;
  // Read as optional on purpose: a missing number and a stored 1 lead to different answers below.
  const auto localGeneration = co_await readPositiveMetaInt(database, libraryGenerationKey(userId));
  const auto fetched = co_await steps.fetchLibraryGeneration(userId);
  // Without an answer from the server the local number stands in for it, or 1 if there is none.
  // Either way the device is not behind, and the cycle goes on.
  serverGeneration = fetched ? *fetched : localGeneration.value_or(1);
  bool nothingLocal = false;
  // A device without a stored number, songs or pending changes has nothing a repair could clash
  // with. With the server at 3 it takes over 3 and syncs on. The outbox is counted only when the
  // other conditions hold.
  if (!localGeneration && serverGeneration > 1 && songsBefore == 0) nothingLocal = co_await countPendingOutbox() == 0;
  // Local 2 and server 3 is behind; local 3 and server 3 is not. With no local number, server 3 is
  // behind as soon as one song or pending change exists, because that data may predate the repair.
  const bool behind = localGeneration ? serverGeneration > *localGeneration : serverGeneration > 1 && !nothingLocal;
  const diagnostics::LogData generations{{"local", localGeneration.value_or(1)}, {"server", serverGeneration}};
  if (!behind && !localGeneration && serverGeneration > 1)
    diagnostics::logToChannel("library_repair",
                              "no local generation mirror and nothing local — adopting server generation without a repair prompt",
                              nullptr, {{"server", serverGeneration}});
  if (behind) {
    // The approval is for one exact number. If the user agreed to 4 and the server has moved to 5,
    // the user is asked again.
    if (pullEnabled && approvedCatchUpGeneration_ == serverGeneration) {
      generationInFlight_ = localGeneration.value_or(1);
      diagnostics::logToChannel(kSync, "library generation mismatch — diverting to slave catch-up", nullptr, generations);
      const bool clean = co_await steps.receiveOnlyCatchUp(serverGeneration, userId);
      // A catch-up with errors is no success: the last success stays as it was.
      if (clean) {
        const auto at = isoUtcText(co_await parts_.engine->stampLastSyncSuccess());
        publish([&](SyncState& s) { s.lastSuccess = at; });
      }
      generationInFlight_.reset();
      co_return clean ? SyncCycleOutcome::done : SyncCycleOutcome::doneWithErrors;
    }
    if (pullEnabled) {
      // The cycle stops before anything is pushed or pulled, and the local number is left as it
      // was. Until the user approves, each later cycle ends at this point too.
      pendingGenerationPrompt_.set(serverGeneration);
      diagnostics::logToChannel("library_repair", "library generation mismatch — awaiting user confirmation", nullptr,
                                generations);
      generationInFlight_.reset();
      co_return SyncCycleOutcome::skipped;
    }
    const std::string text =
        "Send-only device is behind a library repair; enable receive or run repair to catch up.";
    // A send-only device does not pull, so it can't catch up and there is nothing to approve. The
    // status says what to change, and the old data is not pushed over the repaired library.
    publish([&](SyncState& s) { s.statusText = text; });
    diagnostics::logToChannel(kSync, text, nullptr, generations);
    generationInFlight_.reset();
    co_return SyncCycleOutcome::skipped;
  }
  co_return std::nullopt;
}

// The table lines are logged for each table in the statistics, even without failures. The two
// summary lines follow only if some field did not open.
void logDecryptStats(const DecryptStats& stats, int fixed, std::string_view during, std::optional<std::string_view> mode) {
  for (const auto& t : stats.tables)
    diagnostics::logAdvanced("decryptRow", t.table + " decrypted",
                             {{"rows", static_cast<std::int64_t>(t.rows)},
                              {"fields", static_cast<std::int64_t>(t.fields)},
                              {"failed", static_cast<std::int64_t>(t.failed)}});
  if (stats.unique < 1 && stats.suppressed < 1) return;
  diagnostics::LogData data{{"unique", static_cast<std::int64_t>(stats.unique)},
                            {"suppressed", static_cast<std::int64_t>(stats.suppressed)},
                            {"mirror_repair_fixed", static_cast<std::int64_t>(fixed)}};
  if (!stats.topFields.empty()) {
    diagnostics::LogValue::List top;
    for (const auto& f : stats.topFields) top.emplace_back(f);
    data.emplace_back("top_fields", top);
  }
  // The mode goes into a copy, so it shows in the basic line and not in the channel's line.
  auto basic = data;
  if (mode) basic.emplace_back("mode", std::string(*mode));
  diagnostics::logBasic(kSync, "decrypt_failures_detected", basic);
  diagnostics::logToChannel(kSync, "Decrypt failures detected during " + std::string(during), nullptr, data);
}

core::Task<SyncCycleOutcome> SyncCycleRunner::runCycleSteps(SyncRunReason reason, std::string userId,
                                                            SyncDirectionPlan plan, bool pullEnabled,
                                                            bool keyAtStart) {
  auto& steps = *parts_.steps;
  auto& database = *parts_.database;
  // These three collections run through the cycle: push and pull add to the errors and the changed
  // tables, and both leave out the tables to skip. The errors decide the outcome at the end.
  std::vector<std::string> errors;
  std::set<std::string> changedTables;
  std::set<std::string> skipTables;
  const bool pushEnabled = plan.push;
  // 10.-15. The data key; a degraded sync without a usable key.
  const int songsBefore = co_await countSongs();
  const auto keyCheck = co_await runCycleKeyChecks(*parts_.keys, userId);
  const auto& key = keyCheck.key;
  const auto remote = keyCheck.remote;
  // Taken once, here, and used for both settlings of the lock flag.
  const auto signedIn = parts_.signedInUser();
  if (keyCheck.degraded()) {
    // The same set goes to push and pull, so a cycle without a usable key leaves the encrypted
    // tables alone in both directions while the others still sync.
    for (auto& table : parts_.engine->encryptedTables()) skipTables.insert(std::move(table));
    diagnostics::logBasic(kSync, std::string("degraded: ") + keyCheck.degradedReason + "; skip encrypted tables",
                          {{"skipped_tables", static_cast<std::int64_t>(skipTables.size())}});
    diagnostics::logToChannel(kSync, keyCheck.degradedLine);
    // Settled now and not only at the end, because the generation check below can end the cycle
    // early and the user would not learn that the key needs attention.
    settleEncryptionLocked(signedIn, userId, key, true, keyAtStart);
  }
  // 16.-21. The library generation.
  std::int64_t serverGeneration = 1;
  // A value here means the cycle is over, and nothing is pushed. Otherwise serverGeneration has
  // been filled in and the device is level with it.
  if (const auto ended = co_await checkLibraryGeneration(userId, pullEnabled, songsBefore, serverGeneration))
    co_return *ended;
  co_await database::writeAppMeta(database, libraryGenerationKey(userId), std::to_string(serverGeneration));
  generationInFlight_ = serverGeneration;
  // Given to the engine before the first row moves. runCycle withdraws it with
  // endGenerationCheck() on success and on failure.
  parts_.engine->cycleState().checkGeneration(serverGeneration);
  co_await steps.sharedPlaintextBackfill();
  // 22. Push.
  if (pushEnabled) {
    // The order is push, then pull: pending local changes are sent before the server's rows come
    // in. Errors are collected in the list, and a lost connection shows in the engine's offline
    // mark read below.
    co_await parts_.push(errors, skipTables, changedTables);
    deferredCount_ += parts_.engine->cycleState().deferredEntries();
    if (parts_.engine->cycleState().offline()) wentOffline_ = true;
    // The handover waits for the push, so that it follows the attempt to send what was pending.
    if (plan.handover) co_await steps.receiveOnlyHandover(userId);
    co_await steps.bandChoresAfterPush();
  }
  // 23. Band keys.
  if (!wentOffline_) {
    const auto bands = co_await steps.missingBandKeyCheck(reason == SyncRunReason::userInitiated);
    // A run the user started forces the key check. Each band it names gets a trigger of its own
    // instead of being pulled within this cycle.
    for (const auto& band : bands)
      parts_.fireTrigger(SyncTrigger::bandScope(band, true, true, false));
  }
  // 24.-25. Pull.
  if (pullEnabled && !wentOffline_) {
    co_await steps.pullAllTables(errors, skipTables, changedTables);
    if (parts_.engine->cycleState().offline()) wentOffline_ = true;
  }
  // The push or the pull could not reach the server. With the platform's network there, the
  // server is what did not answer: no offline episode, and the cycle comes again on its own.
  const bool serverDown = wentOffline_ && !co_await steps.hasNoNetwork();
  // Counted after the pull. Together with songsBefore it shows whether the library was empty and
  // stayed empty, which is what the recovery below looks for.
  int songsAfter = co_await countSongs();
  co_await steps.reconcileSongsAfterRestore(changedTables);
  // 26. Cursor recovery: an encrypted remote library that left nothing here.
  if (pullEnabled && key && errors.empty() && songsBefore == 0 && songsAfter == 0 && remote == RemoteEncryption::encrypted) {
    // With the cursors kept, a second pull would go on from where the first one stopped and again
    // bring nothing. The pull after the reset skips no table, and its errors join the same list,
    // so a failed recovery is not reported as a success.
    co_await steps.resetPullCursors(userId);
    diagnostics::logBasic(kSync, "auto_cursor_recovery start");
    co_await steps.pullAllTables(errors, {}, changedTables);
    songsAfter = co_await countSongs();
    diagnostics::logBasic(kSync, "auto_cursor_recovery done", {{"songs_after", static_cast<std::int64_t>(songsAfter)}});
  }
  // 27.-28. Mirror repair.
  const int fixed = pullEnabled ? co_await steps.scrubUnreadableSongFields(key) : 0;
  if (fixed > 0) diagnostics::logBasic(kSync, "mirror_repair", {{"fixed", static_cast<std::int64_t>(fixed)}});
  // Runs for send-only devices too, unlike the scrub above, which needs the pull enabled.
  co_await steps.healMirroredSongs(pushEnabled);
  // 29. Decrypt statistics: what the cycle's pull could and could not open, in the log.
  if (key) logDecryptStats(steps.takeDecryptStats(), fixed, "sync");
  // 30.
  co_await database::writeAppMeta(database, libraryGenerationKey(userId), std::to_string(serverGeneration));
  if (!changedTables.empty()) steps.announceChangedTables(changedTables);
  co_await publishOutcome(errors, serverDown);
  co_await settleKeyAttention(userId, keyCheck, signedIn, keyAtStart);
  // Comes last, because it reads what the steps before it settled: the errors, the offline mark
  // and the generation still in flight.
  endCycle(userId, errors, serverDown);
  co_return errors.empty() ? SyncCycleOutcome::done : SyncCycleOutcome::doneWithErrors;
}

// 31. The outcome: the status with the errors (and the server's retry), or the success's time.
core::Task<void> SyncCycleRunner::publishOutcome(const std::vector<std::string>& errors, bool serverDown) {
  // Counted after the push, so the number shown is what is still waiting.
  const int pending = co_await countPendingOutbox();
  if (!errors.empty()) {
    auto text = joined(errors);
    if (serverDown) {
      // Arming the retry also gives the delay, which goes into the status. A delay of 30 reads
      // "retrying in 30 s", followed by the collected errors.
      const auto delay = armServerRetry();
      diagnostics::logBasic(kSync, "server not answering: retry armed",
                            {{"delay_s", static_cast<std::int64_t>(delay.count())}});
      text = std::string(kServerNotAnsweringStatus) + " — retrying in " + std::to_string(delay.count()) + " s; " + text;
    }
    publish([&](SyncState& s) {
      s.statusText = text;
      s.pendingChanges = pending;
    });
  } else {
    // The time is stamped by the engine first and then shown, so the state and the engine's record
    // carry the same moment.
    const auto at = isoUtcText(co_await parts_.engine->stampLastSyncSuccess());
    publish([&](SyncState& s) {
      s.lastSuccess = at;
      s.statusText.reset();
      s.pendingChanges = pending;
    });
  }
}

// 32. Whether the key needs the user.
core::Task<void> SyncCycleRunner::settleKeyAttention(const std::string& userId, const CycleKeyCheck& keyCheck,
                                                     const std::optional<std::string>& signedIn, bool keyAtStart) {
  const auto& key = keyCheck.key;
  if (!key) {
    settleEncryptionLocked(signedIn, userId, key, true, keyAtStart);
  } else {
    // Asked again after the pull, since the remote library or the key's standing may have changed
    // since the check at the start.
    const auto verification = co_await parts_.keys->verifyKeyAgainstRemote(userId, key);
    bool candidate = keyAtStart;
    // A rotated key locks even if the key can still read the remote rows. If the verification
    // gives neither verified nor invalidKey, the flag's value from the start stays the candidate,
    // so a failed check neither locks nor unlocks.
    if (keyCheck.probe == AccountKeyProbe::mismatch) candidate = true;
    else if (verification == KeyVerification::verified) candidate = false;
    else if (verification == KeyVerification::invalidKey) candidate = true;
    settleEncryptionLocked(signedIn, userId, key, candidate, keyAtStart);
  }
}

// 33. The cycle's log, the first cycle's work for a user, the offline mark and the retry.
void SyncCycleRunner::endCycle(const std::string& userId, const std::vector<std::string>& errors, bool serverDown) {
  auto& steps = *parts_.steps;
  diagnostics::logBasic(kSync, "cycle done",
                        {{"errors", static_cast<std::int64_t>(errors.size())},
                         {"last_error_empty", errors.empty()},
                         {"deferred", static_cast<std::int64_t>(deferredCount_)}});
  if (deferredCount_ > 0)
    diagnostics::logToChannel(kSync, "cycle deferred entries without draining them", nullptr,
                              {{"deferred", static_cast<std::int64_t>(deferredCount_)},
                               {"errors", static_cast<std::int64_t>(errors.size())}});
  // The last user is remembered, so the extra work runs when the user changes and not after each
  // cycle. Users A, A, B, A lead to three runs. Cycles that ended early do not come here.
  if (lastPostCycleUser_ != userId) {
    lastPostCycleUser_ = userId;
    steps.afterFirstCycleForUser(userId, generationInFlight_.value_or(1), wire(state().direction));
  }
  if (!errors.empty())
    diagnostics::logToChannel(kSync, "Sync finished with errors", nullptr, {{"detail", joined(errors)}});
  // A server that does not answer while the network is there is not recorded as offline.
  // wentOffline_ itself stays set, so syncNow still skips the follow-up.
  steps.markOffline(wentOffline_ && !serverDown);
  // The retry armed in publishOutcome must survive this step when the server is down. In any other
  // case an earlier retry is no longer needed.
  if (!serverDown) cancelServerRetry();
  // Cycles with errors are not counted, so a change of this number means a clean one.
  if (errors.empty()) completedCycles_.set(completedCycles_.state() + 1);
}

}  // namespace qzv::cloud

namespace qzv::cloud {

// A call without a reason counts as automatic. In a manual interval it is therefore sent to the
// gate instead of starting a cycle.
core::Task<SyncCycleOutcome> SyncEngine::syncNow() { co_return co_await syncNow(SyncRunReason::scheduledOrAutomatic); }

core::Task<SyncCycleOutcome> SyncEngine::syncNow(SyncRunReason reason) {
  if (!cycles_) co_return SyncCycleOutcome::skipped;
  // The call works on its own copy over the wait, so a change of cycles_ meanwhile does not switch
  // the runner under it.
  const auto cycles = cycles_;
  co_return co_await cycles->syncNow(reason);
}

}  // namespace qzv::cloud
