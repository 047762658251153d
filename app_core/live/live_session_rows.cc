// The band's live-session row, its participants and lead requests on the backend, and this
// device's role from the row.
#include "live/live_session_rows.h"

#include "bands/band_data.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/backend/realtime_client.h"
#include "cloud/backend/utc_now.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "core/report.h"
#include "live/live_channel.h"
#include "live/participant_names.h"

namespace qzv::live {

using diagnostics::LogData;
using diagnostics::LogValue;

namespace {

// Rethrowing is the way to look at the type behind an exception_ptr. A PostgrestException gives
// its code and, if asked for, its message; a null pointer or another exception gives no code and
// leaves the caller's message as it was.
std::optional<std::string> codeOf(std::exception_ptr error, std::string* message = nullptr) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::PostgrestException& e) {
    if (message) *message = e.message();
    return e.code();
  } catch (...) {
  }
  return std::nullopt;
}

std::string nowText() { return cloud::isoUtcText(cloud::utcNowMicros()); }

}  // namespace

// 42501 is PostgreSQL's insufficient_privilege, the code a row-level security check raises when it
// refuses a write. A null error or one without a code compares unequal, so a network failure is
// not taken for a lost lead.
bool isLeaderWriteRefused(std::exception_ptr error) { return codeOf(error) == "42501"; }

// PGRST205 is PostgREST's code for a table that is not in its schema cache. It can concern any
// table, so the message must name this one too; otherwise a different missing table would switch
// the participants off.
bool isParticipantsTableMissing(std::exception_ptr error) {
  std::string message;
  return codeOf(error, &message) == "PGRST205" && message.find("band_live_session_participants") != std::string::npos;
}

bool setBoolFalse(core::Notifier<bool>& flag) {
  flag.set(false);
  return false;
}

// This is the same notifier that programLiveSessionEnv hands to the sessions by pointer, so a
// change made through either is seen by both.
core::Notifier<bool>& liveParticipantsTableAvailableProvider(core::Container& container) {
  return container.get<LiveSessionFlags>().participantsTableAvailable;
}

// The lambdas ask the container at each call, so a replaced client or another user is picked up
// without building the environment again. The notifiers are handed on as plain pointers into
// objects the container gives out, so the container must outlive the returned value.
LiveSessionEnv programLiveSessionEnv(core::Container& container) {
  auto* c = &container;
  auto& ids = container.get<bands::LiveBandIds>();
  auto& flags = container.get<LiveSessionFlags>();
  LiveSessionEnv env;
  env.client = [c]() -> std::shared_ptr<cloud::BackendClient> {
    return c->get<cloud::BackendClientProvider>().state();
  };
  env.userId = [c] { return bands::signedInUserId(*c); };
  env.hasUsableSession = [c] {
    const auto client = c->get<cloud::BackendClientProvider>().state();
    return client && cloud::hasUsableSession(client->auth().currentSession(), core::clock().wallNow());
  };
  env.deviceId = [f = &flags] { return f->deviceId.state(); };
  // Without a linked scheduler this finishes at once, and the second visibility check in
  // updateEntry then follows with no push in between.
  env.pushPending = [c]() -> core::Task<void> {
    auto& links = c->get<cloud::SyncScheduleLinks>();
    if (links.scheduler) co_await links.scheduler->trigger(cloud::SyncTrigger::manual());
  };
  env.leadingBandId = &ids.leadingBandId;
  env.followingBandId = &ids.followingBandId;
  env.participantsTableAvailable = &flags.participantsTableAvailable;
  return env;
}

// ---- the session row

LiveSessionNotifier::LiveSessionNotifier(std::string bandId, LiveSessionEnv env, core::Clock& clock)
    : bandId_(std::move(bandId)), env_(std::move(env)), clock_(clock) {}

LiveSessionNotifier::~LiveSessionNotifier() { dispose(); }

std::shared_ptr<cloud::BackendClient> LiveSessionNotifier::client() const {
  return env_.client ? env_.client() : nullptr;
}

// The lists wait here because they need the session id from the row. Once built_ is set, later
// calls return without waiting.
core::Task<void> LiveSessionNotifier::whenBuilt() {
  if (built_) co_return;
  core::Completer<void> done;
  auto future = done.future();
  builtWaiters_.push_back(std::move(done));
  co_await future;
}

// Loads the row first, then joins the change channel, then applies the row and releases the
// waiters. A failed load still subscribes, so a later change can bring the row. Without a client
// or a usable sign-in nothing is subscribed; LiveSessions drops this notifier when the user or the
// client changes, and the next request builds a new one.
core::Task<void> LiveSessionNotifier::build() {
  logLive("session provider build", {{"band_id", bandId_}});
  // The early exits call this too, otherwise a list waiting in whenBuilt would hang. built_ is set
  // and the waiters are moved out before the first one is completed, because a resumed waiter may
  // call back into this object.
  auto finish = [this] {
    built_ = true;
    auto waiters = std::move(builtWaiters_);
    for (auto& w : waiters) w.complete();
  };
  auto backend = client();
  if (!backend) {
    logLive("session provider waiting for supabase", {{"band_id", bandId_}});
    finish();
    co_return;
  }
  if (!env_.hasUsableSession || !env_.hasUsableSession()) {
    logLive("session provider waiting for sign-in", {{"band_id", bandId_}});
    finish();
    co_return;
  }
  const auto started = clock_.now();
  std::optional<BandLiveSessionRow> row;
  try {
    row = co_await loadActiveRow();
    LogData data = {{"band_id", bandId_}, {"found", row.has_value()}};
    if (row) data.emplace_back("session_id", row->id);
    data.emplace_back("ms", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - started).count()));
    logLive("session seeded", data);
    loadFailed_.set(false);
  } catch (...) {
    logLive("session seed failed", {{"band_id", bandId_}}, std::current_exception());
    // The state is empty both when the band has no session and when the load failed; this flag
    // tells the two apart.
    loadFailed_.set(true);
  }
  // Set after a failed load as well, so a change that arrives right after the build waits out the
  // refresh interval.
  lastLoadAt_ = clock_.now();
  subscribeRowChanges();
  // An empty result is not passed on: applyRow would take it as the end of a session and clear
  // this band's leading and following marks.
  if (row) applyRow(std::move(row));
  finish();
}

