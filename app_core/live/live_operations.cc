// The live session's actions on the backend.
#include "live/live_operations.h"

#include "audio/playback_transport.h"
#include "bands/band_service.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/backend/utc_now.h"
#include "cloud/engine/sync_row_codec.h"
#include "controls/control_seams.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/report.h"
#include "core/seams.h"
#include "database/app_meta.h"
#include "diagnostics/usage_stats.h"
#include "live/live_log.h"
#include "live/live_follower.h"
#include "live/live_session_rows.h"
#include "settings/navigation_state.h"

namespace qzv::live {

namespace {

// Turns a band's live session actions into backend calls and mirrors the results into the band's
// session notifier. The operations take account, device and client from the shared session
// environment and do nothing on the backend when no client is available. Starting and ending write
// the session row first and touch local state only after the answer; a refused or colliding write
// takes its own path instead of counting as a plain failure. The free functions at the end serve
// the screens: they move the selected band, set list and entry to a session row's position and
// change the follow state.
std::optional<std::string> signedInUser(const LiveSessionEnv& env) { return env.userId ? env.userId() : std::nullopt; }

}  // namespace

// The code alone is not enough, since any unique index raises "23505"; the message must also name
// the active-session index. A null pointer, another exception type or another index gives false,
// so start() passes those failures on.
bool isActiveSessionConflict(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::PostgrestException& e) {
    return e.code() == "23505" && e.message().find("band_live_sessions_active_uidx") != std::string::npos;
  } catch (...) {
  }
  return false;
}

// The limit is exclusive: a request 7,999,999 µs old still counts, one of exactly 8,000,000 µs
// does not. No request gives false, and a time later than `nowMicros` gives true because the
// difference is negative.
bool joinJustRequested(std::optional<std::int64_t> requestedAt, std::int64_t nowMicros) {
  return requestedAt && nowMicros - *requestedAt < 8000000;
}

// Keeps `sessions` by reference, so the family must outlive this object and any of its running
// tasks. An empty `countStart` is allowed; start() then counts nothing.
LiveSessionOperations::LiveSessionOperations(LiveSessions& sessions, std::string bandId, std::function<void()> countStart)
    : sessions_(sessions), bandId_(std::move(bandId)), countStart_(std::move(countStart)) {}

// The callback holds a pointer to the container, which must outlive the returned object. The count
// runs as its own task, so start() does not wait for the statistics.
LiveSessionOperations liveSessionOperations(core::Container& container, const std::string& bandId) {
  auto* c = &container;
  return LiveSessionOperations(container.get<LiveSessions>(), bandId, [c] {
    core::spawn(diagnostics::FeatureUsage::recordUse(c->get<database::LibraryUsageStats>().store(), "band_live"),
                "count a live session start", "usage");
  });
}

core::Task<void> LiveSessionOperations::start() {
  const auto& env = sessions_.env();
  const auto user = signedInUser(env);
  auto backend = env.client ? env.client() : nullptr;
  if (!user || !backend) co_return;
  const auto device = env.deviceId ? env.deviceId() : std::nullopt;
  logLive("start session", {{"band_id", bandId_}});
  // Counted before the insert, so a start that ends up joining the band's existing session counts
  // too.
  if (countStart_) countStart_();
  std::exception_ptr failure;
  Json inserted;
  try {
    Json row = {{"band_id", bandId_}, {"leader_user_id", *user}, {"state", "idle"}};
    // Without a device id the column is sent as an explicit null.
    row["leader_device_id"] = device ? Json(*device) : Json();
    inserted = co_await backend->from("band_live_sessions")
                   .insert(Json::array({row}))
                   .select(std::string(BandLiveSessionRow::kColumns))
                   .single()
                   .execute();
  } catch (...) {
    // A handler cannot contain co_await, so the exception is kept and the recovery, which has to
    // load the active row, runs after the try block.
    failure = std::current_exception();
  }
  auto& session = sessions_.session(bandId_);
  if (!failure) {
    // The row is applied and the band marked as led before the join begins, so the join already
    // finds the new session in the notifier.
    session.applyRow(BandLiveSessionRow::fromJson(inserted));
    if (env.leadingBandId) env.leadingBandId->set(bandId_);
    co_await sessions_.session(bandId_).join();
    co_return;
  }
  // Only the collision with an active session is recovered from; other failures reach the caller
  // unchanged.
  if (!isActiveSessionConflict(failure)) std::rethrow_exception(failure);
  logLive("start session reused existing active row", {{"band_id", bandId_}}, failure);
  auto active = co_await session.loadActiveRow();
  // The colliding session may have ended between the insert and this load. There is nothing to
  // join then, so the caller gets the original insert error.
  if (!active) std::rethrow_exception(failure);
  // The running session may belong to another member or device. The band is marked as led only
  // when the row matches this account and device; the join follows in both cases.
  const bool leads = isLiveSessionRef(*active, user, device);
  sessions_.session(bandId_).applyRow(*active);
  if (leads && env.leadingBandId) env.leadingBandId->set(bandId_);
  co_await sessions_.session(bandId_).join();
}

