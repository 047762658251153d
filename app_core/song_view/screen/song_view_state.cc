// The song screen's view half: the sheet and the playback transport in step.
#include "song_view/screen/song_view_state.h"

#include <algorithm>
#include <cmath>

#include "song_view/screen/transport_coupling.h"

namespace qzv::song_view {

namespace {

using audio::PlaybackPhase;
using settings::TheaterAdvanceMode;
using Ms = std::chrono::milliseconds;

// Keeps the sheet's scroll position, the page shown and the playback transport in step. Transport
// changes start or stop a motion: a scroll animation, a timed progress for a sheet that does not
// scroll, or a clock that turns pages. Frames drive these motions, which write progress back to
// the transport, and user scrolls do the same from the other side. The programmatic flag tells the
// two kinds of scroll apart. In page mode a layout pass after the frame computes page starts, and
// page turns, the visible window and the published page number build on its result.
constexpr double kEps = editor::kPageEpsilon;

// The largest page n >= 1 whose start offset lies at or above `offset` + 0.5; 0 when none.
int pageIndexAtOffset(const std::vector<double>& starts, double offset) {
  if (starts.size() <= 1) return 0;
  // Searches from the last page back and takes the first one whose start is at most kEps beyond
  // the offset. With starts at 0, 800 and 1600, an offset of 1000 gives page 1.
  for (int n = static_cast<int>(starts.size()) - 1; n >= 1; --n) {
    if (offset >= editor::pageStartOffset(starts, n) - kEps) return n;
  }
  return 0;
}

}  // namespace

// Equal within kEps in every field, so that tiny layout differences do not publish a new geometry.
bool ViewportGeometry::closeTo(const ViewportGeometry& o) const {
  auto near = [](double a, double b) { return std::abs(a - b) < kEps; };
  return near(offset, o.offset) && near(viewportHeight, o.viewportHeight) && near(maxExtent, o.maxExtent) &&
         near(left, o.left) && near(top, o.top) && near(width, o.width) && near(height, o.height);
}

SongViewState::SongViewState(SheetViewport& view, SongViewEnvironment env, Clock& clock)
    : view_(view), env_(std::move(env)), clock_(clock), motion_(view, clock, [this] { return tickerStart_.has_value(); }) {
  // The baselines are taken before the watches are set up, so the first notice is compared with
  // the state at construction and not with defaults.
  lastPhase_ = ts().phase;
  lastDurationMs_ = durationMs();
  // A page request made before this object existed counts as handled.
  lastPageRequest_ = env_.pages ? env_.pages->state().sequence : 0;
  watches_.push_back(env_.transport->watch([this](const audio::PlaybackTransportState& s) { onTransportChanged(s); }));
  if (env_.pages) {
    watches_.push_back(env_.pages->watch([this](const core::TheaterPageValue& v) { onPageTurnRequest(v); }));
  }
}

SongViewState::~SongViewState() {
  // Expires the weak tokens held by frame(), the resume timer and the transport handler, which
  // test them before touching this object again.
  alive_.reset();
  for (auto& w : watches_) w.disconnect();
}

std::int64_t SongViewState::durationMs() const {
  return std::chrono::duration_cast<Ms>(ts().settings.playbackDuration).count();
}

// ---- frames ---------------------------------------------------------------------------------

bool SongViewState::wantsFrames() const { return motion_.wantsFrames(); }

void SongViewState::refreshFrames() { motion_.refresh(); }

void SongViewState::afterFrame(std::function<void()> fn) { motion_.afterFrame(std::move(fn)); }

// Runs one frame in a fixed order: the animation step, the playback tick, then the callbacks
// waiting for the end of the frame. The first two can call out to code that destroys this object,
// so the token is tested after each.
void SongViewState::frame() {
  std::weak_ptr<int> alive = alive_;
  motion_.stepAnimation();
  if (alive.expired()) return;
  // The tick receives the time since the ticker started, not the time since the last frame, so
  // skipped frames do not slow the song down.
  if (tickerStart_) onPlaybackTick(std::chrono::duration_cast<Ms>(clock_.now() - *tickerStart_));
  if (alive.expired()) return;
  motion_.runAfterFrame(alive);
}

void SongViewState::startTicker() {
  // A running ticker keeps its start time. A caller that needs to count from zero again has to
  // stop it first.
  if (tickerStart_) return;
  tickerStart_ = clock_.now();
  refreshFrames();
}

void SongViewState::stopTicker() {
  tickerStart_.reset();
  refreshFrames();
}

// ---- scrolls --------------------------------------------------------------------------------

void SongViewState::beginProgrammaticScroll() {
  // Marks the coming scrolls as the program's own, so onViewScroll() does not take them for the
  // user's. The raised generation voids any clean-up still waiting from an earlier scroll.
  programmatic_ = true;
  ++programmaticGeneration_;
}

void SongViewState::endProgrammaticScrollAfterFrame() {
  const int generation = programmaticGeneration_;
  afterFrame([this, generation] {
    // A newer programmatic scroll begun in the meantime has raised the generation and keeps its
    // flag.
    if (programmaticGeneration_ == generation) programmatic_ = false;
  });
}

void SongViewState::endAnimation() { motion_.endAnimation(); }

void SongViewState::jumpTo(double offset) { motion_.jumpTo(offset); }

int SongViewState::animateTo(double offset, Ms duration, ScrollCurve curve, std::function<void(int)> done) {
  return motion_.animateTo(offset, duration, curve, std::move(done));
}

// ---- the playback ticker --------------------------------------------------------------------

void SongViewState::onPlaybackTick(Ms elapsed) {
  const auto& s = ts();
  switch (s.phase) {
    case PlaybackPhase::leadIn: {
      if (s.countInClicks > 0) return;  // the metronome counts in
      if (!autoTurnStartTime_) return;
      if (leadInSeconds_ <= 0) {
        transport().finishLeadIn();
        return;
      }
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *autoTurnStartTime_).count();
      // Counts whole elapsed seconds: 2.7 s into a lead-in of 4 s, 2 have passed and 2 are shown
      // as remaining. The lead-in finishes when 4 have passed.
      transport().setLeadInRemaining(std::clamp(leadInSeconds_ - static_cast<int>(whole), 0, leadInSeconds_));
      if (whole >= leadInSeconds_) transport().finishLeadIn();
      return;
    }
    case PlaybackPhase::playing: {
      const auto mode = env_.advanceMode();
      const double d = static_cast<double>(durationMs());
      // The base is set only when the sheet has nothing to scroll; a scrolling sheet reports its
      // progress through onViewScroll() instead.
      if (mode == TheaterAdvanceMode::autoscroll && timedProgressBase_) {
        if (d < 1) return;
        // Adds the share of the song played since the ticker started to the base: from 0.25, 50 s
        // of a 200 s song gives 0.5.
        const double p = std::clamp(*timedProgressBase_ + static_cast<double>(elapsed.count()) / d, 0.0, 1.0);
        // Steps of 0.001 or less are held back to spare the transport's watchers, but the end is
        // written in any case.
        if (std::abs(p - s.position) > 0.001 || p >= 1) audio::setTransportProgress(transport(), p);
        if (p >= 1) {
          // The base and the ticker go before the stop is asked for, so the finished motion cannot
          // tick again.
          timedProgressBase_.reset();
          stopTicker();
          stopAtEnd();
        }
        return;
      }
      if (mode == TheaterAdvanceMode::autoPageTurn) {
        if (!autoTurnStartTime_ || !view_.laidOut()) return;
        if (d < 1) return;
        const auto since = std::chrono::duration_cast<Ms>(clock_.now() - *autoTurnStartTime_).count();
        const double p = std::clamp(static_cast<double>(since) / d, 0.0, 1.0);
        if (std::abs(p - s.position) > 0.001) audio::setTransportProgress(transport(), p);
        const int page = progressToPageIndex(pageCount(), p);
        // Progress is not published with the turn: the clock has just written the finer value, and
        // the page's own progress would replace it.
        if (page != currentPage_) goToPage(page, true, false);
        if (p >= 1) stopAtEnd();
        return;
      }
      // The remaining cases need no clock: manual turns wait for requests, and the scroll
      // animation is stepped separately in frame().
      stopTicker();
      return;
    }
    case PlaybackPhase::stopped:
    case PlaybackPhase::paused: stopTicker(); return;
  }
}

