// A view of the song and the playback transport in step: the song sheet and the score sheet.
#include "song_view/screen/transport_follow.h"

#include <algorithm>
#include <cmath>

#include "core/report.h"
#include "song_view/screen/transport_coupling.h"

namespace qzv::song_view {

namespace {

using audio::PlaybackPhase;
using settings::TheaterAdvanceMode;
using Ms = std::chrono::milliseconds;
using Us = std::chrono::microseconds;

// Keeps a scrollable view and the playback transport in step in both directions, with song()
// choosing between two sets of rules. Transport changes arrive in onTransportChanged and become
// seeks, advances or rewinds; scrolls arrive in onSheetScroll and go back as progress. While
// something moves, frame() steps the animation, then the ticker, then the after-frame tasks.
// Animation ids and generation counters tell a late callback that a newer move has replaced its
// own, and alive_ tells it that the object is gone.
constexpr double kEps = editor::kPageEpsilon;

// The largest page n >= 1 whose start offset lies at or above `offset` + 0.5; 0 when none.
int pageIndexAtOffset(const std::vector<double>& starts, double offset) {
  if (starts.size() <= 1) return 0;
  // Searching down from the last page yields the largest page whose start has been reached, where
  // a start less than kEps below the view's edge already counts.
  for (int n = static_cast<int>(starts.size()) - 1; n >= 1; --n) {
    if (offset >= editor::pageStartOffset(starts, n) - kEps) return n;
  }
  return 0;
}

}  // namespace

bool ViewportGeometry::closeTo(const ViewportGeometry& o) const {
  auto near = [](double a, double b) { return std::abs(a - b) < kEps; };
  return near(offset, o.offset) && near(viewportHeight, o.viewportHeight) && near(maxExtent, o.maxExtent) &&
         near(left, o.left) && near(top, o.top) && near(width, o.width) && near(height, o.height);
}

TransportFollow::TransportFollow(SheetViewport& view, FollowedView followed, TransportFollowEnvironment env,
                                 Clock& clock)
    : view_(view),
      followed_(followed),
      env_(std::move(env)),
      clock_(clock),
      motion_(view, clock, [this] { return tickerStart_.has_value(); }) {
  // The last seen phase, duration and request number are set before the watches begin, so the
  // first notification is compared with the present state and not taken for a change.
  lastPhase_ = ts().phase;
  lastDurationMs_ = durationMs();
  // A page request made before this object existed counts as handled.
  lastPageRequest_ = env_.pages ? env_.pages->state().sequence : 0;
  watches_.push_back(env_.transport->watch([this](const audio::PlaybackTransportState& s) { onTransportChanged(s); }));
  if (env_.pages) {
    watches_.push_back(env_.pages->watch([this](const core::TheaterPageValue& v) { handlePageTurnRequest(v); }));
  }
}

TransportFollow::~TransportFollow() {
  // Expires first, so callbacks holding the weak token do nothing from here on. The watches
  // capture this without a token and therefore have to be disconnected as well.
  alive_.reset();
  watches_.disconnectAll();
  pageTimer_.cancel();
}

std::int64_t TransportFollow::durationMs() const {
  // Fractions of a millisecond are cut off, so a duration below 1 ms becomes 0, which the callers
  // treat as no duration.
  return std::chrono::duration_cast<Ms>(ts().settings.playbackDuration).count();
}

// The score viewer's end counts only while it is shown; the song sheet's always.
void TransportFollow::stopAtEnd() {
  stopAutoscrollUnlessAudioPlays(transport(), env_.linkedAudio(), song() || shown());
}

// ---- frames ---------------------------------------------------------------------------------

bool TransportFollow::wantsFrames() const { return motion_.wantsFrames(); }

void TransportFollow::afterFrame(std::function<void()> fn) { motion_.afterFrame(std::move(fn)); }

void TransportFollow::frame() {
  // A completion callback or a transport listener may destroy this object in mid-frame, so the
  // token is held locally and tested after each stage before a member is touched.
  std::weak_ptr<int> alive = alive_;
  motion_.stepAnimation();
  if (alive.expired()) return;
  if (tickerStart_) {
    if (song()) onPlaybackTick(std::chrono::duration_cast<Ms>(clock_.now() - *tickerStart_));
    else sheetAutoscrollTick(std::chrono::duration_cast<Us>(clock_.now() - *tickerStart_));
  }
  if (alive.expired()) return;
  // Runs last, so tasks such as clearing the programmatic flag see the offset this frame's
  // animation and ticker have produced.
  motion_.runAfterFrame(alive);
}

void TransportFollow::startTicker() {
  // A running ticker keeps its start time. A caller that needs elapsed time to begin at zero has
  // to stop it first, as startTimedProgress does.
  if (tickerStart_) return;
  tickerStart_ = clock_.now();
  motion_.refresh();
}

void TransportFollow::stopTicker() {
  // motion_ reads tickerStart_ through the predicate given in the constructor, so a change to it
  // is followed by refresh().
  tickerStart_.reset();
  motion_.refresh();
}

// ---- the sheet in page steps ----------------------------------------------------------------

double TransportFollow::sheetPageExtent() const {
  // 1 and not 0, because the result is used as a divisor.
  if (!view_.laidOut() || !(view_.viewportHeight() > 0)) return 1;
  const auto mode = env_.advanceMode();
  const bool half = mode == TheaterAdvanceMode::autoPageTurn || mode == TheaterAdvanceMode::manualHalfPageTurn;
  // With a viewport of 800 the half modes put pages 400 apart, so half of the old screen stays
  // visible after a turn.
  return half ? view_.viewportHeight() / 2 : view_.viewportHeight();
}

int TransportFollow::sheetPageCount() const {
  if (!view_.laidOut()) return 1;
  // Once a page layout exists its starts decide the count, and the even division of the scroll
  // extent no longer applies.
  if (layout_ && isPageMode()) return std::max<int>(1, static_cast<int>(layout_->starts.size()));
  return pageCountFor(view_.maxExtent(), sheetPageExtent());
}

int TransportFollow::currentSheetPageIndex() const {
  if (!view_.laidOut()) return 0;
  if (layout_ && isPageMode()) return pageIndexAtOffset(layout_->starts, view_.offset());
  return pageIndexForOffset(view_.offset(), view_.maxExtent(), sheetPageExtent());
}

// A page move under way counts as already arrived. Two quick steps from page 2 therefore go to 3
// and then 4, whatever offset the animation has reached between them.
int TransportFollow::shownPage() const { return song() ? currentPage_ : pageMoveTarget_.value_or(currentSheetPageIndex()); }

void TransportFollow::publishSheetPagePosition() {
  if (!shown() || !env_.pages) return;
  setSheetPagePosition(*env_.pages, sheetPageCount(), currentSheetPageIndex());
}

void TransportFollow::publishSheetPositionToTransport() {
  const auto phase = ts().phase;
  // Stopped or paused, the transport keeps its own position and the view's offset is not reported.
  if (phase != PlaybackPhase::playing && phase != PlaybackPhase::leadIn) return;
  if (!view_.laidOut() || !(view_.maxExtent() > 0)) return;
  // This reports a position without posting a seek, so the view is not told to scroll to where it
  // already is.
  audio::setTransportProgress(transport(), std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0));
}

