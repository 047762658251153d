// The instrument applied to many songs on a real library: the tag filter's matches, the count, and
// the applies that change songs, change none, and fail.
#include "chords/ui/training/tuning_picker.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "chordpro/records/display_settings.h"
#include "core/container.h"
#include "database/test_library.h"
#include "chords/ui/training/progression_builder_dialog.h"
#include "chords/ui/training/training_state.h"
#include "library/maintenance_actions.h"
#include "library/song_actions.h"
#include "library/tags_dao.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "library/testing/song_action_fakes.h"
#include "library/testing/song_action_fakes.h"

namespace qzv::chords {
namespace {

using settings::TagFilterMode;
using widgets::testing::settle;
using widgets::testing::waitFor;

// Runs the song matching, the maintenance action, the dialog, its row and the builder's new-song
// button against a temporary library that SetUp() fills afresh for each test. The first two tests
// drive coroutines to their end with runUntilComplete. The others build real widgets, skip when
// there is no display, and wait for a visible result, since the views work in the background. The
// views find the library through the global container.
class TuningPickerTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    // Has to come before any view is built, since the views look the database up in this
    // container.
    core::Container::global().override<database::LibraryDatabase>(db_);
    // Four songs are live. "both" has r and l; "rock" has only r, because its link to l is
    // deleted; "draft" has all three tags; "plain" is archived and has none. "gone" is deleted and
    // must never match.
    exec(
        "INSERT INTO songs (id, title, display_settings, archived_at, deleted_at) VALUES "
        "('both', 'Both', NULL, NULL, NULL), ('rock', 'Rock only', NULL, NULL, NULL),"
        "('draft', 'Draft', NULL, NULL, NULL), ('plain', 'Plain', NULL, 100, NULL), ('gone', 'Gone', NULL, NULL, 5);"
        "INSERT INTO tags (id, name) VALUES ('r', 'rock'), ('l', 'live'), ('d', 'draft');"
        "INSERT INTO song_tags (id, song_id, tag_id, deleted_at) VALUES ('1', 'both', 'r', NULL), ('2', 'both', 'l', NULL),"
        "('3', 'rock', 'r', NULL), ('4', 'draft', 'r', NULL), ('5', 'draft', 'l', NULL), ('6', 'draft', 'd', NULL),"
        "('7', 'rock', 'l', 9);");
  }
  void exec(const std::string& sql) {
    // The statement is captured by reference, which holds because the call returns only when the
    // task has ended.
    core::runUntilComplete(db_->run([sql](database::Connection& c) { c.exec(sql); }));
  }
  std::set<std::string> matching(bool all, TagStates states) {
    return core::runUntilComplete(matchingSongIds(*db_, all, std::move(states)));
  }
};

TEST_F(TuningPickerTest, TagFilterPicksTheSongs) {
  using S = std::set<std::string>;
  // The all-songs choice wins over a marked tag: "plain" is in the result although it lacks "r".
  EXPECT_EQ(matching(true, {{"r", TagFilterMode::include}}), (S{"both", "rock", "draft", "plain"}));
  EXPECT_EQ(matching(false, {}), (S{"both", "rock", "draft", "plain"}));
  // "rock" drops out for its deleted link to l, "draft" for carrying d, and "plain" for lacking r.
  EXPECT_EQ(matching(false, {{"r", TagFilterMode::include}, {"l", TagFilterMode::include}, {"d", TagFilterMode::exclude}}),
            (S{"both"}));
  // "plain" has no links at all and still passes, since nothing is required of it.
  EXPECT_EQ(matching(false, {{"d", TagFilterMode::exclude}}), (S{"both", "rock", "plain"}));
  // Asking for no tags gives no links, not the links of every tag.
  EXPECT_TRUE(core::runUntilComplete(library::TagsDao(*db_).linksForTags({})).empty());
}

TEST_F(TuningPickerTest, AppliesAndReportsChangedFailedAndUnchangedSongs) {
  library::fakes::SongActionFakes fakes;
  // The instrument rule as the application wires it.
  fakes.rules->instrument = [](const std::optional<std::string>& stored, const std::string& instrument, int,
                                const std::string& tuning) -> std::optional<std::string> {
    const auto settings = chordpro::decodeSongDisplaySettings(stored);
    // No value means that nothing changes. This is what makes the second, identical apply below
    // count 0 songs.
    if (settings->instrument == instrument && settings->tuningId == tuning) return std::nullopt;
    return chordpro::encodeDisplaySettings(settings->copyWith({.instrument = instrument, .tuningId = tuning}));
  };
  library::MaintenanceController maintenance(*db_);
  // The filter leaves "both", "rock" and "plain", hence the 3 in the next check.
  const auto filtered = core::runUntilComplete(matchingSongIds(*db_, false, {{"d", TagFilterMode::exclude}}));
  EXPECT_EQ(core::runUntilComplete(maintenance.applyInstrumentToSongs("piano", filtered, "piano")), 3);
  // Songs already there are not counted.
  EXPECT_EQ(core::runUntilComplete(maintenance.applyInstrumentToSongs("piano", filtered, "piano")), 0);
  EXPECT_NE(maintenance.state().kind, library::MaintenanceState::Kind::failed);
  // A failing write is reported as a failure, not as zero songs changed.
  core::seams().withdraw<library::SongDisplayRules>();
  EXPECT_EQ(core::runUntilComplete(maintenance.applyInstrumentToSongs("guitar", std::nullopt, "guitar_standard")), 0);
  EXPECT_EQ(maintenance.state().kind, library::MaintenanceState::Kind::failed);
}