void SongViewState::stopAtEnd() { stopAutoscrollUnlessAudioPlays(transport(), env_.linkedAudio()); }

// ---- listeners ------------------------------------------------------------------------------

void SongViewState::onViewScroll() {
  if (!programmatic_ && env_.onUserScroll) env_.onUserScroll();
  // A sheet that fits its viewport has an extent of 0, which must not be divided by and says
  // nothing about the place in the song.
  if (view_.laidOut() && view_.maxExtent() > 0) {
    const double p = std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0);
    const bool pageMode = isPageMode();
    // The user has scrolled during autoscroll. After the delay the motion starts again from
    // wherever the view then stands, provided this object still exists.
    if (!pageMode && playing() && !programmatic_) {
      std::weak_ptr<int> alive = alive_;
      resumeTimer_.start(kResumeDelay, [this, alive] {
        if (!alive.expired()) resumeAutoscrollFromView();
      }, clock_);
    }
    if (env_.followsLeader() && userScrollActive()) {
      // A follower that scrolls away from its leader is detached until it syncs back.
      transport().setDetachedFromLeader(true);
    }
    // In page mode the position belongs to the page turns and their clock, so the offset is not
    // written back here.
    if (!pageMode && std::abs(p - ts().position) > 0.001) audio::setTransportProgress(transport(), p);
  }
  if (pageTurnWindow_) updatePageTurnWindow();
  publishViewportGeometry();
}