// ---- the transport --------------------------------------------------------------------------

void TransportFollow::onTransportChanged(const audio::PlaybackTransportState& s) {
  std::weak_ptr<int> alive = alive_;
  const auto previousPhase = lastPhase_;
  const auto previousDuration = lastDurationMs_;
  // Stored before the handlers run, because they may change the transport and bring on another
  // call, which must compare with this state. It is also stored for a hidden view, so old changes
  // are not replayed when the view is shown again.
  lastPhase_ = s.phase;
  lastDurationMs_ = durationMs();
  // The score viewer does nothing while it is not shown; the song sheet's ticker goes on (it counts
  // the lead-in down for a score-sheet song too).
  if (!song() && !shown()) return;
  // The seek still posted now (a queued state may carry one already applied); a view not shown
  // leaves it to the view that is.
  if (s.seekRequest && ts().seekRequest && shown()) {
    // The seek goes ahead of the phase change, so a state that brings both starts its advance from
    // the sought position.
    const double seek = *ts().seekRequest;
    if (song()) onSeekRequest(seek);
    else seekSheetView(seek);
    if (alive.expired()) return;
    // Cleared after it has been applied; left posted, it would be applied again at the next
    // notification.
    transport().clearSeekRequest();
    if (alive.expired()) return;
  }
  if (previousPhase != s.phase) onPhaseChanged(previousPhase, s.phase);
  if (alive.expired()) return;
  if (previousDuration != lastDurationMs_) onDurationChanged(previousDuration, lastDurationMs_);
}

void TransportFollow::stopAdvance() {
  if (song()) {
    stopAutoscrollMotion();
    cancelPageTurnAnimation();
    stopTicker();
    turnStart_.reset();
  } else {
    stopSheetAutoscrollTicker();
    cancelPageTurnTimer();
  }
}

void TransportFollow::onPhaseChanged(PlaybackPhase previous, PlaybackPhase next) {
  switch (next) {
    case PlaybackPhase::paused: stopAdvance(); return;
    case PlaybackPhase::playing:
      if (previous == PlaybackPhase::stopped) {
        // The score sheet's return to the top still under way ends there first.
        if (const auto to = motion_.animationTarget(); !song() && to && !pageMoveInProgress_) motion_.jumpTo(*to);
        // The user may have scrolled while the song was stopped, so play begins from the view's
        // offset. Coming from pause, the transport's position stands.
        publishSheetPositionToTransport();
      }
      startSheetAdvance(env_.advanceMode());
      return;
    case PlaybackPhase::leadIn:
      // The song sheet counts the lead-in down; the score sheet waits for play.
      if (!song()) return;
      timedProgressBase_.reset();
      publishSheetPositionToTransport();
      // During the lead-in turnStart_ marks the start of the countdown. Starting the advance later
      // gives it the song's time or clears it.
      turnStart_ = clock_.now();
      // The length is kept here because the transport's remaining value is overwritten as the
      // countdown runs.
      leadInSeconds_ = ts().leadInRemainingSeconds;
      startTicker();
      return;
    case PlaybackPhase::stopped:
      stopAdvance();
      if (song()) currentPage_ = 0;
      // A song that ended at its end without scrolling back leaves the view where it is.
      if (!ts().stoppedAtEnd) rewindSheetView();
      return;
  }
}

void TransportFollow::onDurationChanged(std::int64_t previousMs, std::int64_t nextMs) {
  if (!playing()) return;
  if (timedTurnsRunning()) {
    // The progress stays where it was; the rest of the song takes the new time.
    if (turnStart_ && previousMs > 0) rescaleTurnStart(previousMs, nextMs);
    return;
  }
  // The smooth scroll fixes its remaining time when it starts, so it has to be restarted from the
  // current offset. The score sheet's ticker reads the duration on each tick and needs no restart.
  if (song() && env_.advanceMode() == TheaterAdvanceMode::autoscroll && (autoscrollAnimation_ || timedProgressBase_)) {
    stopAutoscrollMotion();
    startSmoothAutoscroll();
  }
}

// ---- timed page turns -----------------------------------------------------------------------

void TransportFollow::anchorTurnStart(double progress) {
  const auto d = durationMs();
  // Moves the start into the past so that the time since then, divided by the duration, equals the
  // progress: 0.25 of 200 s puts it 50 s ago.
  turnStart_ = d <= 0 ? clock_.now() : clock_.now() - Ms(std::llround(static_cast<double>(d) * progress));
}

void TransportFollow::rescaleTurnStart(std::int64_t previousMs, std::int64_t nextMs) {
  // The caller has made sure that turnStart_ is set and previousMs is above 0. At 60 s of 200 s
  // the progress is 0.3, so a new duration of 100 s moves the start to 30 s ago.
  const auto since = std::chrono::duration_cast<Ms>(clock_.now() - *turnStart_).count();
  const double p = std::clamp(static_cast<double>(since) / static_cast<double>(previousMs), 0.0, 1.0);
  turnStart_ = clock_.now() - Ms(std::llround(static_cast<double>(nextMs) * p));
}

