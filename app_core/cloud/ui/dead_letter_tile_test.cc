// The dead-letter item on a display, driven through the accessibility tree: it expands, its
// retry puts the entry back into the outbox, its discard asks first and turns the row local.
#include "cloud/ui/dead_letter_tile.h"

#include <gtest/gtest.h>

#include "cloud/push/dead_letters.h"
#include "cloud/ui/testing/sync_screen_test.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/writes.h"
#include "l10n/app_localizations.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"

namespace qzv::cloud::ui {
namespace {

using database::Connection;
using database::SqlValue;

// Two real dead letters are put into a window and their tiles worked by accessible name and ATK
// action. SetUp moves two outbox rows of one song with different reasons, so that tiles_[0] has an
// unknown cause and tiles_[1] a known one. The callbacks only count, and nothing rebuilds the
// tiles, so both stay in the window after their entries are gone. The test is one sequence in
// which each step builds on the database state left by the step before.
class DeadLetterTileTest : public testing::SyncScreenTest {
 protected:
  void SetUp() override {
    SyncScreenTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before the library and the window are used.
    if (IsSkipped()) return;
    openLibrary(false);
    core::runUntilComplete(db_->run([](Connection& c) {
      c.execute("INSERT INTO songs (id, title, sync_status) VALUES ('s1', 'Jolene', 'pending')");
      // Eight attempts on this row and none given on the next; both belong to the same song, so
      // the two tiles get the same button names.
      c.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id, attempts) VALUES "
                "('songs', 's1', 'update', '{}', 'm1', 8)");
      c.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
                "('songs', 's1', 'update', '{}', 'm2')");
    }));
    // The 1 here and the 2 below are outbox row ids, which relies on a fresh table numbering its
    // rows in the order of the inserts. The 400 added characters give the label a long reason to
    // cut.
    core::runUntilComplete(moveOutboxRowToDeadLetter(
        *db_, 1, "PostgrestException(message: boom, code: 500) " + std::string(400, 'x')));
    // Text after the known reason checks that the cause is still recognised when details follow
    // it.
    core::runUntilComplete(moveOutboxRowToDeadLetter(*db_, 2, std::string(kForeignOnServerReason) + " — details"));
    openWindow({});
    for (const auto& letter : letters()) {
      tiles_.push_back(std::make_unique<DeadLetterTile>(l10n::AppLocalizations::of(*window_), *db_, letter,
                                                        [this] { ++changed_; }, [this] { ++syncs_; }));
      column_->pack_start(*tiles_.back(), false, false);
    }
    window_->show_all();
    settle();
  }
  void TearDown() override {
    // The tiles hold references to the database and sit in the window, so they go before the base
    // class takes those down.
    tiles_.clear();
    SyncScreenTest::TearDown();
  }
  std::vector<database::SyncDeadLetterData> letters() {
    // Ordered by id, so the tiles come in the order in which the rows were moved.
    return core::runUntilComplete(
        db_->run([](Connection& c) { return database::select<database::SyncDeadLetterData>(c, {}, "id"); }));
  }
  std::int64_t pending() {
    return core::runUntilComplete(db_->run([](Connection& c) {
      return c.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL")->integer();
    }));
  }
  std::string status() {
    return core::runUntilComplete(
        db_->run([](Connection& c) { return c.queryValue("SELECT sync_status FROM songs WHERE id = 's1'")->text(); }));
  }
  // The one control of that accessible name, activated through its accessible.
  void press(const std::string& name) { SyncScreenTest::press(*window_, name, false); }

  std::vector<std::unique_ptr<DeadLetterTile>> tiles_;
  int changed_ = 0, syncs_ = 0;
};