void SongViewState::onUserScroll() {
  // The animation ends where the user took over; its completion clears the programmatic flag.
  endAnimation();
  // Has to be cleared before the call below, which would otherwise treat this scroll as the
  // program's own.
  programmatic_ = false;
  onViewScroll();
}

void SongViewState::onPointerDown() { pointersDown_ = std::min(pointersDown_ + 1, 99); }

void SongViewState::onPointerUp() {
  // An up without a matching down leaves the count at 0. When the last pointer lifts during
  // playback, autoscroll resumes at once.
  pointersDown_ = std::clamp(pointersDown_ - 1, 0, 99);
  if (pointersDown_ == 0 && playing()) resumeAutoscrollFromView();
}

// Takes the view's offset as the new song position. The old animation is stopped before the
// restart because its remaining time was worked out from another offset.
void SongViewState::resumeAutoscrollFromView() {
  if (!view_.laidOut() || view_.maxExtent() <= 0) return;
  audio::setTransportProgress(transport(), std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0));
  if (!playing() || isPageMode()) return;
  stopAutoscrollMotion();
  startSmoothAutoscroll();
}

// Keeps the place in the song when the sheet grows or shrinks, for example after a change of text
// size. The first extent seen is just recorded, as there is nothing to compare it with.
void SongViewState::onScrollExtentChanged() {
  if (!view_.laidOut()) return;
  const double max = view_.maxExtent();
  const auto previous = lastMaxExtent_;
  lastMaxExtent_ = max;
  if (!previous) return;
  if (std::abs(max - *previous) < kEps) return;
  if (ts().phase == PlaybackPhase::stopped || ts().scrubbing || isPageMode()) return;
  stopAutoscrollMotion();
  // The position is a share of the extent: at 0.5, a sheet growing from 1000 to 1400 moves the
  // view to 700.
  const double target = max > 0 ? ts().position * max : 0;
  if (std::abs(view_.offset() - target) > kEps) {
    beginProgrammaticScroll();
    jumpTo(target);
    programmatic_ = false;
  }
  if (playing()) startSmoothAutoscroll();
}

// A real change of mode starts the sheet over: old motions end first, so they cannot write
// progress any more, then the page, the offset and the song position return to 0. The new mode's
// motion starts only if the song is playing.
void SongViewState::onAdvanceModeChanged(TheaterAdvanceMode previous, TheaterAdvanceMode next) {
  if (previous == next) return;
  stopAutoscrollMotion();
  cancelPageTurnAnimation();
  stopTicker();
  autoTurnStartTime_.reset();
  currentPage_ = 0;
  if (view_.laidOut()) {
    beginProgrammaticScroll();
    jumpTo(0);
  }
  audio::setTransportProgress(transport(), 0);
  endProgrammaticScrollAfterFrame();
  schedulePageLayout();
  if (playing()) {
    startMotionForMode();
  } else if (env_.theaterMode() && next != TheaterAdvanceMode::autoscroll) {
    snapToCurrentPage();
  }
}

void SongViewState::onLayoutInputsChanged() {
  // A page waiting to be restored has no meaning outside page mode.
  if (!isPageMode()) pendingPage_.reset();
  schedulePageLayout();
}

