// The score-sheet viewer's timing: the sheet's scroll view and the playback transport in step.
#include "song_view/sheet_viewer/sheet_timing.h"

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

// Timed page turns count as half-page moves too, so `sheetPageExtent` halves the step for them as
// well as for the manual half-page mode.
bool halfPageMode(TheaterAdvanceMode mode) {
  return mode == TheaterAdvanceMode::autoPageTurn || mode == TheaterAdvanceMode::manualHalfPageTurn;
}

}  // namespace

// The transport is dereferenced at once and must be set, while `pages` may be null. Phase,
// duration and request number are recorded before the watches are connected, so the first
// notification is compared with the present state and an earlier page request is not carried out
// again.
SheetTiming::SheetTiming(SheetViewport& view, SheetTimingEnvironment env, Clock& clock)
    : view_(view), env_(std::move(env)), clock_(clock), motion_(view, clock, [this] { return tickerStart_.has_value(); }) {
  lastPhase_ = ts().phase;
  lastDurationMs_ = durationMs();
  lastPageRequest_ = env_.pages ? env_.pages->state().sequence : 0;
  watches_.push_back(env_.transport->watch([this](const audio::PlaybackTransportState& s) { onTransportChanged(s); }));
  if (env_.pages) {
    watches_.push_back(env_.pages->watch([this](const core::TheaterPageValue& v) { handlePageTurnRequest(v); }));
  }
}

// Dropping `alive_` first makes the weak copies held by running methods and by the timer callback
// expire, so they return before touching a member.
SheetTiming::~SheetTiming() {
  alive_.reset();
  for (auto& w : watches_) w.disconnect();
  pageTimer_.cancel();
}

// Fractions of a millisecond are cut off, so a shorter duration reads as 0, which the advance code
// treats as having no duration.
std::int64_t SheetTiming::durationMs() const {
  return std::chrono::duration_cast<Ms>(ts().settings.playbackDuration).count();
}

void SheetTiming::stopAtEnd() { stopAutoscrollUnlessAudioPlays(transport(), env_.linkedAudio(), shown()); }

// ---- frames ---------------------------------------------------------------------------------

bool SheetTiming::wantsFrames() const { return motion_.wantsFrames(); }

// Animation callbacks and transport listeners may destroy this object in mid-frame. The weak
// pointer lives on the stack, so it can still be checked after each step.
void SheetTiming::frame() {
  std::weak_ptr<int> alive = alive_;
  motion_.stepAnimation();
  if (alive.expired()) return;
  // The tick receives the time since the ticker started, not since the last frame; it does its own
  // subtraction, which lets it carry over time it has not used yet.
  if (tickerStart_) sheetAutoscrollTick(std::chrono::duration_cast<Us>(clock_.now() - *tickerStart_));
  if (alive.expired()) return;
  motion_.runAfterFrame(alive);
}

void SheetTiming::animateTo(double offset, Ms duration, std::function<void()> done) {
  motion_.animateTo(offset, duration, ScrollCurve::easeOut, [done = std::move(done)](int) {
    if (done) done();
  });
}

// ---- measuring ------------------------------------------------------------------------------

double SheetTiming::sheetPageExtent() const {
  if (!view_.laidOut() || !(view_.viewportHeight() > 0)) return 1;
  // A view 800 high gives steps of 400 in the half-page modes and 800 in the others.
  return halfPageMode(env_.advanceMode()) ? view_.viewportHeight() / 2 : view_.viewportHeight();
}

int SheetTiming::sheetPageCount() const {
  if (!view_.laidOut()) return 1;
  return pageCountFor(view_.maxExtent(), sheetPageExtent());
}

int SheetTiming::currentSheetPageIndex() const {
  if (!view_.laidOut()) return 0;
  return pageIndexForOffset(view_.offset(), view_.maxExtent(), sheetPageExtent());
}

void SheetTiming::publishSheetPagePosition() {
  if (!shown() || !env_.pages) return;
  setSheetPagePosition(*env_.pages, sheetPageCount(), currentSheetPageIndex());
}

std::optional<std::pair<double, double>> SheetTiming::sheetScrollProgress() const {
  if (!view_.laidOut()) return std::nullopt;
  const double max = view_.maxExtent();
  // The 1.0 does not mean the end was reached. Callers look at the range first and turn to the
  // transport's position when it is 0.
  if (!(max > 0)) return std::pair{1.0, 0.0};
  return std::pair{std::clamp(view_.offset() / max, 0.0, 1.0), max};
}

