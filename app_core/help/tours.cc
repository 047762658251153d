// The guided tours' step lists, their controller, the stored progress and the first-run rule.
#include "help/tours.h"

#include <algorithm>

#include "core/clock.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "l10n/messages/first_steps.h"
#include "l10n/messages/onboarding.h"
#include "settings/persisted_flag.h"
#include "widgets/tips.h"

namespace qzv::help {

namespace {

using Catalog = l10n::AppLocalizations;
using settings::flagkeys::kMetronomeEnabled;
using settings::flagkeys::kStickyNotesEnabled;
using settings::flagkeys::kTagsEnabled;
using settings::flagkeys::kTunerEnabled;
using settings::flagkeys::kWorkflowStatusEnabled;

// Defines the steps of the beginner and pro tours, stores their progress in the preference store
// and moves the user through them. Starting or resuming a tour works out which steps are
// available; showStep then saves the position, prepares the screen, waits for the step's anchor
// and reveals the step, or skips it if the anchor does not appear. The controller's coroutines
// share the state and the counter request_: whoever takes over raises the counter, and a coroutine
// that wakes to a different number stops. Texts are kept as functions of the catalog, so they are
// looked up in the language in use when a step is drawn.
#define QZV_TOUR_TEXT(Area, key) \
  [](const Catalog& c) { return std::string(l10n::Area(c).key()); }

core::Task<std::shared_ptr<core::PreferenceStore>> store() { co_return co_await core::PreferenceStore::obtain(); }

// Host callbacks are optional. Without this one the step goes on unprepared, and the anchor search
// in showStep decides whether it can be shown.
core::Task<void> songsSection(TourHost& h) {
  if (h.showSongsSection) co_await h.showSongsSection();
}
core::Task<void> songsSectionWithSong(TourHost& h) {
  if (h.showSongsSectionWithSong) co_await h.showSongsSectionWithSong();
}
// A host without the callback counts as an empty library, so steps that need a song are left out.
bool hasSongs(TourHost& h) { return h.libraryHasSongs && h.libraryHasSongs(); }
bool feature(TourHost& h, std::string_view key) { return h.featureEnabled && h.featureEnabled(key); }

// The two trailing empty fields are the action's label and the action, which the few steps that
// have a button fill in afterwards.
TourStep step(std::function<std::string(const Catalog&)> title, std::function<std::string(const Catalog&)> body,
              std::optional<TourAnchorId> anchor = std::nullopt,
              std::function<core::Task<void>(TourHost&)> prepare = {},
              std::function<bool(TourHost&)> available = {}) {
  return TourStep{std::move(title), std::move(body), anchor, std::move(prepare), std::move(available), {}, {}};
}

// A step's position in this list is what saveTourStep stores, so inserting or reordering steps
// shifts the place where a paused tour resumes.
std::vector<TourStep> beginnerSteps() {
  std::vector<TourStep> s;
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepWelcomeTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, tourStepWelcomeBody)));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepTabsTitle), QZV_TOUR_TEXT(OnboardingMessages, tourStepTabsBody),
                   TourAnchorId::tabBar, songsSection));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepSearchTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, tourStepSearchBody), TourAnchorId::songSearchField, songsSection));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepImportTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, tourStepImportBody), TourAnchorId::importButton, songsSection));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepNewSongTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, tourStepNewSongBody), TourAnchorId::newSongButton, songsSection));
  // Needs an open song, so the step is offered only when the library has one; the same goes for
  // the edit and play steps.
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepKeyTitle), QZV_TOUR_TEXT(OnboardingMessages, tourStepKeyBody),
                   TourAnchorId::songKeyTranspose, songsSectionWithSong, hasSongs));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepEditTitle), QZV_TOUR_TEXT(OnboardingMessages, tourStepEditBody),
                   TourAnchorId::editorToggle, songsSectionWithSong, hasSongs));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepChordsTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, tourStepChordsBody), TourAnchorId::tabChords, songsSection));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepSetlistsTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, tourStepSetlistsBody), TourAnchorId::tabSetlists));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, tourStepPlayTitle), QZV_TOUR_TEXT(OnboardingMessages, tourStepPlayBody),
                   TourAnchorId::statusBarPlayback, songsSectionWithSong, hasSongs));
  auto settingsStep = step(QZV_TOUR_TEXT(OnboardingMessages, tourStepSettingsTitle),
                           QZV_TOUR_TEXT(OnboardingMessages, tourStepSettingsBody), TourAnchorId::settingsGear);
  settingsStep.actionLabel = QZV_TOUR_TEXT(OnboardingMessages, tourStepOpenUserGuide);
  // Leaves the controller alone, so the tour stays on this step while the guide is open.
  settingsStep.action = [](TourController&, TourHost& h) {
    if (h.openHelpBrowser) h.openHelpBrowser();
  };
  s.push_back(std::move(settingsStep));
  auto done = step(QZV_TOUR_TEXT(OnboardingMessages, tourStepDoneTitle), QZV_TOUR_TEXT(OnboardingMessages, tourStepDoneBody));
  done.actionLabel = QZV_TOUR_TEXT(OnboardingMessages, demoSongsDownload);
  done.action = [](TourController& controller, TourHost& h) {
    // The lambda captures nothing and gets both objects as parameters, because parameters live in
    // the coroutine's frame while captures would go with the lambda. The references mean that
    // controller and host must outlive the download.
    core::spawn(
        [](TourController& c, TourHost& host) -> core::Task<void> {
          // The tour is finished after the import, so its last card stays until the songs have
          // been fetched. Without an importer it finishes at once.
          if (host.importDemoSongs) co_await host.importDemoSongs();
          co_await c.finish();
        }(controller, h),
        "tour: demo songs", "help");
  };
  s.push_back(std::move(done));
  return s;
}