// Drops what the last song's layout left behind. Without a previous layout and view size the next
// pass does not try to match the new song's blocks to the old ones.
void SongViewState::resetPageStateForNewSong() {
  cancelPageTurnAnimation();
  currentPage_ = 0;
  layout_.reset();
  lastViewSize_.reset();
  pendingPage_.reset();
  // Makes the new song's first extent a fresh baseline; compared with the old one it would look
  // like a resize and move the view.
  lastMaxExtent_.reset();
  schedulePageLayout();
}

void SongViewState::pauseForTabSwitch() {
  const auto phase = ts().phase;
  if (phase == PlaybackPhase::playing || phase == PlaybackPhase::leadIn) transport().pause();
}

void SongViewState::onTransportChanged(const audio::PlaybackTransportState& s) {
  std::weak_ptr<int> alive = alive_;
  const auto previousPhase = lastPhase_;
  const auto previousDuration = lastDurationMs_;
  // The new values are recorded before the handlers run, because these write to the transport
  // themselves; a notice raised by them then does not see the same change again.
  lastPhase_ = s.phase;
  lastDurationMs_ = durationMs();
  // A seek is handled before the phase, so a motion started by the phase change begins at the
  // sought place.
  if (s.seekRequest) onSeekRequest(*s.seekRequest);
  if (alive.expired()) return;
  if (previousPhase != s.phase) onTransportPhaseChanged(previousPhase, s.phase);
  if (alive.expired()) return;
  if (previousDuration != lastDurationMs_) onSongDurationChanged(previousDuration, lastDurationMs_);
}

void SongViewState::onTransportPhaseChanged(PlaybackPhase previous, PlaybackPhase next) {
  switch (next) {
    case PlaybackPhase::paused:
      stopAutoscrollMotion();
      cancelPageTurnAnimation();
      stopTicker();
      autoTurnStartTime_.reset();
      break;
    case PlaybackPhase::playing:
      // From a stop, playback begins where the sheet has been scrolled to. After a pause or a
      // lead-in the transport's position is kept.
      if (previous == PlaybackPhase::stopped) publishScrollProgress();
      startMotionForMode();
      break;
    case PlaybackPhase::leadIn:
      timedProgressBase_.reset();
      publishScrollProgress();
      // During the lead-in this time serves as the lead-in's clock; startMotionForMode() then
      // replaces or clears it when playback begins.
      autoTurnStartTime_ = clock_.now();
      leadInSeconds_ = ts().leadInRemainingSeconds;
      startTicker();
      break;
    case PlaybackPhase::stopped:
      stopAutoscrollMotion();
      cancelPageTurnAnimation();
      stopTicker();
      autoTurnStartTime_.reset();
      currentPage_ = 0;
      // A song that ran to its end leaves the sheet there; any other stop brings it back to the
      // top.
      if (!ts().stoppedAtEnd) scrollViewToTop();
      break;
  }
}

void SongViewState::scrollViewToTop() {
  if (!view_.laidOut()) return;
  beginProgrammaticScroll();
  animateTo(0, kScrollToTopDuration, ScrollCurve::easeOut, [this, generation = programmaticGeneration_](int) {
    if (programmaticGeneration_ == generation) programmatic_ = false;
    updatePageWindow();
  });
}

void SongViewState::onSeekRequest(double seek) {
  if (env_.sheetSong()) return;
  if (view_.laidOut()) {
    const auto mode = env_.advanceMode();
    if (mode == TheaterAdvanceMode::autoPageTurn || isPageMode()) {
      stopAutoscrollMotion();
      cancelPageTurnAnimation();
      const int count = pageCount();
      // The seek lands on a whole page, whose own progress is then published. With a single page
      // that would lose the sought value, so it is not published.
      goToPage(progressToPageIndex(count, seek), false, count > 1);
      if (mode == TheaterAdvanceMode::autoPageTurn && playing()) anchorAutoPageTurn();
    } else {
      stopAutoscrollMotion();
      beginProgrammaticScroll();
      // A seek to 0.5 on an extent of 1200 scrolls to 600.
      jumpTo(seek * view_.maxExtent());
      endProgrammaticScrollAfterFrame();
      if (playing()) startSmoothAutoscroll();
    }
  }
  // Reached also while the view is not laid out, so a request is not kept for later. A sheet song
  // returns above with its request still set.
  transport().clearSeekRequest();
}

