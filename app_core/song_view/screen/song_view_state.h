// The song screen's view half without the widgets: how the drawn sheet and the playback
// transport follow each other. While the transport plays, the view moves by the theater advance
// mode (smooth autoscroll to the end within the song's remaining time, timed progress for a song
// that does not scroll, automatic page turns, or pages turned on request); the other way round,
// the user's scrolling, pointers and seeks move the transport. It also counts the lead-in down,
// lays the sheet out in pages in the page modes and keeps the page window right.
//
// Everything runs on frames: the view calls `frame()` once per displayed frame while
// `wantsFrames()` holds (the playback ticker, scroll animations and work that waits for the end of
// a frame); time comes from the injectable clock, so tests pump frames on a fake clock.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <sigc++/connection.h>

#include "audio/linked_audio_player.h"
#include "audio/playback_transport.h"
#include "core/app_state.h"
#include "core/clock.h"
#include "core/notifier.h"
#include "editor/paging.h"
#include "settings/preference_enums.h"
#include "song_view/screen/view_motion.h"

namespace qzv::song_view {

// The scrolled sheet as the view state sees it.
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
  // Moves the view; its scroll listener then calls `onViewScroll` as for any scroll.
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

// What the view state reads of its surroundings.
struct SongViewEnvironment {
  audio::PlaybackTransport* transport = nullptr;
  core::TheaterPageRequest* pages = nullptr;
  ViewportGeometryNotifier* geometry = nullptr;
  std::function<settings::TheaterAdvanceMode()> advanceMode;
  std::function<bool()> theaterMode;
  // The song on screen is a score sheet (its own viewer moves it).
  std::function<bool()> sheetSong = [] { return false; };
  std::function<audio::MediaPlaybackState()> linkedAudio = [] { return audio::MediaPlaybackState{}; };
  // This device follows the leader of a live session (never, until live sessions exist).
  std::function<bool()> followsLeader = [] { return false; };
  // The edit half's mirror of the view onto the source editor, run by user scrolls.
  std::function<void()> onUserScroll;
};

class SongViewState {
 public:
  using Clock = core::Clock;

  static constexpr std::chrono::milliseconds kPageTurnDuration{350};
  static constexpr std::chrono::milliseconds kScrollToTopDuration{600};
  static constexpr std::chrono::milliseconds kResumeDelay{200};

  SongViewState(SheetViewport& view, SongViewEnvironment env, Clock& clock = core::clock());
  ~SongViewState();
  SongViewState(const SongViewState&) = delete;
  SongViewState& operator=(const SongViewState&) = delete;

  // One displayed frame: scroll animations step, the playback ticker runs, then the work that
  // waits for the end of the frame.
  void frame();
  bool wantsFrames() const;

  // ---- the playback ticker ----
  void onPlaybackTick(std::chrono::milliseconds elapsed);
  bool tickerRunning() const { return tickerStart_.has_value(); }

  // ---- listeners ----
  // Every scroll of the view, the state's own moves included.
  void onViewScroll();
  // A scroll by the user (wheel, drag, keys): a running scroll animation gives way to it.
  void onUserScroll();
  void onPointerDown();
  void onPointerUp();
  void onScrollExtentChanged();
  void onAdvanceModeChanged(settings::TheaterAdvanceMode previous, settings::TheaterAdvanceMode next);
  // Theater mode or the shown song changed: the page layout follows.
  void onLayoutInputsChanged();
  // Another song is on screen.
  void resetPageStateForNewSong();
  // The song screen was left (another main section): playback pauses.
  void pauseForTabSwitch();

  // ---- motion ----
  void startMotionForMode();
  void startSmoothAutoscroll();
  void startTimedProgress();
  void startAutoPageTurn();
  void anchorAutoPageTurn();
  void stopAutoscrollMotion();
  void publishScrollProgress();
  void resumeAutoscrollFromView();

  // ---- pages ----
  bool isPageMode() const;
  double pageExtent() const;
  int pageCount() const;
  int pageAtOffset() const;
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

  // ---- programmatic scrolls ----
  void beginProgrammaticScroll();
  void endProgrammaticScrollAfterFrame();
  bool programmaticScroll() const { return programmatic_; }
  bool userScrollActive() const { return pointersDown_ > 0 || resumeTimer_.active(); }
  int pointersDown() const { return pointersDown_; }

  // Runs `fn` after the current frame.
  void afterFrame(std::function<void()> fn);

 private:
  struct TurnWindow {
    double height = 0;
    int pageIndex = 0;
    double top = 0;
  };

  audio::PlaybackTransport& transport() const { return *env_.transport; }
  const audio::PlaybackTransportState& ts() const { return env_.transport->state(); }
  std::int64_t durationMs() const;
  bool playing() const { return ts().phase == audio::PlaybackPhase::playing; }
  void startTicker();
  void stopTicker();
  // Moves the view now; a running scroll animation ends (its completion runs).
  void jumpTo(double offset);
  int animateTo(double offset, std::chrono::milliseconds duration, ScrollCurve curve, std::function<void(int)> done);
  void endAnimation();
  void setPageWindow(double top, double height);
  void pushPaging();
  void stopAtEnd();
  void onTransportChanged(const audio::PlaybackTransportState& s);
  void onTransportPhaseChanged(audio::PlaybackPhase previous, audio::PlaybackPhase next);
  void onSeekRequest(double seek);
  void onSongDurationChanged(std::int64_t previousMs, std::int64_t nextMs);
  void onPageTurnRequest(const core::TheaterPageValue& request);
  void scrollViewToTop();
  void refreshFrames();

  SheetViewport& view_;
  SongViewEnvironment env_;
  Clock& clock_;

  // Ticker.
  std::optional<Clock::TimePoint> tickerStart_;
  std::optional<Clock::TimePoint> autoTurnStartTime_;
  int leadInSeconds_ = 0;
  std::optional<double> timedProgressBase_;

  // Scrolls.
  std::optional<int> autoscrollAnimation_;
  std::optional<int> pageTurnAnimation_;
  bool programmatic_ = false;
  int programmaticGeneration_ = 0;
  int pointersDown_ = 0;
  core::Timer resumeTimer_;
  std::optional<double> lastMaxExtent_;

  // Pages.
  int currentPage_ = 0;
  std::optional<editor::PageLayout> layout_;
  std::optional<std::pair<double, double>> lastViewSize_;
  std::optional<int> pendingPage_;
  bool restoreScheduled_ = false;
  bool pageLayoutScheduled_ = false;
  int layoutPasses_ = 0;
  double pageWindowTop_ = 0, pageWindowHeight_ = 0, lastPageSpace_ = 0;
  std::optional<TurnWindow> pageTurnWindow_;

  // Last of the view's helpers: it asks the ticker's state while it lives.
  ViewMotion motion_;

  // Transport as last seen.
  audio::PlaybackPhase lastPhase_;
  std::int64_t lastDurationMs_;
  int lastPageRequest_;
  std::vector<sigc::connection> watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qzv::song_view
