// The display layout operations: save-as matched without letter case, rename rules, the reorder
// that rotates creation times in one transaction, deletion, and which layout a look matches.
#include "styles/display_layout_actions.h"

#include <gtest/gtest.h>

#include "database/test_library.h"
#include "styles/display_layouts.h"
#include "styles/display_layouts_dao.h"

namespace qzv::styles {
namespace {

using core::runUntilComplete;
using database::DateTime;
using database::DisplayLayout;
using database::DisplayLayoutsCompanion;

// Seeding goes through the DAO rather than the actions under test, with creation times chosen by
// each test so that the list order is known beforehand.
class DisplayLayoutActionsTest : public database::TempLibraryTest {
 protected:
  void add(std::string id, std::string name, std::int64_t created, std::string json = "{}") {
    DisplayLayoutsCompanion v;
    v.id = std::move(id);
    v.name = std::move(name);
    v.settingsJson = std::move(json);
    v.createdAt = DateTime::fromUnixSeconds(created);
    v.updatedAt = DateTime::fromUnixSeconds(created);
    runUntilComplete(DisplayLayoutsDao(*db_).saveDisplayLayout(v));
  }
  // The first value of the watched list serves as a snapshot, so each call reads the current rows
  // anew.
  std::vector<DisplayLayout> listed() { return *runUntilComplete(DisplayLayoutsDao(*db_).watchLayouts()->first()); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& l : listed()) out.push_back(l.name);
    return out;
  }
};

TEST_F(DisplayLayoutActionsTest, SavingUnderAnExistingNameInOtherCaseOverwritesThatLayout) {
  add("x", "Big Stage", 10);
  add("y", "Small", 20);
  DisplayLayoutActions actions(*db_);
  chordpro::DisplaySettings look;
  look.scale = 2;
  look.capo = 3;
  // The typed name differs from "Big Stage" in both case and surrounding spaces, so this needs
  // cleaning and case folding to find layout x.
  runUntilComplete(actions.saveDisplaySettingsAsLayout("  big stage  ", look, false));
  auto rows = listed();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "x");  // keeps its id and place
  EXPECT_EQ(rows[0].name, "big stage");
  // The creation time must survive the overwrite, since it fixes the layout's position.
  EXPECT_EQ(rows[0].createdAt, DateTime::fromUnixSeconds(10));
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(rows[0].settingsJson)->scale, 2);
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(rows[0].settingsJson)->capo, 0);  // per-song keys stay out

  // Forty letters are cut to thirty. The new layout is created now, far later than the seeded 10
  // and 20 seconds after the epoch, so it is listed last.
  runUntilComplete(actions.saveDisplaySettingsAsLayout(std::string(40, 'n'), look, false));
  // A blank name returns before any state change, so the idle phase checked below is left from the
  // save before it.
  runUntilComplete(actions.saveDisplaySettingsAsLayout("   ", look, false));
  EXPECT_EQ(names(), (std::vector<std::string>{"big stage", "Small", std::string(30, 'n')}));
  EXPECT_EQ(actions.state().phase, LayoutActionPhase::idle);

  // The look matches the saved layouts: the first of equal ones; a capo of its own does not count.
  look.capo = 5;
  // Two layouts were saved from this look, "big stage" and the one with thirty letters; the
  // earlier creation time puts "big stage" first.
  EXPECT_EQ(matchedDisplayLayoutName(look, listed()), std::optional<std::string>("big stage"));
  EXPECT_EQ(matchedDisplayLayoutName(chordpro::DisplaySettings{}, listed()), std::nullopt);
  EXPECT_TRUE(matchesDefaultDisplayLayout(chordpro::DisplaySettings{}, *builtInDisplaySettings()));
}

TEST_F(DisplayLayoutActionsTest, RenamesRefuseCollisionsAndWriteNothingThen) {
  add("x", "Stage", 10);
  add("y", "Rehearsal", 20);
  DisplayLayoutActions actions(*db_);
  // The count is taken after seeding, so only entries caused by the renames can change it.
  const auto before = outbox().size();
  // The four refusals take different paths: another layout's name in other case, the unchanged
  // name, a name that is blank once cleaned, and an id that is not in the list.
  EXPECT_FALSE(runUntilComplete(actions.renameDisplayLayout("y", "STAGE")));
  EXPECT_FALSE(runUntilComplete(actions.renameDisplayLayout("y", "Rehearsal")));
  EXPECT_FALSE(runUntilComplete(actions.renameDisplayLayout("y", "  ")));
  EXPECT_FALSE(runUntilComplete(actions.renameDisplayLayout("gone", "New")));
  EXPECT_EQ(outbox().size(), before);
  EXPECT_TRUE(runUntilComplete(actions.renameDisplayLayout("y", std::string(40, 'r'))));
  // The renamed layout stays second because a rename does not touch its creation time.
  EXPECT_EQ(names(), (std::vector<std::string>{"Stage", std::string(30, 'r')}));
}

TEST_F(DisplayLayoutActionsTest, ReorderRotatesCreationTimesAndWritesOnlyMovedRows) {
  add("a", "A", 10);
  add("b", "B", 20);
  add("c", "C", 30);
  DisplayLayoutActions actions(*db_);
  const auto before = outbox().size();
  // The ids are already in order, so each row's time equals the one for its position and nothing
  // is logged.
  runUntilComplete(actions.reorderDisplayLayouts({"a", "b", "c"}));
  EXPECT_EQ(outbox().size(), before);
  // Before the call c, a, b have the times 30, 10, 20; afterwards they have 10, 20, 30. All three
  // differ, which accounts for the three new entries checked below.
  runUntilComplete(actions.reorderDisplayLayouts({"c", "a", "b"}));
  const auto rows = listed();
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(rows[0].createdAt, DateTime::fromUnixSeconds(10));
  EXPECT_EQ(rows[1].createdAt, DateTime::fromUnixSeconds(20));
  EXPECT_EQ(rows[2].createdAt, DateTime::fromUnixSeconds(30));
  EXPECT_EQ(outbox().size(), before + 3);

  // An unknown id fails the whole reorder: nothing is written.
  runUntilComplete(actions.reorderDisplayLayouts({"b", "gone", "a"}));
  // The exception does not reach the test, as `run` turns it into the failed state.
  EXPECT_EQ(actions.state().phase, LayoutActionPhase::failed);
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "B"}));

  // The earlier failure does not block later operations; the deleted layout leaves the list while
  // its deletion is logged.
  runUntilComplete(actions.deleteDisplayLayout("a"));
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(outbox().back().operation, "delete");
}

// The look is read back through `defaultLayoutSettings`, because the list of named layouts does
// not include the default one.
TEST_F(DisplayLayoutActionsTest, TheDefaultLayoutIsSavedWithoutAnOutboxEntry) {
  DisplayLayoutActions actions(*db_);
  chordpro::DisplaySettings look;
  look.lineSpacing = 2.2;
  look.capo = 4;
  const auto before = outbox().size();
  runUntilComplete(actions.saveDisplaySettingsAsDefault(look));
  EXPECT_EQ(outbox().size(), before);
  const auto stored = runUntilComplete(defaultLayoutSettings(*db_));
  EXPECT_EQ(stored->lineSpacing, 2.2);
  // The capo of 4 belongs to the song, so the stored layout has 0 while the line spacing is kept.
  EXPECT_EQ(stored->capo, 0);
  EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace qzv::styles
