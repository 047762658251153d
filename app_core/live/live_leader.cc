// The leader of a band's live session: its build, what it publishes and its shared metronome.
#include "live/live_leader.h"

#include <cmath>
#include <cstdio>

#include "audio/metronome_controller.h"
#include "bands/band_data.h"
#include "bands/band_keys.h"
#include "bands/band_publish.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/library_database.h"
#include "library/current_song.h"
#include "library/library_list.h"
#include "library/song_selection.h"
#include "library/transpose_offset_source.h"
#include "live/live_channel.h"
#include "live/live_session_rows.h"
#include "live/live_switches.h"
#include "live/server_clock.h"
#include "settings/navigation_state.h"

namespace qzv::live {

using diagnostics::LogData;
using diagnostics::LogValue;

namespace {

// The session row's cursor writes: a failure is logged, the leader goes on.
core::Task<void> caught(core::Task<void> write, const char* what, std::string bandId) {
  // The wait sits inside the try, so a failure that surfaces only while the write is running is
  // caught as well. The wrapper then ends normally and the spawned task around it sees no error.
  // The band id is taken by value and lives in the coroutine, while the label is a bare pointer
  // and has to outlive the write, as the string literals passed here do.
  try {
    co_await std::move(write);
  } catch (...) {
    logLive(what, {{"band_id", bandId}}, std::current_exception());
  }
}

bool playingOrLeadIn(audio::PlaybackPhase p) {
  return p == audio::PlaybackPhase::playing || p == audio::PlaybackPhase::leadIn;
}

// A start: the phase changed into playing or lead-in.
bool phaseChangedInto(const std::optional<audio::PlaybackTransportState>& previous,
                      const audio::PlaybackTransportState& next) {
  // A missing previous state counts as a change. Stopped to lead-in is a start, and so is lead-in
  // to playing, since the two phases differ; playing to playing with a new position is not.
  return (!previous || previous->phase != next.phase) && playingOrLeadIn(next.phase);
}

}  // namespace

core::Notifier<int>& leaderPlaySuppressedCounterProvider(core::Container& container) {
  return container.get<LeaderPlaySuppressed>();
}

// The duties hold the container by plain pointer, so they must not be called after it is gone.
// They are passed in as functions, and the controller tests each one for being set before it calls
// it.
LiveLeaderDuties programLiveLeaderDuties(core::Container& container) {
  auto* c = &container;
  LiveLeaderDuties d;
  d.publishBandSongs = [c](std::string bandId) -> core::Task<void> {
    // The keys are awaited before the songs are published; if this step throws, the publish below
    // does not run for this round.
    co_await c->get<bands::BandKeyService>().ensureAndDistributeOnce(bandId, "live_leader_heartbeat");
    co_await c->get<bands::BandPublisher>().publishSongsForBand(bandId, "live_leader_heartbeat", true);
  };
  // Held through a shared pointer so that the time survives from one call to the next, and copies
  // of the duty share one log interval.
  auto lastLog = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  d.syncTick = [c, lastLog](std::string bandId) -> core::Task<void> {
    const int pending = co_await cloud::countPendingOutbox(c->get<database::LibraryDatabase>());
    const auto now = std::chrono::steady_clock::now();
    // Only the log line is limited to one per 60 seconds; the trigger further down is fired on
    // every tick that has a scheduler.
    if (!*lastLog || now - **lastLog >= std::chrono::seconds(60)) {
      *lastLog = now;
      logLive("leader live sync tick", {{"band_id", bandId}, {"pending_outbox", pending}});
    }
    auto& links = c->get<cloud::SyncScheduleLinks>();
    // With an empty outbox a trigger limited to this band is enough. With one or more rows
    // waiting, the manual trigger is fired instead. Without a scheduler the tick ends here.
    if (links.scheduler)
      links.scheduler->fire(pending == 0 ? cloud::SyncTrigger::bandScope(bandId, false, false, false)
                                         : cloud::SyncTrigger::manual());
  };
  d.songIsPrivate = [c](std::string bandId, std::string songId) -> core::Task<bool> {
    // A song counts as private to the leader when the band has no live copy of it. A copy marked
    // as deleted does not match the query, so a song removed from the band becomes private again.
    const bool hasCopy = co_await c->get<database::LibraryDatabase>().run([bandId, songId](database::Connection& db) {
      return db
          .queryValue("select 1 from band_songs where band_id = ? and song_id = ? and deleted_at is null limit 1",
                      {database::SqlValue(bandId), database::SqlValue(songId)})
          .has_value();
    });
    co_return !hasCopy;
  };
  return d;
}

std::shared_ptr<LiveLeaderController> LiveLeaderController::create(core::Container& container) {
  return std::make_shared<LiveLeaderController>(container, programLiveLeaderDuties(container));
}

LiveLeaderController::LiveLeaderController(core::Container& container, LiveLeaderDuties duties, core::Clock& clock)
    : container_(container), duties_(std::move(duties)), clock_(clock) {}

LiveLeaderController::~LiveLeaderController() {
  // The inputs go first, so that nothing can call build() and start leading again while the rest
  // is taken down. The teardown only queues the removal of the metronome handler, and that queued
  // call does nothing once the lifetime token is dead, which is why the handler is also removed
  // directly at the end.
  inputs_.clear();
  rowWatch_.disconnect();
  teardown(true);
  // No handler of a controller that is gone may stay installed, whatever is still queued.
  container_.get<MetronomeToggleInterceptor>().removeIfOwnedBy(this);
}

void LiveLeaderController::armMetronomeInterceptor() {
  if (interceptorArmed_) return;
  interceptorArmed_ = true;
  // After the current turn of the loop, so that no provider changes while another is built.
  core::detail::postToMainLoop([this, alive = lifetime_.token()] {
    // The flag is read again when the queued call runs. If the interceptor is armed and released
    // within one turn, nothing is installed.
    if (!alive || !interceptorArmed_) return;
    container_.get<MetronomeToggleInterceptor>().install([this](bool on) { return onMetronomeSwitch(on); }, this);
  });
}

void LiveLeaderController::releaseMetronomeInterceptor() {
  if (!interceptorArmed_) return;
  interceptorArmed_ = false;
  core::detail::postToMainLoop([this, alive = lifetime_.token()] {
    // The counterpart of the check when arming: a teardown followed at once by a new start, as on
    // a change of session, finds the flag set again and leaves the handler in place.
    if (!alive || interceptorArmed_) return;
    container_.get<MetronomeToggleInterceptor>().removeIfOwnedBy(this);
  });
}

LiveSessionNotifier* LiveLeaderController::sessionNotifier() {
  // Null means that no band is being led; callers test the pointer before they use it.
  if (!bandId_) return nullptr;
  return &container_.get<LiveSessions>().session(*bandId_);
}

// The watchers ignore the value they are given, because build() reads the whole state afresh. The
// direct call at the end handles a lead that already exists. Each call adds another set of
// watchers, so this is meant to run once per controller.
void LiveLeaderController::start() {
  auto& ids = container_.get<bands::LiveBandIds>();
  inputs_.push_back(ids.leadingBandId.watch([this](const auto&) { build(); }));
  inputs_.push_back(container_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { build(); }));
  inputs_.push_back(container_.get<LiveSessionFlags>().deviceId.watch([this](const auto&) { build(); }));
  build();
}

