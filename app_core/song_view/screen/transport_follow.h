// How a view of the song and the playback transport follow each other, without the widgets: one
// controller for both views that scroll with the song, the drawn song sheet of the song screen and
// the score-sheet viewer. While the transport plays, the view moves by the theater advance mode;
// the other way round, the user's scrolling, pointers and seeks move the transport.
//
// What both views share is one state machine: the transport's phases, seeks and duration changes,
// page-turn requests, the sheet measured in screenfuls (half screenfuls in the half-page modes),
// timed page turns that split the song's time evenly over the pages (anchored at the moment the
// song would have started, re-anchored by a requested page and by a changed duration), pointers
// held on the view, the end of the song (unless the linked audio carries it on) and the frames.
// Where the two views differ, the followed view says which way:
// - the song sheet (`FollowedView::songSheet`) scrolls smoothly to the end within the song's
//   remaining time (or advances by time alone when nothing scrolls), resumes 200 ms after the
//   user's scroll, counts the lead-in down (for a score-sheet song too), steps timed page turns once
//   a frame, lays the sheet out in pages in the page modes and keeps the page window right;
// - the score sheet (`FollowedView::scoreSheet`) steps a continuous autoscroll once a frame in steps
//   of at least one pixel (by time alone when nothing scrolls), turns timed pages on a 100 ms timer
//   (whole ticks of progress for a sheet that fits the view), animates page moves over 250 ms and
//   does nothing while it is not shown.
//
// Everything runs on frames: the view calls `frame()` once per displayed frame while
// `wantsFrames()` holds (the tickers, scroll animations and work that waits for the end of a
// frame); time comes from the injectable clock, so tests pump frames on a fake clock.
#pragma once

#include <array>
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
#include "core/connections.h"
#include "core/notifier.h"
#include "editor/paging.h"
#include "settings/preference_enums.h"
#include "song_view/screen/view_motion.h"

namespace qzv::song_view {

// The scrolled view as the controller sees it.
class SheetViewport {
 public:
  virtual ~SheetViewport() = default;
  // Attached to its viewport with known content dimensions.
  virtual bool laidOut() const = 0;
  virtual double offset() const = 0;
  virtual double maxExtent() const = 0;
  virtual double viewportHeight() const = 0;
  // The size of the sheet's box (a resize keeps the page across a relayout).
  virtual std::pair<double, double> viewSize() const = 0;
  // Moves the view; its scroll listener then calls `onSheetScroll` as for any scroll.
  virtual void setOffset(double offset) = 0;
  // The measured blocks of the sheet in scroll-content pixels.
  virtual std::vector<editor::PageBlock> pageBlocks() const = 0;
  // The page window (from the viewport top; a height of 0 clips nothing) and the space below
  // the content.
  virtual void showPaging(bool pageMode, double windowTop, double windowHeight, double lastPageSpace) = 0;
  // The sheet box in window coordinates (left, top, width, height); none when not laid out.
  virtual std::optional<std::array<double, 4>> geometryBox() const { return std::nullopt; }
  // Frames are wanted from now on (the view starts its frame callback), or no longer.
  virtual void wantFrames(bool on) = 0;
};

// Where the song sheet lies on screen, for notes pinned to it.
struct ViewportGeometry {
  double offset = 0;
  double viewportHeight = 0;
  double maxExtent = 0;
  double left = 0, top = 0, width = 0, height = 0;
  bool closeTo(const ViewportGeometry& other) const;
  bool operator==(const ViewportGeometry&) const = default;
};
using ViewportGeometryNotifier = core::Notifier<std::optional<ViewportGeometry>>;

// Which view follows the transport (see the head of this file for how the two differ).
enum class FollowedView { songSheet, scoreSheet };

// What the controller reads of its surroundings.
struct TransportFollowEnvironment {
  audio::PlaybackTransport* transport = nullptr;
  core::TheaterPageRequest* pages = nullptr;
  std::function<settings::TheaterAdvanceMode()> advanceMode;
  std::function<bool()> theaterMode;
  // The followed view is the one on screen: the song sheet while the song is no score sheet, the
  // score viewer while it is mapped and laid out. A view not shown takes no seeks and no page
  // requests; the score viewer then does nothing at all.
  std::function<bool()> shown = [] { return true; };
  std::function<audio::MediaPlaybackState()> linkedAudio = [] { return audio::MediaPlaybackState{}; };
  // The song sheet only: where it lies on screen, published for the notes pinned to it.
  ViewportGeometryNotifier* geometry = nullptr;
  // The song sheet only: this device follows the leader of a live session (never, until live
  // sessions exist).
  std::function<bool()> followsLeader = [] { return false; };
  // The song sheet only: the edit half's mirror of the view onto the source editor, run by user
  // scrolls.
  std::function<void()> onUserScroll;
};

class TransportFollow {
 public:
  using Clock = core::Clock;

