// The guided tours on the test clock: availability, skipped and late controls in both directions,
// resume, the latest request winning, the stored keys and the first-run rule.
#include "help/tours.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/temp_home.h"

namespace qzv::help {
namespace {

using widgets::Rect;
using widgets::TourAnchorHandle;
using widgets::TourAnchorRegistry;

class ToursTest : public ::testing::Test {
 public:
  void SetUp() override {
    core::installTempHome();
    clock = &core::installFakeClock();
    auto& host = core::Container::global().get<TourHost>();
    host.libraryHasSongs = [this] { return songs; };
    host.featureEnabled = [this](std::string_view key) { return features.count(std::string(key)) != 0; };
    host.userSignedIn = [this] { return signedIn; };
    host.libraryHoldsSongs = [this]() -> core::Task<bool> { co_return songs; };
    host.showSongsSection = [this]() -> core::Task<void> {
      ++prepared;
      co_return;
    };
    host.showSongsSectionWithSong = host.showSongsSection;
  }
  TourController& tours() { return core::Container::global().get<TourController>(); }
  TourAnchorRegistry& anchors() { return core::Container::global().get<TourAnchorRegistry>(); }
  std::shared_ptr<core::PreferenceStore> prefs() { return core::runUntilComplete(core::PreferenceStore::obtain()); }
  // Registers every control of the tours, laid out.
  void registerAll() {
    for (auto id : core::enumMembers<widgets::TourAnchorId>()) place(id);
  }
  void place(widgets::TourAnchorId id) {
    anchors().registerAnchor(id, this,
                             std::make_shared<TourAnchorHandle>(TourAnchorHandle{[] { return true; },
                                                                                 [] { return Rect{10, 10, 50, 20}; }}));
  }
  void run(core::Task<void> t) { core::runUntilComplete(std::move(t)); }

  core::FakeClock* clock = nullptr;
  bool songs = false;
  bool signedIn = false;
  std::set<std::string> features;
  int prepared = 0;
};

TEST_F(ToursTest, AvailabilityFollowsTheLibraryTheTogglesAndTheSignIn) {
  tours().refreshSteps(TourId::beginner);
  EXPECT_EQ(tours().available(), (std::vector<int>{0, 1, 2, 3, 4, 7, 8, 10, 11}));
  songs = true;
  tours().refreshSteps(TourId::beginner);
  EXPECT_EQ(tours().available().size(), 12u);
  songs = false;
  tours().refreshSteps(TourId::pro);
  EXPECT_EQ(tours().available(), (std::vector<int>{0, 1, 8, 9}));
  features = {"features.tags_enabled", "features.workflow_status_enabled", "features.sticky_notes_enabled",
              "features.tuner_enabled"};
  tours().refreshSteps(TourId::pro);
  EXPECT_EQ(tours().available(), (std::vector<int>{0, 1, 2, 3, 8, 9}));
  songs = signedIn = true;
  tours().refreshSteps(TourId::pro);
  EXPECT_EQ(tours().available(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The card counts the available steps only.
  songs = signedIn = false;
  features.clear();
  registerAll();
  run(tours().start(TourId::pro));
  auto card = tourCardData(tours());
  EXPECT_EQ(card.count, 4);
  EXPECT_EQ(card.position, 1);
  EXPECT_FALSE(card.hasPrevious);
  run(tours().next());
  run(tours().next());
  card = tourCardData(tours());
  EXPECT_EQ(tours().state(), (TourState{TourId::pro, 8, false}));
  EXPECT_EQ(card.position, 3);
  EXPECT_TRUE(card.hasPrevious);
  EXPECT_FALSE(card.isLast);
}

TEST_F(ToursTest, AMissingControlIsSkippedForwardAndShownWithoutHighlightBackward) {
  registerAll();
  anchors().unregisterAnchor(widgets::TourAnchorId::tabBar, this);
  run(tours().start(TourId::beginner));
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 0, false}));
  const auto before = clock->now();
  run(tours().next());
  // The tab bar never appeared: after 2 s the search field's step is shown.
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 2, false}));
  EXPECT_GE(clock->now() - before, TourController::kWaitLimit);
  EXPECT_EQ(prefs()->read<std::int64_t>("tour_beginner_step"), 2);
  EXPECT_EQ(prefs()->read<std::string>("tour_beginner_status"), "inProgress");
  // Back from 2 skips step 1 again and lands on step 0 (no control to wait for).
  run(tours().previous());
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 0, false}));

  // Step 1 left out forward on the advanced tour too.
  anchors().unregisterAnchor(widgets::TourAnchorId::tabSetlists, this);
  run(tours().start(TourId::pro));
  run(tours().next());
  EXPECT_EQ(tours().state(), (TourState{TourId::pro, 8, false}));
}

TEST_F(ToursTest, AControlThatAppearsDuringTheWaitIsFoundAndMissingOnesAreSkippedToTheEnd) {
  registerAll();
  anchors().unregisterAnchor(widgets::TourAnchorId::tabBar, this);
  run(tours().start(TourId::beginner));
  core::spawn(tours().next());
  // Once the step waits for its control (its first poll is due), the control appears.
  for (int i = 0; i < 1000 && !clock->pendingTimers(); ++i) g_main_context_iteration(nullptr, true);
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(tours().state().busy);
  place(widgets::TourAnchorId::tabBar);
  clock->advance(std::chrono::milliseconds(40));
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 1, false}));

  // Every remaining control missing: each is skipped after its wait, up to the closing step;
  // finishing there stores completed and onboarding_done.
  anchors().set({});
  run(tours().next());
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 11, false}));
  run(tours().next());
  EXPECT_EQ(tours().state(), TourState{});
  EXPECT_EQ(prefs()->read<std::string>("tour_beginner_status"), "completed");
  EXPECT_EQ(prefs()->read<bool>("onboarding_done"), true);
}