void LiveLeaderController::onRecoveredLeadership(const std::optional<ActiveLiveEngagement>& engagement) {
  if (!engagement || !engagement->isLeader || engagement->row.state == BandLiveSessionPhase::ended) return;
  auto& leading = container_.get<bands::LiveBandIds>().leadingBandId;
  if (leading.state() == engagement->bandId) return;
  // Setting the band is all that is needed to resume: the watcher from start() answers with
  // build(), which checks the session row itself before anything is published.
  leading.set(engagement->bandId);
  logLive("leader recovered after restart", {{"band_id", engagement->bandId}, {"session_id", engagement->row.id}});
}

// Brings the controller in line with the current band, user, device and session row. It may be
// called at any time and repeatedly: when the session is unchanged and the heartbeat is running,
// it starts nothing anew.
void LiveLeaderController::build() {
  const auto leadingBand = container_.get<bands::LiveBandIds>().leadingBandId.state();
  const auto user = bands::signedInUserId(container_);
  if (!leadingBand || !user) {
    rowWatch_.disconnect();
    // The key is cleared along with the watch, otherwise leading the same band later would look as
    // if its row were still being watched.
    rowWatchBand_.clear();
    teardown(true);
    return;
  }
  auto& row = container_.get<LiveSessions>().session(*leadingBand);
  // The generation is part of the key, so the same band is watched anew once the sessions have
  // been replaced: "b1#3" and "b1#4" differ although the band is the same.
  const auto watched = *leadingBand + "#" + std::to_string(container_.get<LiveSessions>().generation());
  if (rowWatchBand_ != watched) {
    rowWatch_.disconnect();
    rowWatchBand_ = watched;
    rowWatch_ = row.watch([this](const auto&) { build(); });
  }
  const auto device = container_.get<LiveSessionFlags>().deviceId.state();
  const auto& held = row.state();
  // The row must name this user. If it also names a device, that must be this one; a row without a
  // device accepts any device of the user. A row not loaded yet means not leading.
  const bool leads = held && held->leaderUserId == *user && (!held->leaderDeviceId || held->leaderDeviceId == device);
  if (!leads) {
    teardown(true);
    auto& leading = container_.get<bands::LiveBandIds>().leadingBandId;
    // Cleared only if it still names the band examined above, so a band chosen since then is kept.
    // The change reaches build() again through the watcher, and that pass drops the row watch.
    if (leading.state() == *leadingBand) leading.set(std::nullopt);
    return;
  }
  bandId_ = *leadingBand;
  userId_ = *user;
  const bool sessionChanged = sessionId_ != held->id;
  if (sessionChanged) {
    if (const auto block = container_.get<core::Seams>().get<LiveSessionGate>().blocked()) {
      logLive("Leader subscribe skipped: version below liveSession gate (" + block->currentVersion + " < " +
                  block->minimumVersion + ")",
              {});
      // The session id is not taken over here, so the next build() sees the session as changed
      // again and asks the gate once more.
      return;
    }
    // The old session's timers and reactions stop before the new id and channel are in place, so
    // none of them can publish into the new session. The partial teardown keeps the band id that
    // was set just above.
    teardown(false);
    channel_.reset();
    sessionId_ = held->id;
    channel_ = container_.get<LiveChannels>().acquire(*bandId_, *sessionId_);
  }
  // The row watcher calls build() on every change of the row. Without this condition, each such
  // change would subscribe again and restart all timers.
  if (sessionChanged || !heartbeatTimer_.active()) startLeading(sessionChanged);
}