bool TransportFollow::timedTurnsRunning() const {
  if (song()) return env_.advanceMode() == TheaterAdvanceMode::autoPageTurn && playing();
  // For a single page turnStart_ stays empty, so that timer advances the transport but does not
  // count as timed turns.
  return pageTimer_.active() && turnStart_ && playing();
}

void TransportFollow::anchorAutoPageTurn() {
  const int count = sheetPageCount();
  // After a manual turn to page 2 of 4 the clock reads 0.5, so the next step does not turn back.
  // With one page the page's start would be 0 wherever the song stands, so the transport's
  // position is taken.
  anchorTurnStart(count > 1 ? pageIndexToProgress(shownPage(), count) : ts().position);
}

void TransportFollow::stepTimedPageTurn() {
  const auto d = durationMs();
  if (!turnStart_ || !playing() || d <= 0) return;
  if (song() && !view_.laidOut()) return;
  // Progress comes from the anchor and is not summed up step by step, so late or missed steps do
  // not add up to a drift.
  const auto since = std::chrono::duration_cast<Ms>(clock_.now() - *turnStart_).count();
  const double p = std::clamp(static_cast<double>(since) / static_cast<double>(d), 0.0, 1.0);
  // Changes of up to 0.001 are not reported, which spares the listeners a notification for tiny
  // steps.
  if (std::abs(p - ts().position) > 0.001) audio::setTransportProgress(transport(), p);
  const int target = progressToPageIndex(sheetPageCount(), p);
  // While a page move runs, the page it goes to counts: it is not started again every step.
  if (target != shownPage()) {
    // The last argument keeps the page's start from being published: with 4 pages, turning at 0.26
    // would otherwise set the progress back to 0.25.
    if (song()) goToPage(target, true, false);
    else animateToPageIndex(target);
  }
  if (p >= 1) stopAtEnd();
}

// ---- listeners ------------------------------------------------------------------------------

void TransportFollow::onUserScroll() {
  // A running animation ends where the user took over; its completion clears the programmatic
  // flag.
  motion_.endAnimation();
  // Has to be off before onSheetScroll runs, which takes a scroll for the user's own when this
  // flag is not set.
  programmatic_ = false;
  onSheetScroll();
}

void TransportFollow::onPointerDown() { pointersDown_ = std::min(pointersDown_ + 1, 99); }

void TransportFollow::onPointerUp() {
  // A lift without a matching press leaves the count at 0, so the next press is still counted
  // properly.
  pointersDown_ = std::clamp(pointersDown_ - 1, 0, 99);
  // The song sheet resumes when the last pointer lifts; the score sheet's next step goes on from
  // where the view was left.
  if (song() && pointersDown_ == 0 && playing()) resumeAutoscrollFromView();
}

void TransportFollow::onAdvanceModeChanged(TheaterAdvanceMode previous, TheaterAdvanceMode next) {
  if (previous == next) return;
  if (!song()) {
    if (!shown()) return;
    publishSheetPagePosition();
    if (playing()) startSheetAdvance(env_.advanceMode());
    return;
  }
  stopAutoscrollMotion();
  cancelPageTurnAnimation();
  stopTicker();
  turnStart_.reset();
  currentPage_ = 0;
  if (view_.laidOut()) {
    // Marks the jump to the top as programmatic, so it does not pass for a user scroll that would
    // start the resume timer.
    beginProgrammaticScroll();
    jumpTo(0);
  }
  // The page geometry depends on the mode, so view, page index and progress go back to the
  // beginning together.
  audio::setTransportProgress(transport(), 0);
  endProgrammaticScrollAfterFrame();
  schedulePageLayout();
  if (playing()) {
    startSheetAdvance(env_.advanceMode());
  } else if (env_.theaterMode() && next != TheaterAdvanceMode::autoscroll) {
    snapToCurrentPage();
  }
}

void TransportFollow::handlePageTurnRequest(const core::TheaterPageValue& request) {
  if (request.sequence == lastPageRequest_) return;  // a page position, not a request
  // Recorded before the conditions below, so a request that arrives while the view is hidden or
  // not paging is dropped and not carried out later.
  lastPageRequest_ = request.sequence;
  if (!shown() || !env_.theaterMode() || env_.advanceMode() == TheaterAdvanceMode::autoscroll) return;
  switch (request.direction) {
    case core::TheaterPageDirection::rewind:
      // The advance ends before the move to page 0 starts, so no timed step can turn the page away
      // again.
      stopAdvance();
      transport().stop();
      if (song()) goToPage(0, true);
      else animateToPageIndex(0);
      return;
    case core::TheaterPageDirection::next:
    case core::TheaterPageDirection::previous: {
      const int step = request.direction == core::TheaterPageDirection::next ? 1 : -1;
      if (song()) {
        cancelPageTurnAnimation();
        // currentPage_ takes the new page at the start of a turn, so quick repeated requests add
        // up even while the animation is running.
        goToPage(currentPage_ + step, true);
      } else {
        animateToPageIndex(shownPage() + step);
      }
      // The timed advance goes on from the page the user moved to.
      if (timedTurnsRunning()) anchorAutoPageTurn();
      return;
    }
  }
}

void TransportFollow::startSheetAdvance(TheaterAdvanceMode mode) {
  if (!song()) {
    // This may be called with an advance already running, so both the ticker and the page timer
    // end before the mode picks one of them.
    stopSheetAutoscrollTicker();
    cancelPageTurnTimer();
  }
  switch (mode) {
    case TheaterAdvanceMode::manualPageTurn:
    case TheaterAdvanceMode::manualHalfPageTurn:
      // Pages move only on request.
      if (!song()) return;
      stopTicker();
      turnStart_.reset();
      snapToCurrentPage();
      return;
    case TheaterAdvanceMode::autoPageTurn:
      if (song()) startAutoPageTurn();
      else startPageTurnTimer();
      return;
    case TheaterAdvanceMode::autoscroll:
      if (!song()) {
        startSheetAutoscroll();
        return;
      }
      stopTicker();
      turnStart_.reset();
      startSmoothAutoscroll();
      return;
  }
}

