// The score-sheet viewer's timing, free of widgets: how the sheet's one vertical scroll view and
// the playback transport follow each other. The sheet is measured in screenfuls (half screenfuls
// in the half-page advance modes) for the page indicator and page turns; while the transport
// plays, the view moves by the theater advance mode: a continuous autoscroll stepped once a frame
// in steps of at least one pixel (or, when there is nothing to scroll, by time alone), timed page
// turns on a 100 ms timer that split the song's time evenly over the pages, or pages turned only
// on request. Seeks move the view, a stop scrolls it back to the top, and the user's scrolling is
// reported to the transport.
//
// The view calls `frame()` once per displayed frame while `wantsFrames()` holds; time comes from
// the injectable clock, so tests pump frames on a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sigc++/connection.h>

#include "audio/linked_audio_player.h"
#include "audio/playback_transport.h"
#include "core/app_state.h"
#include "core/clock.h"
#include "settings/preference_enums.h"
#include "song_view/screen/song_view_state.h"
#include "song_view/screen/view_motion.h"

namespace qzv::song_view {

// What the timing reads of its surroundings.
struct SheetTimingEnvironment {
  audio::PlaybackTransport* transport = nullptr;
  core::TheaterPageRequest* pages = nullptr;
  std::function<settings::TheaterAdvanceMode()> advanceMode;
  std::function<bool()> theaterMode;
  // The viewer is on screen (a sheet song is shown); nothing is done while it is not.
  std::function<bool()> shown = [] { return true; };
  std::function<audio::MediaPlaybackState()> linkedAudio = [] { return audio::MediaPlaybackState{}; };
};

class SheetTiming {
 public:
  using Clock = core::Clock;

  static constexpr std::chrono::milliseconds kPageMoveDuration{250};
  static constexpr std::chrono::milliseconds kRewindDuration{600};
  static constexpr std::chrono::milliseconds kPageTimerPeriod{100};

  SheetTiming(SheetViewport& view, SheetTimingEnvironment env, Clock& clock = core::clock());
  ~SheetTiming();
  SheetTiming(const SheetTiming&) = delete;
  SheetTiming& operator=(const SheetTiming&) = delete;

  // One displayed frame: the running scroll animation steps, the autoscroll ticker runs, then the
  // work that waits for the end of the frame.
  void frame();
  bool wantsFrames() const;

  // ---- measuring the sheet in page steps ----
  int sheetPageCount() const;
  double sheetPageExtent() const;
  int currentSheetPageIndex() const;
  void publishSheetPagePosition();
  // (progress, maximum scroll extent): (1, 0) with nothing to scroll; none before layout.
  std::optional<std::pair<double, double>> sheetScrollProgress() const;
  void syncViewToTransport(double progress);
  void publishSheetPositionToTransport();

  // ---- advance ----
  void startSheetAdvance(settings::TheaterAdvanceMode mode);
  void startPageTurnTimer(std::optional<double> startProgress = std::nullopt);
  void stopSheetAutoscrollTicker();
  void cancelPageTurnTimer();
  void finishSheetAutoscroll();
  void resumeSheetAdvance();
  void startSheetAutoscroll();
  void sheetAutoscrollTick(std::chrono::microseconds elapsed);

  // ---- moves ----
  void seekSheetView(double progress);
  void rewindSheetView();
  // After a zoom: the view jumps to the progress it had (a move of the viewer's own).
  void jumpToZoomAnchor(double progress);
  // Animates the view to a page (clamped to the pages there are) over 250 ms; a newer move or
  // the user's scroll ends it early.
  void animateToPageIndex(int index);

  // ---- listeners ----
  // Every scroll of the view, its own moves included.
  void onSheetScroll();
  // A scroll by the user (wheel, drag, keys): a running animation gives way to it.
  void onUserScroll();
  // The user holds the view (a drag or a touch); the autoscroll yields meanwhile.
  void onPointerDown();
  void onPointerUp();
  void onAdvanceModeChanged();
  void handlePageTurnRequest(const core::TheaterPageValue& request);
  // The viewer was reset (another song, a retry): everything stops.
  void reset();

  // ---- state, as tests and the viewer read it ----
  bool autoscrollActive() const { return autoscrollActive_; }
  bool pageMoveInProgress() const { return pageMoveInProgress_; }
  bool timeOnlyMode() const { return timeOnlyMode_; }
  bool tickerRunning() const { return tickerStart_.has_value(); }
  bool pageTimerRunning() const { return pageTimer_.active(); }
  std::optional<double> lastAutoscrollOffset() const { return lastAutoscrollOffset_; }

 private:
  audio::PlaybackTransport& transport() const { return *env_.transport; }
  const audio::PlaybackTransportState& ts() const { return env_.transport->state(); }
  std::int64_t durationMs() const;
  bool playing() const { return ts().phase == audio::PlaybackPhase::playing; }
  bool shown() const { return env_.shown(); }
  void stopAtEnd();
  // An ease-out move of the view; `done` runs when it ends, reached or not.
  void animateTo(double offset, std::chrono::milliseconds duration, std::function<void()> done);
  void anchorPageTimer(double progress);
  void pageTimerStep();
  void onTransportChanged(const audio::PlaybackTransportState& s);
  void onPhaseChanged(audio::PlaybackPhase previous, audio::PlaybackPhase next);
  void onDurationChanged(std::int64_t previousMs, std::int64_t nextMs);

  SheetViewport& view_;
  SheetTimingEnvironment env_;
  Clock& clock_;

  bool autoscrollActive_ = false;
  bool pageMoveInProgress_ = false;
  std::optional<Clock::TimePoint> tickerStart_;
  std::chrono::microseconds lastTickElapsed_{0};
  std::optional<double> lastAutoscrollOffset_;
  bool timeOnlyMode_ = false;
  core::Timer pageTimer_;
  std::optional<Clock::TimePoint> pageTimerStart_;
  std::optional<std::int64_t> pageTimerTicks_;
  std::int64_t pageTimerTickCount_ = 0;
  int pointersDown_ = 0;
  // The page a running page move goes to.
  std::optional<int> pageMoveTarget_;
  // Grows on every reset: work posted for after a frame belongs to the sheet it was posted for.
  int generation_ = 0;

  audio::PlaybackPhase lastPhase_;
  std::int64_t lastDurationMs_;
  int lastPageRequest_;
  std::vector<sigc::connection> watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  ViewMotion motion_;
};

}  // namespace qzv::song_view