void SongViewState::onSongDurationChanged(std::int64_t previousMs, std::int64_t nextMs) {
  if (!playing()) return;
  switch (env_.advanceMode()) {
    case TheaterAdvanceMode::manualPageTurn:
    case TheaterAdvanceMode::manualHalfPageTurn: return;
    case TheaterAdvanceMode::autoPageTurn: {
      if (!autoTurnStartTime_ || previousMs <= 0) return;
      const auto since = std::chrono::duration_cast<Ms>(clock_.now() - *autoTurnStartTime_).count();
      const double progress = std::clamp(static_cast<double>(since) / static_cast<double>(previousMs), 0.0, 1.0);
      // Keeps the share already played: 60 s into a 240 s song is 0.25, so with a new length of
      // 120 s the start is placed 30 s in the past.
      autoTurnStartTime_ = clock_.now() - Ms(std::llround(static_cast<double>(nextMs) * progress));
      return;
    }
    case TheaterAdvanceMode::autoscroll:
      // Restarting works out the remaining time from the new length. Without a running motion
      // there is nothing to adjust.
      if (autoscrollAnimation_ || timedProgressBase_) {
        stopAutoscrollMotion();
        startSmoothAutoscroll();
      }
      return;
  }
}

void SongViewState::onPageTurnRequest(const core::TheaterPageValue& request) {
  if (request.sequence == lastPageRequest_) return;  // a page position, not a request
  // Recorded before the mode is checked, so a request ignored now is not carried out after a
  // change of mode.
  lastPageRequest_ = request.sequence;
  if (!env_.theaterMode() || env_.advanceMode() == TheaterAdvanceMode::autoscroll || env_.sheetSong()) return;
  switch (request.direction) {
    case core::TheaterPageDirection::rewind:
      stopAutoscrollMotion();
      cancelPageTurnAnimation();
      transport().stop();
      goToPage(0, true);
      return;
    case core::TheaterPageDirection::next:
    case core::TheaterPageDirection::previous: {
      const int step = request.direction == core::TheaterPageDirection::next ? 1 : -1;
      cancelPageTurnAnimation();
      // The step may lead past either end; goToPage() clamps it, so the last page stays on next
      // and the first on previous.
      goToPage(currentPage_ + step, true);
      // Moves the clock to the turned page. Otherwise the next tick would work out the old page
      // from the elapsed time and turn back.
      if (env_.advanceMode() == TheaterAdvanceMode::autoPageTurn && playing()) anchorAutoPageTurn();
      return;
    }
  }
}

// ---- motion ---------------------------------------------------------------------------------

void SongViewState::startMotionForMode() {
  switch (env_.advanceMode()) {
    case TheaterAdvanceMode::manualPageTurn:
    case TheaterAdvanceMode::manualHalfPageTurn:
      stopTicker();
      autoTurnStartTime_.reset();
      snapToCurrentPage();
      return;
    case TheaterAdvanceMode::autoPageTurn: startAutoPageTurn(); return;
    case TheaterAdvanceMode::autoscroll:
      stopTicker();
      autoTurnStartTime_.reset();
      startSmoothAutoscroll();
      return;
  }
}

void SongViewState::startSmoothAutoscroll() {
  if (!view_.laidOut()) return;
  const double max = view_.maxExtent();
  // Nothing to scroll: the song position advances by the clock instead.
  if (max <= 0) {
    startTimedProgress();
    return;
  }
  const double d = std::clamp(view_.offset(), 0.0, max);
  if (d >= max) {
    stopAtEnd();
    return;
  }
  const auto duration = durationMs();
  if (duration <= 0) return;
  // The remaining scroll gets the matching share of the song: from 300 of 1200 in a 240 s song,
  // 180 s are left. The linear curve then reaches the bottom as the song ends.
  const auto remaining = std::llround(static_cast<double>(duration) * (1 - d / max));
  if (remaining <= 0) {
    stopAtEnd();
    return;
  }
  beginProgrammaticScroll();
  autoscrollAnimation_ = animateTo(max, Ms(remaining), ScrollCurve::linear, [this](int id) {
    // A motion that was stopped or replaced no longer holds this id, so its late completion
    // changes nothing.
    if (autoscrollAnimation_ != id) return;
    autoscrollAnimation_.reset();
    programmatic_ = false;
    // An animation cut short by the user's scroll ends above the bottom and must not end the song.
    if (view_.laidOut() && view_.offset() >= view_.maxExtent() - kEps && playing()) stopAtEnd();
  });
}

