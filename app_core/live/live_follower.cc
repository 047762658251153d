// The follower of a band's live session and the band's join and leave.
#include "live/live_follower.h"

#include "audio/metronome_controller.h"
#include "bands/band_data.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "live/live_channel.h"
#include "live/live_leader.h"
#include "live/live_session_rows.h"
#include "live/server_clock.h"
#include "settings/navigation_state.h"

namespace qzv::live {

namespace {

void fireSync(core::Container& c, cloud::SyncTrigger trigger) {
  auto& links = c.get<cloud::SyncScheduleLinks>();
  if (links.scheduler) links.scheduler->fire(std::move(trigger));
}

}  // namespace

std::shared_ptr<LiveFollowerController> LiveFollowerController::create(core::Container& container) {
  return std::make_shared<LiveFollowerController>(container);
}

LiveFollowerController::LiveFollowerController(core::Container& container, core::Clock& clock)
    : container_(container), clock_(clock) {}

LiveFollowerController::~LiveFollowerController() {
  inputs_.clear();
  rowWatch_.disconnect();
  teardown();
}

void LiveFollowerController::start() {
  inputs_.push_back(container_.get<bands::LiveBandIds>().followingBandId.watch([this](const auto&) { build(); }));
  inputs_.push_back(container_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { build(); }));
  inputs_.push_back(container_.get<LiveSessionFlags>().deviceId.watch([this](const auto&) { build(); }));
  build();
}

void LiveFollowerController::teardown() {
  tickTimer_.cancel();
  sessionId_.reset();
  channel_.reset();
}

void LiveFollowerController::build() {
  const auto band = container_.get<bands::LiveBandIds>().followingBandId.state();
  const auto user = bands::signedInUserId(container_);
  if (!band || !user) {
    rowWatch_.disconnect();
    rowWatchBand_.clear();
    teardown();
    return;
  }
  auto& row = container_.get<LiveSessions>().session(*band);
  const auto watched = *band + "#" + std::to_string(container_.get<LiveSessions>().generation());
  if (rowWatchBand_ != watched) {
    rowWatch_.disconnect();
    rowWatchBand_ = watched;
    rowWatch_ = row.watch([this](const auto&) { build(); });
  }
  const auto& held = row.state();
  if (!held) {
    teardown();
    return;
  }
  if (isLiveSessionRef(*held, user, container_.get<LiveSessionFlags>().deviceId.state())) {
    teardown();  // this device leads: the leader owns it
    return;
  }
  // A new leader or a new session starts the metronome's order afresh.
  if (leaderUserId_ != held->leaderUserId || sessionId_ != held->id) lastMetronomeSeq_ = -1;
  leaderUserId_ = held->leaderUserId;
  if (sessionId_ == held->id) return;
  if (const auto block = container_.get<core::Seams>().get<LiveSessionGate>().blocked()) {
    logLive("Follower subscribe skipped: version below liveSession gate (" + block->currentVersion + " < " +
            block->minimumVersion + ")");
    teardown();
    return;
  }
  teardown();
  subscribeSession(*band, held->id, *user);
}

void LiveFollowerController::subscribeSession(const std::string& bandId, const std::string& sessionId,
                                              const std::string& userId) {
  bandId_ = bandId;
  sessionId_ = sessionId;
  userId_ = userId;
  snapshot_.reset();
  channel_ = container_.get<LiveChannels>().acquire(bandId, sessionId);
  channel_->subscribe({
      .onUiState = [this](const LiveUiState& s) { onUiState(s); },
      .onTranspose = [this](int steps) { onTranspose(steps); },
      .onPhase = [this](const LivePhaseUpdate& u) { onPhase(u); },
      .onScroll = [this](double p) { onScroll(p); },
      .onPresence = [this, sessionId](const LivePresence& p) {
        livePresenceRosterProvider(container_).merge(sessionId, p, cloud::utcNowMicros());
      },
      .onSetlistStart = [this](const LiveSetlistStart& s) { onSetlistStart(s); },
      .onMetronomeTransport = [this](const LiveMetronomeTransport& t) { onMetronomeTransport(t); },
  });
  const auto previousEpoch = channel_->order().epoch;
  channel_->resetOrder();
  if (previousEpoch)
    logLive("broadcast follower order reset", {{"session_id", sessionId}, {"previous_epoch", *previousEpoch}});
  container_.get<ServerClock>().start();
  lifetime_.spawn(container_.get<audio::MetronomeController>().prepareLoop(), "live metronome loop",
                  std::string(kLiveLogChannel));
  logLive("broadcast subscribed", {{"band_id", bandId}, {"session_id", sessionId}});
  tickTimer_.startPeriodic(
      kTick, [this] { lifetime_.spawn(sendPresence(), "live follower presence", std::string(kLiveLogChannel)); }, clock_);
  lifetime_.spawn(sendPresence(), "live follower presence", std::string(kLiveLogChannel));
  fireSync(container_, cloud::SyncTrigger::bandScope(bandId, true, false, true));
  lifetime_.spawn(container_.get<LiveSessions>().session(bandId).join(), "live join", std::string(kLiveLogChannel));
}