void TransportFollow::rewindSheetView() {
  if (!view_.laidOut()) return;
  if (!song()) {
    animateTo(0, kRewindDuration, ScrollCurve::easeOut, nullptr);
    return;
  }
  beginProgrammaticScroll();
  animateTo(0, kRewindDuration, ScrollCurve::easeOut, [this, generation = programmaticGeneration_](int) {
    // If another programmatic scroll has begun since, the flag belongs to that one and stays set.
    if (programmaticGeneration_ == generation) programmatic_ = false;
    updatePageWindow();
  });
}

void TransportFollow::onSheetScroll() {
  if (!song()) {
    if (!shown() || !view_.laidOut()) return;
    // The offsets passed during a page move are not song positions, and while scrubbing the user's
    // hand sets the position, so neither is reported.
    if (ts().scrubbing || pageMoveInProgress_) return;
    const double max = view_.maxExtent();
    if (!(max > 0)) return;
    const double p = std::clamp(view_.offset() / max, 0.0, 1.0);
    if (std::abs(p - ts().position) > 0.001) audio::setTransportProgress(transport(), p);
    publishSheetPagePosition();
    // The ticker and the page timer find the end by themselves. This check covers the case in
    // which neither runs, such as manual page turns reaching the bottom.
    if (!autoscrollActive_ && !pageTimer_.active() && playing() && p >= 0.999) stopAtEnd();
    return;
  }
  if (!programmatic_ && env_.onUserScroll) env_.onUserScroll();
  if (view_.laidOut() && view_.maxExtent() > 0) {
    const double p = std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0);
    const bool pageMode = isPageMode();
    if (!pageMode && playing() && !programmatic_) {
      std::weak_ptr<int> alive = alive_;
      // The autoscroll takes over again after the delay. The token is captured because the timer
      // may fire when this object no longer exists.
      resumeTimer_.start(kResumeDelay, [this, alive] {
        if (!alive.expired()) resumeAutoscrollFromView();
      }, clock_);
    }
    if (env_.followsLeader() && userScrollActive()) {
      // A follower that scrolls away from its leader is detached until it syncs back.
      transport().setDetachedFromLeader(true);
    }
    // In the page modes the progress follows the page and not the exact offset, so goToPage is
    // left to publish it.
    if (!pageMode && std::abs(p - ts().position) > 0.001) audio::setTransportProgress(transport(), p);
  }
  // The height of the turn window depends on the offset and has to follow the scroll.
  if (pageTurnWindow_) updatePageTurnWindow();
  publishViewportGeometry();
}

// ---- the song sheet: scrolls ----------------------------------------------------------------

void TransportFollow::beginProgrammaticScroll() {
  programmatic_ = true;
  // A callback remembers this number and clears the flag if it still matches, so an older scroll
  // cannot end the protection of a newer one.
  ++programmaticGeneration_;
}

void TransportFollow::endProgrammaticScrollAfterFrame() {
  const int generation = programmaticGeneration_;
  // The flag lasts until the frame is over, so a scroll notification that comes in after the jump
  // but within the frame still counts as programmatic.
  afterFrame([this, generation] {
    if (programmaticGeneration_ == generation) programmatic_ = false;
  });
}

void TransportFollow::jumpTo(double offset) { motion_.jumpTo(offset); }

int TransportFollow::animateTo(double offset, Ms duration, ScrollCurve curve, std::function<void(int)> done) {
  return motion_.animateTo(offset, duration, curve, std::move(done));
}

// ---- the song sheet: the playback ticker ----------------------------------------------------

void TransportFollow::onPlaybackTick(Ms elapsed) {
  const auto& s = ts();
  switch (s.phase) {
    case PlaybackPhase::leadIn: {
      if (s.countInClicks > 0) return;  // the metronome counts in
      if (!turnStart_) return;
      if (leadInSeconds_ <= 0) {
        transport().finishLeadIn();
        return;
      }
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *turnStart_).count();
      // Whole seconds are counted: 1.5 s into a lead-in of 4 leaves 3.
      transport().setLeadInRemaining(std::clamp(leadInSeconds_ - static_cast<int>(whole), 0, leadInSeconds_));
      if (whole >= leadInSeconds_) transport().finishLeadIn();
      return;
    }
    case PlaybackPhase::playing: {
      const auto mode = env_.advanceMode();
      const double d = static_cast<double>(durationMs());
      if (mode == TheaterAdvanceMode::autoscroll && timedProgressBase_) {
        if (d < 1) return;
        // The base is the position at which the ticker was started: from 0.4, another 20 s of a
        // 200 s song give 0.5.
        const double p = std::clamp(*timedProgressBase_ + static_cast<double>(elapsed.count()) / d, 0.0, 1.0);
        // The end is reported even when the last step is smaller than 0.001.
        if (std::abs(p - s.position) > 0.001 || p >= 1) audio::setTransportProgress(transport(), p);
        if (p >= 1) {
          // Base and ticker are cleared before the stop, because following audio may keep the
          // transport playing, and the end would then be reported again on the next frame.
          timedProgressBase_.reset();
          stopTicker();
          stopAtEnd();
        }
        return;
      }
      if (mode == TheaterAdvanceMode::autoPageTurn) {
        stepTimedPageTurn();
        return;
      }
      // The smooth scroll runs as an animation and manual pages move on request, so neither needs
      // the ticker while playing.
      stopTicker();
      return;
    }
    case PlaybackPhase::stopped:
    case PlaybackPhase::paused: stopTicker(); return;
  }
}

void TransportFollow::resumeAutoscrollFromView() {
  if (!view_.laidOut() || view_.maxExtent() <= 0) return;
  // The position is reported in page mode too; the return below leaves out just the restart of the
  // scroll.
  audio::setTransportProgress(transport(), std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0));
  if (!playing() || isPageMode()) return;
  stopAutoscrollMotion();
  startSmoothAutoscroll();
}