void LiveLeaderController::startLeading(bool sessionChanged) {
  const auto session = *sessionId_;
  // The session id is captured by value, so presence arriving through this subscription is filed
  // under the session it was opened for, whatever sessionId_ holds by then.
  channel_->subscribe({.onPresence = [this, session](const LivePresence& p) {
    livePresenceRosterProvider(container_).merge(session, p, cloud::utcNowMicros());
  }});
  // Only a new session opens an epoch; starting again on the same session continues the one it
  // has.
  if (sessionChanged) channel_->openEpoch();
  // The metronome switch is the shared metronome's while leading.
  armMetronomeInterceptor();
  container_.get<ServerClock>().start();
  // State and presence go out at once, so followers do not have to wait for the first heartbeat.
  lifetime_.spawn(publishUiStateAfterPrivacy(), "live leader ui_state", std::string(kLiveLogChannel));
  lifetime_.spawn(publishPresence(), "live leader presence", std::string(kLiveLogChannel));
  syncTimer_.startPeriodic(
      kSyncTick,
      [this] {
        if (bandId_ && duties_.syncTick) lifetime_.spawn(duties_.syncTick(*bandId_), "live sync tick", std::string(kLiveLogChannel));
      },
      clock_);
  scrollTimer_.startPeriodic(
      kScroll,
      [this] {
        const auto& t = audio::playbackTransport().state();
        // While the transport stands still the tick sends nothing. The position is copied now and
        // sent after the privacy check, and leading() is asked after that wait because the lead
        // may have ended during it. The coroutine lambda takes its values as parameters, since
        // captures would be gone with the temporary lambda once it suspends.
        if (playingOrLeadIn(t.phase))
          lifetime_.spawn(
              [](LiveLeaderController* self, double position) -> core::Task<void> {
                if (!co_await self->songPrivateNow() && self->leading()) co_await self->publishScroll(position);
              }(this, t.position),
              "live leader scroll", std::string(kLiveLogChannel));
      },
      clock_);
  heartbeatTimer_.startPeriodic(kHeartbeat, [this] { heartbeatTick(); }, clock_);
  listen();
}