core::Task<void> LiveFollowerController::sendPresence() {
  if (!channel_ || !userId_) co_return;
  auto channel = channel_;
  co_await channel->send(std::string(events::presence),
                         LivePresence{*userId_, true, false, cloud::utcNowMicros()}.toJson());
}

// ---- applying the leader's events

void LiveFollowerController::onUiState(const LiveUiState& s) {
  if (const auto tab = core::enumFromName<settings::TabType>(s.tab))
    container_.get<settings::MainTabHolder>().selectTab(*tab);
  controls::setTheaterMode(s.theater, false);
  if (s.tab == "songs" && s.songId) container_.get<library::SongSelection>().setSelectedSong(*s.songId);
  auto& filter = container_.get<core::SongListSetlistFilter>();
  filter.set(s.setlistFilterActive ? s.setlistFilterId : std::nullopt);
  if (s.metronomeBpm) container_.get<audio::MetronomeController>().setTempo(*s.metronomeBpm, s.metronomeTsDen, s.metronomeTsNum);
}

void LiveFollowerController::onTranspose(int steps) {
  const auto song = container_.get<library::SongSelection>().selectedId();
  if (snapshot_) snapshot_->steps = steps;
  if (!song) return;
  lifetime_.spawn(container_.get<library::SongActionsController>().setTransposeForSong(*song, pitchClassSteps(steps)),
                  "live transpose", std::string(kLiveLogChannel));
}

void LiveFollowerController::onPhase(const LivePhaseUpdate& u) {
  if (!snapshot_) snapshot_.emplace();
  snapshot_->phase = u.phase;
  snapshot_->position = u.elapsed;
  auto& transport = audio::playbackTransport();
  const auto phase = transport.state().phase;
  using audio::PlaybackPhase;
  switch (u.phase) {
    case BandLiveSessionPhase::running:
      if (phase != PlaybackPhase::playing && phase != PlaybackPhase::leadIn) transport.play(!u.leadInRemainingMs);
      break;
    case BandLiveSessionPhase::paused:
      if (phase == PlaybackPhase::playing || phase == PlaybackPhase::leadIn) transport.pause();
      break;
    case BandLiveSessionPhase::idle:
    case BandLiveSessionPhase::ended:
      if (phase != PlaybackPhase::stopped) transport.stop();
      break;
  }
}

void LiveFollowerController::onScroll(double position) {
  if (!snapshot_) snapshot_.emplace();
  snapshot_->position = position;
}

void LiveFollowerController::onSetlistStart(const LiveSetlistStart& s) {
  container_.get<core::SelectedSetlistId>().set(s.setlistId);
  if (s.songId) container_.get<library::SongSelection>().setSelectedSong(*s.songId);
}

void LiveFollowerController::onMetronomeTransport(const LiveMetronomeTransport& t) {
  if (t.sessionSeq <= lastMetronomeSeq_) return;  // older than one applied
  lastMetronomeSeq_ = t.sessionSeq;
  auto& metronome = container_.get<audio::MetronomeController>();
  auto& clock = container_.get<ServerClock>();
  const auto estimate = clock.estimate();
  switch (t.action) {
    case BandLiveMetronomeAction::start:
      metronome.setTempo(t.bpm, t.tsDen, t.tsNum);
      metronome.setAccent(t.accent);
      metronome.setVolume(t.volume);
      if (estimate) metronome.startAt(t.startAtServerMs - estimate->offsetMs);
      break;
    case BandLiveMetronomeAction::stop: metronome.stopShared(); break;
    case BandLiveMetronomeAction::resync:
      metronome.setTempo(t.bpm, t.tsDen, t.tsNum);
      metronome.correctDrift(t.startAtServerMs, static_cast<double>(t.barPhase), static_cast<double>(t.beatPhase),
                             estimate ? std::optional(estimate->offsetMs) : std::nullopt);
      break;
  }
}

// ---- join and leave

core::Task<void> BandLiveActions::join(std::string bandId) {
  auto& following = container_.get<bands::LiveBandIds>().followingBandId;
  const auto before = following.state();
  bool leftBefore = false;
  if (before && *before != bandId) {
    try {
      co_await container_.get<LiveSessions>().session(*before).leave();
      leftBefore = true;
    } catch (...) {
      logLive("seamless band switch leave failed; continuing", {{"band_id", *before}}, std::current_exception());
    }
  }
  following.set(bandId);
  try {
    fireSync(container_, cloud::SyncTrigger::bandScope(bandId, true, false, true));
    co_await container_.get<LiveSessions>().session(bandId).join();
    fireSync(container_, cloud::SyncTrigger::bandScope(bandId, true, false, true));
  } catch (...) {
    // The band left on the way is followed no more.
    if (following.state() == bandId) following.set(leftBefore ? std::nullopt : before);
    throw;
  }
}

core::Task<void> BandLiveActions::leave(std::string bandId) {
  auto& following = container_.get<bands::LiveBandIds>().followingBandId;
  std::exception_ptr failure;
  try {
    co_await container_.get<LiveSessions>().session(bandId).leave();
  } catch (...) {
    failure = std::current_exception();
  }
  if (following.state() == bandId) following.set(std::nullopt);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qzv::live