// Steps for optional features ask for the feature's flag, so a user who switched one off is not
// led to a control that is not there. As in the beginner list, positions are stored.
std::vector<TourStep> proSteps() {
  std::vector<TourStep> s;
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, proTourIntroTitle), QZV_TOUR_TEXT(OnboardingMessages, proTourIntroBody)));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, proTourSetlistsTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourSetlistsBody), TourAnchorId::tabSetlists));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourTagsTitle), QZV_TOUR_TEXT(FirstStepsMessages, featureTourTagsBody),
                   TourAnchorId::tagFilterChips, songsSection, [](TourHost& h) { return feature(h, kTagsEnabled); }));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourWorkflowTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourWorkflowBody), TourAnchorId::workflowStatusControl,
                   songsSection, [](TourHost& h) { return feature(h, kWorkflowStatusEnabled); }));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourStickyNotesTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourStickyNotesBody), TourAnchorId::stickyNotesSection,
                   songsSectionWithSong, [](TourHost& h) { return feature(h, kStickyNotesEnabled) && hasSongs(h); }));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourMetronomeTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourMetronomeBody), TourAnchorId::metronomeTuner,
                   songsSectionWithSong, [](TourHost& h) {
                     // Both tools share one anchor, so either flag is enough; a song is needed in
                     // both cases.
                     return (feature(h, kMetronomeEnabled) || feature(h, kTunerEnabled)) && hasSongs(h);
                   }));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourTheaterTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourTheaterBody), TourAnchorId::statusBarTheater,
                   songsSectionWithSong, hasSongs));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourBandsTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourBandsBody), TourAnchorId::tabBands, {},
                   [](TourHost& h) { return h.userSignedIn && h.userSignedIn(); }));
  s.push_back(step(QZV_TOUR_TEXT(OnboardingMessages, proTourDevicesTitle),
                   QZV_TOUR_TEXT(FirstStepsMessages, featureTourDevicesBody), TourAnchorId::tabDevices));
  s.push_back(step(QZV_TOUR_TEXT(FirstStepsMessages, featureTourClosingTitle),
                   QZV_TOUR_TEXT(OnboardingMessages, proTourClosingBody)));
  return s;
}

}  // namespace

// ---- OnboardingStore ----

std::string OnboardingStore::stepKey(TourId tour) { return "tour_" + std::string(core::enumName(tour)) + "_step"; }
// The keys contain the enumerator's name, as in tour_beginner_status, so renaming a TourId loses
// the progress stored under the old name.
std::string OnboardingStore::statusKey(TourId tour) { return "tour_" + std::string(core::enumName(tour)) + "_status"; }

std::optional<TourStatus> tourStatusFromStored(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return core::enumFromName<TourStatus>(*stored);
}