  // Both views' return to the top after a stop.
  static constexpr std::chrono::milliseconds kRewindDuration{600};
  // The song sheet's page turns; the delay before its autoscroll resumes after the user's scroll.
  static constexpr std::chrono::milliseconds kPageTurnDuration{350};
  static constexpr std::chrono::milliseconds kResumeDelay{200};
  // The score sheet's page moves and page timer.
  static constexpr std::chrono::milliseconds kPageMoveDuration{250};
  static constexpr std::chrono::milliseconds kPageTimerPeriod{100};

  TransportFollow(SheetViewport& view, FollowedView followed, TransportFollowEnvironment env,
                  Clock& clock = core::clock());
  ~TransportFollow();
  TransportFollow(const TransportFollow&) = delete;
  TransportFollow& operator=(const TransportFollow&) = delete;

  FollowedView followed() const { return followed_; }

  // One displayed frame: the running scroll animation steps, the ticker runs, then the work that
  // waits for the end of the frame.
  void frame();
  bool wantsFrames() const;
  bool tickerRunning() const { return tickerStart_.has_value(); }
  // Runs `fn` after the current frame.
  void afterFrame(std::function<void()> fn);

  // ---- the sheet in page steps (screenfuls, or the song sheet's laid-out pages in page mode) ----
  double sheetPageExtent() const;
  int sheetPageCount() const;
  int currentSheetPageIndex() const;
  void publishSheetPagePosition();
  // The view's progress reported to the transport while it plays or counts in.
  void publishSheetPositionToTransport();

  // ---- listeners ----
  // Every scroll of the view, its own moves included.
  void onSheetScroll();
  // A scroll by the user (wheel, drag, keys): a running scroll animation gives way to it.
  void onUserScroll();
  // The user holds the view (a drag or a touch); the autoscroll yields meanwhile.
  void onPointerDown();
  void onPointerUp();
  int pointersDown() const { return pointersDown_; }
  void onAdvanceModeChanged(settings::TheaterAdvanceMode previous, settings::TheaterAdvanceMode next);
  void handlePageTurnRequest(const core::TheaterPageValue& request);
  // The automatic advance for the mode, as play starts it.
  void startSheetAdvance(settings::TheaterAdvanceMode mode);

  // ---- the song sheet ----
  void onPlaybackTick(std::chrono::milliseconds elapsed);
  void onScrollExtentChanged();
  // Theater mode or the shown song changed: the page layout follows.
  void onLayoutInputsChanged();
  // Another song is on screen.
  void resetPageStateForNewSong();
  // The song screen was left (another main section): playback pauses.
  void pauseForTabSwitch();
  void startSmoothAutoscroll();
  void startTimedProgress();
  void startAutoPageTurn();
  void anchorAutoPageTurn();
  void stopAutoscrollMotion();
  void resumeAutoscrollFromView();
  bool isPageMode() const;
  int currentPage() const { return currentPage_; }
  void goToPage(int page, bool animate, bool publishProgress = true);
  void cancelPageTurnAnimation();
  void snapToCurrentPage();
  void schedulePageLayout();
  void runPageLayout();
  void publishPageFromOffset();
  void alignToCurrentPage();
  void restorePendingPage();
  void updatePageWindow();
  void updatePageTurnWindow();
  void publishViewportGeometry();
  const std::optional<editor::PageLayout>& pageLayout() const { return layout_; }
  std::optional<int> pendingPage() const { return pendingPage_; }
  int pageLayoutPasses() const { return layoutPasses_; }
  void beginProgrammaticScroll();
  void endProgrammaticScrollAfterFrame();
  bool programmaticScroll() const { return programmatic_; }
  bool userScrollActive() const { return pointersDown_ > 0 || resumeTimer_.active(); }

  // ---- the score sheet ----
  // (progress, maximum scroll extent): (1, 0) with nothing to scroll; none before layout.
  std::optional<std::pair<double, double>> sheetScrollProgress() const;
  void syncViewToTransport(double progress);
  void startPageTurnTimer(std::optional<double> startProgress = std::nullopt);
  void stopSheetAutoscrollTicker();
  void cancelPageTurnTimer();
  void finishSheetAutoscroll();
  void resumeSheetAdvance();
  void startSheetAutoscroll();
  void sheetAutoscrollTick(std::chrono::microseconds elapsed);
  void seekSheetView(double progress);
  void rewindSheetView();
  // After a zoom: the view jumps to the progress it had (a move of the viewer's own).
  void jumpToZoomAnchor(double progress);
  // Animates the view to a page (clamped to the pages there are) over 250 ms; a newer move or
  // the user's scroll ends it early.
  void animateToPageIndex(int index);
  // The viewer was reset (another song, a retry): everything stops.
  void reset();
  bool autoscrollActive() const { return autoscrollActive_; }
  bool pageMoveInProgress() const { return pageMoveInProgress_; }
  bool timeOnlyMode() const { return timeOnlyMode_; }
  bool pageTimerRunning() const { return pageTimer_.active(); }
  std::optional<double> lastAutoscrollOffset() const { return lastAutoscrollOffset_; }

