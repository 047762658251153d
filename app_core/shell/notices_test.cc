// The notices' marks in app_meta, the notices state's marking operations and the choice of the
// critical notice shown as a dialog.
#include "shell/notices.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/fake_clock.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/test_library.h"

namespace qzv::shell {
namespace {

using database::DateTime;

class NoticesTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
    clock_ = &core::installFakeClock();
    clock_->setWallTime(core::Clock::WallTime(std::chrono::seconds(1'700'000'000)));
  }
  std::optional<std::string> stored() {
    return core::runUntilComplete(database::AppMetaDao(*db_).getValue(kInfoDismissalKey));
  }
  void store(std::string value) { core::runUntilComplete(database::writeAppMeta(*db_, kInfoDismissalKey, std::move(value))); }
  core::FakeClock* clock_ = nullptr;
};

TEST_F(NoticesTest, MarksAreReadTolerantlyAndWrittenOnlyWhenSet) {
  InfoNoticeStore notices(*db_);
  EXPECT_TRUE(core::runUntilComplete(notices.loadDismissals()).empty());  // no value
  for (const char* text : {"", "[1, 2]", "{not json", "\"text\""}) {
    store(text);
    EXPECT_TRUE(core::runUntilComplete(notices.loadDismissals()).empty()) << text;
  }
  // A mark that is no text naming an instant is absent; the other marks of that notice count.
  store(R"({"a": {"seen": 5, "dismissed": "2024-03-05T14:07:09.000Z", "modal_shown": "soon"}, "b": 3,
            "c": {"modal_shown": "2024-03-05T15:07:09+01:00"}})");
  const auto read = core::runUntilComplete(notices.loadDismissals());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_FALSE(read.at("a").seen);
  ASSERT_TRUE(read.at("a").dismissed);
  EXPECT_EQ(read.at("a").dismissed->unixSeconds(), 1709647629);
  EXPECT_FALSE(read.at("a").modalShown);
  EXPECT_EQ(read.at("c").modalShown, read.at("a").dismissed);
  EXPECT_EQ(readInfoDismissals(infoDismissalsJson(read)), read);
  EXPECT_EQ(infoDismissalsJson({{"x", InfoDismissal{}.copyWith(DateTime::fromUnixSeconds(1709647629, true))}}),
            R"({"x":{"seen":"2024-03-05T14:07:09.000Z"}})");
  // copyWith keeps the marks it is not given.
  const InfoDismissal both = read.at("a").copyWith(DateTime::fromUnixSeconds(1, true));
  EXPECT_EQ(both.dismissed, read.at("a").dismissed);
  EXPECT_EQ(both.seen, DateTime::fromUnixSeconds(1, true));
}

TEST_F(NoticesTest, EachMarkIsSetOnceAndDismissingAnUnseenNoticeSetsBoth) {
  InfoNoticeStore notices(*db_);
  const auto first = core::runUntilComplete(notices.dismiss("n1")).at("n1");
  ASSERT_TRUE(first.seen && first.dismissed);
  EXPECT_EQ(*first.seen, *first.dismissed);
  EXPECT_TRUE(first.seen->isUtc());
  EXPECT_FALSE(first.modalShown);

  clock_->advance(std::chrono::seconds(60));
  auto marks = core::runUntilComplete(notices.markSeen("n1"));
  EXPECT_EQ(marks.at("n1"), first);  // seen already: kept
  marks = core::runUntilComplete(notices.markModalShown("n1"));
  ASSERT_TRUE(marks.at("n1").modalShown);
  const auto shown = *marks.at("n1").modalShown;
  EXPECT_EQ(shown.unixSeconds() - first.seen->unixSeconds(), 60);
  clock_->advance(std::chrono::seconds(60));
  EXPECT_EQ(*core::runUntilComplete(notices.markModalShown("n1")).at("n1").modalShown, shown);
  const auto again = core::runUntilComplete(notices.dismiss("n1")).at("n1");
  EXPECT_EQ(*again.seen, *first.seen);  // dismiss sets dismissed every time, seen only once
  EXPECT_EQ(again.dismissed->unixSeconds() - first.dismissed->unixSeconds(), 120);
  EXPECT_EQ(core::runUntilComplete(notices.loadDismissals()).at("n1"), again);

  // The marks of notices no longer shown go, and are saved without them.
  core::runUntilComplete(notices.markSeen("n2"));
  EXPECT_EQ(core::runUntilComplete(notices.loadDismissalsFor({"n2", "n3"})).size(), 1u);
  EXPECT_EQ(readInfoDismissals(*stored()).count("n1"), 0u);
}

TEST_F(NoticesTest, TheFirstCriticalNoticeNeitherDismissedNorShownIsChosen) {
  const AppNotice info{"i", NoticeSeverity::info}, warning{"w", NoticeSeverity::warning};
  const AppNotice c1{"c1", NoticeSeverity::critical}, c2{"c2", NoticeSeverity::critical, false};
  EXPECT_EQ(criticalNoticeToShow({}), std::nullopt);
  EXPECT_EQ(criticalNoticeToShow({{info, warning}, {}}), std::nullopt);
  EXPECT_EQ(criticalNoticeToShow({{info, c1, c2}, {}}), c1);
  const DateTime t = DateTime::fromUnixSeconds(1, true);
  EXPECT_EQ(criticalNoticeToShow({{info, c1, c2}, {{"c1", InfoDismissal{}.copyWith(t)}}}), c1);  // seen only
  EXPECT_EQ(criticalNoticeToShow({{c1, c2}, {{"c1", InfoDismissal{}.copyWith(std::nullopt, t)}}}), c2);
  EXPECT_EQ(criticalNoticeToShow({{c1, c2}, {{"c1", InfoDismissal{}.copyWith(std::nullopt, std::nullopt, t)},
                                             {"c2", InfoDismissal{}.copyWith(std::nullopt, t)}}}),
            std::nullopt);
}

TEST_F(NoticesTest, TheStateTakesTheStoredMarksOfItsNoticesAndKeepsWhatIsMarked) {
  auto& state = core::Container::global().get<RemoteNoticesNotifier>();
  InfoNoticeStore notices(*db_);
  core::runUntilComplete(notices.markModalShown("gone"));
  core::runUntilComplete(notices.dismiss("old"));
  const AppNotice critical{"c", NoticeSeverity::critical}, old{"old", NoticeSeverity::warning},
      fresh{"f", NoticeSeverity::info};
  core::runUntilComplete(state.showNotices({old, critical, fresh}));
  EXPECT_EQ(state.state().dismissals.size(), 1u);  // "gone" is no longer shown
  EXPECT_EQ(criticalNoticeToShow(state.state()), critical);
  core::runUntilComplete(state.markNoticeModalShown("c"));
  EXPECT_EQ(criticalNoticeToShow(state.state()), std::nullopt);
  // Opening the list marks the visible notices without a seen mark; a dismissed one is not visible.
  core::runUntilComplete(state.markAllNoticesSeen());
  EXPECT_TRUE(state.state().dismissals.at("c").seen && state.state().dismissals.at("f").seen);
  EXPECT_EQ(state.state().dismissals, core::runUntilComplete(notices.loadDismissals()));
  core::runUntilComplete(state.dismissRemoteNotice("f"));
  EXPECT_TRUE(state.state().dismissals.at("f").dismissed);
}

}  // namespace
}  // namespace qzv::shell