// A tour without a stored position gives 0, its first step. resume corrects a position that is
// unavailable or past the end.
core::Task<int> OnboardingStore::loadTourStep(TourId tour) {
  auto s = co_await store();
  co_return static_cast<int>(s->read<std::int64_t>(stepKey(tour)).value_or(0));
}
core::Task<void> OnboardingStore::saveTourStep(TourId tour, int index) {
  auto s = co_await store();
  co_await s->setInt(stepKey(tour), index);
}
core::Task<void> OnboardingStore::saveTourStatus(TourId tour, TourStatus status) {
  auto s = co_await store();
  co_await s->setString(statusKey(tour), std::string(core::enumName(status)));
}
core::Task<std::optional<TourStatus>> OnboardingStore::loadTourStatus(TourId tour) {
  auto s = co_await store();
  co_return tourStatusFromStored(s->read<std::string>(statusKey(tour)));
}
// Looks for the key without decoding its value, so any stored text counts as a status, even a name
// that tourStatusFromStored could not turn into one.
core::Task<bool> OnboardingStore::hasTourStatus(TourId tour) {
  auto s = co_await store();
  co_return s->containsKey(statusKey(tour));
}
core::Task<void> OnboardingStore::setOnboardingDone() {
  auto s = co_await store();
  co_await s->setBool(kOnboardingDoneKey, true);
}
core::Task<bool> OnboardingStore::isOnboardingDone() {
  auto s = co_await store();
  co_return s->read<bool>(kOnboardingDoneKey).value_or(false);
}

// Seen tips are kept by the widgets library; these three hand back its task and touch no key here.
core::Task<bool> OnboardingStore::isTipSeen(std::string tipId) { return widgets::isTipSeen(std::move(tipId)); }
core::Task<void> OnboardingStore::markTipSeen(std::string tipId) { return widgets::markTipSeen(std::move(tipId)); }
core::Task<void> OnboardingStore::resetTipsSeen() { return widgets::resetTipsSeen(); }

core::Task<std::vector<std::string>> OnboardingStore::loadGettingStartedDone() {
  auto s = co_await store();
  co_return s->read<std::vector<std::string>>(kGettingStartedDoneKey).value_or(std::vector<std::string>{});
}
// Appends to the stored list, keeping its order and any names that are not known here. A name
// already present returns without a write: openHelp added to a list holding openHelp changes
// nothing.
core::Task<void> OnboardingStore::addGettingStartedDone(std::string name) {
  auto s = co_await store();
  auto done = s->read<std::vector<std::string>>(kGettingStartedDoneKey).value_or(std::vector<std::string>{});
  if (std::find(done.begin(), done.end(), name) != done.end()) co_return;
  done.push_back(std::move(name));
  co_await s->setStringList(kGettingStartedDoneKey, std::move(done));
}
core::Task<bool> OnboardingStore::loadGettingStartedDismissed() {
  auto s = co_await store();
  co_return s->read<bool>(kGettingStartedDismissedKey).value_or(false);
}
core::Task<void> OnboardingStore::setGettingStartedDismissed(bool dismissed) {
  auto s = co_await store();
  co_await s->setBool(kGettingStartedDismissedKey, dismissed);
}
core::Task<void> OnboardingStore::clearGettingStarted() {
  auto s = co_await store();
  // An empty value removes its key. Both go in one call, so the list and the dismissal are reset
  // together.
  co_await s->apply({{kGettingStartedDoneKey, std::nullopt}, {kGettingStartedDismissedKey, std::nullopt}});
}

// ---- Steps ----

const std::vector<TourStep>& tourSteps(TourId tour) {
  // Both lists are built on the first call, whichever tour is asked for, and stay at the same
  // address until the program ends. The controller depends on this, as it keeps a pointer to the
  // list and hands out pointers to steps.
  static const std::vector<TourStep> beginner = beginnerSteps();
  static const std::vector<TourStep> pro = proSteps();
  return tour == TourId::beginner ? beginner : pro;
}

// ---- TourController ----

std::shared_ptr<TourController> TourController::create(core::Container& container) {
  return std::make_shared<TourController>(container);
}

TourController::TourController(core::Container& container)
    : host_(container.get<TourHost>()),
      anchors_(container.get<widgets::TourAnchorRegistry>()),
      steps_(&tourSteps(TourId::beginner)) {
  // Nothing refreshed yet: no steps, nothing available.
  static const std::vector<TourStep> none;
  // An empty list instead of a null pointer lets currentStep and showStep use steps_ without a
  // null check.
  steps_ = &none;
}

// available_ holds ascending indices into the full list. With no songs the beginner tour leaves
// out 5, 6 and 9, giving 0, 1, 2, 3, 4, 7, 8, 10, 11. The conditions are asked here and not again
// while the tour runs, so a song added midway does not bring a step back.
void TourController::refreshSteps(TourId tour) {
  steps_ = &tourSteps(tour);
  available_.clear();
  for (int i = 0; i < static_cast<int>(steps_->size()); ++i) {
    const auto& s = (*steps_)[static_cast<std::size_t>(i)];
    if (!s.isAvailable || s.isAvailable(host_)) available_.push_back(i);
  }
}