 private:
  struct TurnWindow {
    double height = 0;
    int pageIndex = 0;
    double top = 0;
  };

  bool song() const { return followed_ == FollowedView::songSheet; }
  audio::PlaybackTransport& transport() const { return *env_.transport; }
  const audio::PlaybackTransportState& ts() const { return env_.transport->state(); }
  std::int64_t durationMs() const;
  bool playing() const { return ts().phase == audio::PlaybackPhase::playing; }
  bool shown() const { return env_.shown(); }
  void stopAtEnd();
  void startTicker();
  void stopTicker();

  // ---- shared ----
  void onTransportChanged(const audio::PlaybackTransportState& s);
  void onPhaseChanged(audio::PlaybackPhase previous, audio::PlaybackPhase next);
  void onDurationChanged(std::int64_t previousMs, std::int64_t nextMs);
  // Timed page turns: the moment the song would have started for the turns to be where they
  // are, from a progress; the same progress under a new duration; one step at the time now.
  void anchorTurnStart(double progress);
  void rescaleTurnStart(std::int64_t previousMs, std::int64_t nextMs);
  bool timedTurnsRunning() const;
  void stepTimedPageTurn();
  // The page the view shows or is moving to.
  int shownPage() const;
  // Every motion of the view and every timer stops.
  void stopAdvance();

  // ---- the song sheet ----
  void jumpTo(double offset);
  int animateTo(double offset, std::chrono::milliseconds duration, ScrollCurve curve, std::function<void(int)> done);
  void setPageWindow(double top, double height);
  void pushPaging();
  void onSeekRequest(double seek);
  void scrollViewToTop();

  // ---- the score sheet ----
  void pageTimerStep();

  SheetViewport& view_;
  const FollowedView followed_;
  TransportFollowEnvironment env_;
  Clock& clock_;

  // The ticker: the song sheet's playback ticker (lead-in, timed progress, timed page turns) or
  // the score sheet's autoscroll ticker.
  std::optional<Clock::TimePoint> tickerStart_;
  // When the song would have started for the timed page turns to be where they are (the song
  // sheet's lead-in counts from it too).
  std::optional<Clock::TimePoint> turnStart_;
  int pointersDown_ = 0;

  // The song sheet: lead-in, timed progress, scrolls and pages.
  int leadInSeconds_ = 0;
  std::optional<double> timedProgressBase_;
  std::optional<int> autoscrollAnimation_;
  std::optional<int> pageTurnAnimation_;
  bool programmatic_ = false;
  int programmaticGeneration_ = 0;
  core::Timer resumeTimer_;
  std::optional<double> lastMaxExtent_;
  int currentPage_ = 0;
  std::optional<editor::PageLayout> layout_;
  std::optional<std::pair<double, double>> lastViewSize_;
  std::optional<int> pendingPage_;
  bool restoreScheduled_ = false;
  bool pageLayoutScheduled_ = false;
  int layoutPasses_ = 0;
  double pageWindowTop_ = 0, pageWindowHeight_ = 0, lastPageSpace_ = 0;
  std::optional<TurnWindow> pageTurnWindow_;

  // The score sheet: the stepped autoscroll, the page timer and page moves.
  bool autoscrollActive_ = false;
  bool pageMoveInProgress_ = false;
  std::chrono::microseconds lastTickElapsed_{0};
  std::optional<double> lastAutoscrollOffset_;
  bool timeOnlyMode_ = false;
  core::Timer pageTimer_;
  std::optional<std::int64_t> pageTimerTicks_;
  std::int64_t pageTimerTickCount_ = 0;
  // The page a running page move goes to.
  std::optional<int> pageMoveTarget_;
  // Grows on every reset: work posted for after a frame belongs to the sheet it was posted for.
  int generation_ = 0;

  // Last of the view's helpers: it asks the ticker's state while it lives.
  ViewMotion motion_;

  // Transport as last seen.
  audio::PlaybackPhase lastPhase_;
  std::int64_t lastDurationMs_;
  int lastPageRequest_;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qzv::song_view