TEST_F(ToursTest, TheLatestRequestWinsAndADestroyedControlIsNeverTouched) {
  registerAll();
  anchors().unregisterAnchor(widgets::TourAnchorId::tabBar, this);
  run(tours().start(TourId::beginner));
  // A control that goes away while the tour waits for it: its handle says so and its rectangle is
  // never asked for again.
  auto alive = std::make_shared<bool>(true);
  int asked = 0;
  anchors().registerAnchor(widgets::TourAnchorId::tabBar, this,
                           std::make_shared<TourAnchorHandle>(TourAnchorHandle{
                               [alive] { return *alive; },
                               [alive, &asked]() -> std::optional<Rect> {
                                 EXPECT_TRUE(*alive) << "a destroyed control was measured";
                                 ++asked;
                                 return std::nullopt;  // not laid out yet
                               }}));
  core::spawn(tours().next());
  for (int i = 0; i < 1000 && !clock->pendingTimers(); ++i) g_main_context_iteration(nullptr, true);
  clock->advance(std::chrono::milliseconds(64));
  EXPECT_GT(asked, 0);
  *alive = false;
  const int askedBefore = asked;
  // A newer request (pause) while the first still waits: the wait gives up, the state stays idle.
  run(tours().pause());
  clock->advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(asked, askedBefore);
  EXPECT_EQ(tours().state(), TourState{});
  EXPECT_EQ(prefs()->read<std::string>("tour_beginner_status"), "paused");
  EXPECT_EQ(prefs()->read<std::int64_t>("tour_beginner_step"), 1);

  // Two starts in a row: the second replaces the first without a status for it.
  registerAll();
  core::spawn(tours().start(TourId::beginner));
  run(tours().start(TourId::pro));
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(tours().state(), (TourState{TourId::pro, 0, false}));
  // Finishing the advanced tour leaves onboarding_done alone.
  run(tours().finish());
  EXPECT_EQ(prefs()->read<std::string>("tour_pro_status"), "completed");
  EXPECT_FALSE(prefs()->containsKey("onboarding_done"));
}

TEST_F(ToursTest, ResumeContinuesAtTheStoredStepOrTheNearestAvailable) {
  registerAll();
  songs = true;
  run(tours().start(TourId::beginner));
  run(tours().showStep(TourId::beginner, 6, true));
  run(tours().pause());
  // The song step became unavailable: resume goes on at the next available one (7).
  songs = false;
  run(tours().resume(TourId::beginner));
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 7, false}));
  run(tours().pause());
  // Stored past every available step: the last available one.
  run(prefs()->setInt("tour_pro_step", 9));
  anchors().set({});
  run(tours().resume(TourId::pro));
  EXPECT_EQ(tours().state(), (TourState{TourId::pro, 9, false}));
  // Restart with resetTips forgets the seen tips.
  run(OnboardingStore::markTipSeen("theater"));
  run(OnboardingStore::markTipSeen("theater"));
  EXPECT_EQ(prefs()->read<std::vector<std::string>>("tips_seen"), (std::vector<std::string>{"theater"}));
  run(tours().start(TourId::pro, true));
  EXPECT_FALSE(core::runUntilComplete(OnboardingStore::isTipSeen("theater")));
}

TEST_F(ToursTest, TheFirstRunStartsTheBeginnerTourOnlyOnANewInstallation) {
  registerAll();
  run(runFirstRunTour(core::Container::global()));
  EXPECT_EQ(tours().state(), (TourState{TourId::beginner, 0, false}));
  EXPECT_EQ(prefs()->read<std::string>("tour_beginner_status"), "inProgress");
  run(tours().pause());
  // A status is stored: nothing more happens.
  run(runFirstRunTour(core::Container::global()));
  EXPECT_EQ(tours().state(), TourState{});
  EXPECT_EQ(prefs()->read<std::string>("tour_beginner_status"), "paused");
}

TEST_F(ToursTest, AnInstallationInUseStoresTheTourAsDismissed) {
  struct Case {
    const char* what;
    std::function<void(ToursTest&)> arrange;
  };
  const std::vector<Case> cases{
      {"theme_mode stored", [](ToursTest& t) { t.run(t.prefs()->setString("theme_mode", "dark")); }},
      {"onboarding done", [](ToursTest& t) { t.run(t.prefs()->setBool("onboarding_done", true)); }},
      {"songs in the library", [](ToursTest& t) { t.songs = true; }},
  };
  for (const auto& c : cases) {
    run(prefs()->clear());
    songs = false;
    c.arrange(*this);
    run(runFirstRunTour(core::Container::global()));
    EXPECT_EQ(tours().state(), TourState{}) << c.what;
    EXPECT_EQ(prefs()->read<std::string>("tour_beginner_status"), "dismissed") << c.what;
  }
}

}  // namespace
}  // namespace qzv::help
