// Tests of the stage run: the step rule over playable entries (wrap, ends, trashed songs, no active
// entry), the entry lookup, and starts and steps on a real library.
#include "setlists/setlist_run.h"

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "database/test_library.h"
#include "database/writes.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "settings/preferences_notifier.h"
#include "setlists/setlist_controller.h"
#include "setlists/testing/setlist_fakes.h"

namespace qzv::setlists {
namespace {

// Entries whose songs are "a", "b"... ; an upper-case letter is a song in the trash.
std::vector<ResolvedSetlistEntry> entriesOf(const std::string& songs) {
  std::vector<ResolvedSetlistEntry> out;
  for (char c : songs) {
    ResolvedSetlistEntry e;
    e.entry.id = std::string("e") + static_cast<char>(std::tolower(c));
    e.entry.songId = std::string(1, static_cast<char>(std::tolower(c)));
    database::Song s;
    s.id = e.entry.songId;
    if (std::isupper(c)) {
      e.trashedSong = s;
    } else {
      e.song = s;
    }
    out.push_back(e);
  }
  return out;
}

TEST(SetlistStep, PlayableTargetsWithAndWithoutLoop) {
  struct Case {
    std::string songs;
    int current;
    int delta;
    bool loop;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"aBc", 0, 1, true, 2},          // skips the trashed song
      {"aBc", 2, 1, true, 0},          // wraps to the start
      {"aBc", 0, -1, true, 2},         // wraps to the end
      {"aBc", 2, 1, false, {}},        // stops at the end
      {"aBc", 0, -1, false, {}},       // stops at the start
      {"abc", -1, -1, false, 0},       // no active entry: the first, without the delta
      {"Abc", -1, -1, true, 2},        // ... searching backwards and wrapping past a trashed first
      {"Abc", -1, -1, false, {}},
      {"Abc", -1, 1, false, 1},
      {"a", 0, 1, true, 0},            // one entry: the same again
      {"ABC", 0, 1, true, {}},         // nothing playable: one pass, then none
      {"", -1, 1, true, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stepTarget(entriesOf(c.songs), c.current, c.delta, c.loop), c.expected)
        << c.songs << " from " << c.current << " by " << c.delta << " loop " << c.loop;
}

TEST(SetlistStep, EntryLookupByIdThenSong) {
  const auto entries = entriesOf("abca");
  EXPECT_EQ(indexOfSetlistEntry(std::string("ec"), entries, std::nullopt), 2);
  EXPECT_EQ(indexOfSetlistEntry(std::string("ec"), entries, std::string("c")), 2);
  // The active entry no longer holds the selected song: the song's first entry.
  EXPECT_EQ(indexOfSetlistEntry(std::string("ec"), entries, std::string("a")), 0);
  EXPECT_EQ(indexOfSetlistEntry(std::string("gone"), entries, std::string("b")), 1);
  EXPECT_EQ(indexOfSetlistEntry(std::nullopt, entries, std::string("x")), -1);
}

TEST(SetlistStagePlaces, MetronomeCardAndFormatTab) {
  // Near the top of the window the card hangs below the button; near the right edge it moves left.
  EXPECT_EQ(theaterMetronomePopupPlace(500, 20, 40, 40, 1200), (PopupPlace{360, 72, true}));
  EXPECT_EQ(theaterMetronomePopupPlace(1150, 600, 40, 40, 1200), (PopupPlace{872, 328, false}));
  EXPECT_EQ(theaterMetronomePopupPlace(0, 600, 40, 40, 1200).left, 8);
  EXPECT_EQ(clampedFormatTab(5), 2);
  EXPECT_EQ(clampedFormatTab(-1), 0);
  EXPECT_EQ(clampedFormatTab(1), 1);
}

class SetlistRunTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    entries_ = std::make_unique<SetlistEntries>(*db_);
    SetlistRunLinks links;
    links.selectMainSection = [this](settings::TabType tab) { sections_.push_back(tab); };
    run_ = std::make_unique<SetlistRun>(*entries_, selectedSetlist_, active_, filter_, songs_, preferences_, theater_,
                                        links);
    fakes_ = fakes::SetlistFakes::install();
    controller_ = std::make_unique<SetlistController>(*db_, core::seams(), selectedSetlist_, active_);
  }
  void TearDown() override {
    run_.reset();
    controller_.reset();
    entries_.reset();
    TempLibraryTest::TearDown();
  }
  void addSong(const std::string& id, bool trashed = false) {
    // The clock is read here: the job runs on the database thread.
    const auto deletedAt = database::DateTime::now();
    core::runUntilComplete(db_->run([=](database::Connection& c) {
      database::SongsCompanion v;
      v.id = id;
      v.title = id;
      if (trashed) v.deletedAt = deletedAt;
      database::insert(c, v);
    }));
  }