void SheetTiming::syncViewToTransport(double progress) {
  if (!view_.laidOut()) return;
  motion_.jumpTo(std::clamp(progress, 0.0, 1.0) * view_.maxExtent());
  // Reading the offset back, rather than storing the requested one, keeps the next autoscroll tick
  // from taking this jump for a scroll by the user.
  lastAutoscrollOffset_ = view_.offset();
}

void SheetTiming::publishSheetPositionToTransport() {
  const auto phase = ts().phase;
  if (phase != PlaybackPhase::playing && phase != PlaybackPhase::leadIn) return;
  if (!view_.laidOut() || !(view_.maxExtent() > 0)) return;
  audio::setTransportProgress(transport(), std::clamp(view_.offset() / view_.maxExtent(), 0.0, 1.0));
}

// ---- advance --------------------------------------------------------------------------------

void SheetTiming::startSheetAdvance(TheaterAdvanceMode mode) {
  // Both mechanisms are halted before either starts, so the ticker and the page timer do not run
  // side by side and a repeated start begins afresh.
  stopSheetAutoscrollTicker();
  cancelPageTurnTimer();
  switch (mode) {
    case TheaterAdvanceMode::autoscroll: startSheetAutoscroll(); return;
    case TheaterAdvanceMode::autoPageTurn: startPageTurnTimer(); return;
    case TheaterAdvanceMode::manualPageTurn:
    case TheaterAdvanceMode::manualHalfPageTurn: return;
  }
}

// Dates the timer's start back so that the elapsed time matches the progress: at 0.25 of a 200000
// ms song the start lies 50000 ms in the past, and the next step continues from 0.25.
void SheetTiming::anchorPageTimer(double progress) {
  const auto d = durationMs();
  pageTimerStart_ = d <= 0 ? clock_.now() : clock_.now() - Ms(std::llround(static_cast<double>(d) * progress));
}

