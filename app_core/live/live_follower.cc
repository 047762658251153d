// The follower of a band's live session and the band's join, leave and follow switch.
#include "live/live_follower.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/metronome_controller.h"
#include "bands/band_data.h"
#include "bands/band_keys.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "library/current_song.h"
#include "library/song_watchers.h"
#include "library/library_list.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "live/live_channel.h"
#include "live/live_follow_state.h"
#include "live/live_leader.h"
#include "live/live_session_rows.h"
#include "live/live_view_switches.h"
#include "live/server_clock.h"
#include "setlists/setlist_list_filter.h"

namespace qzv::live {

namespace {

const std::string kChannel(kLiveLogChannel);

// Asks the scheduler for a sync of this one band and does not wait for it. Without a linked
// scheduler nothing happens.
void fireBandSync(core::Container& c, const std::string& bandId) {
  auto& links = c.get<cloud::SyncScheduleLinks>();
  if (links.scheduler) links.scheduler->fire(cloud::SyncTrigger::bandScope(bandId, false, false, false));
}

std::string text(const std::optional<std::string>& s) { return s.value_or(""); }

}  // namespace

std::optional<settings::TabType> mainSectionFromName(const std::string& name) {
  // An unknown name gives no value, and `onUiState` then leaves the tab as it is.
  return core::enumFromName<settings::TabType>(name);
}

std::int64_t leadInTransitMs(const LivePhaseUpdate& u, std::optional<std::int64_t> serverNowMs, std::int64_t nowMicros) {
  // With both times on the backend's clock the difference is the true transit: sent at 10200 and
  // now 10500 gives 300 ms. It has no upper limit; a negative difference from a slightly wrong
  // estimate becomes 0.
  if (serverNowMs && u.sentAtServerMs) return std::max<std::int64_t>(0, *serverNowMs - *u.sentAtServerMs);
  const std::int64_t nowMs = serverNowMs ? *serverNowMs : nowMicros / 1000;
  // Without a backend send time the leader's own stamp is used, and the two devices' clocks may
  // disagree. The result is therefore held within 0 to 250 ms: sent at 7000 ms and now 7900 ms
  // counts as 250, not 900.
  return std::clamp<std::int64_t>(nowMs - u.sentAtMicros / 1000, 0, 250);
}

void alignTransportToPhase(BandLiveSessionPhase phase) {
  auto& transport = audio::playbackTransport();
  const auto now = transport.state().phase;
  using audio::PlaybackPhase;
  // Acts only where the transport differs from the wanted phase, so repeated calls are harmless. A
  // running lead-in counts as running: it is not restarted by `running`, but `paused` does pause
  // it.
  switch (phase) {
    case BandLiveSessionPhase::running:
      if (now != PlaybackPhase::playing && now != PlaybackPhase::leadIn) transport.play(true);
      break;
    case BandLiveSessionPhase::paused:
      if (now == PlaybackPhase::playing || now == PlaybackPhase::leadIn) transport.pause();
      break;
    case BandLiveSessionPhase::idle:
    case BandLiveSessionPhase::ended:
      if (now != PlaybackPhase::stopped) transport.stop();
      break;
  }
}

std::shared_ptr<LiveFollowerController> LiveFollowerController::create(core::Container& container) {
  return std::make_shared<LiveFollowerController>(container);
}

// The entries watcher gets a function that reads the backend client when called, not the client of
// this moment. Its second callback pulls the entries again after a change.
LiveFollowerController::LiveFollowerController(core::Container& container, core::Clock& clock)
    : container_(container),
      clock_(clock),
      setlistEntries_([&container] { return container.get<cloud::BackendClientProvider>().state(); },
                      [this] { lifetime_.spawn(pullSetlistEntries(), "live setlist entries pull", kChannel); }, clock) {}

LiveFollowerController::~LiveFollowerController() {
  // The watches are cut first, so nothing calls `subscribe` during the rest. The phase and cursor
  // timers are cancelled here because `teardown` leaves them alone.
  inputs_.clear();
  rowWatch_.disconnect();
  phaseTimer_.cancel();
  cursorTimer_.cancel();
  teardown();
}

void LiveFollowerController::start() {
  auto again = [this](const auto&) { subscribe(); };
  // The section the user chose, not the follower.
  inputs_.push_back(container_.get<settings::MainTabHolder>().watch([this](const settings::MainTabState& t) {
    if (!applyingTab_) userOpenedTab_ = t.tab;
  }));
  inputs_.push_back(container_.get<bands::LiveBandIds>().followingBandId.watch(again));
  inputs_.push_back(container_.get<cloud::CurrentUserProvider>().watch(again));
  inputs_.push_back(container_.get<LiveSessionFlags>().deviceId.watch(again));
  inputs_.push_back(container_.get<LiveEngagement>().activeEngagement().watch(again));
  // Picks up a band that is already followed; the watches above are there for later changes.
  subscribe();
}

bool LiveFollowerController::isFollowing(const std::string& bandId) const {
  return container_.get<LiveEngagement>().isFollowing(bandId);
}

void LiveFollowerController::teardown() {
  // Must come before `sessionId_` is reset: `markLeaderUnheard` clears the mark only when it names
  // the current session.
  markLeaderUnheard(false);
  setlistEntries_.watch(std::nullopt);
  tickTimer_.cancel();
  transposeTimer_.cancel();
  sessionId_.reset();
  channel_.reset();
  // Tasks and timers that captured the old number find it changed and give up, which stops work
  // for the session just left even where it cannot be cancelled.
  ++generation_;
}

void LiveFollowerController::watchRow(const std::string& bandId) {
  auto& family = container_.get<LiveSessions>();
  // Band and family generation together, so that another user's family is watched afresh for the
  // same band id.
  const auto watched = bandId + "#" + std::to_string(family.generation());
  if (rowWatchBand_ == watched) return;
  rowWatch_.disconnect();
  rowWatchBand_ = watched;
  // Seeded with the present row, so the first change already has a previous row to compare with.
  watchedRow_ = family.session(bandId).state();
  rowWatch_ = family.session(bandId).watch([this](const std::optional<BandLiveSessionRow>& next) {
    const auto previous = std::exchange(watchedRow_, next);
    // Runs first, so that `sessionId_` below is that of the new row. The row's details are then
    // applied only when the session stayed the same; for a new one `subscribe` itself schedules
    // the set list cursor.
    subscribe();
    if (sessionId_ && next && next->id == *sessionId_ && previous && previous->id == next->id)
      onSessionRow(previous, next);
  });
}

// Decides from the current state alone which session to listen to, and is called on every change
// of user, device, followed band, engagement or row. When the session is still the right one it
// keeps the channel, so repeated calls are cheap.
void LiveFollowerController::subscribe() {
  const auto user = bands::signedInUserId(container_);
  std::optional<std::string> band = container_.get<bands::LiveBandIds>().followingBandId.state();
  if (!band) {
    const auto& engaged = container_.get<LiveEngagement>().activeEngagement().state();
    // With no band followed explicitly, the active engagement stands in, provided this device
    // takes part in it and does not lead it.
    if (engaged && engaged->engagedHere && !engaged->isLeader) band = engaged->bandId;
  }
  if (!band || !user) {
    // No band or no user: the row watch goes too.
    rowWatch_.disconnect();
    rowWatchBand_.clear();
    teardown();
    lastRow_.reset();
    return;
  }
  watchRow(*band);
  const auto row = container_.get<LiveSessions>().session(*band).state();
  if (!row) {
    // The band has no session now. The row watch is kept, so a session that starts later brings
    // control back here.
    teardown();
    lastRow_.reset();
    return;
  }
  if (isLiveSessionRef(*row, user, container_.get<LiveSessionFlags>().deviceId.state())) {
    teardown();  // this device leads: the leader owns it
    lastRow_ = row;
    return;
  }
  // A new leader or a new session starts the metronome's order afresh.
  // A new leader of the same session starts its own epochs and metronome order.
  if (leaderUserId_ && *leaderUserId_ != row->leaderUserId) {
    // The number counts per leader. If 12 was the last one applied and the new leader starts at 1,
    // that message would be dropped as old; after -1 it is taken.
    lastMetronomeSeq_ = -1;
    if (channel_ && sessionId_ == row->id) {
      const auto previousEpoch = channel_->order().epoch;
      // The channel of the same session stays open across the change of leader. Without this its
      // order would still hold the former leader's epoch.
      channel_->resetOrder();
      if (previousEpoch)
        logLive("broadcast follower order reset", {{"session_id", row->id}, {"previous_epoch", *previousEpoch}});
    }
  }
  leaderUserId_ = row->leaderUserId;
  if (sessionId_ != row->id || bandId_ != band) {
    // Asked only when a new subscription is due. When blocked, `teardown` leaves `sessionId_`
    // empty, so the next call to `subscribe` asks the gate again.
    if (const auto block = container_.get<core::Seams>().get<LiveSessionGate>().blocked()) {
      logLive("Follower subscribe skipped: version below liveSession gate (" + block->currentVersion + " < " +
              block->minimumVersion + ")");
      teardown();
      lastRow_ = row;
      return;
    }
    // Ends the old session fully before the fields of the new one are written, and raises the
    // generation that the new session's tasks will capture.
    teardown();
    lastMetronomeSeq_ = -1;
    subscribeSession(*band, row->id, *user);
  }
  if (!lastRow_ || lastRow_->id != row->id) {
    // A newly joined session's set list and entry, in full, once this build is over.
    cursorTimer_.start(
        std::chrono::milliseconds(0),
        [this, generation = generation_, bandId = *band, fresh = *row] {
          // There is no previous row, so whatever set list and entry the row names count as
          // changed and are applied in full. A teardown in between changes the generation and
          // cancels this.
          if (generation == generation_) applySetlistCursor(bandId, std::nullopt, fresh);
        },
        clock_);
  }
  lastRow_ = row;
}

void LiveFollowerController::subscribeSession(const std::string& bandId, const std::string& sessionId,
                                              const std::string& userId) {
  bandId_ = bandId;
  sessionId_ = sessionId;
  userId_ = userId;
  snapshot_.emplace();
  // Counts as heard on joining, so the new session gets the full `kLeaderUnheard` span before its
  // leader is marked, whatever the last session left here.
  leaderHeardAt_ = clock_.now();
  channel_ = container_.get<LiveChannels>().acquire(bandId, sessionId);
  channel_->subscribe({
      .onUiState = [this](const LiveUiState& s) { onUiState(s); },
      .onTranspose = [this](const LiveTranspose& t) { onTranspose(t); },
      .onPhase = [this](const LivePhaseUpdate& u) { onPhase(u); },
      .onScroll = [this](double p) { onScroll(p); },
      .onPresence = [this](const LivePresence& p) { onPresence(p); },
      .onSetlistStart = [this](const LiveSetlistStart& s) { onSetlistStart(s); },
      .onMetronomeTransport = [this](const LiveMetronomeTransport& t) { onMetronomeTransport(t); },
  });
  // The channel may have been in use before and still hold an epoch. The order is cleared so that
  // the leader's next message is accepted as the first one.
  const auto previousEpoch = channel_->order().epoch;
  channel_->resetOrder();
  if (previousEpoch)
    logLive("broadcast follower order reset", {{"session_id", sessionId}, {"previous_epoch", *previousEpoch}});
  // The clock and the metronome's loop are made ready now, ahead of the first metronome message;
  // `onMetronomeTransport` needs the clock's estimate to place the start.
  container_.get<ServerClock>().start();
  lifetime_.spawn(container_.get<audio::MetronomeController>().prepareLoop(), "live metronome loop", kChannel);
  logLive("broadcast subscribed", {{"band_id", bandId}, {"session_id", sessionId}});
  tickTimer_.startPeriodic(kTick, [this] { onTick(); }, clock_);
  lifetime_.spawn(sendPresence(), "live follower presence", kChannel);
  // Fetches what changed in the band before this device began to listen, since broadcasts carry
  // only ids and state, not the songs themselves.
  catchUpPull(bandId);
  // Not awaited: the channel already listens while the join is under way.
  lifetime_.spawn(container_.get<LiveSessions>().session(bandId).join(), "live join", kChannel);
}

void LiveFollowerController::onTick() {
  if (!channel_ || !sessionId_) return;
  // `leaderHeardAt_` moves with UI state, set list start, scroll, phase and transpose messages.
  // When none came for `kLeaderUnheard`, the session is marked, and the next of them clears the
  // mark.
  if (clock_.now() - leaderHeardAt_ >= kLeaderUnheard) markLeaderUnheard(true);
  lifetime_.spawn(sendPresence(), "live follower presence", kChannel);
  livePresenceRosterProvider(container_).prune(*sessionId_, cloud::utcNowMicros());
}

core::Task<void> LiveFollowerController::sendPresence() {
  if (!channel_ || !userId_ || !bandId_) co_return;
  // A local copy, because `teardown` may reset `channel_` while the send is suspended.
  auto channel = channel_;
  // Presence is sent with the follow switch off as well; the second value then tells the others
  // that this device takes part without following.
  co_await channel->send(std::string(events::presence),
                         LivePresence{*userId_, isFollowing(*bandId_), false, cloud::utcNowMicros()}.toJson());
}

void LiveFollowerController::catchUpPull(const std::string& bandId) {
  logLive("follower catch-up pull", {{"band_id", bandId}, {"session_id", text(sessionId_)}});
  fireBandSync(container_, bandId);
}

void LiveFollowerController::touchSnapshot() {
  if (!snapshot_) snapshot_.emplace();
  snapshot_->changedAtMicros = cloud::utcNowMicros();
}

// ---- the session row

void LiveFollowerController::onSessionRow(const std::optional<BandLiveSessionRow>& previous,
                                          const std::optional<BandLiveSessionRow>& next) {
  if (!next || !bandId_) return;
  // Applied on every row change, not only on a change of state, and before the playback is
  // touched.
  applySetlistCursor(*bandId_, previous, *next);
  if ((!previous || previous->state != next->state) && followed()) {
    logLive("follower apply session phase", {{"band_id", *bandId_},
                                             {"session_id", next->id},
                                             {"phase", std::string(core::enumName(next->state))}});
    phaseTimer_.cancel();
    auto& transport = audio::playbackTransport();
    const auto phase = transport.state().phase;
    // The leader's own phase message carries the exact position and is the better source for a
    // start. So a start seen only in the row waits for `kPhaseDelay`, and `onPhase` cancels the
    // wait when the message arrives first.
    if (next->state == BandLiveSessionPhase::running && phase != audio::PlaybackPhase::playing &&
        phase != audio::PlaybackPhase::leadIn) {
      phaseTimer_.start(
          kPhaseDelay,
          [this, band = *bandId_] {
            const auto& row = container_.get<LiveSessions>().session(band).state();
            // Everything is asked again after the wait: the channel, the band, the switch and the
            // row may have changed, and a session paused meanwhile must not start playing.
            if (!channel_ || bandId_ != band || !followed() || !row || row->state != BandLiveSessionPhase::running)
              return;
            alignTransportToPhase(BandLiveSessionPhase::running);
          },
          clock_);
    } else {
      // Pausing and stopping need no position, so they are applied at once.
      alignTransportToPhase(next->state);
    }
    // A hold on the position makes no sense once playback has ended or paused. For a running
    // session it is left to `applyPhaseToTransport`.
    if (next->state != BandLiveSessionPhase::running && transport.state().manualHold) transport.setManualHold(false);
  }
  lastRow_ = next;
}

void LiveFollowerController::applySetlistCursor(const std::string& bandId,
                                                const std::optional<BandLiveSessionRow>& previous,
                                                const BandLiveSessionRow& row) {
  if (!isFollowing(bandId)) return;
  // The entries of the set list played, pulled again whenever the leader changes them.
  setlistEntries_.watch(row.currentSetlistId);
  const auto prevSetlist = previous ? previous->currentSetlistId : std::nullopt;
  const auto prevEntry = previous ? previous->currentSetlistSongId : std::nullopt;
  // Set list and entry are compared apart. From S1/E1 to S1/E2 only the entry changed, and the set
  // list is not fetched again. Without a previous row both old values are empty, so a row that
  // names neither does nothing.
  const bool setlistChanged = prevSetlist != row.currentSetlistId;
  const bool entryChanged = prevEntry != row.currentSetlistSongId;
  if (!setlistChanged && !entryChanged) return;
  logLive("follower apply setlist cursor", {{"band_id", bandId},
                                            {"session_id", row.id},
                                            {"setlist_id", text(row.currentSetlistId)},
                                            {"setlist_song_id", text(row.currentSetlistSongId)}});
  if (setlistChanged && row.currentSetlistId) {
    const auto generation = generation_;
    // The function passed along lets the fetch notice that the session was left; `teardown`
    // changes the generation.
    lifetime_.spawn(ensureSetlistLocal(container_, bandId, *row.currentSetlistId,
                                       [this, generation] { return generation == generation_; }),
                    "live set list fetch", kChannel);
  }
  auto& selected = container_.get<core::SelectedSetlistId>();
  // A row that names no set list leaves this device's selection alone, unlike the entry below,
  // which is cleared along with the leader's.
  if (row.currentSetlistId && selected.state() != row.currentSetlistId) selected.set(row.currentSetlistId);
  if (entryChanged) {
    auto& entry = container_.get<core::ActiveSetlistEntryId>();
    // Has to be set before the song is looked up: `entryStillCurrent` compares with this value and
    // would otherwise refuse the entry from the start.
    if (entry.state() != row.currentSetlistSongId) entry.set(row.currentSetlistSongId);
    if (row.currentSetlistSongId)
      lifetime_.spawn(selectSetlistEntrySong(container_, bandId, *row.currentSetlistSongId,
                                             entryStillCurrent(*row.currentSetlistSongId)),
                      "live entry song", kChannel);
  }
}

std::function<bool()> LiveFollowerController::entryStillCurrent(std::string entryId) {
  return [this, generation = generation_, entryId = std::move(entryId)] {
    // The lookup may take a while. If the leader has moved from E1 to E2 by then, the late answer
    // for E1 must not replace E2's song; the generation covers a change of session in the same
    // way.
    return generation == generation_ && container_.get<core::ActiveSetlistEntryId>().state() == entryId;
  };
}

core::Task<void> LiveFollowerController::pullSetlistEntries() {
  if (!bandId_) co_return;
  // Copied before the wait, since `bandId_` can be changed while the coroutine is suspended.
  const auto bandId = *bandId_;
  const auto generation = generation_;
  // A change answers the leader's edit: past the pull's cooldown.
  auto& links = container_.get<cloud::SyncScheduleLinks>();
  if (links.scheduler) co_await links.scheduler->trigger(cloud::SyncTrigger::bandScope(bandId, true, false, false));
  // The session may have ended or been replaced during the pull; its entry then no longer matters.
  if (generation != generation_) co_return;
  // The entry being played may have come only now (the leader stepped onto it before its push).
  if (const auto entry = container_.get<core::ActiveSetlistEntryId>().state())
    co_await selectSetlistEntrySong(container_, bandId, *entry, entryStillCurrent(*entry));
}

// ---- the leader's events

void LiveFollowerController::selectLeadersSong(const std::string& songId) {
  auto& selection = container_.get<library::SongSelection>();
  // Already on screen: selecting it again would gain nothing, and the leader's UI state repeats
  // the same song.
  if (selection.selectedId() == songId) return;
  // A song this device does not hold (not yet pulled, private, or no song at all) leaves the song
  // on screen as it is.
  if (!library::findListedSong(container_.get<library::SongWatchers>().libraryWithBandCopies().state(), songId)) {
    logLive("follower song not on this device", {{"band_id", text(bandId_)}, {"session_id", text(sessionId_)}, {"song_id", songId}});
    return;
  }
  selection.setSelectedSong(songId);
}

void LiveFollowerController::leaderHeard() {
  leaderHeardAt_ = clock_.now();
  markLeaderUnheard(false);
}

void LiveFollowerController::markLeaderUnheard(bool unheard) {
  auto& shown = container_.get<LiveFollowSwitches>().unheardLeaderSession();
  // The mark is the session's id, not a flag, so a reader can tell which session it belongs to.
  // Without a session there is nothing to mark.
  const auto value = unheard && sessionId_ ? sessionId_ : std::nullopt;
  // Nothing to do when the value is the same. A request to clear also leaves a mark alone that
  // names a session other than this one.
  if (shown.state() == value || (!value && shown.state() && shown.state() != sessionId_)) return;
  shown.set(value);
}

// Brings this device to the leader's screen: tab, theater mode, song, play time, metronome and set
// list filter. The message describes a whole state, so each part is compared first and applied
// only where it differs or is newer.
void LiveFollowerController::onUiState(const LiveUiState& s) {
  leaderHeard();
  if (sessionId_) {
    // The snapshot is kept up to date even while the follow switch is off; only the steps after
    // the `followed()` check touch what the user sees.
    touchSnapshot();
    snapshot_->uiState = s;
  }
  if (!followed()) return;
  const diagnostics::LogData ids = {{"band_id", *bandId_}, {"session_id", text(sessionId_)}};
  auto& tabs = container_.get<settings::MainTabHolder>();
  // The band page this user opened (the badge's, the live card's) stays until the user leaves it.
  const bool ownBandsPage = tabs.state().tab == settings::TabType::bands && userOpenedTab_ == settings::TabType::bands;
  // Skipped for a name that is no section, for the tab already open, and for the band page the
  // user opened.
  if (const auto section = mainSectionFromName(s.tab); section && *section != tabs.state().tab && !ownBandsPage) {
    auto data = ids;
    data.emplace_back("active_tab", s.tab);
    logLive("follower apply active tab", data);
    // The tab watch set up in `start` reads this flag. Without it the follower's own change would
    // be recorded as the user's choice and `ownBandsPage` could turn true by mistake.
    applyingTab_ = true;
    tabs.selectTab(*section);
    applyingTab_ = false;
  }
  if (s.theater != container_.get<core::TheaterMode>().state()) {
    auto data = ids;
    data.emplace_back("theater_mode", s.theater);
    logLive("follower apply theater mode", data);
    controls::setTheaterMode(s.theater, false);
  }
  // The song follows only while the leader is on the songs tab; on other tabs the one on screen
  // here stays.
  if (s.songId && s.tab == "songs") selectLeadersSong(*s.songId);
  auto& transport = audio::playbackTransport();
  // Zero or a negative time is ignored. The settings are copied and one field is replaced, so the
  // other timing values stay as they are.
  if (s.playTimeSeconds && *s.playTimeSeconds > 0 && *s.playTimeSeconds != transport.state().durationSeconds()) {
    auto settings = transport.state().settings;
    settings.playbackDuration = std::chrono::seconds(*s.playTimeSeconds);
    transport.setTiming(settings);
  }
  auto& metronome = container_.get<audio::MetronomeController>();
  if (s.metronomeBpm && *s.metronomeBpm > 0) metronome.setTempo(*s.metronomeBpm, s.metronomeTsDen, s.metronomeTsNum);
  // The UI state repeats the metronome's last action for a follower that missed its message. If
  // number 7 was already applied, a state that carries 7 is skipped and one with 8 is acted on.
  if (s.metronomeSessionSeq && *s.metronomeSessionSeq > lastMetronomeSeq_) {
    if (s.metronomeEnabled == true && s.metronomeStartAtServerMs && s.metronomeBpm && *s.metronomeBpm > 0) {
      // Rebuilt as a transport message so that a start takes one path, which also records the
      // number. If the start time or tempo is missing this is not reached and the number stays
      // unused, so a later, complete state can still start it. A missing time signature is taken
      // as 4/4.
      onMetronomeTransport({.action = BandLiveMetronomeAction::start,
                            .sessionSeq = *s.metronomeSessionSeq,
                            .startAtServerMs = *s.metronomeStartAtServerMs,
                            .bpm = *s.metronomeBpm,
                            .tsNum = s.metronomeTsNum.value_or(4),
                            .tsDen = s.metronomeTsDen.value_or(4),
                            .accent = true,
                            .volume = metronome.state().volume});
    } else if (s.metronomeEnabled == false) {
      // A stop needs no tempo or start time, so it is done here, and the number is recorded by
      // hand.
      lastMetronomeSeq_ = *s.metronomeSessionSeq;
      metronome.stopShared();
    }
  }
  auto& filter = container_.get<library::LibraryFilters>().setlistSelection();
  // A filter marked active but without an id matches neither branch and leaves the present filter
  // alone.
  if (s.setlistFilterActive && s.setlistFilterId) {
    auto& selected = container_.get<core::SelectedSetlistId>();
    if (selected.state() != s.setlistFilterId) selected.set(s.setlistFilterId);
    if (filter.state() != s.setlistFilterId) filter.select(s.setlistFilterId);
  } else if (!s.setlistFilterActive && filter.state()) {
    filter.clear();
  }
}

void LiveFollowerController::onSetlistStart(const LiveSetlistStart& s) {
  leaderHeard();
  if (!followed()) return;
  auto& selected = container_.get<core::SelectedSetlistId>();
  // The set list is selected before the song and the filter, and only when it differs.
  if (selected.state() != s.setlistId) selected.set(s.setlistId);
  if (s.songId) selectLeadersSong(*s.songId);
  container_.get<library::LibraryFilters>().setlistSelection().select(s.setlistId);
  auto& tabs = container_.get<settings::MainTabHolder>();
  // Here the tab always changes to the songs, even from a band page the user opened: the exception
  // in `onUiState` does not apply to a start.
  if (tabs.state().tab != settings::TabType::songs) {
    applyingTab_ = true;
    tabs.selectTab(settings::TabType::songs);
    applyingTab_ = false;
  }
  logLive("follower apply setlist start",
          {{"band_id", *bandId_}, {"setlist_id", s.setlistId}, {"song_id", text(s.songId)}});
}

void LiveFollowerController::onMetronomeTransport(const LiveMetronomeTransport& t) {
  if (!followed()) return;
  if (t.sessionSeq <= lastMetronomeSeq_) return;  // repeated or older than one applied
  // Recorded before the action, so a repeat of the same message does nothing. Numbers 5, 5, 6 lead
  // to two actions.
  lastMetronomeSeq_ = t.sessionSeq;
  auto& metronome = container_.get<audio::MetronomeController>();
  const auto estimate = container_.get<ServerClock>().estimate();
  metronome.setTempo(t.bpm, t.tsDen, t.tsNum);
  switch (t.action) {
    case BandLiveMetronomeAction::resync:
      // Shifts the running beat towards the leader's by start time, bar and beat. Without a clock
      // estimate it is given no offset.
      metronome.correctDrift(t.startAtServerMs, static_cast<double>(t.barPhase), static_cast<double>(t.beatPhase),
                             estimate ? std::optional(estimate->offsetMs) : std::nullopt);
      break;
    case BandLiveMetronomeAction::stop: metronome.stopShared(); break;
    case BandLiveMetronomeAction::start:
      // The offset turns backend time into this device's monotonic time: a start at 50000 with an
      // offset of 48000 means 2000 here. Without an estimate the place cannot be worked out, and
      // the metronome starts at once.
      metronome.startAt(estimate ? t.startAtServerMs - estimate->offsetMs : audio::monotonicMs());
      break;
  }
}

void LiveFollowerController::onPresence(const LivePresence& p) {
  // Does not count as hearing the leader, because followers send presence too, as `sendPresence`
  // does.
  if (sessionId_) livePresenceRosterProvider(container_).merge(*sessionId_, p, cloud::utcNowMicros());
}

void LiveFollowerController::onScroll(double position) {
  leaderHeard();
  if (sessionId_) {
    touchSnapshot();
    snapshot_->position = position;
  }
  if (!followed()) return;
  auto& transport = audio::playbackTransport();
  // While the hold is set the leader's scrolling does not move this device; the position is still
  // kept in the snapshot above.
  if (transport.state().manualHold) return;
  // Small differences are left alone to avoid constant little jumps: from 12.00, a position of
  // 12.03 is ignored and 12.06 is applied.
  if (std::abs(position - transport.state().position) >= 0.05) transport.setProgress(position);
}

void LiveFollowerController::onPhase(const LivePhaseUpdate& u) {
  leaderHeard();
  if (sessionId_) {
    touchSnapshot();
    snapshot_->phase = u.phase;
    snapshot_->position = u.elapsed;
  }
  // The leader's message replaces the delayed start that `onSessionRow` may have set, so playback
  // is not started a second time.
  phaseTimer_.cancel();
  if (followed()) applyPhaseToTransport(u);
}

void LiveFollowerController::applyPhaseToTransport(const LivePhaseUpdate& u) {
  auto& transport = audio::playbackTransport();
  using audio::PlaybackPhase;
  const auto clearHold = [&] {
    if (transport.state().manualHold) transport.setManualHold(false);
  };
  switch (u.phase) {
    case BandLiveSessionPhase::idle:
    case BandLiveSessionPhase::ended:
      if (transport.state().phase != PlaybackPhase::stopped) transport.stop();
      clearHold();
      return;
    case BandLiveSessionPhase::paused:
      if (transport.state().phase != PlaybackPhase::paused) transport.pause();
      clearHold();
      return;
    case BandLiveSessionPhase::running: break;
  }
  // A count-in still running takes precedence; it sets the position and starts the transport
  // itself.
  if (applyLeadIn(u)) return;
  // The leader is past the count-in while this device still counts, so it is cut short before the
  // position is set.
  if (transport.state().phase == PlaybackPhase::leadIn) transport.finishLeadIn();
  if (transport.state().manualHold) {
    const auto phase = transport.state().phase;
    if (phase != PlaybackPhase::playing && phase != PlaybackPhase::leadIn) transport.play(true);
    // Under a hold the playback runs but is not moved. The hold ends by itself once both positions
    // meet: 30.004 against 30.000 releases it, 30.2 does not.
    if (std::abs(u.elapsed - transport.state().position) < 0.01) transport.setManualHold(false);
    return;
  }
  // The position is set before playing begins, so the start is heard from the leader's place and
  // not from the old one.
  transport.setProgress(u.elapsed);
  alignTransportToPhase(BandLiveSessionPhase::running);
}

bool LiveFollowerController::applyLeadIn(const LivePhaseUpdate& u) {
  const std::int64_t remaining = u.leadInRemainingMs.value_or(0);
  // A missing or used-up remainder means there is no count-in, and the caller treats the message
  // as plain running.
  if (remaining < 1) return false;
  std::optional<std::int64_t> serverNow;
  try {
    serverNow = container_.get<ServerClock>().nowMs();
  } catch (...) {
    serverNow.reset();  // a clock failure counts as an unknown backend time
  }
  const auto transit = leadInTransitMs(u, serverNow, cloud::utcNowMicros());
  // What is left is the leader's remainder less the time the message was on its way, never below
  // 0. With 3000 ms remaining and 300 ms of transit, 2700 ms are left.
  const std::int64_t left = std::clamp<std::int64_t>(remaining - transit, 0, remaining);
  // Rounded up to whole seconds, so 2700 ms count as 3 and 2000 ms as 2; the exact milliseconds
  // are passed beside it.
  const int seconds = static_cast<int>((left + 999) / 1000);
  auto& transport = audio::playbackTransport();
  transport.startLeadInFor(seconds, static_cast<int>(left), u.elapsed);
  if (transport.state().manualHold) transport.setManualHold(false);
  // True even when nothing is left after transit: the position was handed over with the call, and
  // the caller must not set it again.
  return true;
}

void LiveFollowerController::onTranspose(const LiveTranspose& t) {
  leaderHeard();
  if (sessionId_) {
    touchSnapshot();
    snapshot_->steps = t.steps;
  }
  if (!followed()) return;
  // A newer message replaces an older one still waiting for a song, which could otherwise be
  // applied after it.
  transposeTimer_.cancel();
  if (t.songId) {
    // The steps of the song they name, whichever song is on screen now (the leader's ui_state that
    // opens it may come later).
    lifetime_.spawn(container_.get<library::SongActionsController>().setTransposeForSong(*t.songId, pitchClassSteps(t.steps)),
                    "live transpose", kChannel);
    return;
  }
  // The message names no song, so the steps go to the one on screen here. It may not be selected
  // yet, hence the retries.
  applyTranspose(t.steps, kTransposeRetries, generation_);
}

void LiveFollowerController::applyTranspose(int steps, int budget, std::uint64_t generation) {
  // A retry that belongs to a session already left is dropped.
  if (generation != generation_) return;
  auto song = container_.get<library::SongSelection>().selectedId();
  // The order is the selected song, then the song of the active entry, then another try later.
  if (!song) {
    const auto entry = container_.get<core::ActiveSetlistEntryId>().state();
    if (entry) {
      // The song of the selected entry: looked up, then applied.
      lifetime_.spawn(
          [](LiveFollowerController* self, std::string entryId, int steps, int budget,
             std::uint64_t generation) -> core::Task<void> {
            auto& c = self->container_;
            const auto entrySong = co_await setlistEntrySongId(c.get<database::LibraryDatabase>(), entryId);
            // Checked again after the lookup, during which the session may have changed.
            if (generation != self->generation_) co_return;
            if (entrySong) {
              co_await c.get<library::SongActionsController>().setTransposeForSong(*entrySong, pitchClassSteps(steps));
            } else if (budget > 0) {
              // The entry's song is not known yet, so the whole search starts over later: by then
              // a song may have been selected or the entry pulled. Each try passes on one less, so
              // a budget of 2 allows tries with 2, 1 and 0 and then ends.
              self->transposeTimer_.start(
                  kTransposeRetry, [self, steps, budget, generation] { self->applyTranspose(steps, budget - 1, generation); },
                  self->clock_);
            }
          }(this, *entry, steps, budget, generation),
          "live transpose", kChannel);
      return;
    }
  }
  if (song) {
    lifetime_.spawn(container_.get<library::SongActionsController>().setTransposeForSong(*song, pitchClassSteps(steps)),
                    "live transpose", kChannel);
    return;
  }
  if (budget <= 0) return;  // no song came: dropped
  transposeTimer_.start(
      kTransposeRetry, [this, steps, budget, generation] { applyTranspose(steps, budget - 1, generation); }, clock_);
}

// ---- join, leave, follow switch

void BandLiveActions::setFollowing(const std::string& bandId, bool following) {
  // The switch and both band filters move together: on narrows the library and the set lists to
  // this band, off removes the band filter from both.
  container_.get<LiveFollowSwitches>().followSwitch(bandId).set(following);
  const std::optional<std::string> filter = following ? std::optional(bandId) : std::nullopt;
  container_.get<library::LibraryFilters>().bandFilter().set(filter);
  container_.get<setlists::SetlistListState>().bandFilter.set(filter);
}

std::int64_t BandLiveActions::markJoinRequested(const std::string& bandId) {
  return container_.get<LiveFollowSwitches>().markJoinRequested(bandId);
}

core::Task<void> BandLiveActions::join(std::string bandId) {
  auto& following = container_.get<bands::LiveBandIds>().followingBandId;
  auto& switches = container_.get<LiveFollowSwitches>();
  // The state before the change is kept for undoing it if the join fails.
  const auto before = following.state();
  const bool switchBefore = switches.following(bandId);
  bool leftBefore = false;
  // A device follows one band at a time, so the former session is left first. A failure there is
  // only logged: it should not keep the user from joining the new one.
  if (before && *before != bandId) {
    try {
      co_await container_.get<LiveSessions>().session(*before).leave();
      leftBefore = true;
    } catch (...) {
      logLive("seamless band switch leave failed; continuing", {{"from_band_id", *before}, {"to_band_id", bandId}},
              std::current_exception());
    }
  }
  markJoinRequested(bandId);
  // Set before the session is joined, so the follower can subscribe at once and need not wait for
  // the answer. The catch block below undoes it.
  following.set(bandId);
  setFollowing(bandId, true);
  try {
    fireBandSync(container_, bandId);
    // The band's key, ready before its copies are needed (not awaited).
    container_.get<bands::BandKeyService>().prefetchForBand(bandId, "live_join_prefetch");
    co_await container_.get<LiveSessions>().session(bandId).join();
    // Synced once more, since joining may have opened up or changed rows that the first sync could
    // not bring.
    fireBandSync(container_, bandId);
  } catch (...) {
    // The band left on the way is followed no more.
    if (following.state() == bandId) following.set(leftBefore ? std::nullopt : before);
    // No join is under way any more, so the request time goes as well. The followed band was
    // restored just above, but only if it is still this one: a band chosen during the wait is
    // kept, and one already left is not followed again.
    switches.joinRequestedAt(bandId).set(std::nullopt);
    setFollowing(bandId, switchBefore);
    // Passed on after the undoing, so the caller can report it; `LiveAutoFollowController` logs
    // it.
    throw;
  }
}

core::Task<void> BandLiveActions::leave(std::string bandId) {
  auto& following = container_.get<bands::LiveBandIds>().followingBandId;
  auto& session = container_.get<LiveSessions>().session(bandId);
  // Read before leaving, because the row may be gone afterwards and the id is needed for the
  // declined prompt.
  const auto sessionId = session.state() ? std::optional(session.state()->id) : std::nullopt;
  std::exception_ptr failure;
  try {
    co_await session.leave();
  } catch (...) {
    // Held back so that the local steps below run in either case: this device stops following even
    // when the call fails.
    failure = std::current_exception();
  }
  if (following.state() == bandId) following.set(std::nullopt);
  auto& switches = container_.get<LiveFollowSwitches>();
  switches.joinRequestedAt(bandId).set(std::nullopt);
  setFollowing(bandId, false);
  // Thrown before the prompt is recorded, so only a session that was really left counts as
  // declined and is not offered again.
  if (failure) std::rethrow_exception(failure);
  if (sessionId) switches.addDeclinedLivePrompt(*sessionId);
}

}  // namespace qzv::live