void LiveSessionNotifier::subscribeRowChanges() {
  auto backend = client();
  if (!backend || rowChannel_) return;
  const auto topic = "band_live:" + bandId_;
  rowChannel_ = backend->realtime().channel(topic);
  // The channel keeps this handler and is left asynchronously, so it can outlive the notifier. The
  // token is checked before any member is touched.
  rowChannel_->onPostgresChanges("*", "band_live_sessions", "band_id=eq." + bandId_,
                                 [this, alive = lifetime_.token()](const cloud::PostgresChange& change) {
                                   if (!alive) return;
                                   onRowChange(change.eventType, change.newRecord);
                                 });
  rowStatusLog_ = std::make_unique<LiveStatusLogThrottle>(
      "session row subscribe status",
      [band = bandId_, topic] { return LogData{{"band_id", band}, {"topic", topic}}; }, clock_);
  rowChannel_->onStatus([this, alive = lifetime_.token()](cloud::ChannelStatus status, std::exception_ptr error) {
    if (alive && rowStatusLog_) rowStatusLog_->onStatus(cloud::channelStatusName(status), statusErrorOf(error));
  });
  lifetime_.spawn(
      [](std::shared_ptr<cloud::RealtimeChannel> channel) -> core::Task<void> {
        try {
          co_await channel->subscribe();
        } catch (...) {
          // Reported through the status, and joined again by the realtime client.
        }
      }(rowChannel_),
      "live session row channel", std::string(kLiveLogChannel));
}

// Takes a change in two steps: what the event itself proves is applied at once, then a throttled
// load confirms it. The end of the held session clears the state directly, while the end of some
// other session of the band goes on to the load.
void LiveSessionNotifier::onRowChange(const std::string& eventType, const Json& newRecord) {
  if (eventType == "DELETE") return applyRow(std::nullopt);
  if (eventType != "INSERT" && eventType != "UPDATE") return;
  const auto& held = state();
  if (held && newRecord.is_object() && newRecord.value("id", Json()) == Json(held->id) &&
      newRecord.value("state", Json()) == Json("ended"))
    return applyRow(std::nullopt);
  // The change's own row, when it is a whole one of this band, at once (a set-list step reaches the
  // followers without waiting for the next load, at most one each 2 s), unless it is older than
  // the row held; the load confirms it.
  if (newRecord.is_object() && newRecord.value("band_id", Json()) == Json(bandId_) &&
      newRecord.value("state", Json()) != Json("ended")) {
    try {
      auto row = BandLiveSessionRow::fromJson(newRecord);
      // Events can arrive late: with a held row of 10:00:05, an event of 10:00:04 for the same
      // session is passed over. An equal time is accepted, because the phase and cursor writes in
      // this class do not set updated_at themselves. A different session id is taken whatever its
      // time.
      if (!held || held->id != row.id || held->updatedAtMicros <= row.updatedAtMicros) applyRow(std::move(row));
    } catch (const LiveSessionRowException&) {
      // Not a whole row: the load brings it.
    }
  }
  lifetime_.spawn(refreshRow(false), "live session refresh", std::string(kLiveLogChannel));
}

// No client and no open session both give nullopt, while a failed request or an incomplete row
// throws, so callers can tell "no session" from "could not ask". The order on updated_at decides
// which row is taken should a band have several that are not ended.
core::Task<std::optional<BandLiveSessionRow>> LiveSessionNotifier::loadActiveRow() {
  auto backend = client();
  if (!backend) co_return std::nullopt;
  const auto rows = co_await backend->from("band_live_sessions")
                        .select(std::string(BandLiveSessionRow::kColumns))
                        .eq("band_id", bandId_)
                        .neq("state", "ended")
                        .order("updated_at", false, true)
                        .limit(1)
                        .execute();
  if (!rows.is_array() || rows.empty()) co_return std::nullopt;
  co_return BandLiveSessionRow::fromJson(rows[0]);
}

// Loads the row at most once per interval unless forced. A failure keeps the held row and leaves
// lastLoadAt_ alone, so the next refresh is not held back by the failed one.
core::Task<void> LiveSessionNotifier::refreshRow(bool force) {
  if (disposed_) co_return;
  // With an interval of 2 s and a load 0.5 s ago, the timer is set for the remaining 1.5 s.
  // Further changes in that time find it active and add nothing, so a burst ends in one load that
  // sees the latest row.
  if (!force && lastLoadAt_ && clock_.now() - *lastLoadAt_ < kRefreshInterval) {
    if (!refreshTimer_.active()) {
      // The timer's own load is forced, otherwise the interval test could put it off again.
      refreshTimer_.start(
          std::chrono::duration_cast<core::Clock::Duration>(kRefreshInterval - (clock_.now() - *lastLoadAt_)),
          [this] { lifetime_.spawn(refreshRow(true), "live session refresh", std::string(kLiveLogChannel)); }, clock_);
    }
    co_return;
  }
  // This load covers whatever the waiting timer was set for.
  refreshTimer_.cancel();
  try {
    auto row = co_await loadActiveRow();
    lastLoadAt_ = clock_.now();
    loadFailed_.set(false);
    applyRow(std::move(row));
  } catch (...) {
    logLive("refresh session row failed", {{"band_id", bandId_}}, std::current_exception());
    loadFailed_.set(true);
  }
}

// Loads, change events and the leader probe all set the state through here, so the heartbeat and
// the leading and following marks stay in step with the row.
void LiveSessionNotifier::applyRow(std::optional<BandLiveSessionRow> row) {
  if (disposed_) return;
  // A copy, because set replaces the held row and reconcileRole compares the old leader with the
  // new one.
  const auto previous = state();
  if (!row || row->state == BandLiveSessionPhase::ended) {
    const auto heldId = previous ? std::optional<std::string>(previous->id) : std::nullopt;
    set(std::nullopt);
    // Without a usable sign-in an empty answer does not prove that the session ended, so the role
    // and the heartbeat stay. A row that says it ended goes on and ends them.
    if (!row && !(env_.hasUsableSession && env_.hasUsableSession())) return;
    endParticipation(heldId);
    return;
  }
  // The heartbeat belongs to one session. A new session of the band has to be joined again before
  // its heartbeat runs.
  if (heartbeatSessionId_ && *heartbeatSessionId_ != row->id) stopParticipantHeartbeat();
  // Kept apart from the state, since row is moved away on the next line and watchers run by set
  // may change the state before the role is worked out.
  const auto next = *row;
  set(std::move(row));
  reconcileRole(previous, next);
}