void SongViewState::startTimedProgress() {
  if (!playing() || durationMs() <= 0) return;
  if (ts().position >= 1) {
    stopAtEnd();
    return;
  }
  // The ticker is restarted so that its elapsed time counts from this base; a ticker already
  // running would add time that the base includes.
  timedProgressBase_ = ts().position;
  stopTicker();
  startTicker();
}

void SongViewState::startAutoPageTurn() {
  if (!view_.laidOut()) return;
  // The page has to be settled first, since the anchor below is derived from currentPage_.
  goToPage(pageAtOffset(), false, pageCount() > 1);
  anchorAutoPageTurn();
  startTicker();
}

void SongViewState::anchorAutoPageTurn() {
  const auto duration = durationMs();
  if (duration <= 0) {
    autoTurnStartTime_ = clock_.now();
    return;
  }
  const int count = pageCount();
  const double x = count > 1 ? pageIndexToProgress(currentPage_, count) : ts().position;
  // Places the start in the past so that elapsed time over duration gives x: with x at 0.25 in a
  // 240 s song the start is 60 s ago.
  autoTurnStartTime_ = clock_.now() - Ms(std::llround(static_cast<double>(duration) * x));
}

void SongViewState::stopAutoscrollMotion() {
  // The ticker is stopped here only if the timed progress was using it; the clock of the automatic
  // page turn is left running.
  if (timedProgressBase_) {
    timedProgressBase_.reset();
    stopTicker();
  }
  if (autoscrollAnimation_) {
    // The id is cleared before the animation ends, so its completion does not mistake this for
    // reaching the bottom.
    autoscrollAnimation_.reset();
    programmatic_ = false;
    // The view stays where the animation has brought it.
    endAnimation();
  }
}

void SongViewState::publishScrollProgress() {
  if (!view_.laidOut() || view_.maxExtent() <= 0) return;
  audio::setTransportProgress(transport(), std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0));
}

// ---- pages ----------------------------------------------------------------------------------

bool SongViewState::isPageMode() const {
  return env_.theaterMode() && env_.advanceMode() != TheaterAdvanceMode::autoscroll;
}

double SongViewState::pageExtent() const {
  if (!view_.laidOut() || view_.viewportHeight() <= 0) return 1;
  const auto mode = env_.advanceMode();
  // Both the automatic and the manual half-page mode step by half a viewport: 400 for a height of
  // 800.
  const bool half = mode == TheaterAdvanceMode::autoPageTurn || mode == TheaterAdvanceMode::manualHalfPageTurn;
  return half ? view_.viewportHeight() / 2 : view_.viewportHeight();
}

int SongViewState::pageCount() const {
  if (!view_.laidOut()) return 1;
  // The computed layout has pages of uneven length, so its starts are counted. Without it the
  // extent is cut into equal steps. pageAtOffset() makes the same choice, so its index fits this
  // count.
  if (layout_ && isPageMode()) return std::max<int>(1, static_cast<int>(layout_->starts.size()));
  return pageCountFor(view_.maxExtent(), pageExtent());
}

int SongViewState::pageAtOffset() const {
  if (layout_ && isPageMode()) return pageIndexAtOffset(layout_->starts, view_.offset());
  return pageIndexForOffset(view_.offset(), view_.maxExtent(), pageExtent());
}

void SongViewState::cancelPageTurnAnimation() {
  if (!pageTurnAnimation_) return;
  // With the id gone, the completion in goToPage() returns early. This forgets the turn but does
  // not itself end the view's motion.
  pageTurnAnimation_.reset();
  programmatic_ = false;
  pageTurnWindow_.reset();
}

void SongViewState::snapToCurrentPage() {
  if (view_.laidOut()) goToPage(pageAtOffset(), false);
}

