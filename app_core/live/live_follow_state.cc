// The follow switches and the live engagement derived from the bands' session rows.
#include "live/live_follow_state.h"

#include <algorithm>

#include "bands/band_data.h"
#include "bands/band_screen_data.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "core/container.h"
#include "database/library_database.h"
#include "database/table_names.h"
#include "live/live_session_rows.h"
#include "live/live_switches.h"
#include "live/participant_names.h"

namespace qzv::live {

// ---- switches

core::Notifier<bool>& LiveFollowSwitches::followSwitch(const std::string& bandId) {
  // The slot is made on first use and stays in the map, so the returned reference can be kept and
  // watched for as long as this object lives. A second call for the same band gives the same
  // notifier.
  auto& slot = follow_[bandId];
  if (!slot) {
    slot = std::make_unique<core::Notifier<bool>>(true);
    // Each band's notifier passes its changes on to the one `switched_` signal. `LiveEngagement`
    // listens to that signal and so needs no watch per band; a slot made without this line would
    // change unnoticed there.
    watches_.push_back(slot->watch([this](bool) { switched_.emit(); }));
  }
  return *slot;
}

bool LiveFollowSwitches::following(const std::string& bandId) const {
  // Looks the band up without creating a slot, which keeps the method const. A band nobody has
  // touched counts as followed, the same value `followSwitch` starts with; the two defaults must
  // stay equal.
  const auto it = follow_.find(bandId);
  return it == follow_.end() || it->second->state();
}

core::Notifier<std::optional<std::int64_t>>& LiveFollowSwitches::joinRequestedAt(const std::string& bandId) {
  auto& slot = joinRequested_[bandId];
  if (!slot) slot = std::make_unique<core::Notifier<std::optional<std::int64_t>>>(std::nullopt);
  return *slot;
}

std::int64_t LiveFollowSwitches::markJoinRequested(const std::string& bandId) {
  const auto now = cloud::utcNowMicros();
  joinRequestedAt(bandId).set(now);
  return now;
}

void LiveFollowSwitches::addDeclinedLivePrompt(const std::string& sessionId) {
  auto next = declined_.state();
  // Works on a copy and sets it only when the id is new, so declining the same session twice wakes
  // no watcher.
  if (next.insert(sessionId).second) declined_.set(std::move(next));
}

// ---- derived values

namespace {

bool isParticipant(const LiveEngagementInputs& in, const std::string& bandId) {
  // With no signed-in user or no participant lookup nobody can be matched, so the answer is no.
  // The check also keeps an empty `std::function` from being called, which would throw.
  if (!in.userId || !in.participantsOf) return false;
  const auto list = in.participantsOf(bandId);
  return std::any_of(list.begin(), list.end(), [&](const LiveParticipant& p) { return p.userId == *in.userId; });
}

std::optional<BandLiveSessionRow> rowOf(const LiveEngagementInputs& in, const std::string& bandId) {
  return in.rowOf ? in.rowOf(bandId) : std::nullopt;
}

bool leads(const LiveEngagementInputs& in, const std::optional<BandLiveSessionRow>& row) {
  // Needs both a row and a user. A missing device id is passed on as it is, and `isLiveSessionRef`
  // decides.
  return row && in.userId && isLiveSessionRef(*row, in.userId, in.deviceId);
}

}  // namespace

LiveParticipation liveParticipationOf(const LiveEngagementInputs& in, const std::string& bandId) {
  LiveParticipation out;
  // List order decides: the first band that has a row and involves this device wins. With bands A,
  // B, C, a row on A without this device and participation in B and C, `engagedBandId` is B.
  for (const auto& band : in.bandIds) {
    const auto row = rowOf(in, band);
    if (!row) continue;
    // Leading, being listed as a participant or having the band as the followed one each suffice.
    // The followed band counts before the participant list names this user, but not without a row,
    // since such bands were skipped above.
    if (leads(in, row) || isParticipant(in, band) || in.followingBandId == band) {
      out.engagedBandId = band;
      break;
    }
  }
  const auto row = rowOf(in, bandId);
  out.isLeader = leads(in, row);
  // Leading and taking part are looked up for this band itself, so it can be engaged here even
  // when the loop stopped at an earlier band. In the example above, asking for C gives
  // `engagedHere` true through its participants, and `engagedElsewhere` stays false.
  out.engagedHere = out.isLeader || (row && isParticipant(in, bandId)) || out.engagedBandId == bandId;
  out.engagedElsewhere = !out.engagedHere && out.engagedBandId && *out.engagedBandId != bandId;
  return out;
}

std::optional<ActiveLiveEngagement> activeLiveEngagementOf(const LiveEngagementInputs& in,
                                                           const std::function<bool(const std::string&)>& following) {
  // Returns at the first band with a row, whether or not this device takes part in it; rows of
  // later bands are not looked at. Callers therefore have to read `engagedHere` before treating
  // the result as their own session.
  for (const auto& band : in.bandIds) {
    auto row = rowOf(in, band);
    if (!row) continue;
    const auto p = liveParticipationOf(in, band);
    // The row can be moved out here because `liveParticipationOf` made its own lookups and is
    // already done.
    return ActiveLiveEngagement{band, std::move(*row), p.engagedHere, p.isLeader, following ? following(band) : true,
                                p.engagedElsewhere};
  }
  return std::nullopt;
}

LivePresenceHealth livePresenceHealthOf(bool rowFailed, bool participantsFailed,
                                        const std::vector<LiveParticipant>& participants, std::int64_t nowMicros) {
  LivePresenceHealth out;
  // The two results are independent: an empty list that loaded well gives `usable` true and
  // `anyOnline` false.
  out.usable = !rowFailed && !participantsFailed;
  out.anyOnline = std::any_of(participants.begin(), participants.end(),
                              [&](const LiveParticipant& p) { return !isParticipantOffline(p, nowMicros); });
  return out;
}

// ---- the program's engagement

std::shared_ptr<LiveEngagement> LiveEngagement::create(core::Container& container) {
  return std::make_shared<LiveEngagement>(container);
}

LiveEngagement::LiveEngagement(core::Container& container) : container_(container) {
  auto again = [this](const auto&) { recompute(); };
  inputs_.push_back(container_.get<bands::LiveBandIds>().followingBandId.watch(again));
  inputs_.push_back(container_.get<LiveSessionFlags>().deviceId.watch(again));
  inputs_.push_back(container_.get<LiveFollowSwitches>().switched().connect([this] { recompute(); }));
}

LiveEngagement::~LiveEngagement() {
  // The watches hold callbacks that capture `this`, so they are dropped before the members go.
  bandListWatch_.disconnect();
  inputs_.clear();
  bandWatches_.clear();
}

void LiveEngagement::start() {
  inputs_.push_back(container_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { rewatchBands(); }));
  rewatchBands();
}