// Works out from the row whether this device leads, sets or clears leadingBandId to match, and
// claims a lead that was handed to this user. Without a signed-in user the marks stay as they are.
void LiveSessionNotifier::reconcileRole(const std::optional<BandLiveSessionRow>& previous,
                                        const BandLiveSessionRow& row) {
  const auto user = env_.userId ? env_.userId() : std::nullopt;
  if (!user) return;
  const auto device = env_.deviceId ? env_.deviceId() : std::nullopt;
  // Until the device id is known, a row counts as this device's only if it names the user and no
  // device. For user u1, a row with u1 and device d2 gives false, and a row with u1 and no device
  // gives true.
  const bool leads = device ? isLiveSessionRef(row, user, device) : row.leaderUserId == *user && !row.leaderDeviceId;
  // A handover changes the leading user first and may leave the old device in the row. Say the row
  // goes from u1 on d1 to u2 on d1: u2's device d2 claims it if the pending id matches this
  // session. If the row already says u2 on d3, another device has taken the lead and nothing is
  // claimed.
  if (row.leaderUserId == *user && previous && previous->id == row.id && previous->leaderUserId != *user &&
      (!row.leaderDeviceId || row.leaderDeviceId == previous->leaderDeviceId) && device &&
      pendingHandoverSessionId_ == row.id) {
    // Cleared before the claim starts, so a second event for the same handover does not claim
    // again.
    pendingHandoverSessionId_.reset();
    lifetime_.spawn(claimHandedOverLead(row.id, *user, *device), "live claim lead", std::string(kLiveLogChannel));
  }
  auto* leading = env_.leadingBandId;
  if (!leading) return;
  if (leads) {
    if (leading->state() != bandId_) leading->set(bandId_);
    return;
  }
  // The mark is dropped when another user leads, or when the row names a device and this device's
  // id is known. If the user matches but either device is missing, the row does not settle which
  // device leads, so the mark stays.
  if (leading->state() == bandId_ && (row.leaderUserId != *user || (device && row.leaderDeviceId)))
    leading->set(std::nullopt);
}

// Clears the marks only where they name this band, so leading or following another band is not
// disturbed. Repeated calls are quiet: without a running heartbeat or a following mark nothing is
// logged.
void LiveSessionNotifier::endParticipation(const std::optional<std::string>& sessionId) {
  // Read before the stop, which cancels the timer.
  const bool hadHeartbeat = heartbeatTimer_.active();
  stopParticipantHeartbeat();
  pendingHandoverSessionId_.reset();
  if (env_.leadingBandId && env_.leadingBandId->state() == bandId_) env_.leadingBandId->set(std::nullopt);
  bool wasFollowing = false;
  if (env_.followingBandId && env_.followingBandId->state() == bandId_) {
    env_.followingBandId->set(std::nullopt);
    wasFollowing = true;
  }
  if (!hadHeartbeat && !wasFollowing) return;
  LogData data = {{"band_id", bandId_}};
  if (sessionId) data.emplace_back("session_id", *sessionId);
  logLive("participation ended", data);
}

// Compares the user and not the device. Without a row or a signed-in user the answer is false, and
// the leader's writes are skipped.
bool LiveSessionNotifier::leadsHeldRow() const {
  const auto user = env_.userId ? env_.userId() : std::nullopt;
  return state() && user && state()->leaderUserId == *user;
}

// Forced past the refresh interval, so that the row's present leader is applied at once and
// reconcileRole can correct the role.
core::Task<void> LiveSessionNotifier::reloadRoleAfterRefusal(std::string write) {
  logLive("leader write refused; reloading role", {{"band_id", bandId_}, {"write", write}});
  co_await refreshRow(true);
}

