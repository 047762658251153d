// The scheduler's gates and the manual-mode gate.
#include "cloud/sync_schedule/sync_scheduler.h"

#include "core/required_parts.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "core/container.h"
#include "core/enums.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using settings::SyncInterval;

// A band-scope trigger that recovers or joins returns before bandPasses is called, so the band
// rule is consulted only for plain band pulls. Kinds that fall to the default have to wait for
// permission.
bool bypassesManualGate(const SyncTrigger& trigger, const std::function<bool(const std::string&)>& bandPasses) {
  switch (trigger.kind) {
    case SyncTriggerKind::manual:
    case SyncTriggerKind::encryptionUnlock: return true;
    case SyncTriggerKind::bandScope:
      if (trigger.recovery || trigger.join) return true;
      return bandPasses(trigger.bandId);
    default: return false;
  }
}

// The check runs before the assignment, and ready() relies on that: it tests only the state
// callback, which stands for all four parts because they are stored together.
void ManualSyncGate::setParts(Parts parts) {
  core::requireParts("manual sync gate", {{"state load", static_cast<bool>(parts.ensureLoaded)},
                                          {"state", static_cast<bool>(parts.state)},
                                          {"signed-in check", static_cast<bool>(parts.signedIn)},
                                          {"band rule", static_cast<bool>(parts.bandPasses)}});
  parts_ = std::move(parts);
}

// An empty optional never equals a string, so with no band selected the first test fails and the
// live session decides.
bool bandPassesManualGate(const std::string& bandId, const ManualGateBands& bands) {
  if (bands.selectedBandId == bandId) return true;
  return bands.liveSession && !bands.liveSession->ended && bands.liveSession->bandId == bandId;
}

core::Task<void> ManualSyncGate::request(SyncTrigger trigger, std::function<core::Task<void>(SyncRunReason)> run) {
  // Before the schedule is part of the program nothing asks; a request then is dropped.
  if (!ready()) co_return;
  // The interval is read only after this await, because the choice between running, dropping and
  // queueing rests on loaded state.
  co_await parts_.ensureLoaded();
  const auto interval = parts_.state().interval;
  const diagnostics::LogData data{{"trigger", trigger.label()}};
  if (!isManualInterval(interval) || bypassesManualGate(trigger, parts_.bandPasses)) {
    // This is a copy, not a reference, so the value from before the run can be compared with the
    // one after it. If the run throws, the comparison is skipped and the queue stays as it was.
    const auto lastSuccess = parts_.state().lastSuccess;
    co_await run(runReasonForTrigger(trigger));
    // An unchanged lastSuccess means the run did not record a success, so waiting requests keep
    // their place. A band pull covers one band and therefore never serves them.
    if (trigger.kind != SyncTriggerKind::bandScope && parts_.state().lastSuccess != lastSuccess) servedBySync();
    co_return;
  }
  if (!parts_.signedIn()) {
    diagnostics::logAdvanced("sync", "manual_mode: no account, prompt suppressed", data);
    co_return;
  }
  if (interval == SyncInterval::offNeverAsk) {
    diagnostics::logAdvanced("sync", "manual_mode: never_ask suppressed", data);
    co_return;
  }
  // The request already queued keeps its own run callback; the new one is discarded. Two
  // connectivity triggers with equal labels thus leave one entry and ask the user once.
  for (const auto& pending : state()) {
    if (hasPendingRequestForTrigger(pending, trigger)) {
      diagnostics::logAdvanced("sync", "manual_mode: coalesced pending", data);
      co_return;
    }
  }
  auto next = state();
  next.push_back({trigger, std::move(run)});
  // The count is taken before the list is moved into set(), since a moved-from vector has no
  // dependable size.
  const auto count = static_cast<std::int64_t>(next.size());
  set(std::move(next));
  diagnostics::logBasic("sync", "manual_mode: awaiting permission", {{"trigger", trigger.label()}, {"pending", count}});
}