// With no session or no backend client there is nothing to end and the result is true. False is
// kept for a refused write; other backend failures of the update are thrown.
core::Task<bool> LiveSessionOperations::end() {
  const auto& env = sessions_.env();
  auto& session = sessions_.session(bandId_);
  auto backend = env.client ? env.client() : nullptr;
  if (!session.state() || !backend) co_return true;
  // A copy, because the notifier's state can change or be cleared while the calls below are
  // awaited.
  const auto sessionId = session.state()->id;
  logLive("end session", {{"band_id", bandId_}, {"session_id", sessionId}});
  std::exception_ptr refused;
  try {
    co_await backend->from("band_live_sessions")
        .update({{"state", "ended"}, {"ended_at", cloud::isoUtcText(cloud::utcNowMicros())}})
        .eq("id", sessionId)
        .execute();
  } catch (...) {
    // Kept for the branch after the try block, where the role reload can be awaited. Errors other
    // than a refused leader write leave the function here.
    refused = std::current_exception();
    if (!isLeaderWriteRefused(refused)) throw;
  }
  if (refused) {
    logLive("end session skipped (non-leader or no permission)", {{"band_id", bandId_}, {"session_id", sessionId}},
            refused);
    // The local row is not cleared on this path: the session still runs, and this device's idea of
    // its role is what needs refreshing.
    co_await sessions_.session(bandId_).reloadRoleAfterRefusal("end");
    co_return false;
  }
  // The row has ended: participant rows left behind (a failed delete) do not undo that.
  if (!env.participantsTableAvailable || env.participantsTableAvailable->state()) {
    // Reached when the availability flag is absent or true. Failures in here are only logged, so
    // the local session below is cleared regardless.
    try {
      co_await backend->from("band_live_session_participants").remove().eq("session_id", sessionId).execute();
    } catch (...) {
      const auto error = std::current_exception();
      // Remembers the missing table in the shared flag, so later calls of end() and
      // kickParticipant() skip the request.
      if (isParticipantsTableMissing(error) && env.participantsTableAvailable)
        setBoolFalse(*env.participantsTableAvailable);
      logLive("end session: participant rows not removed", {{"band_id", bandId_}, {"session_id", sessionId}}, error);
    }
  }
  sessions_.session(bandId_).applyRow(std::nullopt);
  co_return true;
}

// Writes the leader columns without applying a row locally. The band is marked as led only after
// the update succeeds; a thrown error leaves the marker as it was.
core::Task<void> LiveSessionOperations::takeOver() {
  const auto& env = sessions_.env();
  auto& session = sessions_.session(bandId_);
  const auto user = signedInUser(env);
  auto backend = env.client ? env.client() : nullptr;
  if (!user || !session.state() || !backend) co_return;
  const auto sessionId = session.state()->id;
  const auto device = env.deviceId ? env.deviceId() : std::nullopt;
  logLive("take over session", {{"band_id", bandId_}, {"session_id", sessionId}});
  co_await backend->from("band_live_sessions")
      .update({{"leader_user_id", *user}, {"leader_device_id", device ? Json(*device) : Json()}})
      .eq("id", sessionId)
      .execute();
  if (env.leadingBandId) env.leadingBandId->set(bandId_);
}

// The pending handover is noted only once the request is stored, and under the id read before the
// wait, so it names the session that was asked about.
core::Task<void> LiveSessionOperations::requestLead() {
  const auto& env = sessions_.env();
  auto& session = sessions_.session(bandId_);
  const auto user = signedInUser(env);
  auto backend = env.client ? env.client() : nullptr;
  if (!user || !session.state() || !backend) co_return;
  const auto sessionId = session.state()->id;
  co_await backend->from("band_live_session_lead_requests")
      .insert(Json::array({{{"session_id", sessionId}, {"band_id", bandId_}, {"requester_user_id", *user}}}))
      .execute();
  sessions_.session(bandId_).setPendingHandover(sessionId);
}

core::Task<void> LiveSessionOperations::answerLeadRequest(std::string procedure, std::string requestId) {
  const auto& env = sessions_.env();
  auto backend = env.client ? env.client() : nullptr;
  if (!backend) co_return;
  co_await backend->rpc(std::move(procedure), {{"p_request_id", std::move(requestId)}});
}