// Keeps the last index below the given one, which is the nearest because available_ ascends:
// without songs, 7 leads back to 4. The index itself need not be available.
std::optional<int> TourController::previousStep(int index) const {
  std::optional<int> found;
  for (int i : available_) {
    if (i < index) found = i;
  }
  return found;
}

std::optional<int> TourController::nextStep(int index) const {
  for (int i : available_) {
    if (i > index) return i;
  }
  return std::nullopt;
}

bool TourController::isCurrent(TourId tour, int index) const {
  return state().tour == tour && state().step == index;
}

// Null when no tour runs or the index lies outside the list. The pointer leads into the static
// lists and stays valid after the tour moves on.
const TourStep* TourController::currentStep() const {
  if (!state().tour) return nullptr;
  const int i = state().step;
  if (i < 0 || i >= static_cast<int>(steps_->size())) return nullptr;
  return &(*steps_)[static_cast<std::size_t>(i)];
}

void TourController::requestFrame() {
  // The flag is derived from the state, so this has to be called after set; called before, it
  // would publish the previous state.
  core::Container::global().get<widgets::TourRunningFlag>().set(state().tour.has_value());
  if (host_.requestFrame) host_.requestFrame();
}

core::Task<void> TourController::start(TourId tour, bool resetTips) {
  // Takes over from a start, resume or showStep that is still waiting; they see the changed number
  // and stop.
  const auto request = ++request_;
  refreshSteps(tour);
  // With nothing to show, the tour is recorded as completed so that it does not count as never
  // started.
  if (available_.empty()) {
    co_await OnboardingStore::saveTourStatus(tour, TourStatus::completed);
    co_return;
  }
  if (resetTips) co_await OnboardingStore::resetTipsSeen();
  co_await OnboardingStore::saveTourStatus(tour, TourStatus::inProgress);
  // Another start or resume may have run during the writes and refilled available_, so its first
  // entry is read only after this check.
  if (request != request_) co_return;
  co_await showStep(tour, available_.front(), true);
}

core::Task<void> TourController::resume(TourId tour) {
  const auto request = ++request_;
  refreshSteps(tour);
  if (available_.empty()) {
    co_await OnboardingStore::saveTourStatus(tour, TourStatus::completed);
    co_return;
  }
  const int saved = co_await OnboardingStore::loadTourStep(tour);
  if (request != request_) co_return;
  // Picks the first available step at or after the saved one. A beginner tour saved at 5 resumes
  // at 7 if the library has no songs now; a position beyond the last available step falls back to
  // that last step.
  auto it = std::find_if(available_.begin(), available_.end(), [saved](int i) { return i >= saved; });
  const int target = it != available_.end() ? *it : available_.back();
  co_await OnboardingStore::saveTourStatus(tour, TourStatus::inProgress);
  if (request != request_) co_return;
  co_await showStep(tour, target, true);
}

core::Task<void> TourController::showStep(TourId tour, int index, bool forward) {
  // Each pass tries one step. A step whose anchor is missing moves index on in the direction of
  // travel, so the loop cannot visit a step twice and must end.
  for (;;) {
    const auto request = ++request_;
    // Captures by reference, so it compares with this pass's request and index. It is asked after
    // each wait below, because the user may have moved on, paused or finished meanwhile.
    const auto stillMine = [&] { return request == request_ && isCurrent(tour, index); };
    set(TourState{tour, index, true});
    requestFrame();
    // Saved before the preparation and the anchor search, so a program closed during either
    // resumes at this step.
    co_await OnboardingStore::saveTourStep(tour, index);
    if (!stillMine()) co_return;
    // The reference stays good across the waits even if refreshSteps switches to the other tour,
    // since both lists are static.
    const TourStep& s = (*steps_)[static_cast<std::size_t>(index)];
    if (s.prepare) {
      co_await s.prepare(host_);
      if (!stillMine()) co_return;
    }
    if (s.anchor) {
      auto& clock = core::clock();
      const auto begun = clock.now();
      // Looked up once before the first sleep, so an anchor already on screen causes no delay.
      bool found = anchors_.locate(*s.anchor).has_value();
      while (!found && clock.now() - begun < kWaitLimit) {
        co_await core::sleepFor(kPollInterval);
        if (!stillMine()) co_return;
        found = anchors_.locate(*s.anchor).has_value();
      }
      if (!stillMine()) co_return;
      if (!found) {
        // Skips forward or back according to how the user came here; going forward from a missing
        // step reached by going back would return them to where they started.
        const auto j = forward ? nextStep(index) : previousStep(index);
        if (j) {
          index = *j;
          continue;
        }
        // Past the last available step the tour finishes. Going back with nothing earlier falls
        // through instead, and the step is shown without its anchor.
        if (forward) {
          co_await finish();
          co_return;
        }
      }
    }
    set(TourState{tour, index, false});
    requestFrame();
    co_return;
  }
}