void LiveLeaderController::listen() {
  // Dropping the old reactions first keeps a second call from doubling every message.
  reactions_.clear();
  auto& tab = container_.get<settings::MainTabHolder>();
  auto& selection = container_.get<library::SongSelection>();
  auto& transport = audio::playbackTransport();
  // The remembered values start from the present state, so the first notification is compared with
  // what is really on screen and not with leftovers of an earlier session.
  lastTransport_ = transport.state();
  lastSteps_ = library::effectiveTransposeNow(container_).steps;
  lastTransposeSong_ = container_.get<library::CurrentSong>().state()
                           ? std::optional<std::string>(container_.get<library::CurrentSong>().state()->id)
                           : std::nullopt;
  auto republish = [this] {
    lifetime_.spawn(publishUiStateAfterPrivacy(), "live leader ui_state", std::string(kLiveLogChannel));
  };
  reactions_.push_back(tab.watch([republish](const auto&) { republish(); }));
  reactions_.push_back(selection.watch([this, republish](const auto&) {
    // The selected song is part of the published state only on the songs tab, so a selection made
    // on another tab has nothing to send.
    if (container_.get<settings::MainTabHolder>().state().tab == settings::TabType::songs) republish();
  }));
  // The song on screen rewritten (same song, new update time) while the songs tab is open.
  const auto& shown = container_.get<library::CurrentSong>().state();
  lastSongRow_ = shown ? std::optional<std::pair<std::string, database::DateTime>>({shown->id, shown->updatedAt})
                       : std::nullopt;
  reactions_.push_back(container_.get<library::CurrentSong>().watch([this](const std::optional<library::Song>& song) {
    const auto before = lastSongRow_;
    lastSongRow_ =
        song ? std::optional<std::pair<std::string, database::DateTime>>({song->id, song->updatedAt}) : std::nullopt;
    // Song A going from one update time to a later one is sent from here. A change from A to B is
    // not, because the ids differ; the selection watcher covers that case.
    if (before && lastSongRow_ && before->first == lastSongRow_->first && before->second != lastSongRow_->second &&
        container_.get<settings::MainTabHolder>().state().tab == settings::TabType::songs)
      lifetime_.spawn(publishUiState(), "live leader ui_state", std::string(kLiveLogChannel));
    // Another song on screen: its transposition goes out even when its steps equal the last song's
    // (a follower may hold other steps for it).
    if (song) transposeChanged(library::effectiveTransposeNow(container_).steps);
  }));
  reactions_.push_back(container_.get<core::TheaterMode>().watch([this](bool) {
    lifetime_.spawn(publishUiState(), "live leader ui_state", std::string(kLiveLogChannel));
  }));
  reactions_.push_back(container_.get<core::ActiveSetlistEntryId>().watch([this](const std::optional<std::string>& e) {
    const auto setlist = container_.get<core::SelectedSetlistId>().state();
    auto* row = sessionNotifier();
    // An entry is meaningful only within its set list, so both must be known. The write goes
    // through caught(), so a failed row update is logged and leading continues.
    if (e && setlist && row) lifetime_.spawn(caught(row->updateEntry(*setlist, *e), "leader update entry failed", row->bandId()), "live leader entry", std::string(kLiveLogChannel));
  }));
  reactions_.push_back(container_.get<core::SelectedSetlistId>().watch([this](const std::optional<std::string>& s) {
    auto* row = sessionNotifier();
    // The session follows the leader's set list only while the set lists tab is open; a selection
    // changed from elsewhere leaves the row alone.
    if (!s || !row || container_.get<settings::MainTabHolder>().state().tab != settings::TabType::setlists) return;
    lifetime_.spawn(caught(row->followSetlistSelection(*s, container_.get<core::ActiveSetlistEntryId>().state()),
                           "leader follow setlist selection failed", row->bandId()),
                    "live leader set list", std::string(kLiveLogChannel));
  }));
  reactions_.push_back(library::effectiveTranspose(container_).watch(
      [this](const library::EffectiveTranspose& t) { transposeChanged(t.steps); }));
  // A tempo or meter change of the shared metronome reaches the followers at once, not with the
  // next heartbeat: after the metronome has picked the bar line of its restart.
  auto& metronome = container_.get<audio::MetronomeController>();
  reactions_.push_back(metronome.watch([this](const audio::MetronomeSettings& m) {
    // A set start time marks a shared metronome. Without one the change concerns only the leader's
    // own metronome, and a switched-off metronome has no new start to announce.
    if (!metronomeStartAtServerMs_ || !m.enabled) return;
    core::detail::postToMainLoop([this, alive = lifetime_.token()] {
      if (alive) lifetime_.spawn(announceMetronomeChange(), "live metronome change", std::string(kLiveLogChannel));
    });
  }));
  reactions_.push_back(transport.watch([this](const audio::PlaybackTransportState& s) {
    const auto previous = lastTransport_;
    // Stored before anything is published, so the next notification is compared with this state.
    lastTransport_ = s;
    // The duration travels in the ui_state and not in the phase message, so a change of it needs
    // its own publish.
    if (previous && previous->durationSeconds() != s.durationSeconds())
      lifetime_.spawn(publishUiState(), "live leader ui_state", std::string(kLiveLogChannel));
    onTransportChange(previous, s);
  }));
}

// The optionals for band and session are dereferenced further down without a test of their own,
// relying on this check.
void LiveLeaderController::heartbeatTick() {
  if (!leading()) return;
  if (auto* row = sessionNotifier()) lifetime_.spawn(row->leaderHeartbeat(), "live leader heartbeat", std::string(kLiveLogChannel));
  // The first tick after a teardown publishes at once, because the time was reset; after that at
  // least one heartbeat period must lie between two publishes. The time is noted before the work
  // starts, so a slow publish does not delay the next one.
  if (duties_.publishBandSongs && (!lastBandPublishAt_ || clock_.now() - *lastBandPublishAt_ >= kHeartbeat)) {
    lastBandPublishAt_ = clock_.now();
    lifetime_.spawn(duties_.publishBandSongs(*bandId_), "live leader band publish", std::string(kLiveLogChannel));
  }
  lifetime_.spawn(publishUiState(), "live leader ui_state", std::string(kLiveLogChannel));
  lifetime_.spawn(publishPresence(), "live leader presence", std::string(kLiveLogChannel));
  livePresenceRosterProvider(container_).prune(*sessionId_, cloud::utcNowMicros());
}