// This hands over the callbacks without running them. An already empty list is not published
// again, so listeners see no needless change.
std::vector<ManualSyncRequest> ManualSyncGate::takeAll() {
  auto taken = state();
  if (!taken.empty()) set({});
  return taken;
}

void ManualSyncGate::servedBySync() {
  auto waiting = state();
  // Band-scope requests stay because a full sync does not answer them. With three waiting, one of
  // them band-scope, two are removed and the logged count is 3 - 1 = 2.
  std::erase_if(waiting, [](const ManualSyncRequest& r) { return r.trigger.kind != SyncTriggerKind::bandScope; });
  if (waiting.size() == state().size()) return;
  diagnostics::logBasic("sync", "manual_mode: served by a sync that ran",
                        {{"count", static_cast<std::int64_t>(state().size() - waiting.size())}});
  set(std::move(waiting));
}

void ManualSyncGate::declineAll() {
  if (state().empty()) return;
  diagnostics::logBasic("sync", "manual_mode: user declined sync", {{"count", static_cast<std::int64_t>(state().size())}});
  set({});
}

// The checks read the member parts_, since the parameter has already been moved from.
SyncScheduler::SyncScheduler(Parts parts) : parts_(std::move(parts)) {
  core::requireParts("sync scheduler", {{"cycle runner", parts_.runner != nullptr},
                                  {"cycle steps", parts_.steps != nullptr},
                                  {"manual sync gate", parts_.gate != nullptr},
                                  {"version gate", static_cast<bool>(parts_.syncBlocked)},
                                  {"connections refresh", static_cast<bool>(parts_.refreshConnections)}});
}

core::Task<void> SyncScheduler::trigger(SyncTrigger trigger) {
  const std::string label = trigger.label();
  // 1.
  if (trigger.kind == SyncTriggerKind::auth) parts_.refreshConnections(trigger);
  // 2.-3.
  if (pausedReason_) {
    diagnostics::logBasic("sync_engine", "trigger suppressed: paused", {{"trigger", label}, {"paused_reason", *pausedReason_}});
    co_return;
  }
  if (const auto blocked = parts_.syncBlocked()) {
    diagnostics::logBasic("sync_engine", "trigger suppressed: version gate",
                          {{"trigger", label}, {"current_version", blocked->first}, {"min_supported_version", blocked->second}});
    co_return;
  }
  // 4.
  recent_.push_back(trigger);
  while (recent_.size() > kRecentTriggers) recent_.pop_front();
  // 5.-7.
  const auto& state = parts_.runner->state();
  // The trigger is already in recent_ here, so that list includes triggers dropped by interval or
  // direction but not those stopped by a pause or the version gate. It holds 64 entries; a 65th
  // pushes out the oldest.
  if (isSuppressedByPeriodicInterval(state.interval, trigger)) {
    diagnostics::logBasic("sync", "periodic interval suppressed auto trigger",
                          {{"trigger", label},
                           {"interval_min", static_cast<std::int64_t>(settings::syncIntervalMinutes(state.interval))}});
    co_return;
  }
  const auto effective = effectiveDirection(state);
  if (isSuppressedByDirection(effective, trigger)) {
    diagnostics::logBasic("sync", "direction suppressed auto trigger",
                          {{"trigger", label}, {"direction", std::string(*core::enumWireName(effective))}});
    co_return;
  }
  // 8.-9.
  try {
    // The gate may store this callback and run it much later, so it captures the trigger by value,
    // and the scheduler must outlive the queued request. The catch below covers only a run made
    // inside this await.
    co_await parts_.gate->request(trigger, [this, trigger](SyncRunReason reason) { return runTriggeredSync(trigger, reason); });
  } catch (const CycleTimeoutError&) {
    abortStuckSyncCycle(parts_.runner->stateNotifier(), std::current_exception(), label);
  }
}

