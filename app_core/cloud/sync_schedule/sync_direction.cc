// The sync direction, the receive-only effect and its plan, and the settings actions.
#include "cloud/sync_schedule/sync_direction.h"

#include "core/clock.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/backend/trim_blanks.h"
#include "core/enums.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/required_parts.h"
#include "core/seams.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "settings/stored_settings.h"

namespace qzv::cloud {

using settings::ReceiveOnlyEffect;
using settings::SyncDirection;
using settings::SyncInterval;

namespace {

constexpr std::string_view kDirectionLog = "sync";
// 2,592,000 s / 86,400 s per day = 30 days. A device last seen longer ago than this no longer
// counts as a sender.
constexpr auto kSenderWindow = std::chrono::seconds(2'592'000);

std::string effectName(ReceiveOnlyEffect effect) { return std::string(core::enumName(effect)); }
std::string verdictName(OtherSenderVerdict verdict) {
  switch (verdict) {
    case OtherSenderVerdict::present: return "present";
    case OtherSenderVerdict::absent: return "absent";
    case OtherSenderVerdict::unknown: break;
  }
  return "unknown";
}

}  // namespace

// Pure decision table over the stored effect and the roster's verdict: it reads and stores
// nothing, so `planDirection` carries out what it returns. A change of effect that needs no
// further condition goes into `nextEffect`; the two that depend on an empty outbox are only
// flagged, as `closing` and `handover`.
ReceiveOnlyPlan receiveOnlyPlanTable(ReceiveOnlyEffect effect, OtherSenderVerdict sender) {
  using E = ReceiveOnlyEffect;
  using V = OtherSenderVerdict;
  ReceiveOnlyPlan plan;
  switch (effect) {
    // An unknown verdict gives neither push nor reset and sets no next effect, so the device holds
    // still and the next cycle asks the roster again.
    case E::undecided:
      plan.push = sender == V::absent;
      plan.reset = sender == V::present;
      if (sender == V::present) plan.nextEffect = E::active;
      if (sender == V::absent) plan.nextEffect = E::paused;
      break;
    // Either known verdict resets, and nothing is ever pushed. With no sender left the plan is
    // also `closing`: the move to paused is left to `planDirection`, which first checks that the
    // account's outbox is empty.
    case E::active:
      plan.push = false;
      plan.reset = sender != V::unknown;
      plan.closing = sender == V::absent;
      break;
    // The push stays on even when a sender has appeared, so that local changes can leave before
    // `handOverReceiveOnly` makes the effect active.
    case E::paused:
      plan.push = true;
      plan.handover = sender == V::present;
      break;
  }
  return plan;
}

// Labels for the occasions of a reset. A value outside the enum falls through the switch and reads
// as "explicit".
std::string_view resetOccasionLabel(ReceiveOnlyResetOccasion occasion) {
  switch (occasion) {
    case ReceiveOnlyResetOccasion::cycleAutomatic: return "cycle-auto";
    case ReceiveOnlyResetOccasion::cycleManual: return "cycle-manual";
    case ReceiveOnlyResetOccasion::explicitReset: return "explicit";
    case ReceiveOnlyResetOccasion::seed: return "seed";
    case ReceiveOnlyResetOccasion::flip: return "flip";
    case ReceiveOnlyResetOccasion::localWrite: return "local-write";
    case ReceiveOnlyResetOccasion::bandRealtime: return "band-realtime";
  }
  return "explicit";
}

const SyncedTables& SyncDirectionControl::defaultSyncedTables() { return core::seams().get<SyncedTables>(); }

// The list holds every link this class uses without a test of its own. `neverAsk` is not in it, so
// `setManualSyncNeverAsk` has to test it before use.
SyncDirectionControl::SyncDirectionControl(Links links) : links_(std::move(links)) {
  core::requireParts("sync direction",
                     {{"database", links_.database != nullptr}, {"synced tables", static_cast<bool>(links_.tables)},
                      {"backend client", static_cast<bool>(links_.client)},
                      {"data key", static_cast<bool>(links_.dataKey)}, {"sync state", links_.state != nullptr},
                      {"deferred-reset flag", links_.resetDeferred != nullptr}, {"device registry", links_.registry != nullptr},
                      {"registration state", links_.registration != nullptr}, {"reset notice", links_.resetNotice != nullptr},
                      {"manual sync request", static_cast<bool>(links_.requestManualSync)},
                      {"cycles' state", links_.cycle != nullptr}, {"interval setter", static_cast<bool>(links_.setSyncInterval)},
                      {"state load", static_cast<bool>(links_.ensureLoaded)},
                      {"pending changes' send", static_cast<bool>(links_.sendPendingChanges)},
                      {"clock", static_cast<bool>(links_.now)}});
}
SyncDirectionControl::~SyncDirectionControl() = default;

settings::SyncState SyncDirectionControl::state() const { return links_.state->state(); }

// `change` edits a copy of the state, and the finished copy is handed back to the notifier as the
// new value.
void SyncDirectionControl::updateState(const std::function<void(settings::SyncState&)>& change) {
  links_.state->update([&](settings::SyncState s) {
    change(s);
    return s;
  });
}

std::chrono::system_clock::time_point SyncDirectionControl::now() const {
  return links_.now();
}

// An empty user id counts as signed out, the same as no client or no session. Whether the session
// is still usable is not asked here; `realSession` does that.
std::optional<std::string> SyncDirectionControl::currentUserId() const {
  const auto client = links_.client();
  if (!client) return std::nullopt;
  const auto& session = client->auth().currentSession();
  if (!session || session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

// Throws instead of returning null, so a missing client, another account's session and an unusable
// one all take the caller's error path. Comparing the id matters because the account can change
// while a caller waits: the roster of one user must not be fetched under another's session.
std::shared_ptr<BackendClient> SyncDirectionControl::realSession(const std::string& userId) const {
  auto client = links_.client();
  if (!client) throw core::Exception("signed-out: no backend client");
  const auto& session = client->auth().currentSession();
  if (!session || session->user.id != userId || !hasUsableSession(session, now()))
    throw core::Exception("signed-out: no usable session of this account");
  return client;
}

// An undecided effect counts as in force; only paused lifts the restriction while the direction is
// receive-only.
bool SyncDirectionControl::receiveOnlyInForce() const {
  const auto s = state();
  return s.direction == SyncDirection::receiveOnly && s.receiveOnlyEffect != ReceiveOnlyEffect::paused;
}

// Changes the published state only; `applyReceiveOnlyEffect` is what stores it. Callers arrive
// here after waits, so the account is compared again: an effect read for one user must not show up
// under another. An equal effect returns early and causes no update.
void SyncDirectionControl::setReceiveOnlyEffect(const std::string& userId, ReceiveOnlyEffect effect) {
  if (currentUserId() != userId || state().receiveOnlyEffect == effect) return;
  updateState([&](settings::SyncState& s) { s.receiveOnlyEffect = effect; });
}

// Looks for another device that sends and was seen within the window; the first match settles it.
// Absent is returned only after a roster was really read, because that verdict lets this device
// push. A missing session or a failed request therefore gives unknown, never absent.
core::Task<OtherSenderVerdict> SyncDirectionControl::checkReceiveOnlySender(std::string userId) {
  std::vector<DeviceRecord> roster;
  try {
    auto client = realSession(userId);
    roster = co_await fetchUserDevices(*client, userId);
  } catch (...) {
    diagnostics::logBasic(kDirectionLog, "receive_only sender check: roster unknown",
                          {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    co_return OtherSenderVerdict::unknown;
  }
  const std::string self = co_await links_.registry->deviceId();
  const auto nowMicros = std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(kSenderWindow).count();
  for (const auto& device : roster) {
    // This device is no sender to itself, whatever direction its own roster entry shows, and other
    // receive-only devices have nothing to send.
    if (device.deviceId == self || device.syncDirection == SyncDirection::receiveOnly) continue;
    const auto seen = lastSeenMicros(device);
    // The bound is inclusive: seen exactly 30 days ago is present, 31 days ago is not. A device
    // with no last-seen time is passed over, while a time ahead of this clock gives a negative
    // difference and counts as present.
    if (seen && nowMicros - *seen <= window) co_return OtherSenderVerdict::present;
  }
  co_return OtherSenderVerdict::absent;
}

// The effect is kept per user. A missing value or any text other than the two known words reads as
// undecided, which leads back to asking the roster.
core::Task<ReceiveOnlyEffect> SyncDirectionControl::readReceiveOnlyEffect(std::string userId) {
  const auto value = co_await database::AppMetaDao(*links_.database).getValue(receiveOnlyEffectKey(userId));
  const std::string text = value ? trimBlanks(*value) : std::string();
  if (text == "active") co_return ReceiveOnlyEffect::active;
  if (text == "paused") co_return ReceiveOnlyEffect::paused;
  co_return ReceiveOnlyEffect::undecided;
}

// Undecided is never stored; it is what the absence of a decision reads as. The write comes before
// the published state, so a failed write leaves the state as it was. The stored text must stay one
// of the words `readReceiveOnlyEffect` accepts, or the decision is lost at the next read.
core::Task<void> SyncDirectionControl::applyReceiveOnlyEffect(std::string userId, ReceiveOnlyEffect effect) {
  if (effect == ReceiveOnlyEffect::undecided) co_return;
  const auto previous = co_await readReceiveOnlyEffect(userId);
  co_await database::writeAppMeta(*links_.database, receiveOnlyEffectKey(userId),
                                  std::string(*core::enumWireName(effect)));
  setReceiveOnlyEffect(userId, effect);
  if (previous != effect)
    diagnostics::logToChannel(kDirectionLog, "receive-only effect changed", nullptr,
                              {{"from", effectName(previous)}, {"to", effectName(effect)}});
}

// Publishes the stored effect and, if there is none yet, decides it from the roster. Unlike
// `planDirection` it neither resets nor pushes, and an already decided effect costs no roster
// request. An unknown verdict leaves the effect undecided.
core::Task<void> SyncDirectionControl::settleUndecidedEffect(std::string userId) {
  if (state().direction != SyncDirection::receiveOnly) co_return;
  const auto effect = co_await readReceiveOnlyEffect(userId);
  setReceiveOnlyEffect(userId, effect);
  if (effect != ReceiveOnlyEffect::undecided) co_return;
  const auto verdict = co_await checkReceiveOnlySender(userId);
  if (verdict == OtherSenderVerdict::present) co_await applyReceiveOnlyEffect(userId, ReceiveOnlyEffect::active);
  if (verdict == OtherSenderVerdict::absent) co_await applyReceiveOnlyEffect(userId, ReceiveOnlyEffect::paused);
}

// The persisted state has to be loaded before the effect is settled, because
// `settleUndecidedEffect` returns at once unless the state's direction is receive-only. Any
// failure ends here in the log and does not reach the caller.
core::Task<void> SyncDirectionControl::refreshReceiveOnlyEffect() {
  try {
    const auto userId = currentUserId();
    if (!userId) co_return;
    co_await recordOutboxAccount(*links_.database, *userId);
    co_await links_.ensureLoaded();
    co_await settleUndecidedEffect(*userId);
  } catch (...) {
    diagnostics::logBasic(kDirectionLog, "receive_only effect refresh failed",
                          {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

// Other directions get the default plan without a roster request. For receive-only the effect is
// read from the store each time, and the returned plan stays as computed even if the effect
// changes on the way. Example: active with no sender gives push off, reset and closing; with an
// empty outbox the effect becomes paused, and the push starts with the next cycle, which reads
// paused.
core::Task<ReceiveOnlyPlan> SyncDirectionControl::planDirection(std::string userId, bool scheduledOrAutomatic) {
  if (state().direction != SyncDirection::receiveOnly) co_return ReceiveOnlyPlan{};
  const auto effect = co_await readReceiveOnlyEffect(userId);
  setReceiveOnlyEffect(userId, effect);
  const auto sender = co_await checkReceiveOnlySender(userId);
  const auto plan = receiveOnlyPlanTable(effect, sender);
  diagnostics::logBasic(kDirectionLog, "receive_only plan",
                        {{"effect", effectName(effect)},
                         {"sender", verdictName(sender)},
                         {"push", plan.push},
                         {"reset", plan.reset},
                         {"handover", plan.handover},
                         {"closing", plan.closing}});
  // Stored before the reset: if the reset then fails, an undecided device that found a sender is
  // already active, and the next cycle takes the active row and resets again.
  if (plan.nextEffect && *plan.nextEffect != effect) co_await applyReceiveOnlyEffect(userId, *plan.nextEffect);
  if (!plan.push) {
    co_await postRestoreReconcile();
    if (plan.reset) {
      const auto interval = state().interval;
      // With the interval off, even a run marked as scheduled or automatic is treated as manual:
      // off with `scheduledOrAutomatic` true gives `cycleManual` and `automatic` false. With an
      // interval set, the run's own flag decides.
      const bool manual = interval == SyncInterval::off || interval == SyncInterval::offNeverAsk || !scheduledOrAutomatic;
      const auto occasion = manual ? ReceiveOnlyResetOccasion::cycleManual : ReceiveOnlyResetOccasion::cycleAutomatic;
      const auto removed = co_await receiveOnlyReset(occasion, {.automatic = !manual, .notice = true, .drop = true});
      co_await receiveOnlyBaseline(removed > 0);
      // Only this account's entries are counted, after the reset. If some remain, or the count
      // fails, the effect stays active, and a later cycle that still finds no sender tries again.
      if (plan.closing) {
        try {
          const auto ranges = co_await ownOutboxRanges(userId);
          if (co_await countPendingOutboxEntries(ranges) == 0) co_await applyReceiveOnlyEffect(userId, ReceiveOnlyEffect::paused);
        } catch (...) {
          diagnostics::logBasic(kDirectionLog, "receive_only closing count failed",
                                {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
        }
      }
    }
  }
  co_return plan;
}

// Without ranges the count covers the entries of every account. The lambda owns the ranges, so
// they live as long as the database work does. A result that is missing or not an integer counts
// as 0, but a failing query throws, and each caller decides what that means.
core::Task<std::int64_t> SyncDirectionControl::countPendingOutboxEntries(std::optional<std::vector<OutboxIdRange>> ranges) {
  co_return co_await links_.database->run([ranges = std::move(ranges)](database::Connection& db) -> std::int64_t {
    const auto where = pendingOutboxCondition(ranges);
    const auto value = db.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE " + where.sql, where.args);
    return value && value->isInteger() ? value->integer() : 0;
  });
}

// Does not wait: the heartbeat runs as its own task and its outcome reaches the registration state
// later. The direction comes in as an argument, and generation 1 is sent when no cycle has one in
// check.
void SyncDirectionControl::startHeartbeat(SyncDirection direction) {
  const auto userId = currentUserId();
  auto client = links_.client();
  if (!userId || !client) return;
  const auto generation = links_.cycle->generationInCheck();
  // The lambda captures nothing and takes everything as parameters, which the coroutine copies
  // into its frame. Captures would live in `beat`, which is gone once `startHeartbeat` returns
  // while the task may still be waiting.
  auto beat = [](SyncDirectionControl* self, std::shared_ptr<BackendClient> client, std::int64_t generation,
                 std::string direction, std::string userId) -> core::Task<void> {
    const auto outcome = co_await self->links_.registry->heartbeat(generation, *client, direction, userId);
    self->links_.registration->apply(outcome);
  };
  lifetime_.spawn(beat(this, std::move(client), generation.value_or(1), std::string(syncDirectionWire(direction)), *userId),
                  "device heartbeat", "device_registry");
}

// The caller keeps `lastPostCycleUser`, and this method updates it, so a beat goes out only when
// the user differs from the last one: cycles for A, A, B, A send three. The user is noted before
// the outcome is known, so a failed beat is not repeated here.
void SyncDirectionControl::heartbeatAfterCycle(std::optional<std::string>& lastPostCycleUser) {
  const auto userId = currentUserId();
  if (!userId || userId == lastPostCycleUser) return;
  lastPostCycleUser = userId;
  startHeartbeat(state().direction);
}

// The answer is read from the registration state after the check. Without a user or client the
// registry is not asked, and what the state already held is returned.
core::Task<bool> SyncDirectionControl::checkRemoteSignOut() {
  const auto userId = currentUserId();
  auto client = links_.client();
  if (userId && client) {
    if (co_await links_.registry->checkDeregistered(*client, *userId))
      links_.registration->apply(DeviceRegistrationOutcome::deregistered);
  }
  co_return links_.registration && links_.registration->signedOutRemotely.state();
}

// Returns the count from the reset made when switching to receive-only, and 0 in every other case.
// `before` is taken ahead of the writes, since both later decisions compare the old direction with
// the new one.
core::Task<std::int64_t> SyncDirectionControl::setSyncDirection(SyncDirection direction) {
  const auto before = state();
  const bool wasInForce = before.direction == SyncDirection::receiveOnly && before.receiveOnlyEffect != ReceiveOnlyEffect::paused;
  co_await database::writeAppMeta(*links_.database, "sync_direction", std::string(syncDirectionWire(direction)));
  updateState([&](settings::SyncState& s) { s.direction = direction; });
  startHeartbeat(direction);
  // While receive-only was in force the cycles held back the push, so leaving it asks for a sync.
  // A paused device was already pushing and needs none.
  if (wasInForce && direction != SyncDirection::receiveOnly) links_.requestManualSync();
  const auto userId = currentUserId();
  if (direction == SyncDirection::receiveOnly && before.direction != SyncDirection::receiveOnly && userId) {
    const auto verdict = co_await checkReceiveOnlySender(*userId);
    if (verdict == OtherSenderVerdict::present) {
      co_await applyReceiveOnlyEffect(*userId, ReceiveOnlyEffect::active);
      co_return co_await receiveOnlyReset(ReceiveOnlyResetOccasion::flip, {.automatic = false, .notice = false, .drop = false});
    }
    // Absent and unknown both end here: the device keeps sending, and a later cycle that finds a
    // sender plans the handover.
    co_await applyReceiveOnlyEffect(*userId, ReceiveOnlyEffect::paused);
  }
  co_return 0;
}

// Raises the deferred-reset flag but never clears it. A failed count is taken as 0 and leaves the
// flag alone. Whether receive-only is in force is asked again at the end, because direction or
// effect can change during the waits.
core::Task<void> SyncDirectionControl::noteReceiveOnlyPendingChanges() {
  if (!receiveOnlyInForce()) co_return;
  std::int64_t count = 0;
  try {
    const auto userId = currentUserId();
    const auto ranges = co_await ownOutboxRanges(userId);
    count = co_await countPendingOutboxEntries(ranges);
  } catch (...) {
    count = 0;
  }
  if (receiveOnlyInForce() && count > 0 && links_.resetDeferred) links_.resetDeferred->set(true);
}

// A failed count answers false, so an error can delay a handover but never bring it about.
core::Task<bool> SyncDirectionControl::outboxIsDrained(std::optional<std::vector<OutboxIdRange>> ranges) {
  try {
    co_return co_await countPendingOutboxEntries(std::move(ranges)) == 0;
  } catch (...) {
    co_return false;
  }
}

// An active device does not push, so entries still waiting at the switch would no longer be sent.
// While some remain the effect stays paused, and the next cycle pushes and can plan the handover
// again.
core::Task<void> SyncDirectionControl::handOverReceiveOnly(std::string userId) {
  // Every account's unsynced entry keeps the device from turning receive-only.
  if (co_await outboxIsDrained(std::nullopt)) {
    co_await applyReceiveOnlyEffect(userId, ReceiveOnlyEffect::active);
    co_return;
  }
  diagnostics::logBasic(kDirectionLog, "receive_only handover waits: outbox not empty");
}

core::Task<void> SyncDirectionControl::setSyncInterval(SyncInterval interval) {
  co_await links_.setSyncInterval(interval);
}

// The preference is stored first; the live value follows only when a holder is linked.
core::Task<void> SyncDirectionControl::setManualSyncNeverAsk(bool neverAsk) {
  auto preferences = co_await core::PreferenceStore::obtain();
  co_await preferences->setBool(settings::kSyncManualPermissionNeverAskKey, neverAsk);
  if (links_.neverAsk) links_.neverAsk->setValue(neverAsk);
}

// A database that is closing or closed gives 0 instead of being asked to run the query.
core::Task<std::int64_t> SyncDirectionControl::temporaryChangesCount() {
  const auto open = links_.database->state();
  if (open == database::LibraryDatabase::State::closing || open == database::LibraryDatabase::State::closed) co_return 0;
  co_return co_await links_.database->run([](database::Connection& db) { return countCurrentAccountPendingRecords(db); });
}

// Sends the same heartbeat as `startHeartbeat`, but waits for it and returns the outcome. Without
// a user, client or registry it reports failed and leaves the registration state untouched.
core::Task<DeviceRegistrationOutcome> SyncDirectionControl::reregisterDevice() {
  const auto userId = currentUserId();
  auto client = links_.client();
  if (!userId || !client || !links_.registry) co_return DeviceRegistrationOutcome::failed;
  const auto generation = links_.cycle->generationInCheck();
  const auto outcome = co_await links_.registry->heartbeat(generation.value_or(1), *client,
                                                           std::string(syncDirectionWire(state().direction)), *userId);
  if (links_.registration) links_.registration->apply(outcome);
  co_return outcome;
}

}  // namespace qzv::cloud