// Writes the phase to the row this user leads; the state here changes when the row comes back
// through a change event or a load. Any failure drops the leading mark, and a refusal also reloads
// the row, which sets the mark again if this device still leads.
core::Task<void> LiveSessionNotifier::writePhase(BandLiveSessionPhase phase) {
  auto backend = client();
  if (!backend || !leadsHeldRow()) co_return;
  // Copied before the first wait, since the state may hold another session or none by the time the
  // request is done.
  const auto sessionId = state()->id;
  // C++ does not allow co_await inside a catch handler, so the error is kept here and the reload
  // runs after it.
  std::exception_ptr failure;
  try {
    co_await backend->from("band_live_sessions")
        .update({{"state", std::string(core::enumName(phase))}})
        .eq("id", sessionId)
        .execute();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  logLive("leader update phase failed", {{"band_id", bandId_}, {"session_id", sessionId}}, failure);
  if (env_.leadingBandId && env_.leadingBandId->state() == bandId_) env_.leadingBandId->set(std::nullopt);
  if (isLeaderWriteRefused(failure)) co_await reloadRoleAfterRefusal("phase");
}

// Renews the session row's updated_at and the leader's own participant row. The beat counts as
// good only if both succeed; a failure is handled as in writePhase, by dropping the mark and
// reloading after a refusal.
core::Task<void> LiveSessionNotifier::leaderHeartbeat() {
  auto backend = client();
  if (!backend || !leadsHeldRow()) co_return;
  const auto row = *state();
  std::exception_ptr failure;
  try {
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters but not the captures of a temporary lambda.
    auto touch = [](std::shared_ptr<cloud::BackendClient> b, std::string id) -> core::Task<void> {
      co_await b->from("band_live_sessions").update({{"updated_at", nowText()}}).eq("id", id).execute();
    }(backend, row.id);
    // Both writes run side by side; both are awaited.
    core::Completer<void> touched;
    // The future has to be taken before the completer is moved into runInto.
    auto touchedFuture = touched.future();
    auto interest = std::make_shared<int>(0);
    core::detail::runInto(std::move(touch), std::move(touched), interest, "live heartbeat touch", std::string(kLiveLogChannel));
    // Held back until the touch has finished as well, so that this method does not return while
    // the other write is still running. If both fail, the touch's error is the one reported.
    std::exception_ptr participantFailure;
    try {
      co_await upsertParticipant(row.id, row.leaderUserId);
    } catch (...) {
      participantFailure = std::current_exception();
    }
    co_await touchedFuture;
    if (participantFailure) std::rethrow_exception(participantFailure);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // Successful beats are logged at most once in 30 s, failed ones each time.
    if (!lastHeartbeatOkLog_ || clock_.now() - *lastHeartbeatOkLog_ >= std::chrono::seconds(30)) {
      lastHeartbeatOkLog_ = clock_.now();
      logLive("heartbeat ok", {{"band_id", bandId_}, {"session_id", row.id}, {"leader_user_id", row.leaderUserId}});
    }
    co_return;
  }
  logLive("heartbeat failed", {{"band_id", bandId_}, {"session_id", row.id}}, failure);
  if (env_.leadingBandId && env_.leadingBandId->state() == bandId_) env_.leadingBandId->set(std::nullopt);
  if (isLeaderWriteRefused(failure)) co_await reloadRoleAfterRefusal("heartbeat");
}

// Puts this device's id into a row that already names its user as leader. Whether or not the write
// worked, a forced load follows, so the role comes from what the backend holds.
core::Task<void> LiveSessionNotifier::claimHandedOverLead(std::string sessionId, std::string userId,
                                                          std::string deviceId) {
  logLive("claim handed-over lead", {{"band_id", bandId_}, {"session_id", sessionId}});
  try {
    auto backend = client();
    if (backend)
      co_await backend->from("band_live_sessions")
          .update({{"leader_device_id", deviceId}})
          .eq("id", sessionId)
          .eq("leader_user_id", userId)
          .execute();
  } catch (...) {
    logLive("claim handed-over lead failed", {{"band_id", bandId_}, {"session_id", sessionId}},
            std::current_exception());
  }
  if (!disposed_) co_await refreshRow(true);
}

// A set list that is missing or has no band gives false, as does a missing client. A failed
// request throws to the caller.
core::Task<bool> LiveSessionNotifier::setlistBelongsToBand(std::string setlistId) {
  auto backend = client();
  if (!backend) co_return false;
  const auto rows = co_await backend->from("setlists").select("band_id").eq("id", setlistId).limit(1).execute();
  co_return rows.is_array() && !rows.empty() && rows[0].value("band_id", Json()) == Json(bandId_);
}

// Checks two things in turn: the entry must be in this set list and have a song, and the band must
// hold a copy of that song that is not marked deleted. An entry of another set list fails at the
// first check, even if the band has its song.
core::Task<bool> LiveSessionNotifier::entryIsBandVisible(std::string setlistId, std::string entryId) {
  auto backend = client();
  if (!backend) co_return false;
  const auto entries =
      co_await backend->from("setlist_songs").select("setlist_id,song_id").eq("id", entryId).limit(1).execute();
  if (!entries.is_array() || entries.empty()) co_return false;
  const auto& entry = entries[0];
  const auto song = entry.value("song_id", Json());
  if (entry.value("setlist_id", Json()) != Json(setlistId) || !song.is_string()) co_return false;
  const auto copies = co_await backend->from("band_songs")
                          .select("id")
                          .eq("band_id", bandId_)
                          .eq("song_id", song.get<std::string>())
                          .is("deleted_at", "null")
                          .limit(1)
                          .execute();
  co_return copies.is_array() && !copies.empty();
}

// Points the session at a set list and, if given, one of its entries. A set list of another band
// is dropped without a write.
core::Task<void> LiveSessionNotifier::followSetlistSelection(std::string setlistId, std::optional<std::string> entryId) {
  auto backend = client();
  if (!backend || !state()) co_return;
  const auto sessionId = state()->id;
  if (!co_await setlistBelongsToBand(setlistId)) co_return;
  // An entry the band cannot see does not stop the selection: the set list is sent without an
  // entry. updateEntry, by contrast, refuses such an entry.
  if (entryId && !co_await entryIsBandVisible(setlistId, *entryId)) entryId.reset();
  const Json entry = entryId ? Json(*entryId) : Json();
  if (state() && state()->currentSetlistId == setlistId && state()->currentSetlistSongId == entryId) {
    // The same cursor again: through null, so that followers see a change.
    co_await backend->from("band_live_sessions")
        .update({{"current_setlist_id", nullptr}, {"current_setlist_song_id", nullptr}})
        .eq("id", sessionId)
        .execute();
  }
  co_await backend->from("band_live_sessions")
      .update({{"current_setlist_id", setlistId}, {"current_setlist_song_id", entry}})
      .eq("id", sessionId)
      .execute();
}

// Moves the session to one entry of a set list. The set list must be the band's and the entry
// visible to the band, if need be after a push; otherwise the row stays unchanged and the reason
// is logged.
core::Task<void> LiveSessionNotifier::updateEntry(std::string setlistId, std::string entryId) {
  auto backend = client();
  if (!backend || !state()) co_return;
  const auto sessionId = state()->id;
  if (!co_await setlistBelongsToBand(setlistId)) {
    logLive("reject leader update entry for foreign setlist",
            {{"band_id", bandId_}, {"session_id", sessionId}, {"setlist_id", setlistId}});
    co_return;
  }
  const LogData data = {
      {"band_id", bandId_}, {"session_id", sessionId}, {"setlist_id", setlistId}, {"setlist_song_id", entryId}};
  // Numbers the calls so that the newest wins. If call 5 waits for the push while the leader steps
  // on with call 6, call 5 finds the counter at 6 and stops, instead of moving the followers back
  // to the older entry.
  const auto update = ++entryUpdates_;
  bool visible = co_await entryIsBandVisible(setlistId, entryId);
  if (!visible && env_.pushPending) {
    // An entry added a moment ago (or its song's band copy) may still wait in the outbox: asked
    // about again once pushed, unless the leader has moved on meanwhile.
    logLive("leader update entry waits for the push", data);
    co_await env_.pushPending();
    if (update != entryUpdates_ || !state() || state()->id != sessionId) co_return;
    visible = co_await entryIsBandVisible(setlistId, entryId);
  }
  if (!visible) {
    logLive("reject leader update entry for non-band-visible song", data);
    co_return;
  }
  // Checked again right before the write, because the visibility requests also take time in which
  // a newer call may start.
  if (update != entryUpdates_) co_return;
  logLive("leader update entry", data);
  logLive("flow leader publish setlist_entry", data);
  co_await backend->from("band_live_sessions")
      .update({{"current_setlist_id", setlistId}, {"current_setlist_song_id", entryId}})
      .eq("id", sessionId)
      .execute();
  if (env_.publishBandSongs) env_.publishBandSongs(bandId_, "live_update_entry");
}

// ---- taking part

core::Task<void> LiveSessionNotifier::upsertParticipant(std::string sessionId, std::string userId) {
  // Writes this user's participant row and reads it back to check it: a missing row is written
  // again, and one with an old time gets a plain update. A missing table ends quietly with the
  // fallback on, while other errors go to the caller.
  auto backend = client();
  if (!backend) co_return;
  try {
    // The conflict key of session and user keeps one row for each pair, so a repeated call renews
    // the time instead of adding a row. Capturing by reference works because each call is awaited
    // while this method's frame still exists.
    auto upsert = [&]() -> core::Task<void> {
      co_await backend->from("band_live_session_participants")
          .upsert(Json::array({{{"session_id", sessionId},
                                {"band_id", bandId_},
                                {"user_id", userId},
                                {"updated_at", nowText()}}}),
                  {.onConflict = "session_id,user_id"})
          .execute();
    };
    co_await upsert();
    const auto rows = co_await backend->from("band_live_session_participants")
                          .select("updated_at")
                          .eq("session_id", sessionId)
                          .eq("user_id", userId)
                          .limit(1)
                          .execute();
    if (!rows.is_array() || rows.empty()) {
      logLive("participant heartbeat verify: missing row", {{"band_id", bandId_}, {"session_id", sessionId}});
      co_await upsert();
      co_return;
    }
    const auto updated = rows[0].value("updated_at", Json());
    const auto at = updated.is_string() ? cloud::parseIsoMicros(updated.get<std::string>()) : std::nullopt;
    const auto ageSec = at ? (cloud::utcNowMicros() - *at) / 1000000 : 0;
    // Times are in microseconds, so the limit is 15 s: a row read back as 20 s old has a
    // difference of 20000000 and is updated, and one of exactly 15 s is not. If the time cannot be
    // parsed, there is no age to judge and the row is left.
    if (at && cloud::utcNowMicros() - *at > 15000000) {
      logLive("participant heartbeat stale after upsert",
              {{"band_id", bandId_}, {"session_id", sessionId}, {"age_sec", ageSec}});
      co_await backend->from("band_live_session_participants")
          .update({{"updated_at", nowText()}})
          .eq("session_id", sessionId)
          .eq("user_id", userId)
          .execute();
    }
  } catch (...) {
    const auto error = std::current_exception();
    if (!isParticipantsTableMissing(error)) throw;
    // With the flag off, participantHeartbeat skips its writes and the participants list stays
    // empty, so the missing table is not asked for at each beat.
    if (env_.participantsTableAvailable) setBoolFalse(*env_.participantsTableAvailable);
    logLive("participants table missing; fallback enabled", {{"band_id", bandId_}});
  }
}

// Writes the participant row, starts the heartbeat and writes once more after 2 s. The heartbeat
// starts after the first write, so a write that throws leaves no timer behind. The second write is
// skipped if the session ended or changed during the wait.
core::Task<void> LiveSessionNotifier::join() {
  const auto user = env_.userId ? env_.userId() : std::nullopt;
  if (!state() || !user) co_return;
  const auto sessionId = state()->id;
  logLive("join session", {{"band_id", bandId_}, {"session_id", sessionId}, {"user_id", *user}});
  co_await upsertParticipant(sessionId, *user);
  startParticipantHeartbeat(sessionId);
  co_await core::sleepFor(std::chrono::seconds(2));
  if (!disposed_ && state() && state()->id == sessionId) co_await upsertParticipant(sessionId, *user);
}

void LiveSessionNotifier::startParticipantHeartbeat(const std::string& sessionId) {
  // Joining the same session again leaves the running timer alone, so its ticks do not shift.
  if (heartbeatTimer_.active() && heartbeatSessionId_ == sessionId) return;
  heartbeatSessionId_ = sessionId;
  heartbeatTimer_.startPeriodic(
      kParticipantHeartbeat,
      [this] {
        // Limits the log to one line in 20 s; the beat itself runs on each tick.
        if (!lastTickLogAt_ || clock_.now() - *lastTickLogAt_ >= std::chrono::seconds(20)) {
          lastTickLogAt_ = clock_.now();
          logLive("participant heartbeat tick", {{"band_id", bandId_}, {"session_id", heartbeatSessionId_.value_or("")}});
        }
        lifetime_.spawn(participantHeartbeat(), "live participant heartbeat", std::string(kLiveLogChannel));
      },
      clock_);
}

void LiveSessionNotifier::stopParticipantHeartbeat() {
  heartbeatTimer_.cancel();
  heartbeatSessionId_.reset();
}

void LiveSessionNotifier::logHeartbeatSkipped(const std::string& reason) {
  // The same reason is logged once in 20 s, a new reason at once: "no_session" at 0 s is logged,
  // again at 5 s it is quiet, and "no_user" at 10 s is logged.
  if (reason == lastSkipReason_ && lastSkipLogAt_ && clock_.now() - *lastSkipLogAt_ < std::chrono::seconds(20)) return;
  lastSkipReason_ = reason;
  lastSkipLogAt_ = clock_.now();
  logLive("participant heartbeat skipped", {{"band_id", bandId_}, {"reason", reason}});
}

// One beat of a follower or leader that has joined. It catches its own write errors, so the timer
// goes on and the next tick tries again.
core::Task<void> LiveSessionNotifier::participantHeartbeat() {
  const auto user = env_.userId ? env_.userId() : std::nullopt;
  if (!state()) {
    logHeartbeatSkipped("no_session");
    // With neither a row nor a user there is nothing left to take part in, so the timer stops.
    // With a user still signed in the beat is just skipped.
    if (!user) endParticipation(std::nullopt);
    co_return;
  }
  if (!user) {
    logHeartbeatSkipped("no_user");
    co_return;
  }
  if (env_.participantsTableAvailable && !env_.participantsTableAvailable->state()) {
    logHeartbeatSkipped("participants_backend_disabled");
    co_return;
  }
  const auto sessionId = state()->id;
  try {
    co_await upsertParticipant(sessionId, *user);
    if (!lastParticipantOkLog_ || clock_.now() - *lastParticipantOkLog_ >= std::chrono::seconds(30)) {
      lastParticipantOkLog_ = clock_.now();
      logLive("participant heartbeat ok", {{"band_id", bandId_}, {"session_id", sessionId}, {"user_id", *user}});
    }
  } catch (...) {
    logLive("participant heartbeat failed", {{"band_id", bandId_}, {"session_id", sessionId}},
            std::current_exception());
  }
}

// Removes this user's participant row and stops the heartbeat. Without a row, a user or a client
// it returns early and the timer is not touched; followingBandId is not changed in any case.
core::Task<void> LiveSessionNotifier::leave() {
  const auto user = env_.userId ? env_.userId() : std::nullopt;
  auto backend = client();
  if (!state() || !user || !backend) co_return;
  const auto sessionId = state()->id;
  logLive("leave session", {{"band_id", bandId_}, {"session_id", sessionId}, {"user_id", *user}});
  // Kept until the heartbeat has been stopped, since otherwise a failed removal would leave a
  // timer that writes the row again. The caller still gets the error afterwards.
  std::exception_ptr failure;
  if (!env_.participantsTableAvailable || env_.participantsTableAvailable->state()) {
    try {
      co_await backend->from("band_live_session_participants")
          .remove()
          .eq("session_id", sessionId)
          .eq("user_id", *user)
          .execute();
    } catch (...) {
      failure = std::current_exception();
      if (isParticipantsTableMissing(failure)) {
        if (env_.participantsTableAvailable) setBoolFalse(*env_.participantsTableAvailable);
        logLive("participants table missing; fallback enabled", {{"band_id", bandId_}});
        failure = nullptr;
      }
    }
  }
  stopParticipantHeartbeat();
  if (failure) std::rethrow_exception(failure);
}

// ---- the leader probe

core::Task<bool> LiveSessionNotifier::probeLeader() {
  // Callers that ask during a running probe share its answer instead of sending a request each.
  if (probeInFlight_) {
    auto answer = probeInFlight_->future();
    co_return co_await answer;
  }
  // Soon after a probe the held row answers without a request; its age is still measured against
  // the present time, so the answer can turn to false. Without a held row the answer is false.
  if ((lastProbeAt_ && clock_.now() - *lastProbeAt_ < kProbeReuse) || !state()) {
    co_return state() && !state()->isStale(cloud::utcNowMicros());
  }
  lastProbeAt_ = clock_.now();
  probeInFlight_.emplace();
  // runLeaderProbe turns its load errors into false. A throw from here would leave probeInFlight_
  // set, and later callers would wait for an answer that does not come.
  const bool alive = co_await runLeaderProbe();
  // Moved out and reset before it is completed, because a resumed waiter may probe again and must
  // not find the finished one.
  auto done = std::move(*probeInFlight_);
  probeInFlight_.reset();
  done.complete(alive);
  co_return alive;
}

// Loads the row past the refresh interval and applies it, so a probe also brings the state and the
// role up to date. No open session, an outdated row or a failed load gives false; a failed load
// leaves the held row in place.
core::Task<bool> LiveSessionNotifier::runLeaderProbe() {
  const auto heldId = state() ? state()->id : std::string();
  try {
    auto row = co_await loadActiveRow();
    lastLoadAt_ = clock_.now();
    // Passes a copy, since the row is still read below.
    applyRow(row);
    if (!row) co_return false;
    const bool alive = !row->isStale(cloud::utcNowMicros());
    logLive("leader probe", {{"band_id", bandId_},
                             {"session_id", row->id},
                             {"alive", alive},
                             {"updated_at", cloud::isoUtcText(row->updatedAtMicros)}});
    co_return alive;
  } catch (...) {
    logLive("leader probe failed", {{"band_id", bandId_}, {"session_id", heldId}}, std::current_exception());
    co_return false;
  }
}

// Can be called more than once; the destructor calls it too. disposed_ is set first, so that a
// load still on its way changes nothing when it reaches applyRow.
void LiveSessionNotifier::dispose() {
  if (disposed_) return;
  disposed_ = true;
  logLive("session provider disposed", {{"band_id", bandId_}, {"had_channel", rowChannel_ != nullptr}});
  if (rowStatusLog_) rowStatusLog_->flush();
  rowStatusLog_.reset();
  stopParticipantHeartbeat();
  refreshTimer_.cancel();
  if (auto channel = std::move(rowChannel_)) {
    if (auto backend = client()) {
      // Started outside lifetime_, because leaving the channel has to go on after this notifier is
      // gone. The task works on its own shared pointers and does not touch the notifier.
      core::spawn(
          [](std::shared_ptr<cloud::BackendClient> b, std::shared_ptr<cloud::RealtimeChannel> ch) -> core::Task<void> {
            try {
              co_await b->realtime().removeChannel(std::move(ch));
            } catch (...) {
              core::ignoreFailure(kLiveLogChannel, "live session row channel leave", std::current_exception());
            }
          }(backend, std::move(channel)),
          "live session row channel leave", std::string(kLiveLogChannel));
    }
  }
}

// ---- the edit gate

bool liveSessionBlocksEdits(const std::optional<std::string>& followingBandId,
                            const std::optional<BandLiveSessionRow>& followedRow,
                            const std::optional<std::string>& userId, const std::optional<std::string>& deviceId) {
  // Edits are blocked while this device follows a session that has not ended and is not the device
  // isLiveSessionRef finds in the row. An unknown row does not block.
  if (!followingBandId || !followedRow || followedRow->state == BandLiveSessionPhase::ended) return false;
  return !isLiveSessionRef(*followedRow, userId, deviceId);
}

bool liveSessionBlocksEdits(core::Container& container) {
  auto& sessions = container.get<LiveSessions>();
  const auto& env = sessions.env();
  const auto following = env.followingBandId ? env.followingBandId->state() : std::nullopt;
  // Returning here avoids building a session notifier when no band is followed.
  if (!following) return false;
  // Asking for the session may create its notifier. Until its row is loaded the state is empty,
  // and edits are not blocked.
  return liveSessionBlocksEdits(following, sessions.session(*following).state(), env.userId(), env.deviceId());
}

// ---- lists of the session

template <class Item>
LiveSessionList<Item>::LiveSessionList(Kind kind, LiveSessionNotifier& session, LiveSessionEnv env, core::Clock& clock)
    : session_(session), env_(std::move(env)), clock_(clock), kind_(std::move(kind)) {
  // A new session of the band is a new list.
  rowWatch_ = session_.watch([this](const std::optional<BandLiveSessionRow>& row) {
    // The watch fires on each change of the row, but only a new id matters: a step to the next
    // entry keeps the list, a change from session s1 to s2 builds it again, and the end of the
    // session builds it empty.
    const auto id = row ? std::optional<std::string>(row->id) : std::nullopt;
    if (!started_ || id == sessionId_) return;
    dispose();
    lifetime_.spawn(build(), kind_.name + " build", std::string(kLiveLogChannel));
  });
}

template <class Item>
LiveSessionList<Item>::~LiveSessionList() {
  // Disconnected first, so that a row change cannot start a new build while the list is being
  // taken down.
  rowWatch_.disconnect();
  dispose();
}

template <class Item>
core::Task<void> LiveSessionList<Item>::build() {
  auto backend = client();
  if (!available() || !backend) {
    this->set({});
    co_return;
  }
  co_await session_.whenBuilt();
  // Set after the wait, so that the row arriving during the session's first load does not make the
  // watch start a second build beside this one.
  started_ = true;
  const auto& row = session_.state();
  if (!row) {
    sessionId_.reset();
    this->set({});
    co_return;
  }
  const auto sessionId = row->id;
  sessionId_ = sessionId;
  auto list = co_await fetch(sessionId);
  fetched(list, sessionId, "build");
  this->set(std::move(list));
  // Asked again because the fetch itself may have found the table missing and switched it off;
  // there is then nothing to subscribe to or poll.
  if (!available()) co_return;
  channel_ = backend->realtime().channel(kind_.topicPrefix + session_.bandId() + ":" + sessionId);
  channel_->onPostgresChanges("*", kind_.table, "session_id=eq." + sessionId,
                              [this, alive = lifetime_.token()](const cloud::PostgresChange&) {
                                if (alive) onChange();
                              });
  lifetime_.spawn(
      [](std::shared_ptr<cloud::RealtimeChannel> channel, std::string what) -> core::Task<void> {
        try {
          co_await channel->subscribe();
        } catch (...) {
          // Joined again by the realtime client.
          core::ignoreFailure(kLiveLogChannel, what, std::current_exception());
        }
      }(channel_, kind_.name + " channel subscribe"),
      kind_.name + " channel", std::string(kLiveLogChannel));
  // Participants are polled as well as watched, while lead requests pass no interval and rely on
  // their channel.
  if (kind_.poll)
    poll_.startPeriodic(
        *kind_.poll, [this] { lifetime_.spawn(refetch("poll"), kind_.name + " poll", std::string(kLiveLogChannel)); },
        clock_);
}

template <class Item>
void LiveSessionList<Item>::onChange() {
  // The content of the change is not used. It only asks for a new fetch, delayed so that a burst
  // of changes can share one.
  debounce_.start(
      kind_.debounce,
      [this] { lifetime_.spawn(refetch("realtime"), kind_.name + " refresh", std::string(kLiveLogChannel)); }, clock_);
}

// Fetches the list again for the current session. After a failure the last list stays and
// loadFailed_ is set, so a short outage does not empty it.
template <class Item>
core::Task<void> LiveSessionList<Item>::refetch(const char* source) {
  if (!sessionId_) co_return;
  const auto sessionId = *sessionId_;
  try {
    auto list = co_await fetch(sessionId);
    // The session may have changed or been dropped during the fetch; an answer for the old one
    // must not replace the new list.
    if (sessionId_ != sessionId) co_return;
    fetched(list, sessionId, source);
    loadFailed_.set(false);
    this->set(std::move(list));
  } catch (...) {
    loadFailed_.set(true);
    refetchFailed(sessionId, source, std::current_exception());
  }
}

// Stops the timers and leaves the channel, but the object stays usable: the row watch calls this
// and then builds again. Clearing sessionId_ also makes a refetch on its way drop its answer.
template <class Item>
void LiveSessionList<Item>::dispose() {
  debounce_.cancel();
  poll_.cancel();
  sessionId_.reset();
  auto channel = std::move(channel_);
  auto backend = channel ? client() : nullptr;
  if (!backend) return;
  core::spawn(
      [](std::shared_ptr<cloud::BackendClient> b, std::shared_ptr<cloud::RealtimeChannel> ch,
         std::string what) -> core::Task<void> {
        try {
          co_await b->realtime().removeChannel(std::move(ch));
        } catch (...) {
          core::ignoreFailure(kLiveLogChannel, what, std::current_exception());
        }
      }(backend, std::move(channel), kind_.name + " channel leave"),
      kind_.name + " channel leave", std::string(kLiveLogChannel));
}

// The template's methods are defined in this file, so each item type has to be instantiated here.
// A new kind of list needs its own line, or it will not link.
template class LiveSessionList<LiveParticipant>;
template class LiveSessionList<LiveLeadRequest>;

// ---- participants

LiveParticipantsNotifier::LiveParticipantsNotifier(LiveSessionNotifier& session, LiveSessionEnv env,
                                                   core::Clock& clock)
    : LiveSessionList({"band_live_participants:", "band_live_session_participants", kDebounce, kPoll,
                       "live participants"},
                      session, std::move(env), clock) {}

bool LiveParticipantsNotifier::available() const {
  // An environment without the flag counts as having the table.
  return !env_.participantsTableAvailable || env_.participantsTableAvailable->state();
}

core::Task<std::vector<LiveParticipant>> LiveParticipantsNotifier::fetch(std::string sessionId) {
  ++fetches_;
  auto backend = client();
  std::vector<LiveParticipant> out;
  if (!backend) co_return out;
  Json rows;
  try {
    rows = co_await backend->from("band_live_session_participants")
               .select("session_id,band_id,user_id,updated_at")
               .eq("session_id", sessionId)
               .order("user_id", true, true)
               .execute();
  } catch (...) {
    // Only the missing table becomes an empty list. Other errors go on to refetch, which keeps the
    // last list.
    if (!isParticipantsTableMissing(std::current_exception())) throw;
    if (env_.participantsTableAvailable) setBoolFalse(*env_.participantsTableAvailable);
    logLive("participants table missing; fallback enabled", {{"band_id", session_.bandId()}});
    co_return out;
  }
  for (const auto& r : rows.is_array() ? rows : Json::array()) {
    const auto user = r.value("user_id", Json());
    const auto updated = r.value("updated_at", Json());
    const auto at = updated.is_string() ? cloud::parseIsoMicros(updated.get<std::string>()) : std::nullopt;
    // A row without a user or a readable time is left out, since whether a participant is offline
    // is judged from that time.
    if (!user.is_string() || !at) continue;
    out.push_back({user.get<std::string>(), *at});
  }
  co_return out;
}

void LiveParticipantsNotifier::fetched(const std::vector<LiveParticipant>& list, const std::string& sessionId,
                                       const char* source) {
  logOnlineChanges(list, sessionId, source);
}

void LiveParticipantsNotifier::refetchFailed(const std::string& sessionId, const char*, std::exception_ptr error) {
  logLive("participants poll failed", {{"band_id", session_.bandId()}, {"session_id", sessionId}}, error);
}

// Compares each participant with the last fetch and logs those that went online or offline. With
// u1 held as online and now offline, u1 is logged; a u2 seen for the first time is just
// remembered.
void LiveParticipantsNotifier::logOnlineChanges(const std::vector<LiveParticipant>& list,
                                                const std::string& sessionId, const char* source) {
  const auto now = cloud::utcNowMicros();
  std::map<std::string, bool> next;
  for (const auto& p : list) {
    const bool offline = isParticipantOffline(p, now);
    next[p.userId] = offline;
    const auto before = offline_.find(p.userId);
    if (before == offline_.end() || before->second == offline) continue;
    logLive("participant online-state changed", {{"band_id", session_.bandId()},
                                                 {"session_id", sessionId},
                                                 {"user_id", p.userId},
                                                 {"offline", offline},
                                                 {"updated_at", cloud::isoUtcText(p.updatedAtMicros)},
                                                 {"age_sec", (now - p.updatedAtMicros) / 1000000},
                                                 {"source", source}});
  }
  // Replaces the old map instead of adding to it, so someone who left the list is forgotten and
  // counts as new on return.
  offline_ = std::move(next);
}

// ---- lead requests

LiveLeadRequestsNotifier::LiveLeadRequestsNotifier(LiveSessionNotifier& session, LiveSessionEnv env,
                                                   core::Clock& clock)
    : LiveSessionList({"band_live_lead_req:", "band_live_session_lead_requests", kDebounce, std::nullopt,
                       "live lead requests"},
                      session, std::move(env), clock) {}

// Gives the pending requests in the order of created_at, so a request that has been answered drops
// out of the list at the next fetch.
core::Task<std::vector<LiveLeadRequest>> LiveLeadRequestsNotifier::fetch(std::string sessionId) {
  ++fetches_;
  auto backend = client();
  std::vector<LiveLeadRequest> out;
  if (!backend) co_return out;
  Json rows;
  try {
    rows = co_await backend->from("band_live_session_lead_requests")
               .select("id,session_id,band_id,requester_user_id,status,created_at,resolved_at")
               .eq("session_id", sessionId)
               .eq("status", "pending")
               .order("created_at", true, true)
               .execute();
  } catch (...) {
    std::string message;
    // The same test as for the participants table, with this table's name. No flag is switched off
    // here, so the next change or build asks the table again.
    if (codeOf(std::current_exception(), &message) != "PGRST205" ||
        message.find("band_live_session_lead_requests") == std::string::npos)
      throw;
    logLive("lead requests table missing; skipping until migrated", {{"band_id", session_.bandId()}});
    co_return out;
  }
  for (const auto& r : rows.is_array() ? rows : Json::array()) {
    const auto id = r.value("id", Json());
    const auto requester = r.value("requester_user_id", Json());
    if (id.is_string() && requester.is_string()) out.push_back({id.get<std::string>(), requester.get<std::string>()});
  }
  co_return out;
}

void LiveLeadRequestsNotifier::refetchFailed(const std::string& sessionId, const char*, std::exception_ptr error) {
  logLive("lead requests refresh failed", {{"band_id", session_.bandId()}, {"session_id", sessionId}}, error);
}

// ---- the family

std::shared_ptr<LiveSessions> LiveSessions::create(core::Container& container) {
  auto sessions = std::make_shared<LiveSessions>(programLiveSessionEnv(container));
  // Every band's state is the signed-in account's: a new account builds them again.
  auto* raw = sessions.get();
  // The watchers hold a plain pointer, because a shared one would keep the sessions alive through
  // their own watch. That is why the destructor disconnects both.
  sessions->userWatch_ = container.get<cloud::CurrentUserProvider>().watch(
      [raw](const std::optional<cloud::AuthUser>&) { raw->reset(); });
  // So is the backend client they read and follow.
  sessions->clientWatch_ = container.get<cloud::BackendClientProvider>().watch(
      [raw](const std::shared_ptr<cloud::BackendClient>&) { raw->reset(); });
  return sessions;
}

LiveSessions::LiveSessions(LiveSessionEnv env, core::Clock& clock) : env_(std::move(env)), clock_(clock) {}

LiveSessions::~LiveSessions() {
  userWatch_.disconnect();
  clientWatch_.disconnect();
}

// Makes the band's session notifier on the first request and loads it in the background, so a
// caller may see an empty state at first. The reference holds until reset drops the bands.
LiveSessions::Band& LiveSessions::band(const std::string& bandId) {
  auto& b = bands_[bandId];
  if (!b.session) {
    b.session = std::make_unique<LiveSessionNotifier>(bandId, env_, clock_);
    lifetime_.spawn(b.session->build(), "live session build", std::string(kLiveLogChannel));
  }
  return b;
}

LiveSessionNotifier& LiveSessions::session(const std::string& bandId) { return *band(bandId).session; }

LiveParticipantsNotifier& LiveSessions::participants(const std::string& bandId) {
  // The list keeps a reference to the session notifier, so band() has to create that one first.
  auto& b = band(bandId);
  if (!b.participants) {
    b.participants = std::make_unique<LiveParticipantsNotifier>(*b.session, env_, clock_);
    lifetime_.spawn(b.participants->build(), "live participants build", std::string(kLiveLogChannel));
  }
  return *b.participants;
}

LiveLeadRequestsNotifier& LiveSessions::leadRequests(const std::string& bandId) {
  auto& b = band(bandId);
  if (!b.leadRequests) {
    b.leadRequests = std::make_unique<LiveLeadRequestsNotifier>(*b.session, env_, clock_);
    lifetime_.spawn(b.leadRequests->build(), "live lead requests build", std::string(kLiveLogChannel));
  }
  return *b.leadRequests;
}

void LiveSessions::reset() {
  // Watchers of the notifiers go first, then the rows they watch.
  for (auto& [id, b] : bands_) {
    b.participants.reset();
    b.leadRequests.reset();
  }
  bands_.clear();
  // Counts the resets. References to notifiers taken before a reset are no longer valid after it
  // and have to be asked for again.
  ++generation_;
}

}  // namespace qzv::live