// Cancelling clears both `pageTimerStart_` and `pageTimerTicks_`, and exactly one is then set: the
// clock anchor for several pages, the tick count for a single one. `pageTimerStep` picks its
// branch by that.
void SheetTiming::startPageTurnTimer(std::optional<double> startProgress) {
  cancelPageTurnTimer();
  const int count = sheetPageCount();
  if (count > 1) {
    anchorPageTimer(startProgress ? *startProgress : pageIndexToProgress(currentSheetPageIndex(), count));
  } else {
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

void SheetTiming::pageTimerStep() {
  const std::int64_t k = ++pageTimerTickCount_;
  // Hiding the viewer ends the timer instead of pausing it; it takes a new start to bring it back.
  if (!shown()) {
    cancelPageTurnTimer();
    return;
  }
  const auto d = durationMs();
  if (pageTimerTicks_) {
    // One page: the view stays; only the transport advances, by whole ticks of at least 0.001.
    if (!playing() || d <= 0) return;
    // The sheet has gained pages since the timer started, so it changes over to clock-based page
    // turns from the transport's position.
    if (sheetPageCount() >= 2) {
      startPageTurnTimer(ts().position);
      return;
    }
    // In a 200000 ms song a tick is worth 100 / 200000 = 0.0005. The first is too small and leaves
    // `pageTimerTicks_` alone, so the second counts both, reaches 0.001 and is written. The last
    // step to 1 is written whatever its size.
    const double delta = static_cast<double>(k - *pageTimerTicks_) * static_cast<double>(kPageTimerPeriod.count()) /
                         static_cast<double>(d);
    if (delta <= 0) return;
    const double p = std::clamp(ts().position + delta, 0.0, 1.0);
    if (p < 1 && delta < 0.001) return;
    pageTimerTicks_ = k;
    audio::setTransportProgress(transport(), p);
    if (p >= 1) {
      cancelPageTurnTimer();
      stopAtEnd();
    }
    return;
  }
  if (!pageTimerStart_ || !playing() || d <= 0) return;
  // Progress comes from the clock and not from counted ticks, so late or lost ticks cause no
  // drift.
  const auto since = std::chrono::duration_cast<Ms>(clock_.now() - *pageTimerStart_).count();
  const double p = std::clamp(static_cast<double>(since) / static_cast<double>(d), 0.0, 1.0);
  if (std::abs(p - ts().position) > 0.001) audio::setTransportProgress(transport(), p);
  const int target = progressToPageIndex(sheetPageCount(), p);
  // While a page move runs, the page it goes to counts: it is not started again every tick.
  const int current = pageMoveTarget_.value_or(currentSheetPageIndex());
  if (target != current) animateToPageIndex(target);
  // The timer is left running here. Once the transport reports the stopped phase, `onPhaseChanged`
  // cancels it.
  if (p >= 1) stopAtEnd();
}

void SheetTiming::stopSheetAutoscrollTicker() {
  tickerStart_.reset();
  lastAutoscrollOffset_.reset();
  timeOnlyMode_ = false;
  autoscrollActive_ = false;
  motion_.refresh();
}

void SheetTiming::cancelPageTurnTimer() {
  pageTimer_.cancel();
  pageTimerStart_.reset();
  pageTimerTicks_.reset();
}

// The ticker stops at once, but stopping the transport waits for the end of the frame. By then the
// sheet may have been reset, hidden or paused, so all three are checked again.
void SheetTiming::finishSheetAutoscroll() {
  stopSheetAutoscrollTicker();
  const int generation = generation_;
  motion_.afterFrame([this, generation] {
    if (generation == generation_ && shown() && playing()) stopAtEnd();
  });
}

void SheetTiming::resumeSheetAdvance() {
  autoscrollActive_ = false;
  if (playing() && !ts().scrubbing) startSheetAdvance(env_.advanceMode());
}

void SheetTiming::startSheetAutoscroll() {
  if (durationMs() < 1) return;
  const auto progress = sheetScrollProgress();
  if (!progress) return;
  // With nothing to scroll, the view's progress is a constant 1 and would end the song
  // immediately; the transport's position decides instead.
  const double decides = progress->second > 0 ? progress->first : ts().position;
  if (decides >= 0.999) {
    stopAtEnd();
    return;
  }
  try {
    stopSheetAutoscrollTicker();
    autoscrollActive_ = true;
    // Must go back to 0 together with the new `tickerStart_`, since ticks measure from there. An
    // old value would make the first steps negative and hold the view still.
    lastTickElapsed_ = Us(0);
    lastAutoscrollOffset_.reset();
    tickerStart_ = clock_.now();
    motion_.refresh();
  } catch (...) {
    autoscrollActive_ = false;
    core::report(core::ReportLevel::warning, "sheet_viewer", "autoscroll start failed", std::current_exception());
  }
}

void SheetTiming::sheetAutoscrollTick(Us elapsed) {
  try {
    const auto d = durationMs();
    if (!shown() || d <= 0) return;
    // The share of the song that passed since time was last consumed: 16000 microseconds of a
    // 200000 ms song are 16000 / 200000000 = 0.00008.
    const double step = static_cast<double>((elapsed - lastTickElapsed_).count()) / (static_cast<double>(d) * 1000.0);
    if (!(step > 0)) return;
    const auto progress = sheetScrollProgress();
    if (!progress) return;
    const auto [at, range] = *progress;
    if (!(range > 0)) {
      // Nothing to scroll: the transport moves by time alone, in steps of at least 0.001.
      timeOnlyMode_ = true;
      const double q = std::clamp(ts().position + step, 0.0, 1.0);
      if (q >= 1 || step >= 0.001) {
        // Time is consumed only when a step is written. At 0.00008 a frame the sum passes 0.001 on
        // the thirteenth frame, and until then it keeps growing.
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
    const double target = at + step;
    // More than one pixel away from where the last tick left the view means somebody else moved
    // it. Without a stored offset, as on the first tick, there is nothing to compare.
    const bool userMoved = lastAutoscrollOffset_ && std::abs(view_.offset() - *lastAutoscrollOffset_) > 1;
    if (pointersDown_ > 0 || userMoved) {
      // The time of the user's gesture is consumed, not caught up; the autoscroll goes on from
      // where the user left the view.
      lastTickElapsed_ = elapsed;
      lastAutoscrollOffset_.reset();
      return;
    }
    const double y = std::clamp(std::clamp(target, 0.0, 1.0) * range, 0.0, view_.maxExtent());
    // Moves under a pixel are put off with their time unconsumed. Over a range of 4000 pixels a
    // frame is worth 0.32 pixels, so the view moves by 1.28 on the fourth frame. The final step is
    // exempt, or the end might not be reached.
    if (target < 1 && std::abs(y - view_.offset()) < 1) return;
    lastTickElapsed_ = elapsed;
    motion_.jumpTo(y);
    // The view's own answer is stored, as it may differ from the requested offset.
    lastAutoscrollOffset_ = view_.offset();
    if (target >= 1) finishSheetAutoscroll();
  } catch (...) {
    stopSheetAutoscrollTicker();
    core::report(core::ReportLevel::warning, "sheet_viewer", "autoscroll tick failed", std::current_exception());
  }
}

// ---- moves ----------------------------------------------------------------------------------

void SheetTiming::seekSheetView(double progress) {
  stopSheetAutoscrollTicker();
  // The finiteness test is needed because clamping a NaN would pass it straight through; such a
  // seek goes to the start.
  const double x = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  if (!view_.laidOut()) return;
  // Marks the jump as the viewer's own. Otherwise `onSheetScroll` could take a seek to the end for
  // a user reaching the bottom and stop the transport.
  autoscrollActive_ = true;
  motion_.jumpTo(x * view_.maxExtent());
  audio::setTransportProgress(transport(), x);
  const int generation = generation_;
  // The advance resumes only after the frame, and a seek made for an earlier sheet is recognised
  // by its generation and dropped.
  motion_.afterFrame([this, generation] {
    if (generation != generation_) return;
    autoscrollActive_ = false;
    if (shown()) resumeSheetAdvance();
  });
}

void SheetTiming::jumpToZoomAnchor(double progress) {
  if (!view_.laidOut()) return;
  const bool active = autoscrollActive_;
  autoscrollActive_ = true;
  motion_.jumpTo(std::clamp(progress, 0.0, 1.0) * view_.maxExtent());
  autoscrollActive_ = active;
  // With the ticker running, the stored offset follows the zoom, so the next tick does not mistake
  // the jump for a user's scroll.
  if (tickerStart_) lastAutoscrollOffset_ = view_.offset();
}

void SheetTiming::rewindSheetView() {
  if (!view_.laidOut()) return;
  animateTo(0, kRewindDuration, nullptr);
}

void SheetTiming::animateToPageIndex(int index) {
  if (!shown()) return;
  const int target = std::clamp(index, 0, sheetPageCount() - 1);
  stopSheetAutoscrollTicker();
  if (!view_.laidOut()) return;
  if (!(view_.maxExtent() > 0)) {
    // Nothing to scroll: the view stays, the page indicator is refreshed.
    motion_.endAnimation();
    publishSheetPagePosition();
    return;
  }
  const double offset = pageScrollOffset(target, view_.maxExtent(), sheetPageExtent());
  animateTo(offset, kPageMoveDuration, [this] {
    pageMoveInProgress_ = false;
    pageMoveTarget_.reset();
    publishSheetPagePosition();
  });
  // Set after `animateTo` on purpose. Starting a move ends a running one, whose callback clears
  // these two fields; set earlier, they would be wiped and the new move would go unmarked.
  pageMoveInProgress_ = true;
  pageMoveTarget_ = target;
}

// ---- listeners ------------------------------------------------------------------------------

void SheetTiming::onSheetScroll() {
  if (!shown() || !view_.laidOut()) return;
  // The offsets passed on the way to a page are not song positions, so they are kept from the
  // transport until the move ends.
  if (ts().scrubbing || pageMoveInProgress_) return;
  const double max = view_.maxExtent();
  if (!(max > 0)) return;
  const double p = std::clamp(view_.offset() / max, 0.0, 1.0);
  // Differences up to 0.001 are ignored, which keeps a position that came from the transport from
  // being echoed back to it.
  if (std::abs(p - ts().position) > 0.001) audio::setTransportProgress(transport(), p);
  publishSheetPagePosition();
  // The autoscroll and the page timer handle the end themselves, so this applies when neither is
  // running, such as reaching the bottom by hand in a manual mode.
  if (!autoscrollActive_ && !pageTimer_.active() && playing() && p >= 0.999) stopAtEnd();
}

void SheetTiming::onUserScroll() {
  // A running move ends where the user took over.
  motion_.endAnimation();
  // The ended move has cleared `pageMoveInProgress_` by now, so the position is reported instead
  // of being skipped.
  onSheetScroll();
}

void SheetTiming::onPointerDown() { pointersDown_ = std::min(pointersDown_ + 1, 99); }

// An unmatched release stays at 0; a negative count would hide the next real press from the
// autoscroll.
void SheetTiming::onPointerUp() { pointersDown_ = std::clamp(pointersDown_ - 1, 0, 99); }

// The size of a page step depends on the mode, so the page indicator is refreshed even when
// nothing is playing.
void SheetTiming::onAdvanceModeChanged() {
  if (!shown()) return;
  publishSheetPagePosition();
  if (playing()) startSheetAdvance(env_.advanceMode());
}

void SheetTiming::handlePageTurnRequest(const core::TheaterPageValue& request) {
  if (request.sequence == lastPageRequest_) return;  // a page position, not a request
  // Recorded before the checks, so a request that is ignored now is not carried out later.
  lastPageRequest_ = request.sequence;
  if (!shown() || !env_.theaterMode() || env_.advanceMode() == TheaterAdvanceMode::autoscroll) return;
  switch (request.direction) {
    case core::TheaterPageDirection::rewind:
      stopSheetAutoscrollTicker();
      cancelPageTurnTimer();
      transport().stop();
      animateToPageIndex(0);
      return;
    case core::TheaterPageDirection::next:
    case core::TheaterPageDirection::previous: {
      const int count = sheetPageCount();
      // Counting from the target of a running move lets quick presses add up: two "next" from page
      // 2 lead to page 4, not to 3 twice.
      const int current = pageMoveTarget_.value_or(currentSheetPageIndex());
      const int target = current + (request.direction == core::TheaterPageDirection::next ? 1 : -1);
      animateToPageIndex(target);
      // The timed advance goes on from the page the user moved to.
      if (pageTimer_.active() && pageTimerStart_ && playing()) {
        anchorPageTimer(pageIndexToProgress(std::clamp(target, 0, count - 1), count));
      }
      return;
    }
  }
}

void SheetTiming::reset() {
  // Makes work already posted for the end of a frame recognise that its sheet is gone.
  ++generation_;
  stopSheetAutoscrollTicker();
  cancelPageTurnTimer();
  motion_.clearAfterFrame();
  motion_.dropAnimation();
  pageMoveInProgress_ = false;
  pageMoveTarget_.reset();
}

// ---- the transport --------------------------------------------------------------------------

void SheetTiming::onTransportChanged(const audio::PlaybackTransportState& s) {
  std::weak_ptr<int> alive = alive_;
  const auto previousPhase = lastPhase_;
  const auto previousDuration = lastDurationMs_;
  // The new values are stored before anything below acts on the transport, so a notification
  // arriving in between compares against the current state. They are kept up to date while the
  // viewer is hidden too, so showing it again does not replay an old change.
  lastPhase_ = s.phase;
  lastDurationMs_ = durationMs();
  if (!shown()) return;
  // The seek still posted now (a queued state may carry one already applied).
  if (s.seekRequest && ts().seekRequest) {
    seekSheetView(*ts().seekRequest);
    if (alive.expired()) return;
    // Cleared only after the seek was applied, so the same request is not applied again by the
    // next notification.
    transport().clearSeekRequest();
    if (alive.expired()) return;
  }
  if (previousPhase != s.phase) onPhaseChanged(previousPhase, s.phase);
  if (alive.expired()) return;
  if (previousDuration != lastDurationMs_) onDurationChanged(previousDuration, lastDurationMs_);
}

void SheetTiming::onPhaseChanged(PlaybackPhase previous, PlaybackPhase next) {
  switch (next) {
    case PlaybackPhase::paused:
      stopSheetAutoscrollTicker();
      cancelPageTurnTimer();
      return;
    case PlaybackPhase::playing:
      if (previous == PlaybackPhase::stopped) {
        // A return to the top still under way ends there first.
        if (const auto to = motion_.animationTarget(); to && !pageMoveInProgress_) motion_.jumpTo(*to);
        // The user may have scrolled while the transport was stopped, so playback takes up the
        // view's place instead of pulling the view back.
        publishSheetPositionToTransport();
      }
      startSheetAdvance(env_.advanceMode());
      return;
    case PlaybackPhase::stopped:
      stopSheetAutoscrollTicker();
      cancelPageTurnTimer();
      // A song that ran to its end leaves the view at the bottom; a stop before that scrolls it
      // back to the top.
      if (!ts().stoppedAtEnd) rewindSheetView();
      return;
    case PlaybackPhase::leadIn: return;
  }
}

// Keeps the progress and moves the anchor: 60 s into 200 s is 0.3, so a new duration of 100 s puts
// the start 30 s back. Without it the next step would jump to 0.6. The autoscroll needs no such
// correction, as it reads the duration on each tick.
void SheetTiming::onDurationChanged(std::int64_t previousMs, std::int64_t nextMs) {
  if (!pageTimer_.active() || !pageTimerStart_ || !playing() || previousMs <= 0) return;
  const auto since = std::chrono::duration_cast<Ms>(clock_.now() - *pageTimerStart_).count();
  const double p = std::clamp(static_cast<double>(since) / static_cast<double>(previousMs), 0.0, 1.0);
  pageTimerStart_ = clock_.now() - Ms(std::llround(static_cast<double>(nextMs) * p));
}

}  // namespace qzv::song_view