TEST_F(DeadLetterTileTest, ExpandsRetriesAndDiscardsAfterConfirmation) {
  ASSERT_EQ(tiles_.size(), 2u);
  widgets::testing::expectEveryControlNamed(*window_);
  settleFrames();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  widgets::testing::saveScreen(shot, "dead-letter-tiles");
  EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8);
  EXPECT_TRUE(widgets::testing::undrawnControls(*window_, shot).empty());
  EXPECT_TRUE(widgets::testing::misplacedControls(*window_).empty());

  // The unknown cause shows its reason cut to four lines; a known cause hides it until expanded.
  DeadLetterTile& unknown = *tiles_[0];
  DeadLetterTile& foreign = *tiles_[1];
  EXPECT_TRUE(unknown.reasonLabel().get_visible());
  EXPECT_EQ(unknown.reasonLabel().get_lines(), 4);
  EXPECT_FALSE(foreign.reasonLabel().get_visible());
  // The expanding area is named by what it shows.
  const std::string areaName = widgets::accessibleName(foreign.expandArea());
  // rfind with position 0 tests for a prefix: the name goes on with the raw reason after the cause
  // in words.
  EXPECT_EQ(areaName.rfind("Not uploaded: the server holds this record under another account", 0), 0u) << areaName;
  press(areaName);
  settle();
  EXPECT_TRUE(foreign.expanded());
  EXPECT_TRUE(foreign.reasonLabel().get_visible());
  EXPECT_EQ(foreign.reasonLabel().get_lines(), -1);

  // Retry of the first: back in the outbox, a sync asked for.
  auto retries = widgets::testing::widgetsNamed(*window_, "Retry: songs s1");
  // Both tiles answer to this name, so the button is picked by its place: index 0 is the first
  // tile.
  ASSERT_EQ(retries.size(), 2u);
  atk_action_do_action(ATK_ACTION(retries[0]->get_accessible()->gobj()), 0);
  // The click only starts a task. changed_ is the last step of runRetry, so once it has counted,
  // the sync request and the message have happened too.
  settleUntil([&] { return changed_ == 1; });
  EXPECT_EQ(syncs_, 1);
  // Both outbox rows were moved away in SetUp, so the single pending row is the one the retry put
  // back.
  EXPECT_EQ(pending(), 1);
  EXPECT_EQ(letters().size(), 1u);
  EXPECT_EQ(layer_->snackBarText(), "Re-queued for the next sync.");

  // Discard of the second asks; cancelling keeps it, confirming removes it and turns the row local.
  auto discards = widgets::testing::widgetsNamed(*window_, "Discard: songs s1");
  // Index 1 is still the second tile, since the first remains in the window after its retry.
  atk_action_do_action(ATK_ACTION(discards[1]->get_accessible()->gobj()), 0);
  settle();
  ASSERT_EQ(navigator_->depth(), 1u);
  auto* dialog = dynamic_cast<widgets::ConfirmDialog*>(&navigator_->top()->widget());
  ASSERT_TRUE(dialog);
  // Cancelling makes discardDeadLetterEntry return false, so changed_ stays at 1 and the letter is
  // kept.
  dialog->cancelButton()->clicked();
  settle();
  EXPECT_EQ(letters().size(), 1u);
  // Works only if the cancelled run has unlocked the button again, as an insensitive button
  // ignores the action.
  atk_action_do_action(ATK_ACTION(discards[1]->get_accessible()->gobj()), 0);
  settle();
  ASSERT_EQ(navigator_->depth(), 1u);
  // Fetched again because the second discard opens a dialog of its own; the earlier pointer
  // belongs to the cancelled one.
  dialog = dynamic_cast<widgets::ConfirmDialog*>(&navigator_->top()->widget());
  ASSERT_TRUE(dialog);
  dialog->confirmButton()->clicked();
  // One count from the retry and one from the confirmed discard; the cancelled question added
  // none.
  settleUntil([&] { return changed_ == 2; });
  EXPECT_TRUE(letters().empty());
  // The song was inserted as 'pending', so this value can only come from the discard or the steps
  // before it, not from the fixture's insert.
  EXPECT_EQ(status(), "local");
  EXPECT_EQ(layer_->snackBarText(), "Discarded.");
}

}  // namespace
}  // namespace qzv::cloud::ui