core::Task<void> TourController::next() {
  if (!running()) co_return;
  const auto j = nextStep(state().step);
  if (!j) {
    // Moving on from the last available step completes the tour, so the caller needs no separate
    // case for it.
    co_await finish();
    co_return;
  }
  co_await showStep(*state().tour, *j, true);
}

core::Task<void> TourController::previous() {
  if (!running()) co_return;
  const auto j = previousStep(state().step);
  // On the first available step there is nowhere to go back to, and the tour stays as it is.
  if (!j) co_return;
  co_await showStep(*state().tour, *j, false);
}

core::Task<void> TourController::pause() {
  if (!running()) co_return;
  // Copied first, because clearing the state below would lose the tour and step that have to be
  // saved.
  const TourState was = state();
  // Stops a showStep that is still waiting for its anchor, which could otherwise bring the card
  // back after the pause.
  ++request_;
  // Leaving comes first, so that the stop button leaves the tour even when a write fails.
  set(TourState{});
  requestFrame();
  co_await OnboardingStore::saveTourStep(*was.tour, was.step);
  co_await OnboardingStore::saveTourStatus(*was.tour, TourStatus::paused);
}

core::Task<void> TourController::finish() {
  // A second call finds no running tour and returns, so the status is not written twice.
  if (!running()) co_return;
  const TourId tour = *state().tour;
  ++request_;
  set(TourState{});
  requestFrame();
  co_await OnboardingStore::saveTourStatus(tour, TourStatus::completed);
  // Only the beginner tour settles the first-run question that runFirstRunTour asks; finishing the
  // pro tour leaves it open.
  if (tour == TourId::beginner) co_await OnboardingStore::setOnboardingDone();
}

// The Now methods are for callers that cannot await. The task is handed to lifetime_, with a name
// that tells which move it was.
void TourController::startNow(TourId tour, bool resetTips) { lifetime_.spawn(start(tour, resetTips), "tour: start", "help"); }
void TourController::resumeNow(TourId tour) { lifetime_.spawn(resume(tour), "tour: resume", "help"); }
void TourController::nextNow() { lifetime_.spawn(next(), "tour: next", "help"); }
void TourController::previousNow() { lifetime_.spawn(previous(), "tour: previous", "help"); }
void TourController::pauseNow() { lifetime_.spawn(pause(), "tour: pause", "help"); }
void TourController::finishNow() { lifetime_.spawn(finish(), "tour: finish", "help"); }

TourCardData tourCardData(const TourController& controller) {
  TourCardData d;
  d.step = controller.currentStep();
  const int i = controller.state().step;
  const auto& a = controller.available();
  d.count = static_cast<int>(a.size());
  auto it = std::find(a.begin(), a.end(), i);
  // Counts among the available steps, not in the full list. Without songs, beginner step 7 is
  // sixth of nine. A step that is not in the list, as before a tour has started, shows as 1.
  d.position = it != a.end() ? static_cast<int>(it - a.begin()) + 1 : 1;
  d.hasPrevious = controller.previousStep(i).has_value();
  d.isLast = !controller.nextStep(i).has_value();
  return d;
}

// Starts the beginner tour on a new installation. Any stored status, whether paused, completed or
// dismissed, means the question was settled on an earlier run.
core::Task<void> runFirstRunTour(core::Container& container) {
  if (co_await OnboardingStore::hasTourStatus(TourId::beginner)) co_return;
  auto s = co_await store();
  bool used = std::any_of(kUsedInstallationKeys.begin(), kUsedInstallationKeys.end(),
                          [&](const char* key) { return s->containsKey(key); });
  // Each further check runs only if those before it found no use, so the library is asked last.
  if (!used) used = co_await OnboardingStore::isOnboardingDone();
  auto& host = container.get<TourHost>();
  if (!used && host.libraryHoldsSongs) used = co_await host.libraryHoldsSongs();
  if (used) {
    // Recording the dismissal makes the next run stop at the first check, even if the library has
    // been emptied by then.
    co_await OnboardingStore::saveTourStatus(TourId::beginner, TourStatus::dismissed);
    co_return;
  }
  co_await container.get<TourController>().start(TourId::beginner, false);
}

}  // namespace qzv::help