void TransportFollow::onScrollExtentChanged() {
  if (!view_.laidOut()) return;
  const double max = view_.maxExtent();
  const auto previous = lastMaxExtent_;
  lastMaxExtent_ = max;
  // The first extent after a reset is merely remembered, since there is no earlier one to compare
  // it with.
  if (!previous) return;
  if (std::abs(max - *previous) < kEps) return;
  if (ts().phase == PlaybackPhase::stopped || ts().scrubbing || isPageMode()) return;
  // The running animation aims at the old end of the content, so it is stopped and started again
  // with the new extent.
  stopAutoscrollMotion();
  // Keeps the place in the song: at position 0.5 a growth from 1000 to 1600 moves the view from
  // 500 to 800.
  const double target = max > 0 ? ts().position * max : 0;
  if (std::abs(view_.offset() - target) > kEps) {
    beginProgrammaticScroll();
    jumpTo(target);
    programmatic_ = false;
  }
  if (playing()) startSmoothAutoscroll();
}

void TransportFollow::onLayoutInputsChanged() {
  // In page mode a page still waiting to be restored survives the new layout pass.
  if (!isPageMode()) pendingPage_.reset();
  schedulePageLayout();
}

void TransportFollow::resetPageStateForNewSong() {
  cancelPageTurnAnimation();
  currentPage_ = 0;
  // lastPageSpace_ is left alone: the view was last told to add that space, and the next layout
  // pass has to subtract it from the measured extent.
  layout_.reset();
  // Without an earlier size the new song's first layout is not mistaken for a resize of the old
  // one.
  lastViewSize_.reset();
  pendingPage_.reset();
  lastMaxExtent_.reset();
  schedulePageLayout();
}

void TransportFollow::pauseForTabSwitch() {
  const auto phase = ts().phase;
  if (phase == PlaybackPhase::playing || phase == PlaybackPhase::leadIn) transport().pause();
}

void TransportFollow::onSeekRequest(double seek) {
  if (!view_.laidOut()) return;
  const auto mode = env_.advanceMode();
  // Automatic page turns work in pages outside theater mode as well, where isPageMode() is false.
  if (mode == TheaterAdvanceMode::autoPageTurn || isPageMode()) {
    stopAutoscrollMotion();
    cancelPageTurnAnimation();
    const int count = sheetPageCount();
    // With several pages the seek snaps to a page's start: 0.6 of 4 pages is page 2, published as
    // 0.5. A single page would publish 0 and lose the sought position, so it publishes nothing.
    goToPage(progressToPageIndex(count, seek), false, count > 1);
    if (mode == TheaterAdvanceMode::autoPageTurn && playing()) anchorAutoPageTurn();
  } else {
    stopAutoscrollMotion();
    beginProgrammaticScroll();
    jumpTo(seek * view_.maxExtent());
    endProgrammaticScrollAfterFrame();
    if (playing()) startSmoothAutoscroll();
  }
}

// ---- the song sheet: motion -----------------------------------------------------------------

void TransportFollow::startSmoothAutoscroll() {
  if (!view_.laidOut()) return;
  const double max = view_.maxExtent();
  // Content that fits the view cannot carry the progress by its offset, so time alone does.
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
  // The part of the song still below the offset gets its share of the time: at 250 of 1000 in a
  // 200 s song, 150 s remain. The linear curve keeps offset and time in proportion.
  const auto remaining = std::llround(static_cast<double>(duration) * (1 - d / max));
  if (remaining <= 0) {
    stopAtEnd();
    return;
  }
  beginProgrammaticScroll();
  autoscrollAnimation_ = animateTo(max, Ms(remaining), ScrollCurve::linear, [this](int id) {
    // stopAutoscrollMotion clears the stored id, so the completion of a scroll that was replaced
    // does nothing here.
    if (autoscrollAnimation_ != id) return;
    autoscrollAnimation_.reset();
    programmatic_ = false;
    // The animation can also complete early, when the user takes over, so the offset has to
    // confirm that the end was reached.
    if (view_.laidOut() && view_.offset() >= view_.maxExtent() - kEps && playing()) stopAtEnd();
  });
}

void TransportFollow::startTimedProgress() {
  if (!playing() || durationMs() <= 0) return;
  if (ts().position >= 1) {
    stopAtEnd();
    return;
  }
  timedProgressBase_ = ts().position;
  // Restarting the ticker makes its elapsed time count from the base just stored; startTicker
  // alone would keep an older start.
  stopTicker();
  startTicker();
}

void TransportFollow::startAutoPageTurn() {
  if (!view_.laidOut()) return;
  goToPage(currentSheetPageIndex(), false, sheetPageCount() > 1);
  // Comes after goToPage, since the anchor is worked out from the page set there.
  anchorAutoPageTurn();
  startTicker();
}

void TransportFollow::stopAutoscrollMotion() {
  if (timedProgressBase_) {
    timedProgressBase_.reset();
    stopTicker();
  }
  if (autoscrollAnimation_) {
    // Cleared before the animation is ended, so a completion run by that call finds its id gone
    // and cannot take the interruption for the end of the song.
    autoscrollAnimation_.reset();
    programmatic_ = false;
    // The view stays where the animation has brought it.
    motion_.endAnimation();
  }
}

// ---- the song sheet: pages ------------------------------------------------------------------

bool TransportFollow::isPageMode() const {
  return env_.theaterMode() && env_.advanceMode() != TheaterAdvanceMode::autoscroll;
}

void TransportFollow::cancelPageTurnAnimation() {
  if (!pageTurnAnimation_) return;
  pageTurnAnimation_.reset();
  programmatic_ = false;
  pageTurnWindow_.reset();
}

void TransportFollow::snapToCurrentPage() {
  if (view_.laidOut()) goToPage(currentSheetPageIndex(), false);
}