// A partial teardown leaves band, session and channel for build() to replace; a full one ends the
// lead. The metronome's sequence number is left alone, so it keeps rising from one session to the
// next.
void LiveLeaderController::teardown(bool full) {
  heartbeatTimer_.cancel();
  syncTimer_.cancel();
  scrollTimer_.cancel();
  resyncTimer_.cancel();
  reactions_.clear();
  lastPublishedPosition_.reset();
  lastBandPublishAt_.reset();
  // The verdict and the song it was reached for are dropped together, since a verdict for one band
  // says nothing about another.
  songSuppressed_ = false;
  suppressionKnown_ = false;
  privacySubject_.reset();
  // With the start time gone, a metronome change that is already queued finds nothing shared to
  // announce.
  metronomeStartAtServerMs_.reset();
  releaseMetronomeInterceptor();
  if (full) {
    bandId_.reset();
    sessionId_.reset();
    channel_.reset();
  }
}

// ---- publishing

core::Task<void> LiveLeaderController::send(std::string event, Json payload) {
  // The local copy keeps the channel usable for this coroutine if a teardown resets the member
  // while the send is waiting. The other publishers take a copy for the same reason.
  auto channel = channel_;
  if (!channel) {
    logLive("broadcast send skipped: no channel", {{"session_id", sessionId_.value_or("")}, {"event", event}});
    co_return;
  }
  // The payload goes out as given, without the channel's stamp, unlike ui_state, scroll,
  // transpose, set list start and phase.
  co_await channel->send(std::move(event), std::move(payload));
}

std::optional<std::string> LiveLeaderController::privacySubject() const {
  // Outside the songs tab no song is shown to the followers, so there is nothing whose privacy
  // could matter.
  if (container_.get<settings::MainTabHolder>().state().tab != settings::TabType::songs) return std::nullopt;
  return container_.get<library::SongSelection>().selectedId();
}

core::Task<void> LiveLeaderController::checkSongPrivacy() {
  const auto song = privacySubject();
  bool isPrivate = false;
  if (bandId_ && song && duties_.songIsPrivate) isPrivate = co_await duties_.songIsPrivate(*bandId_, *song);
  // The song read before the wait is stored with the verdict, not the one selected now. If the
  // selection moved during the query, the verdict belongs to the old song and has to be reached
  // again. Without a band, a song or the duty, the verdict is "not private".
  songSuppressed_ = isPrivate;
  suppressionKnown_ = true;
  privacySubject_ = song;
}

core::Task<bool> LiveLeaderController::songPrivateNow() {
  // The verdict holds for the song it was reached for: another song on screen (selected, its
  // duration or transposition loaded, before its own check ended) is checked first.
  for (int attempt = 0; attempt < 3 && !privacyCurrent(); ++attempt) co_await checkSongPrivacy();
  // An undecided case counts as private. If the selection changes during each of the three checks,
  // the answer is true and the caller publishes nothing this time.
  co_return !privacyCurrent() || songSuppressed_;
}

core::Task<void> LiveLeaderController::publishUiStateAfterPrivacy() {
  // Checks afresh even when a verdict is at hand, so a song added to the band since then is
  // noticed. publishUiState() on its own, as used by the heartbeat, relies on the verdict it has
  // and queries only when that is for another song.
  co_await checkSongPrivacy();
  if (leading()) co_await publishUiState();
}

core::Task<void> LiveLeaderController::publishUiState() {
  if (!channel_) co_return;
  if (co_await songPrivateNow()) {
    logLive("leader ui_state suppressed: private song",
            {{"session_id", sessionId_.value_or("")},
             {"song_id", container_.get<library::SongSelection>().selectedId().value_or("")}});
    co_return;
  }
  // Tested a second time because the lead may have ended while the privacy check was waiting. From
  // here to the send nothing suspends, so all fields describe the same moment.
  if (!channel_) co_return;
  const auto tab = container_.get<settings::MainTabHolder>().state().tab;
  const auto song = container_.get<library::SongSelection>().selectedId();
  const auto& metronome = container_.get<audio::MetronomeController>().state();
  const auto filter = container_.get<core::SongListSetlistFilter>().state();
  LiveUiState s;
  s.tab = std::string(core::enumName(tab));
  s.theater = container_.get<core::TheaterMode>().state();
  // The song id is left out on every other tab, in keeping with privacySubject(), which checks a
  // song only on the songs tab.
  if (tab == settings::TabType::songs) s.songId = song;
  s.playTimeSeconds = audio::playbackTransport().state().durationSeconds();
  s.setlistFilterActive = filter.has_value();
  s.setlistFilterId = filter;
  s.metronomeBpm = metronome.bpm;
  s.metronomeTsNum = metronome.beatsPerBar;
  s.metronomeTsDen = metronome.beatUnit;
  s.metronomeEnabled = metronome.enabled;
  s.metronomeStartAtServerMs = metronomeStartAtServerMs_;
  if (metronomeSessionSeq_ >= 1) s.metronomeSessionSeq = metronomeSessionSeq_;
  auto channel = channel_;
  // Copied before the send, since the member may be empty by the time the log line is written.
  const auto session = *sessionId_;
  co_await channel->send(std::string(events::uiState), channel->stamp(s.toJson()));
  logLive("flow leader publish ui_state", {{"session_id", session},
                                           {"tab", s.tab},
                                           {"theater", s.theater},
                                           {"song_id", s.songId ? LogValue(*s.songId) : LogValue()},
                                           {"play_time_seconds", *s.playTimeSeconds}});
}