void LiveEngagement::rewatchBands() {
  const auto user = bands::signedInUserId(container_);
  // The query below captures the user, so it serves only that user. It is kept while the user
  // stays the same, signed out included, and is replaced on a change.
  if (bandList_ && user == bandListUser_) return;
  bandListUser_ = user;
  // Cut before the new query is assigned, so a late snapshot for the previous user cannot reach
  // `setBands`.
  bandListWatch_.disconnect();
  namespace t = database::tables;
  bandList_ = container_.get<database::LibraryDatabase>().watch<std::vector<std::string>>(
      {t::bands::kTable, t::band_account_memberships::kTable}, [user](database::Connection& db) {
        std::vector<std::string> ids;
        // Keeps the order of `bandListOn`, which matters: `activeLiveEngagementOf` picks the first
        // band with a row.
        for (const auto& entry : bands::bandListOn(db, user))
          if (!entry.deleted()) ids.push_back(entry.band.id);
        return ids;
      });
  bandListWatch_ = bandList_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) setBands(*snapshot);
  });
  // Takes a result the query may already hold, which the watch above need not report.
  if (const auto now = bandList_->current()) setBands(*now);
}

void LiveEngagement::setBands(std::vector<std::string> bandIds) {
  auto& family = container_.get<LiveSessions>();
  // An unchanged list over the same session family keeps its watches and only recomputes. The
  // generation is compared as well, because the notifiers of an older family would no longer tell
  // about the current rows.
  if (bandIds == bandIds_ && watchedGeneration_ == family.generation()) {
    recompute();
    return;
  }
  bandIds_ = std::move(bandIds);
  // Stored before the `recompute` at the end. With the old number still in place, `recompute`
  // would call back into `setBands` without end.
  watchedGeneration_ = family.generation();
  bandWatches_.clear();
  auto again = [this](const auto&) { recompute(); };
  for (const auto& band : bandIds_) {
    auto& session = family.session(band);
    bandWatches_.push_back(session.watch(again));
    bandWatches_.push_back(session.loadFailed().watch(again));
    auto& participants = family.participants(band);
    bandWatches_.push_back(participants.watch(again));
    bandWatches_.push_back(participants.loadFailed().watch(again));
    bandWatches_.push_back(container_.get<LiveAutoJoin>().of(band).watch(again));
  }
  recompute();
}