void TransportFollow::goToPage(int page, bool animate, bool publishProgress) {
  if (!view_.laidOut()) return;
  const double max = view_.maxExtent();
  const double extent = sheetPageExtent();
  const bool withStarts = layout_ && isPageMode();
  const int count = sheetPageCount();
  const int target = std::clamp(page, 0, count - 1);
  const int oldPage = currentPage_;
  // Set at the start of the turn and not at its end: timed steps and further requests compare with
  // the page being turned to.
  currentPage_ = target;
  const double offset = withStarts ? editor::pageStartOffset(layout_->starts, target) : pageScrollOffset(target, max, extent);
  beginProgrammaticScroll();
  if (animate && std::abs(offset - view_.offset()) > kEps) {
    if (withStarts) {
      const editor::PageWindow w = editor::pageWindowFor(*layout_, target);
      // While turning, the window covers the old and the new page: the upper of the two tops and
      // the larger of the two heights, or 0 if either height is not above 0.
      const double top = std::min(pageWindowTop_, w.top);
      const double height = pageWindowHeight_ > 0 && w.height > 0 ? std::max(pageWindowHeight_, w.height) : 0;
      // Stored before the animation begins, so the first scroll it causes already finds the window
      // to update. The later of the two pages is kept as its index, in whichever direction the
      // turn goes.
      pageTurnWindow_ = TurnWindow{height, std::max(target, oldPage), top};
      setPageWindow(top, height);
      updatePageTurnWindow();
    }
    pageTurnAnimation_ = animateTo(offset, kPageTurnDuration, ScrollCurve::easeOut, [this](int id) {
      // A later turn or a cancellation has changed the stored id, and then this completion must
      // not align the view or replace the window.
      if (pageTurnAnimation_ != id) return;
      pageTurnAnimation_.reset();
      programmatic_ = false;
      pageTurnWindow_.reset();
      // The layout may have changed during the turn, so the view is set on the current start of
      // the page before the window is narrowed to it.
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
  // Published when the turn starts, so the page indicator does not wait for the animation.
  if (env_.pages) setSheetPagePosition(*env_.pages, count, target);
  if (publishProgress) audio::setTransportProgress(transport(), pageIndexToProgress(target, count));
}

void TransportFollow::schedulePageLayout() {
  // Several changes before the task runs share one layout pass.
  if (pageLayoutScheduled_) return;
  pageLayoutScheduled_ = true;
  afterFrame([this] { runPageLayout(); });
}

void TransportFollow::runPageLayout() {
  // Cleared before the early returns, so a pass that finds the view not ready does not block the
  // next request.
  pageLayoutScheduled_ = false;
  if (!isPageMode() || !shown()) {
    pendingPage_.reset();
    // With nothing left over from page mode there is nothing to take back, and the view is not
    // called.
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
  // The space added after the last page is taken out again, or it would feed into the next layout.
  // An extent of 1200 with a viewport of 800 and 100 of added space gives a natural height of
  // 1900.
  const double natural = view_.maxExtent() + viewport - lastPageSpace_;
  const bool half = env_.advanceMode() == TheaterAdvanceMode::manualHalfPageTurn;
  editor::PageLayout next = editor::computePageLayout(blocks, viewport, natural, half);

  const auto size = view_.viewSize();
  std::optional<int> target;
  // A resize moves page starts, so the old page number may show other music. With an equal number
  // of tops the two layouts can be matched, and the page holding the old page's top block is
  // looked up.
  if (!pageTurnAnimation_ && layout_ && lastViewSize_ && (size != *lastViewSize_) &&
      next.tops.size() == layout_->tops.size()) {
    target = editor::pageOfOldTopBlock(next.starts, next.tops, currentPage_, layout_->starts, layout_->tops);
  }
  lastViewSize_ = size;
  // An earlier pending page stays in place when this pass has found none.
  if (target) pendingPage_ = target;

  const bool same = layout_ && editor::samePageLayout(next.bottoms, layout_->bottoms, layout_->starts, next.starts,
                                                      layout_->lastPageSpace, next.lastPageSpace) &&
                    editor::sameLimits(layout_->limits, next.limits);
  if (!same) {
    layout_ = std::move(next);
    // pushPaging sends this value to the view, so it has to be current before that call.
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
    // The tops are not part of the comparison above, so they are refreshed even for an equal
    // layout; the next resize looks up the old top block in them.
    layout_->tops = std::move(next.tops);
    if (pendingPage_) restorePendingPage();
  }
}

void TransportFollow::publishPageFromOffset() {
  if (!layout_ || !view_.laidOut()) return;
  const int count = std::max<int>(1, static_cast<int>(layout_->starts.size()));
  // In the middle of a turn the offset lies between pages, so the page turned to is kept and
  // fitted to the new count.
  const int page = pageTurnAnimation_ ? std::clamp(currentPage_, 0, count - 1) : pageIndexAtOffset(layout_->starts, view_.offset());
  currentPage_ = page;
  if (env_.pages) setSheetPagePosition(*env_.pages, count, page);
}

void TransportFollow::alignToCurrentPage() {
  if (!layout_ || !isPageMode() || !view_.laidOut()) return;
  double target = editor::pageStartOffset(layout_->starts, currentPage_);
  const double max = view_.maxExtent();
  // The start of the last page can lie beyond the scroll range; without the limit the view could
  // never match the target.
  if (max > 0 && target > max) target = max;
  if (target < 0) target = 0;
  if (std::abs(view_.offset() - target) >= kEps) {
    beginProgrammaticScroll();
    jumpTo(target);
    endProgrammaticScrollAfterFrame();
  }
}

void TransportFollow::restorePendingPage() {
  // Reset on entry, so this run can schedule one more attempt.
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
  // The view may not have taken up the new extent yet, so the restore is tried again after the
  // next frame until the offset fits. The flag keeps a single retry queued.
  restoreScheduled_ = true;
  afterFrame([this] { restorePendingPage(); });
}

void TransportFollow::updatePageWindow() {
  if (!layout_ || !isPageMode()) {
    setPageWindow(0, 0);
    return;
  }
  const editor::PageWindow w = editor::pageWindowFor(*layout_, currentPage_);
  setPageWindow(w.top, w.height);
}

void TransportFollow::updatePageTurnWindow() {
  if (!pageTurnWindow_ || !layout_ || !view_.laidOut()) return;
  const double height = editor::pageTurnWindowHeight(layout_->limits, pageTurnWindow_->pageIndex, layout_->bottoms,
                                                     layout_->starts, pageTurnWindow_->height, view_.offset());
  setPageWindow(pageTurnWindow_->top, height);
}

void TransportFollow::setPageWindow(double top, double height) {
  // Unchanged values are not pushed, since this is reached again and again while a turn scrolls.
  if (std::abs(top - pageWindowTop_) < kEps && std::abs(height - pageWindowHeight_) < kEps) return;
  pageWindowTop_ = top;
  pageWindowHeight_ = height;
  pushPaging();
}

void TransportFollow::pushPaging() {
  view_.showPaging(isPageMode() && layout_.has_value(), pageWindowTop_, pageWindowHeight_, lastPageSpace_);
}

void TransportFollow::publishViewportGeometry() {
  if (!env_.geometry) return;
  const auto box = view_.geometryBox();
  if (!view_.laidOut() || !box) {
    // The loss of the geometry is published once, not on each call.
    if (env_.geometry->state()) env_.geometry->set(std::nullopt);
    return;
  }
  const ViewportGeometry g{view_.offset(), view_.viewportHeight(), view_.maxExtent(), (*box)[0], (*box)[1], (*box)[2], (*box)[3]};
  const auto& current = env_.geometry->state();
  // Compared with the last published geometry and not the last measured one, so small shifts add
  // up and are published once they reach kEps.
  if (current && current->closeTo(g)) return;
  env_.geometry->set(g);
}

// ---- the score sheet: position --------------------------------------------------------------

std::optional<std::pair<double, double>> TransportFollow::sheetScrollProgress() const {
  if (!view_.laidOut()) return std::nullopt;
  const double max = view_.maxExtent();
  // A view that cannot scroll reports progress 1 with range 0. Callers have to look at the range
  // first, or they would take this for the end of the song.
  if (!(max > 0)) return std::pair{1.0, 0.0};
  return std::pair{std::clamp(view_.offset() / max, 0.0, 1.0), max};
}

void TransportFollow::syncViewToTransport(double progress) {
  if (!view_.laidOut()) return;
  motion_.jumpTo(std::clamp(progress, 0.0, 1.0) * view_.maxExtent());
  // Read back from the view, which may not stand exactly at the requested offset. The next tick
  // compares with this value to recognise a move by the user.
  lastAutoscrollOffset_ = view_.offset();
}

// ---- the score sheet: the page timer --------------------------------------------------------

void TransportFollow::startPageTurnTimer(std::optional<double> startProgress) {
  cancelPageTurnTimer();
  const int count = sheetPageCount();
  if (count > 1) {
    anchorTurnStart(startProgress ? *startProgress : pageIndexToProgress(currentSheetPageIndex(), count));
  } else {
    // A value here selects the single-page way of stepping; empty, the steps follow turnStart_.
    pageTimerTicks_ = 0;
  }
  pageTimerTickCount_ = 0;
  std::weak_ptr<int> alive = alive_;
  pageTimer_.startPeriodic(
      kPageTimerPeriod,
      [this, alive] {
        if (!alive.expired()) pageTimerStep();
      },
      clock_);
}

void TransportFollow::pageTimerStep() {
  const std::int64_t k = ++pageTimerTickCount_;
  // A hidden view gives up its timer, so it does not go on moving the transport behind the one
  // that is shown.
  if (!shown()) {
    cancelPageTurnTimer();
    return;
  }
  if (!pageTimerTicks_) {
    stepTimedPageTurn();
    return;
  }
  // One page: the view stays; only the transport advances, by whole ticks of at least 0.001.
  const auto d = durationMs();
  if (!playing() || d <= 0) return;
  if (sheetPageCount() >= 2) {
    // The content has grown to several pages. The timed turns go on from the transport's position,
    // because the page's start could throw the song back.
    startPageTurnTimer(ts().position);
    return;
  }
  // Counts the ticks since the last reported step, so time that was too short to report is not
  // lost.
  const double delta = static_cast<double>(k - *pageTimerTicks_) * static_cast<double>(kPageTimerPeriod.count()) /
                       static_cast<double>(d);
  if (delta <= 0) return;
  const double p = std::clamp(ts().position + delta, 0.0, 1.0);
  // In a 300 s song a step of 0.001 takes 300 ms; shorter waits are left to build up. The end is
  // exempt, so the song does finish.
  if (p < 1 && delta < 0.001) return;
  pageTimerTicks_ = k;
  audio::setTransportProgress(transport(), p);
  if (p >= 1) {
    // Ends the timer before the stop, as following audio may keep the transport playing.
    cancelPageTurnTimer();
    stopAtEnd();
  }
}

void TransportFollow::cancelPageTurnTimer() {
  pageTimer_.cancel();
  turnStart_.reset();
  pageTimerTicks_.reset();
}

// ---- the score sheet: the autoscroll ticker -------------------------------------------------

void TransportFollow::stopSheetAutoscrollTicker() {
  tickerStart_.reset();
  lastAutoscrollOffset_.reset();
  timeOnlyMode_ = false;
  // From here on onSheetScroll looks for the end of the song itself, provided the page timer is
  // not running either.
  autoscrollActive_ = false;
  motion_.refresh();
}

void TransportFollow::finishSheetAutoscroll() {
  stopSheetAutoscrollTicker();
  const int generation = generation_;
  // The stop waits until the frame is over, so the final jump is dealt with first. In the meantime
  // reset() may have raised the generation or the user may have paused, and then nothing is
  // stopped.
  motion_.afterFrame([this, generation] {
    if (generation == generation_ && shown() && playing()) stopAtEnd();
  });
}

void TransportFollow::resumeSheetAdvance() {
  autoscrollActive_ = false;
  if (playing() && !ts().scrubbing) startSheetAdvance(env_.advanceMode());
}

void TransportFollow::startSheetAutoscroll() {
  if (durationMs() < 1) return;
  const auto progress = sheetScrollProgress();
  if (!progress) return;
  // Content that fits the view has progress 1 by definition, so there the transport's position
  // decides whether the song is over.
  const double decides = progress->second > 0 ? progress->first : ts().position;
  if (decides >= 0.999) {
    stopAtEnd();
    return;
  }
  try {
    // Clears what an earlier run left, including its remembered offset, before the new start time
    // is set.
    stopSheetAutoscrollTicker();
    autoscrollActive_ = true;
    lastTickElapsed_ = Us(0);
    lastAutoscrollOffset_.reset();
    tickerStart_ = clock_.now();
    motion_.refresh();
  } catch (...) {
    // Cleared on failure, or onSheetScroll would go on leaving the end of the song to a ticker
    // that does not run.
    autoscrollActive_ = false;
    core::report(core::ReportLevel::warning, "sheet_viewer", "autoscroll start failed", std::current_exception());
  }
}

void TransportFollow::sheetAutoscrollTick(Us elapsed) {
  try {
    const auto d = durationMs();
    if (!shown() || d <= 0) return;
    // Elapsed microseconds over the duration in microseconds: a frame of 16000 in a 200 s song
    // moves 0.00008.
    const double step = static_cast<double>((elapsed - lastTickElapsed_).count()) / (static_cast<double>(d) * 1000.0);
    if (!(step > 0)) return;
    const auto progress = sheetScrollProgress();
    if (!progress) return;
    const auto [at, range] = *progress;
    if (!(range > 0)) {
      // Nothing to scroll: the transport moves by time alone, in steps of at least 0.001.
      timeOnlyMode_ = true;
      const double q = std::clamp(ts().position + step, 0.0, 1.0);
      // Below 0.001 lastTickElapsed_ is not moved, so the step grows from frame to frame; a 200 s
      // song reports about every 200 ms.
      if (q >= 1 || step >= 0.001) {
        lastTickElapsed_ = elapsed;
        audio::setTransportProgress(transport(), q);
        if (q >= 1) finishSheetAutoscroll();
      }
      return;
    }
    if (timeOnlyMode_) {
      // The view has just become scrollable: it takes up the transport's position.
      timeOnlyMode_ = false;
      lastTickElapsed_ = elapsed;
      syncViewToTransport(ts().position);
      return;
    }
    // Starts from where the view really is, so rounding by the view does not build up.
    const double target = at + step;
    // More than 1 px away from where the last tick left the view means that something else has
    // moved it.
    const bool userMoved = lastAutoscrollOffset_ && std::abs(view_.offset() - *lastAutoscrollOffset_) > 1;
    if (pointersDown_ > 0 || userMoved) {
      // The time of the user's gesture is consumed, not caught up; the autoscroll goes on from
      // where the user left the view.
      lastTickElapsed_ = elapsed;
      lastAutoscrollOffset_.reset();
      return;
    }
    const double y = std::clamp(std::clamp(target, 0.0, 1.0) * range, 0.0, view_.maxExtent());
    // Moves below 1 px wait without using up their time: over a range of 2000, steps of 0.00008
    // are 0.16 px, so the view moves about every seventh frame. The last move is exempt, so the
    // end is reached.
    if (target < 1 && std::abs(y - view_.offset()) < 1) return;
    lastTickElapsed_ = elapsed;
    motion_.jumpTo(y);
    lastAutoscrollOffset_ = view_.offset();
    if (target >= 1) finishSheetAutoscroll();
  } catch (...) {
    // A failure ends the autoscroll, so it is not reported again with each frame.
    stopSheetAutoscrollTicker();
    core::report(core::ReportLevel::warning, "sheet_viewer", "autoscroll tick failed", std::current_exception());
  }
}

// ---- the score sheet: moves -----------------------------------------------------------------

void TransportFollow::seekSheetView(double progress) {
  stopSheetAutoscrollTicker();
  // std::clamp would pass NaN on to the view, so a non-finite seek goes to the top.
  const double x = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  if (!view_.laidOut()) return;
  // Stays set until the frame after the jump, so a seek to 0.999 or beyond is not taken by
  // onSheetScroll for the song playing out.
  autoscrollActive_ = true;
  motion_.jumpTo(x * view_.maxExtent());
  // Sets the exact value asked for, which the view's own offset may miss slightly.
  audio::setTransportProgress(transport(), x);
  const int generation = generation_;
  motion_.afterFrame([this, generation] {
    // After a reset() the flag belongs to a newer state and is left alone.
    if (generation != generation_) return;
    autoscrollActive_ = false;
    if (shown()) resumeSheetAdvance();
  });
}

void TransportFollow::jumpToZoomAnchor(double progress) {
  if (!view_.laidOut()) return;
  // The flag is raised for the jump alone and then restored, so zooming near the bottom does not
  // end the song.
  const bool active = autoscrollActive_;
  autoscrollActive_ = true;
  motion_.jumpTo(std::clamp(progress, 0.0, 1.0) * view_.maxExtent());
  autoscrollActive_ = active;
  // Without the new offset the next tick would take the zoom for a user's scroll and skip a step.
  if (tickerStart_) lastAutoscrollOffset_ = view_.offset();
}

void TransportFollow::animateToPageIndex(int index) {
  if (!shown()) return;
  const int target = std::clamp(index, 0, sheetPageCount() - 1);
  // The autoscroll and the page move would otherwise both set the offset.
  stopSheetAutoscrollTicker();
  if (!view_.laidOut()) return;
  if (!(view_.maxExtent() > 0)) {
    // Nothing to scroll: the view stays, the page indicator is refreshed.
    motion_.endAnimation();
    publishSheetPagePosition();
    return;
  }
  const double offset = pageScrollOffset(target, view_.maxExtent(), sheetPageExtent());
  animateTo(offset, kPageMoveDuration, ScrollCurve::easeOut, [this](int) {
    pageMoveInProgress_ = false;
    pageMoveTarget_.reset();
    publishSheetPagePosition();
  });
  // Set after animateTo, because an earlier move that completes inside that call would clear both
  // values again.
  pageMoveInProgress_ = true;
  pageMoveTarget_ = target;
}

void TransportFollow::reset() {
  // Raised first, so after-frame callbacks still holding the old number do nothing.
  ++generation_;
  stopSheetAutoscrollTicker();
  cancelPageTurnTimer();
  motion_.clearAfterFrame();
  motion_.dropAnimation();
  // Cleared by hand, without counting on the dropped move's completion; left set, it would keep
  // onSheetScroll from reporting positions.
  pageMoveInProgress_ = false;
  pageMoveTarget_.reset();
}

}  // namespace qzv::song_view