  core::Notifier<std::optional<std::string>> selectedSetlist_{std::nullopt}, active_{std::nullopt},
      filter_{std::nullopt};
  library::SongSelection songs_;
  settings::PreferencesNotifier preferences_;
  core::Notifier<bool> theater_{false};
  std::vector<settings::TabType> sections_;
  std::shared_ptr<fakes::SetlistFakes> fakes_;
  std::unique_ptr<SetlistEntries> entries_;
  std::unique_ptr<SetlistRun> run_;
  std::unique_ptr<SetlistController> controller_;
};

TEST_F(SetlistRunTest, StartPicksTheSelectedSongsEntryElseTheFirstLiveOneAndStepsFromThere) {
  addSong("a", true);
  addSong("b");
  addSong("c");
  const auto list = *core::runUntilComplete(controller_->createSetlistRow("Gig"));
  // Entries of trashed songs are added through the one-song path.
  core::runUntilComplete(controller_->addSongToSetlist(list, "a"));
  core::runUntilComplete(controller_->addSongs(list, {"b", "c", "b"}));

  // The start waits for the entries (nothing is loaded before it).
  EXPECT_EQ(core::runUntilComplete(run_->startSetlist(list)), "b");
  auto rows = *run_->selectedEntries()->current();
  EXPECT_EQ(active_.state(), rows[1].entry.id);
  EXPECT_EQ(filter_.state(), list);
  EXPECT_EQ(sections_.back(), settings::TabType::songs);
  EXPECT_FALSE(theater_.state());

  songs_.setSelectedSong(std::string("c"));
  // The view's start tells the led live session which song it made current.
  EXPECT_EQ(core::runUntilComplete(run_->startSetlistFromView(list)), "c");
  EXPECT_EQ(active_.state(), rows[2].entry.id);
  EXPECT_EQ(fakes_->announced, (std::vector<std::pair<std::string, std::string>>{{list, "c"}}));

  auto next = core::runUntilComplete(run_->stepSetlistEntry(1));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->entry.id, rows[3].entry.id);
  next = core::runUntilComplete(run_->stepSetlistEntry(1));  // wraps past the trashed first entry
  ASSERT_TRUE(next);
  EXPECT_EQ(next->entry.id, rows[1].entry.id);
  EXPECT_EQ(songs_.selectedId(), "b");

  EXPECT_EQ(core::runUntilComplete(run_->jumpToLastSetlistEntry())->entry.id, rows[3].entry.id);
  EXPECT_EQ(core::runUntilComplete(run_->jumpToFirstSetlistEntry())->entry.id, rows[1].entry.id);

  run_->clearSetlistRun();
  EXPECT_EQ(core::runUntilComplete(run_->stepSetlistEntry(1)), std::nullopt);
  EXPECT_EQ(filter_.state(), std::nullopt);
}

TEST_F(SetlistRunTest, StartOfAnEmptyOrAllTrashedSetlistSelectsItWithoutASong) {
  addSong("x", true);
  songs_.setSelectedSong(std::string("x"));
  const auto empty = *core::runUntilComplete(controller_->createSetlistRow("Empty"));
  EXPECT_EQ(core::runUntilComplete(run_->startSetlistFromView(empty)), std::nullopt);
  EXPECT_TRUE(fakes_->announced.empty());  // no playable song: nothing is announced
  EXPECT_EQ(selectedSetlist_.state(), empty);
  EXPECT_EQ(songs_.selectedId(), std::nullopt);
  const auto trashed = *core::runUntilComplete(controller_->createSetlistRow("Trashed"));
  core::runUntilComplete(controller_->addSongToSetlist(trashed, "x"));
  EXPECT_EQ(core::runUntilComplete(run_->startSetlist(trashed)), std::nullopt);
  EXPECT_EQ(active_.state(), std::nullopt);
  EXPECT_EQ(core::runUntilComplete(run_->jumpToFirstSetlistEntry()), std::nullopt);
}

}  // namespace
}  // namespace qzv::setlists