core::Task<void> LiveLeaderController::publishPresence() {
  if (!channel_ || !userId_) co_return;
  // Presence names the user and no song, so it is sent even while a private song is on screen.
  co_await send(std::string(events::presence), LivePresence{*userId_, true, true, cloud::utcNowMicros()}.toJson());
}

core::Task<void> LiveLeaderController::publishScroll(double position) {
  if (!channel_) co_return;
  auto channel = channel_;
  // The position is a fraction of the song and is held within 0 to 1, so 1.02 is sent as 1.0.
  // Privacy is not checked here; the scroll timer does that before it calls.
  co_await channel->send(std::string(events::scroll),
                         channel->stamp(LiveScroll{std::clamp(position, 0.0, 1.0), cloud::utcNowMicros()}.toJson()));
}

void LiveLeaderController::transposeChanged(int steps) {
  const auto& shown = container_.get<library::CurrentSong>().state();
  const auto song = shown ? std::optional<std::string>(shown->id) : std::nullopt;
  // Steps and song are compared as a pair: from A with 2 steps to B with 2 steps is sent, a second
  // notice of A with 2 is not. The pair is stored before the send, so when both the song watcher
  // and the transposition watcher report one change, it goes out once.
  if (lastSteps_ == steps && lastTransposeSong_ == song) return;
  lastSteps_ = steps;
  lastTransposeSong_ = song;
  lifetime_.spawn(
      [](LiveLeaderController* self, int steps, std::optional<std::string> song) -> core::Task<void> {
        if (co_await self->songPrivateNow() || !self->leading()) co_return;
        // Sent for the song it was reached for only: another one on screen by now sends its own.
        const auto& now = self->container_.get<library::CurrentSong>().state();
        // The wait for the privacy check may have outlasted the song, hence the comparison with
        // the one on screen now.
        if (song && (!now || now->id != *song)) co_return;
        co_await self->publishTranspose(steps, song);
      }(this, sharedSteps(steps), song),
      "live leader transpose", std::string(kLiveLogChannel));
}

core::Task<void> LiveLeaderController::publishTranspose(int steps, std::optional<std::string> songId) {
  if (!channel_) co_return;
  auto channel = channel_;
  co_await channel->send(std::string(events::transpose),
                         channel->stamp(LiveTranspose{sharedSteps(steps), std::move(songId)}.toJson()));
}

core::Task<void> LiveLeaderController::publishSetlistStart(std::string setlistId, std::optional<std::string> songId) {
  if (!channel_) co_return;
  auto channel = channel_;
  co_await channel->send(std::string(events::setlistStart),
                         channel->stamp(LiveSetlistStart{std::move(setlistId), std::move(songId)}.toJson()));
}

void LiveLeaderController::onTransportChange(const std::optional<audio::PlaybackTransportState>& previous,
                                             const audio::PlaybackTransportState& next) {
  if (!leading()) return;
  const bool phaseChanged = !previous || previous->phase != next.phase;
  // A count-in begun again leaves the phase at lead-in. It shows only in the click number
  // returning to 1, for example from 3 to 1, and must be sent although the position may not have
  // moved.
  const bool countInRestart = !phaseChanged && next.phase == audio::PlaybackPhase::leadIn && next.countInClicks >= 1 &&
                              next.countInIndex == 1 && previous && previous->countInIndex != 1;
  const double previousPosition = previous ? previous->position : 0.0;
  if (!phaseChanged && !countInRestart && next.position == previousPosition) return;
  // A position moved without a phase change matters only while playing or counting in; moving it
  // while stopped sends nothing.
  if (!phaseChanged && !playingOrLeadIn(next.phase)) return;
  if (!privacyCurrent()) {
    // The song on screen is not checked yet: decided once it is.
    lifetime_.spawn(
        [](LiveLeaderController* self, std::optional<audio::PlaybackTransportState> previous,
           audio::PlaybackTransportState next) -> core::Task<void> {
          // Runs the same change again once the verdict is known. That second pass cannot end up
          // here again, because it is made only when the verdict is current. If the song still
          // could not be decided, a start is counted as suppressed and other changes are dropped.
          co_await self->songPrivateNow();
          if (self->leading() && self->privacyCurrent()) self->onTransportChange(previous, next);
          else if (self->leading() && phaseChangedInto(previous, next)) self->notePlaySuppressed();
        }(this, previous, next),
        "live leader phase", std::string(kLiveLogChannel));
    return;
  }
  if (songSuppressed_) {
    // Only a start is counted and logged; the many position changes of a private song pass
    // silently.
    if (phaseChanged && playingOrLeadIn(next.phase)) notePlaySuppressed();
    return;
  }
  // Movement is measured from the last position sent, so small steps add up. After 0.10 was sent,
  // 0.12 and 0.14 are skipped and 0.15 is sent. In floating point 0.15 - 0.10 falls just short of
  // 0.05, which the tiny tolerance makes up for. A jump backwards counts as well.
  const double reference = lastPublishedPosition_.value_or(previousPosition);
  if (phaseChanged || countInRestart || std::fabs(next.position - reference) >= 0.05 - 1e-12)
    lifetime_.spawn(publishPhase(next, phaseChanged), "live leader phase", std::string(kLiveLogChannel));
}