// Clamps the page and makes it current before the view moves, so whatever runs during the turn
// already works with the target page. The page number is published either way, the song position
// only on request.
void SongViewState::goToPage(int page, bool animate, bool publishProgress) {
  if (!view_.laidOut()) return;
  const double max = view_.maxExtent();
  const double extent = pageExtent();
  const bool withStarts = layout_ && isPageMode();
  const int count = pageCount();
  const int target = std::clamp(page, 0, count - 1);
  const int oldPage = currentPage_;
  currentPage_ = target;
  const double offset = withStarts ? editor::pageStartOffset(layout_->starts, target) : pageScrollOffset(target, max, extent);
  beginProgrammaticScroll();
  if (animate && std::abs(offset - view_.offset()) > kEps) {
    if (withStarts) {
      const editor::PageWindow w = editor::pageWindowFor(*layout_, target);
      // While turning, both pages are partly in view, so the window takes the higher top and the
      // larger height of the two. A height of 0 on either side gives 0.
      const double top = std::min(pageWindowTop_, w.top);
      const double height = pageWindowHeight_ > 0 && w.height > 0 ? std::max(pageWindowHeight_, w.height) : 0;
      pageTurnWindow_ = TurnWindow{height, std::max(target, oldPage), top};
      setPageWindow(top, height);
      updatePageTurnWindow();
    }
    pageTurnAnimation_ = animateTo(offset, kPageTurnDuration, ScrollCurve::easeOut, [this](int id) {
      if (pageTurnAnimation_ != id) return;
      pageTurnAnimation_.reset();
      programmatic_ = false;
      pageTurnWindow_.reset();
      // A layout pass during the turn may have moved the page's start, so the view is brought to
      // where it lies now.
      alignToCurrentPage();
      updatePageWindow();
    });
  } else {
    pageTurnAnimation_.reset();
    pageTurnWindow_.reset();
    jumpTo(offset);
    endProgrammaticScrollAfterFrame();
    updatePageWindow();
  }
  if (env_.pages) setSheetPagePosition(*env_.pages, count, target);
  if (publishProgress) audio::setTransportProgress(transport(), pageIndexToProgress(target, count));
}

void SongViewState::schedulePageLayout() {
  // Several changes before the end of a frame lead to one layout pass.
  if (pageLayoutScheduled_) return;
  pageLayoutScheduled_ = true;
  afterFrame([this] { runPageLayout(); });
}

void SongViewState::runPageLayout() {
  // Cleared first, so a change made during this pass can schedule another.
  pageLayoutScheduled_ = false;
  if (!isPageMode() || env_.sheetSong()) {
    pendingPage_.reset();
    // Nothing was set up for pages, so the view need not be told again.
    if (!layout_ && lastPageSpace_ == 0 && pageWindowHeight_ == 0) return;
    layout_.reset();
    pageWindowTop_ = pageWindowHeight_ = lastPageSpace_ = 0;
    pushPaging();
    return;
  }
  if (!view_.laidOut() || view_.viewportHeight() <= 0) return;
  const std::vector<editor::PageBlock> blocks = view_.pageBlocks();
  if (blocks.empty()) return;
  ++layoutPasses_;
  const double viewport = view_.viewportHeight();
  // The space added below the last page is part of the extent and is taken out, or it would feed
  // into the next layout: an extent of 1500 with a viewport of 800 and 200 of added space gives
  // 2100.
  const double natural = view_.maxExtent() + viewport - lastPageSpace_;
  const bool half = env_.advanceMode() == TheaterAdvanceMode::manualHalfPageTurn;
  editor::PageLayout next = editor::computePageLayout(blocks, viewport, natural, half);

  const auto size = view_.viewSize();
  std::optional<int> target;
  // After a resize the reader should stay at the same music, so the new page is looked up from the
  // block at the top of the old one. That needs the old layout, hence before it is replaced, and
  // equally many tops in both.
  if (!pageTurnAnimation_ && layout_ && lastViewSize_ && (size != *lastViewSize_) &&
      next.tops.size() == layout_->tops.size()) {
    target = editor::pageOfOldTopBlock(next.starts, next.tops, currentPage_, layout_->starts, layout_->tops);
  }
  lastViewSize_ = size;
  // A target from an earlier pass that has not been reached yet stays when this pass finds none.
  if (target) pendingPage_ = target;

  const bool same = layout_ && editor::samePageLayout(next.bottoms, layout_->bottoms, layout_->starts, next.starts,
                                                      layout_->lastPageSpace, next.lastPageSpace) &&
                    editor::sameLimits(layout_->limits, next.limits);
  if (!same) {
    layout_ = std::move(next);
    lastPageSpace_ = layout_->lastPageSpace;
    pushPaging();
    if (!pendingPage_) {
      publishPageFromOffset();
      if (!pageTurnAnimation_) updatePageWindow();
      else updatePageTurnWindow();
    } else {
      restorePendingPage();
    }
  } else {
    // The tops are not part of the comparison but may have moved, and the next resize looks them
    // up.
    layout_->tops = std::move(next.tops);
    if (pendingPage_) restorePendingPage();
  }
}