void SyncScheduler::fire(SyncTrigger trigger) {
  // The parameter hides the method of the same name, hence the explicit this.
  core::spawn(this->trigger(std::move(trigger)), "sync trigger", "sync");
}

core::Task<void> SyncScheduler::runTriggeredSync(SyncTrigger trigger, SyncRunReason reason) {
  if (trigger.kind == SyncTriggerKind::bandScope) {
    // Recovery takes precedence over the run reason: a recovering trigger that is also
    // user-initiated still pulls as decryptRecovery.
    const auto why = trigger.recovery                             ? BandPullReason::decryptRecovery
                     : reason == SyncRunReason::userInitiated    ? BandPullReason::userAction
                                                                  : BandPullReason::background;
    co_await parts_.steps->pullBandImmediate(trigger.bandId, trigger.force, why);
    co_return;
  }
  co_await parts_.runner->syncNow(reason);
}

bool isManualInterval(SyncInterval interval) {
  return interval == SyncInterval::off || interval == SyncInterval::offNeverAsk;
}

settings::SyncDirection effectiveDirection(const settings::SyncState& s) {
  if (s.direction == settings::SyncDirection::receiveOnly && s.receiveOnlyEffect == settings::ReceiveOnlyEffect::paused)
    return settings::SyncDirection::bidirectional;
  return s.direction;
}

// Labels are compared, not whole triggers, so triggers that differ only in something the label
// leaves out count as the same request.
bool hasPendingRequestForTrigger(const ManualSyncRequest& request, const SyncTrigger& trigger) {
  return request.trigger.label() == trigger.label();
}

bool isSuppressedByPeriodicInterval(SyncInterval interval, const SyncTrigger& trigger) {
  // Manual intervals are not suppressed here, which leaves the decision to prompt, queue or drop
  // to the manual gate.
  if (isManualInterval(interval)) return false;
  return trigger.kind == SyncTriggerKind::auth || trigger.kind == SyncTriggerKind::connectivity ||
         trigger.kind == SyncTriggerKind::localWrite;
}

bool isSuppressedByDirection(settings::SyncDirection effective, const SyncTrigger& trigger) {
  return trigger.kind == SyncTriggerKind::localWrite && effective == settings::SyncDirection::receiveOnly;
}

SyncStatusTapAction syncStatusTapAction(const settings::SyncState& state) {
  // While a cycle is running the answer is sync, even if encryption is locked.
  return state.encryptionLocked && !state.syncing ? SyncStatusTapAction::unlockEncryption : SyncStatusTapAction::sync;
}

void runManualSync(core::Container& container) {
  auto& links = container.get<SyncScheduleLinks>();
  if (!links.scheduler) return;
  links.scheduler->fire(SyncTrigger::manual());
}

void onSyncStatusTap(core::Container& container, const settings::SyncState& state) {
  auto& links = container.get<SyncScheduleLinks>();
  // The mark is cleared before the action is chosen, so it happens on either path.
  links.clearUnlockPromptMark();
  if (syncStatusTapAction(state) == SyncStatusTapAction::unlockEncryption) {
    links.openUnlockPrompt();
    return;
  }
  runManualSync(container);
}

void SyncScheduler::pause(std::string reason) {
  diagnostics::logBasic("sync_engine", "paused", {{"reason", reason}});
  // Pausing again replaces the reason. Only trigger() checks it, so a run already under way is not
  // stopped. The log line comes first because the move empties the string.
  pausedReason_ = std::move(reason);
}

// Resuming when nothing was paused still logs, with a null previous reason. Triggers dropped
// during the pause are not replayed.
void SyncScheduler::resume() {
  diagnostics::LogData data;
  if (pausedReason_) data.emplace_back("prev_reason", *pausedReason_);
  else data.emplace_back("prev_reason", nullptr);
  diagnostics::logBasic("sync_engine", "resumed", data);
  pausedReason_.reset();
}

}  // namespace qzv::cloud