void LiveLeaderController::notePlaySuppressed() {
  leaderPlaySuppressedCounterProvider(container_).update([](int n) { return n + 1; });
  logLive("leader play suppressed: song not in band setlist",
          {{"session_id", sessionId_.value_or("")},
           {"song_id", container_.get<library::SongSelection>().selectedId().value_or("")}});
}

core::Task<void> LiveLeaderController::publishPhase(audio::PlaybackTransportState state, bool phaseChanged) {
  if (!channel_) co_return;
  auto channel = channel_;
  const auto session = *sessionId_;
  const auto update =
      LivePhaseUpdate::fromTransport(state, container_.get<ServerClock>().nowMs(), cloud::utcNowMicros());
  // Set before the send suspends, so changes arriving meanwhile are measured from this position
  // and not sent twice.
  lastPublishedPosition_ = state.position;
  co_await channel->send(std::string(events::phase), channel->stamp(update.toJson()));
  logLive("flow leader publish phase", {{"session_id", session},
                                        {"phase", std::string(core::enumName(update.phase))},
                                        {"elapsed", threeDecimals(update.elapsed)},
                                        {"phase_changed", phaseChanged}});
  // The database row is written on phase changes only; position steps go over the channel alone.
  // The row is looked up after the send because the band may have been dropped during it.
  if (phaseChanged)
    if (auto* row = sessionNotifier()) co_await row->writePhase(update.phase);
}

// ---- the shared metronome

std::int64_t LiveLeaderController::resyncPeriodMs(int bpm, int beatsPerBar) {
  // Sixteen bars in milliseconds: at 120 bpm with 4 beats, 500 * 4 * 16 = 32000. The beat length
  // is cut to whole milliseconds, so 130 bpm gives 461 and a period of 29504; that is fine for a
  // timer interval, while sendResync() computes the beat itself with fractions. The lower bound of
  // 1 prevents a division by zero.
  return static_cast<std::int64_t>(60000 / std::max(bpm, 1)) * beatsPerBar * 16;
}

bool LiveLeaderController::onMetronomeSwitch(bool on) {
  // False tells the interceptor that the switch was not taken over. True is returned as soon as
  // the shared start or stop has been spawned, before it has finished.
  if (!leading()) return false;
  if (on)
    lifetime_.spawn(startSharedMetronome(), "live shared metronome start", std::string(kLiveLogChannel));
  else
    lifetime_.spawn(stopSharedMetronome(), "live shared metronome stop", std::string(kLiveLogChannel));
  return true;
}

core::Task<void> LiveLeaderController::startSharedMetronome() {
  auto& clock = container_.get<ServerClock>();
  auto& metronome = container_.get<audio::MetronomeController>();
  // The loop made ahead, as the followers make theirs when they join: it sounds at the start itself.
  co_await metronome.prepareLoop();
  co_await clock.sample();
  const auto now = clock.nowMs();
  // Without a server time, or when the lead ended during the waits, the metronome is simply
  // toggled locally, so the switch still has an effect.
  if (!now || !leading()) {
    metronome.toggle();
    co_return;
  }
  // The start lies ahead so that the message can arrive before it. The offset is server time minus
  // local time: with a server time of 50000, a lead of 1500 and an offset of 300, the followers
  // get 51500 and the local metronome starts at 51200.
  const auto startServer = *now + kSharedStartLeadMs;
  const auto localStart = startServer - clock.estimate()->offsetMs;
  ++metronomeSessionSeq_;
  metronomeStartAtServerMs_ = startServer;
  const auto& s = metronome.state();
  // Remembered as already announced, so the notification caused by the metronome switching on does
  // not send a second start.
  sharedMetronomeValues_ = {s.bpm, s.beatsPerBar, s.beatUnit, s.accent};
  LiveMetronomeTransport t{BandLiveMetronomeAction::start, metronomeSessionSeq_, startServer, s.bpm, s.beatsPerBar,
                           s.beatUnit, s.accent, s.volume, 0, 0};
  // The followers are told before the local start is scheduled, and the resync timer is armed last
  // because it needs the metronome enabled.
  co_await publishMetronomeTransport(t);
  metronome.startAt(localStart);
  armResync();
  co_await publishUiState();
}

