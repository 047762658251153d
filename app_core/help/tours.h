// The guided tours: the two step lists, the controller that walks a tour (preparing each step's
// screen, waiting for its control, skipping controls that do not appear), the stored progress of
// each tour and the first-run rule. The overlay that shows the current step lies in ui/.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_list.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "widgets/tour_anchors.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}  // namespace qzv::core
namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::help {

using widgets::TourAnchorId;

#define QZV_TOUR_ID(X) X(beginner, "beginner") X(pro, "pro")
enum class TourId { QZV_TOUR_ID(QZV_ENUM_MEMBER) };
#define QZV_TOUR_STATUS(X)                                                                                            \
  X(inProgress, "inProgress") X(paused, "paused") X(completed, "completed") X(dismissed, "dismissed")
enum class TourStatus { QZV_TOUR_STATUS(QZV_ENUM_MEMBER) };

}  // namespace qzv::help

namespace qzv::core {
QZV_ENUM_NAMES(help::TourId, "TourId", QZV_TOUR_ID)
QZV_ENUM_NAMES(help::TourStatus, "TourStatus", QZV_TOUR_STATUS)
}  // namespace qzv::core
#undef QZV_TOUR_ID
#undef QZV_TOUR_STATUS

namespace qzv::help {

inline constexpr const char* kOnboardingDoneKey = "onboarding_done";
inline constexpr const char* kGettingStartedDoneKey = "getting_started_done";
inline constexpr const char* kGettingStartedDismissedKey = "getting_started_dismissed";

// The tours' and tips' stored progress over the preference store; every read and write is awaited,
// and a failing one propagates.
class OnboardingStore {
 public:
  static std::string stepKey(TourId tour);
  static std::string statusKey(TourId tour);

  static core::Task<int> loadTourStep(TourId tour);
  static core::Task<void> saveTourStep(TourId tour, int index);
  static core::Task<void> saveTourStatus(TourId tour, TourStatus status);
  static core::Task<std::optional<TourStatus>> loadTourStatus(TourId tour);
  static core::Task<bool> hasTourStatus(TourId tour);
  static core::Task<void> setOnboardingDone();
  static core::Task<bool> isOnboardingDone();

  static core::Task<bool> isTipSeen(std::string tipId);
  static core::Task<void> markTipSeen(std::string tipId);
  static core::Task<void> resetTipsSeen();

  static core::Task<std::vector<std::string>> loadGettingStartedDone();
  static core::Task<void> addGettingStartedDone(std::string name);
  static core::Task<bool> loadGettingStartedDismissed();
  static core::Task<void> setGettingStartedDismissed(bool dismissed);
  static core::Task<void> clearGettingStarted();
};

// A stored status text as a status: the member whose name equals it; none otherwise.
std::optional<TourStatus> tourStatusFromStored(const std::optional<std::string>& stored);

// What the tours need of the rest of the application, filled in by the composition root (tests put
// their own into the container). A missing function counts as "nothing to do" for actions and
// "off" for tests.
struct TourHost {
  // The songs section; the songs section with the first song selected when none is.
  std::function<core::Task<void>()> showSongsSection;
  std::function<core::Task<void>()> showSongsSectionWithSong;
  // The library's song list has loaded and holds at least one song.
  std::function<bool()> libraryHasSongs;
  // A feature toggle ("features.tags_enabled" and the others).
  std::function<bool(std::string_view key)> featureEnabled;
  std::function<bool()> userSignedIn;
  // Whether the library holds at least one song that is not deleted (the first-run rule).
  std::function<core::Task<bool>()> libraryHoldsSongs;
  // The help browser at its start page, and the demo-song import (the closing step's actions).
  std::function<void()> openHelpBrowser;
  std::function<core::Task<void>()> importDemoSongs;
  // Asks the window for a new frame, so that the overlay follows a state change at once.
  std::function<void()> requestFrame;
};

class TourController;

struct TourStep {
  // Catalog messages of the step's title and text.
  std::function<std::string(const l10n::AppLocalizations&)> title;
  std::function<std::string(const l10n::AppLocalizations&)> body;
  std::optional<TourAnchorId> anchor;
  std::function<core::Task<void>(TourHost&)> prepare;
  std::function<bool(TourHost&)> isAvailable;
  std::function<std::string(const l10n::AppLocalizations&)> actionLabel;
  std::function<void(TourController&, TourHost&)> action;
};

// The step list of a tour.
const std::vector<TourStep>& tourSteps(TourId tour);

struct TourState {
  std::optional<TourId> tour;
  int step = 0;
  bool busy = false;
  bool operator==(const TourState&) const = default;
};

class TourController : public core::Notifier<TourState> {
 public:
  static std::shared_ptr<TourController> create(core::Container& container);
  explicit TourController(core::Container& container);

  static constexpr std::chrono::milliseconds kPollInterval{32};
  static constexpr std::chrono::milliseconds kWaitLimit{2000};

  core::Task<void> start(TourId tour, bool resetTips = false);
  core::Task<void> resume(TourId tour);
  core::Task<void> next();
  core::Task<void> previous();
  core::Task<void> pause();
  core::Task<void> finish();
  core::Task<void> showStep(TourId tour, int index, bool forward);

  void refreshSteps(TourId tour);
  std::optional<int> previousStep(int index) const;
  std::optional<int> nextStep(int index) const;
  bool isCurrent(TourId tour, int index) const;
  const TourStep* currentStep() const;
  const std::vector<TourStep>& steps() const { return *steps_; }
  const std::vector<int>& available() const { return available_; }
  bool running() const { return state().tour.has_value(); }

  // The navigation operations started from a button (their failures go to the task handler).
  void startNow(TourId tour, bool resetTips = false);
  void resumeNow(TourId tour);
  void nextNow();
  void previousNow();
  void pauseNow();
  void finishNow();

 private:
  void requestFrame();
  TourHost& host_;
  widgets::TourAnchorRegistry& anchors_;
  const std::vector<TourStep>* steps_;
  std::vector<int> available_;
  std::uint64_t request_ = 0;  // the latest navigation request; older ones give way
  core::Lifetime lifetime_;
};

// The card's data for the current step: its 1-based position among the available steps (1 when it
// is not among them), their count, and the flags of its buttons.
struct TourCardData {
  const TourStep* step = nullptr;
  int position = 1;
  int count = 0;
  bool hasPrevious = false;
  bool isLast = false;
};
TourCardData tourCardData(const TourController& controller);

// The keys whose presence shows that the installation was used before the tours existed.
inline constexpr std::array<const char*, 5> kUsedInstallationKeys{"last_song_id", "active_main_tab", "sidebar_width",
                                                                  "theme_mode", "autosave_mode"};

// The first-run rule, after the home screen's first frame: a new installation starts the beginner
// tour once; an installation already in use stores the tour as dismissed.
core::Task<void> runFirstRunTour(core::Container& container);

}  // namespace qzv::help