void SongViewState::publishPageFromOffset() {
  if (!layout_ || !view_.laidOut()) return;
  const int count = std::max<int>(1, static_cast<int>(layout_->starts.size()));
  // In the middle of a turn the offset lies between pages, so the target page is kept, clamped to
  // the new count.
  const int page = pageTurnAnimation_ ? std::clamp(currentPage_, 0, count - 1) : pageIndexAtOffset(layout_->starts, view_.offset());
  currentPage_ = page;
  if (env_.pages) setSheetPagePosition(*env_.pages, count, page);
}

void SongViewState::alignToCurrentPage() {
  if (!layout_ || !isPageMode() || !view_.laidOut()) return;
  double target = editor::pageStartOffset(layout_->starts, currentPage_);
  const double max = view_.maxExtent();
  // The last page's start can lie beyond what the view can scroll to.
  if (max > 0 && target > max) target = max;
  if (target < 0) target = 0;
  // A view already in place is not touched, so no programmatic scroll is begun without need.
  if (std::abs(view_.offset() - target) >= kEps) {
    beginProgrammaticScroll();
    jumpTo(target);
    endProgrammaticScrollAfterFrame();
  }
}

void SongViewState::restorePendingPage() {
  restoreScheduled_ = false;
  // Page mode ended: nothing is left to restore.
  if (!isPageMode()) pendingPage_.reset();
  if (!pendingPage_ || !layout_) return;
  const int count = static_cast<int>(layout_->starts.size());
  const int page = count > 0 ? std::clamp(*pendingPage_, 0, count - 1) : 0;
  currentPage_ = page;
  if (env_.pages) setSheetPagePosition(*env_.pages, std::max(count, 1), page);
  alignToCurrentPage();
  updatePageWindow();
  // Done once the view sits where alignment puts it: the page start, clamped to what the view
  // can scroll to (a short layout never reaches the unclamped start).
  if (view_.laidOut()) {
    double target = editor::pageStartOffset(layout_->starts, page);
    const double max = view_.maxExtent();
    if (max > 0 && target > max) target = max;
    if (target < 0) target = 0;
    if (std::abs(view_.offset() - target) < kEps) {
      pendingPage_.reset();
      return;
    }
  }
  if (restoreScheduled_) return;
  // Tries again after the next frame, with one retry waiting at a time, until the view has arrived
  // or page mode or the layout is gone.
  restoreScheduled_ = true;
  afterFrame([this] { restorePendingPage(); });
}

void SongViewState::updatePageWindow() {
  if (!layout_ || !isPageMode()) {
    setPageWindow(0, 0);
    return;
  }
  const editor::PageWindow w = editor::pageWindowFor(*layout_, currentPage_);
  setPageWindow(w.top, w.height);
}

void SongViewState::updatePageTurnWindow() {
  if (!pageTurnWindow_ || !layout_ || !view_.laidOut()) return;
  // Called on scrolls during a turn: the height follows the offset while the top stays as
  // goToPage() set it.
  const double height = editor::pageTurnWindowHeight(layout_->limits, pageTurnWindow_->pageIndex, layout_->bottoms,
                                                     layout_->starts, pageTurnWindow_->height, view_.offset());
  setPageWindow(pageTurnWindow_->top, height);
}

void SongViewState::setPageWindow(double top, double height) {
  // Changes below kEps are dropped, since this can run on each scroll of a page turn.
  if (std::abs(top - pageWindowTop_) < kEps && std::abs(height - pageWindowHeight_) < kEps) return;
  pageWindowTop_ = top;
  pageWindowHeight_ = height;
  pushPaging();
}

void SongViewState::pushPaging() {
  view_.showPaging(isPageMode() && layout_.has_value(), pageWindowTop_, pageWindowHeight_, lastPageSpace_);
}

void SongViewState::publishViewportGeometry() {
  if (!env_.geometry) return;
  const auto box = view_.geometryBox();
  if (!view_.laidOut() || !box) {
    // The absence of a geometry is published once, not again on further calls.
    if (env_.geometry->state()) env_.geometry->set(std::nullopt);
    return;
  }
  const ViewportGeometry g{view_.offset(), view_.viewportHeight(), view_.maxExtent(), (*box)[0], (*box)[1], (*box)[2], (*box)[3]};
  const auto& current = env_.geometry->state();
  if (current && current->closeTo(g)) return;
  env_.geometry->set(g);
}

}  // namespace qzv::song_view