TEST_F(TuningPickerTest, DialogCountsAndOffersTheTunings) {
  Gtk::Main::init_gtkmm_internals();
  // Unlike gtk_init, this returns false without a display instead of ending the process, so the
  // test can be skipped.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TuningPickerView view(core::Container::global(), [] {});
  Gtk::OffscreenWindow frame;
  frame.add(view);
  frame.show_all();
  // The count is empty at first and arrives from a background task.
  ASSERT_TRUE(waitFor([&] { return view.matchCount().has_value(); }));
  settle();
  widgets::testing::expectEveryControlNamed(view);
  EXPECT_EQ(*view.matchCount(), 4);
  EXPECT_TRUE(view.applyButton().get_sensitive());
  view.instrumentMenu().set_active_id("piano");
  settle();
  // Choosing another instrument must also replace the guitar tuning with the new instrument's
  // default.
  EXPECT_EQ(view.tuningMenu().get_active_id(), "piano");
  ASSERT_TRUE(view.tagsShown());
  view.taggedSongsOption().set_active(true);
  ASSERT_TRUE(waitFor([&] { return view.tagChips().size() == 3; }));
  // The chips follow the tags' names: draft, live, rock. Every tap rebuilds them, so each use
  // fetches the chip anew; a pointer kept from before would dangle.
  view.tagChips()[0]->clicked();  // "draft": include
  settle();
  // Only the song "draft" carries the tag, so including it gives 1; excluding it below leaves the
  // other 3 live songs.
  ASSERT_TRUE(waitFor([&] { return view.matchCount() == 1; }));
  view.tagChips()[0]->clicked();  // exclude
  ASSERT_TRUE(waitFor([&] { return view.matchCount() == 3; }));
  widgets::testing::expectEveryControlNamed(view);
}

// The maintenance row opens the dialog over the window's pages, unless another action is running.
TEST_F(TuningPickerTest, TheMaintenanceRowOpensTheDialogWhenIdle) {
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Gtk::Window window;
  Gtk::Stack stack;
  bool busy = true;
  // The flag is captured by reference, so the test can switch the row from busy to idle between
  // two clicks.
  ApplyInstrumentRow row(core::Container::global(), [&busy] { return busy; });
  stack.add(row, "base");
  window.add(stack);
  window.show_all();
  widgets::Navigator navigator(stack);
  widgets::Navigator::setRoot(&navigator);
  settle();
  widgets::testing::expectEveryControlNamed(row);
  row.button().clicked();
  settle();
  // The base page does not count towards the depth, so 0 means that no dialog was opened.
  EXPECT_EQ(navigator.depth(), 0u);
  busy = false;
  row.button().clicked();
  ASSERT_TRUE(waitFor([&] { return navigator.depth() == 1u; }));
  auto* dialog = dynamic_cast<Gtk::Dialog*>(&navigator.top()->widget());
  ASSERT_NE(dialog, nullptr);
  bool pickerShown = false;
  for (auto* child : dialog->get_content_area()->get_children()) pickerShown |= dynamic_cast<TuningPickerView*>(child) != nullptr;
  EXPECT_TRUE(pickerShown);
  navigator.pop();
  settle();
  // The navigator is a local object, so the root pointer has to be reset before it goes out of
  // scope.
  widgets::Navigator::setRoot(nullptr);
}

// The builder's progression made a song of the library, its ChordPro text as written.
TEST_F(TuningPickerTest, GeneratedProgressionBecomesASong) {
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  library::fakes::SongActionFakes fakes;
  auto& b = core::Container::global().get<TrainingState>().builder();
  // The builder is shared through the container, so chords from elsewhere are cleared here, and
  // this test's own at the end.
  b.clear();
  b.generate();
  ASSERT_FALSE(b.state().chords.empty());
  bool closed = false;
  ProgressionBuilderView view(core::Container::global(), [&] { closed = true; });
  Gtk::OffscreenWindow frame;
  frame.add(view);
  frame.show_all();
  settle();
  // Worked out before the click, from the same state and with the title that the query below looks
  // for.
  const std::string expected = progressionToChordPro(b.state(), "Progression");
  view.newSongButton().clicked();
  // The view's close callback sets the flag; the library is read only after that.
  ASSERT_TRUE(waitFor([&] { return closed; }));
  const auto texts = core::runUntilComplete(db_->run([](database::Connection& c) {
    std::vector<std::string> out;
    for (const auto& row : c.query("SELECT chordpro_text FROM songs WHERE title = 'Progression'", {})) {
      if (const auto* v = row.find("chordpro_text"); v && v->isText()) out.push_back(v->text());
    }
    return out;
  }));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.front(), expected);
  // The new song is shown in the songs section.
  EXPECT_EQ(fakes.navigation->songsSectionShown, 1);
  b.clear();
}

}  // namespace
}  // namespace qzv::chords