core::Task<void> LiveLeaderController::stopSharedMetronome() {
  // The timer and the start time go before the first wait, so neither a resync nor a change
  // announcement can follow the stop message.
  resyncTimer_.cancel();
  metronomeStartAtServerMs_.reset();
  ++metronomeSessionSeq_;
  auto& metronome = container_.get<audio::MetronomeController>();
  const auto& s = metronome.state();
  if (channel_) {
    // The stop takes a sequence number of its own. An unknown server time is sent as 0, so a stop
    // goes out even without a clock estimate.
    LiveMetronomeTransport t{BandLiveMetronomeAction::stop, metronomeSessionSeq_,
                             container_.get<ServerClock>().nowMs().value_or(0), s.bpm, s.beatsPerBar, s.beatUnit,
                             s.accent, s.volume, 0, 0};
    co_await publishMetronomeTransport(t);
  }
  // Runs with or without a channel, so the leader's own metronome falls silent in both cases.
  metronome.stopShared();
  co_await publishUiState();
}

core::Task<void> LiveLeaderController::announceMetronomeChange() {
  auto& metronome = container_.get<audio::MetronomeController>();
  const auto& s = metronome.state();
  const auto estimate = container_.get<ServerClock>().estimate();
  // This runs a turn after the change, or later, so the conditions the watcher saw are tested
  // again.
  if (!channel_ || !metronomeStartAtServerMs_ || !s.enabled || !estimate) co_return;
  const std::tuple announced{s.bpm, s.beatsPerBar, s.beatUnit, s.accent};
  // Tempo, meter and accent decide whether something is announced. The volume is not among them,
  // so turning it up or down does not restart the followers.
  if (announced == sharedMetronomeValues_) co_return;
  // A running loop restarts on its next bar line; one not started yet starts at the shared start.
  const auto restart = metronome.alignedRestartMs();
  // A running loop without a known restart gives no time to announce. The new values are not
  // recorded in that case, so a later notification can still send them.
  if (!restart && metronome.loopRunning()) co_return;
  sharedMetronomeValues_ = announced;
  // The restart is in local time and gains the offset to become server time: 51200 with an offset
  // of 300 is sent as 51500. It also becomes the new shared start, which ui_state carries from
  // then on.
  const auto startServer = restart ? *restart + estimate->offsetMs : *metronomeStartAtServerMs_;
  ++metronomeSessionSeq_;
  metronomeStartAtServerMs_ = startServer;
  LiveMetronomeTransport t{BandLiveMetronomeAction::start, metronomeSessionSeq_, startServer, s.bpm, s.beatsPerBar,
                           s.beatUnit, s.accent, s.volume, 0, 0};
  logLive("leader metronome change", {{"bpm", s.bpm}, {"ts_num", s.beatsPerBar}, {"ts_den", s.beatUnit}});
  co_await publishMetronomeTransport(t);
  // The period depends on tempo and meter, so the old timer no longer fits.
  armResync();
  co_await publishUiState();
}

void LiveLeaderController::armResync() {
  // Cancelled before the enabled test, so a metronome that is off is left without a timer.
  resyncTimer_.cancel();
  const auto& s = container_.get<audio::MetronomeController>().state();
  if (!s.enabled) return;
  resyncTimer_.startPeriodic(
      std::chrono::milliseconds(resyncPeriodMs(s.bpm, s.beatsPerBar)),
      [this] { lifetime_.spawn(sendResync(), "live metronome resync", std::string(kLiveLogChannel)); }, clock_);
}

core::Task<void> LiveLeaderController::sendResync() {
  auto& metronome = container_.get<audio::MetronomeController>();
  const auto now = container_.get<ServerClock>().nowMs();
  const auto at = metronome.barAndBeatNow();
  const auto anchor = metronome.anchorMs();
  // Without a channel, a server time, a position in the loop or its anchor, this round is skipped
  // before a sequence number is used up.
  if (!channel_ || !now || !at || !anchor) co_return;
  const auto& s = metronome.state();
  // The backend time at which the beat began, not "now": the followers place the grid by it.
  const auto beatMs = 60000.0 / s.bpm;
  // Bar and beat count from zero at the anchor. At 120 bpm in four, with the anchor at 10000, bar
  // 2 beat 1 is (2 * 4 + 1) * 500 = 4500 later, at 14500. Rounding happens once, on the full
  // distance, so the fraction lost per beat cannot add up over a long run.
  const auto beatBeganLocal =
      *anchor + static_cast<std::int64_t>(std::llround((at->bar * s.beatsPerBar + at->beat) * beatMs));
  // The age of the beat is taken off the server time. Continuing the example, with the local clock
  // at 14620 the beat is 120 ms old, and a server time of 20000 gives 19880.
  const auto beatBeganServer = *now - (audio::monotonicMs() - beatBeganLocal);
  ++metronomeSessionSeq_;
  LiveMetronomeTransport t{BandLiveMetronomeAction::resync, metronomeSessionSeq_, beatBeganServer, s.bpm,
                           s.beatsPerBar, s.beatUnit, s.accent, s.volume, at->bar, at->beat};
  co_await publishMetronomeTransport(t);
}

core::Task<void> LiveLeaderController::publishMetronomeTransport(LiveMetronomeTransport transport) {
  co_await send(std::string(events::metronomeTransport), transport.toJson());
}

}  // namespace qzv::live