// Clears the pending handover before calling the backend, so it is gone locally even if the call
// fails.
core::Task<void> LiveSessionOperations::cancelLeadRequest(std::string requestId) {
  sessions_.session(bandId_).setPendingHandover(std::nullopt);
  co_await answerLeadRequest("cancel_band_live_lead_request", std::move(requestId));
}

core::Task<void> LiveSessionOperations::approveLeadRequest(std::string requestId) {
  co_await answerLeadRequest("approve_band_live_lead_request", std::move(requestId));
}

core::Task<void> LiveSessionOperations::rejectLeadRequest(std::string requestId) {
  co_await answerLeadRequest("reject_band_live_lead_request", std::move(requestId));
}

core::Task<bool> LiveSessionOperations::kickParticipant(std::string userId) {
  const auto& env = sessions_.env();
  auto& session = sessions_.session(bandId_);
  auto backend = env.client ? env.client() : nullptr;
  if (!session.state() || !backend || userId == session.state()->leaderUserId) co_return false;
  const auto sessionId = session.state()->id;
  logLive("kick participant", {{"band_id", bandId_}, {"session_id", sessionId}, {"user_id", userId}});
  if (env.participantsTableAvailable && !env.participantsTableAvailable->state()) co_return false;
  try {
    // Selecting `user_id` makes the delete return the rows it removed. An empty array means no
    // participant matched, and the result is false.
    const auto removed = co_await backend->from("band_live_session_participants")
                             .remove()
                             .eq("session_id", sessionId)
                             .eq("user_id", userId)
                             .select("user_id")
                             .execute();
    co_return removed.is_array() && !removed.empty();
  } catch (...) {
    const auto error = std::current_exception();
    // Only a missing table is absorbed, giving false; other errors go to the caller.
    if (!isParticipantsTableMissing(error)) throw;
    if (env.participantsTableAvailable) setBoolFalse(*env.participantsTableAvailable);
    logLive("participants table missing; fallback enabled");
  }
  co_return false;
}

// ---- the screens' session moves

namespace {

// A null set list or entry leaves the current selection alone. A failed entry selection is logged
// and does not keep the transport from being lined up with the phase.
void selectSessionCursor(core::Container& container, const BandLiveSessionRow& row, bool showSetlists) {
  if (row.currentSetlistId) {
    if (showSetlists) {
      auto& tabs = container.get<settings::MainTabHolder>();
      if (tabs.state().tab != settings::TabType::setlists) tabs.selectTab(settings::TabType::setlists);
    }
    container.get<core::SelectedSetlistId>().set(*row.currentSetlistId);
  }
  if (row.currentSetlistSongId) {
    try {
      container.get<core::Seams>().get<controls::SetlistStepping>().setActiveEntry(*row.currentSetlistSongId);
    } catch (...) {
      core::ignoreFailure(kLiveLogChannel, "session entry selection", std::current_exception());
    }
  }
  alignTransportToPhase(row.state);
}

}  // namespace

void jumpToSessionPosition(core::Container& container, const BandLiveSessionRow& row) {
  selectSessionCursor(container, row, true);
}

void joinLiveSessionFromRow(core::Container& container, const BandLiveSessionRow& row) {
  container.get<bands::BandSelection>().selectedBandId.set(row.bandId);
  // The container and band id are passed as parameters, not captured: the coroutine keeps its
  // parameters, while the lambda's captures would die with the temporary. The jump below does not
  // wait for the join to finish.
  core::spawn(
      [](core::Container* c, std::string bandId) -> core::Task<void> {
        try {
          co_await BandLiveActions(*c).join(bandId);
        } catch (...) {
          core::ignoreFailure(kLiveLogChannel, "join from the session row", std::current_exception());
        }
      }(&container, row.bandId),
      "live join from row", std::string(kLiveLogChannel));
  jumpToSessionPosition(container, row);
}

void setLiveFollowing(core::Container& container, const std::string& bandId, bool following) {
  BandLiveActions(container).setFollowing(bandId, following);
}

// Clears the marker only when it names this band, so following another band is left untouched.
void stopFollowingBand(core::Container& container, const std::string& bandId) {
  auto& followed = container.get<bands::LiveBandIds>().followingBandId;
  if (followed.state() == bandId) followed.set(std::nullopt);
}

void followLeaderAgain(core::Container& container, const BandLiveSessionRow& row) {
  setLiveFollowing(container, row.bandId, true);
  selectSessionCursor(container, row, false);
}

// `bandId` is taken by value so that the coroutine owns it across the wait; the container is a
// reference and must outlive the task.
core::Task<void> leaveLiveBand(core::Container& container, std::string bandId) {
  co_await BandLiveActions(container).leave(std::move(bandId));
}

}  // namespace qzv::live