LiveEngagementInputs LiveEngagement::inputs() const {
  auto& family = container_.get<LiveSessions>();
  LiveEngagementInputs in;
  in.bandIds = bandIds_;
  // The lookups read the family when they are called, and hold it by reference, so the inputs are
  // meant to be used at once and not stored.
  in.rowOf = [&family](const std::string& band) { return family.session(band).state(); };
  in.participantsOf = [&family](const std::string& band) { return family.participants(band).state(); };
  in.userId = bands::signedInUserId(container_);
  in.deviceId = container_.get<LiveSessionFlags>().deviceId.state();
  in.followingBandId = container_.get<bands::LiveBandIds>().followingBandId.state();
  return in;
}

void LiveEngagement::recompute() {
  // A new family (another user) is watched afresh.
  if (watchedGeneration_ >= 0 && watchedGeneration_ != container_.get<LiveSessions>().generation()) {
    // `setBands` finds the generation changed, watches the new notifiers and calls `recompute`
    // again, which then passes this check. The starting value -1 means no band was watched yet,
    // and skips this branch.
    setBands(bandIds_);
    return;
  }
  auto& switches = container_.get<LiveFollowSwitches>();
  // Set before `changed_` is emitted, so listeners of the signal already read the new engagement.
  active_.set(activeLiveEngagementOf(inputs(), [&switches](const std::string& b) { return switches.following(b); }));
  // Emitted even when `active_` kept its value: the participation or presence of another band may
  // have changed, and `active_` does not show that.
  changed_.emit();
}

LiveParticipation LiveEngagement::participation(const std::string& bandId) const {
  return liveParticipationOf(inputs(), bandId);
}

LivePresenceHealth LiveEngagement::presenceHealth(const std::string& bandId) const {
  auto& family = container_.get<LiveSessions>();
  auto& participants = family.participants(bandId);
  // Online is judged against the clock at the moment of the call, so the same participants can
  // give another answer later.
  return livePresenceHealthOf(family.session(bandId).loadFailed().state(), participants.loadFailed().state(),
                              participants.state(), cloud::utcNowMicros());
}

LiveBandView LiveEngagement::bandView(const std::string& bandId) const {
  return {participation(bandId), presenceHealth(bandId), container_.get<LiveFollowSwitches>().following(bandId)};
}

bool LiveEngagement::isFollowing(const std::string& bandId) const {
  // Both parts are needed. The switch is on by default, so alone it would report bands this device
  // takes no part in.
  return participation(bandId).engagedHere && container_.get<LiveFollowSwitches>().following(bandId);
}

}  // namespace qzv::live
