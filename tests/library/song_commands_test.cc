// The song commands on a display, through the accessibility tree: the purge confirmation, the
// rename dialog, the transposition prompt, delete with its undo, and the band-copies question.
#include "library/ui/receive_only_notice.h"
#include "library/ui/song_commands.h"
#include "library/ui/field_views.h"
#include "library/ui/song_menus.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <chrono>
#include <thread>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "widgets/ui/display_test_support.h"
#include "library/song_selection.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "library/testing/song_action_fakes.h"

namespace qzv::library::ui {
namespace {

using database::Connection;

// A window with a snack-bar layer, a page stack and a navigator, over a database with one song,
// "s". Tests start a command with `start`, work the dialog it opens, wait with settleUntil for
// `done_`, and then read the song back from the database or the snack bar's text from the layer.
// `run` is for tasks that need no user.
class SongCommandsTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip in the base class returns from its own SetUp only. Without this check the widgets
    // below would be built although the test is skipped.
    if (IsSkipped()) return;
    const std::filesystem::path file = core::installTempHome().root() / "library.db";
    // The opener holds its own copy of the path, since it may run after SetUp has returned. Schema
    // steps run at opening, which is why the insert below finds its tables.
    db_ = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    window_ = std::make_unique<Gtk::Window>();
    layer_ = std::make_unique<widgets::OverlayLayer>();
    stack_ = std::make_unique<Gtk::Stack>();
    row_ = std::make_unique<Gtk::Label>("row");
    // The nesting is window, layer, stack, row. Commands receive the row as the widget they were
    // called from, so it must sit inside the layer and the stack for their messages and dialogs to
    // have a place.
    window_->add(*layer_);
    layer_->add(*stack_);
    stack_->add(*row_, "base");
    window_->show_all();
    navigator_ = std::make_unique<widgets::Navigator>(*stack_);
    // The root navigator is shared by the whole process. TearDown clears it before this object
    // goes, so that it does not point at a destroyed navigator.
    widgets::Navigator::setRoot(navigator_.get());
    fakes_ = std::make_unique<fakes::SongActionFakes>();
    // The lock is given as a function and not as a value, so a test can turn the device
    // receive-only or back in the middle by setting `locked_`.
    controller_ = std::make_unique<SongActionsController>(*db_, selection_, journal_, [this] { return locked_; });
    run(db_->run([](Connection& c) {
      // The key G, capo 3 and the chords G and D are the starting point of the transposition test,
      // and the title is quoted in snack-bar checks. Changing them here changes the expected
      // values there.
      c.exec(
          "INSERT INTO songs (id, title, artist, song_key, capo, chordpro_text) VALUES "
          "('s', 'Song', 'Band', 'G', 3, '[G]la [D]la');");
    }));
  }
  void TearDown() override {
    // The database is the first member SetUp makes, so a null one means the test was skipped and
    // there is nothing to take down.
    if (!db_) return;
    widgets::Navigator::setRoot(nullptr);
    // The controller goes first because it refers to the database, the selection and the journal.
    // The widgets follow from the innermost outwards, and the database is closed last, when
    // nothing built on it is left.
    controller_.reset();
    navigator_.reset();
    row_.reset();
    stack_.reset();
    layer_.reset();
    window_.reset();
    core::runUntilComplete(db_->close());
  }
  template <class T>
  T run(core::Task<T> task) {
    // Blocks until the task ends. A command that waits for a dialog must go through `start`
    // instead, because here nobody would get to press its buttons.
    return core::runUntilComplete(std::move(task));
  }
  static Gtk::Button* findButton(Gtk::Widget& widget, const std::string& label) {
    // Searches depth first and gives the first button with exactly this label, or null. The label
    // is the visible text, not the accessible name.
    if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label() == label) return button;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (auto* child : container->get_children())
        if (auto* found = findButton(*child, label)) return found;
    }
    return nullptr;
  }
  // Loads afresh on each call, so it shows what was stored and not an earlier copy. It
  // dereferences the result, so the song must exist; after a purge use maybeSong.
  Song song() { return *run(SongsDao(*db_).loadById("s")); }
  std::optional<Song> maybeSong() { return run(SongsDao(*db_).loadById("s")); }
  // The dialog on top, after the command started.
  template <class D>
  D* start(core::Task<void> command) {
    // One flag serves all commands, so a test should let one command finish before it starts the
    // next.
    done_ = false;
    // The task and the flag are passed as parameters because a coroutine keeps its parameters in
    // its frame, while captures would be gone with the temporary lambda at the end of this
    // statement. The flag is a reference to the member, so the fixture must outlive the command.
    core::spawn([](core::Task<void> t, bool& done) -> core::Task<void> {
      co_await std::move(t);
      done = true;
    }(std::move(command), done_), "command", "test");
    // Two things end the wait: the command finished without asking, or a dialog is on top. The
    // result is null when no dialog is there, and also when the dialog on top is of another type
    // than D.
    settleUntil([this] { return done_ || navigator_->top(); });
    if (!navigator_->top()) return nullptr;
    return dynamic_cast<D*>(&navigator_->top()->widget());
  }
  template <class D>
  D* start(core::Task<bool> command) {
    // Drops the yes-or-no result so that both kinds of command share one way of starting. Tests
    // judge the outcome by the database instead.
    return start<D>([](core::Task<bool> t) -> core::Task<void> { co_await std::move(t); }(std::move(command)));
  }

  std::shared_ptr<database::LibraryDatabase> db_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<widgets::OverlayLayer> layer_;
  std::unique_ptr<Gtk::Stack> stack_;
  std::unique_ptr<Gtk::Label> row_;
  std::unique_ptr<widgets::Navigator> navigator_;
  SongSelection selection_;
  ExternalEditJournal journal_;
  bool locked_ = false;
  bool done_ = false;
  std::unique_ptr<SongActionsController> controller_;
  std::unique_ptr<fakes::SongActionFakes> fakes_;
};

TEST_F(SongCommandsTest, PurgeAsksFirstAndIsRefusedOnAReceiveOnlyDevice) {
  // A soft delete keeps the row, so maybeSong still finds the song until the purge really removes
  // it.
  run(controller_->softDeleteSong("s"));
  locked_ = true;
  // Refused: the receive-only notice names the refused edit; without a sync engine it offers no
  // switch to two-way sync.
  auto* notice = start<ReceiveOnlyNoticeDialog>(confirmAndPurgeSong(*row_, *controller_, song()));
  ASSERT_NE(notice, nullptr);
  EXPECT_NE(notice->message().find("sending device"), std::string::npos);
  EXPECT_EQ(notice->switchButton(), nullptr);
  widgets::testing::expectEveryControlNamed(*notice);
  notice->closeButton().clicked();
  // Waits for the dialog to leave, so that the next `start` does not take this notice for the
  // dialog it is waiting for.
  settleUntil([this] { return !navigator_->top(); });
  EXPECT_TRUE(maybeSong());
  locked_ = false;

  auto* dialog = start<widgets::ConfirmDialog>(confirmAndPurgeSong(*row_, *controller_, song()));
  ASSERT_NE(dialog, nullptr);
  widgets::testing::expectEveryControlNamed(*dialog);
  EXPECT_EQ(widgets::accessibleName(*dialog), "Delete permanently?");
  dialog->cancelButton()->clicked();
  settleUntil([this] { return done_; });
  EXPECT_TRUE(maybeSong());

  dialog = start<widgets::ConfirmDialog>(confirmAndPurgeSong(*row_, *controller_, song()));
  ASSERT_NE(dialog, nullptr);
  dialog->confirmButton()->clicked();
  settleUntil([this] { return done_; });
  EXPECT_FALSE(maybeSong());
  EXPECT_EQ(layer_->snackBarText(), "\u201CSong\u201D permanently deleted");
}

TEST_F(SongCommandsTest, DeleteOffersUndoThatRestoresAndReselects) {
  // With "s" as the only visible song, deleting it leaves nothing to select, and undoing brings
  // the selection back to it.
  selection_.setVisibleSongs({"s"});
  // No dialog is expected: a song without band copies is deleted at once, and the undo in the
  // snack bar takes the place of a question. The test on band copies below shows the other case.
  EXPECT_EQ(start<Gtk::Dialog>(confirmAndDeleteSong(*row_, *controller_, song())), nullptr);
  EXPECT_TRUE(song().deletedAt);
  EXPECT_EQ(selection_.selectedId(), std::nullopt);
  EXPECT_EQ(layer_->snackBarText(), "Song deleted");
  widgets::testing::expectEveryControlNamed(*window_);
  Gtk::Button* undo = findButton(*layer_, "Undo");
  ASSERT_NE(undo, nullptr);
  undo->clicked();
  // Undo works in the background after the click, so both of its effects are awaited: the cleared
  // deletion mark and the selection.
  settleUntil([this] { return !song().deletedAt && selection_.selectedId(); });
  EXPECT_FALSE(song().deletedAt);
  EXPECT_EQ(selection_.selectedId(), "s");
}

TEST_F(SongCommandsTest, RenameDialogKeepsAClearedTitleAndTakesTheArtist) {
  auto* dialog = start<RenameSongDialog>(showRenameSongDialog(*row_, *controller_, song()));
  ASSERT_NE(dialog, nullptr);
  widgets::testing::expectEveryControlNamed(*dialog);
  EXPECT_TRUE(dialog->titleEntry().is_focus());
  // A title of blanks counts as cleared and leaves the old one in place, while the artist is taken
  // without the blanks around it.
  dialog->titleEntry().set_text("  ");
  dialog->artistEntry().set_text(" New band ");
  dialog->response(Gtk::RESPONSE_OK);
  settleUntil([this] { return done_; });
  EXPECT_EQ(song().title, "Song");
  EXPECT_EQ(song().artist, "New band");
}

TEST_F(SongCommandsTest, TranspositionPromptShowsTheKeyThatFollowsTheCapoBox) {
  auto* dialog = start<ApplyTranspositionDialog>(
      transposeCurrentSong(*row_, *controller_, song(), 2, TransposeOffsetSource::song));
  ASSERT_NE(dialog, nullptr);
  widgets::testing::expectEveryControlNamed(*dialog);
  // Two semitones up from G is A. The comma belongs to the searched text, so that a longer key
  // name such as Am would not match.
  EXPECT_NE(dialog->bodyText().find("rewritten to A,"), std::string::npos) << dialog->bodyText();
  ASSERT_NE(dialog->capoBox(), nullptr);
  dialog->capoBox()->set_active(true);
  // Ticking the box adds the capo to the shift: 2 + 3 = 5 semitones, and G becomes C. The text
  // must change at once, before the dialog is answered.
  EXPECT_NE(dialog->bodyText().find("rewritten to C,"), std::string::npos) << dialog->bodyText();
  dialog->response(Gtk::RESPONSE_OK);
  settleUntil([this] { return done_; });
  EXPECT_EQ(song().songKey, "C");
  EXPECT_EQ(song().capo, 0);
  // The chords move by the same 5 semitones as the key, G to C and D to G. The capo is now part of
  // the written chords, hence 0 above.
  EXPECT_EQ(song().chordproText, "[C]la [G]la");

  // A transposition of a set-list entry cannot be applied: a hint instead of the prompt.
  EXPECT_EQ(start<ApplyTranspositionDialog>(
                applyTranspositionToSong(*row_, *controller_, song(), 2, TransposeOffsetSource::setlistEntry)),
            nullptr);
  // The null dialog above does not show by itself that the command explained anything, so the hint
  // is checked as well.
  EXPECT_NE(layer_->snackBarText().find("setlist entry"), std::string::npos);
}

TEST_F(SongCommandsTest, BandCopiesQuestionNamesTheBandsWhereTheUserMayRemoveThem) {
  run(db_->run([](Connection& c) {
    c.exec(
        "INSERT INTO bands (id, name) VALUES ('b1', 'Zeta'), ('b2', 'Alpha');"
        "INSERT INTO band_songs (id, band_id, song_id, payload) VALUES ('c1', 'b1', 's', ''), ('c2', 'b2', 's', '');");
  }));
  // The user owns b1 and is a plain member of b2. Only the band where the role allows removal,
  // Zeta, may be named; the full stop in the text checked below shows that Alpha does not follow
  // it.
  fakes_->bands->role = [](std::string band) -> core::Task<std::optional<std::string>> {
    co_return band == "b1" ? std::optional<std::string>("owner") : std::optional<std::string>("member");
  };
  std::vector<std::string> unpublished;
  // Records the band and the trigger of each removal. The list is captured by reference, so the
  // command has to finish while this test is still running.
  fakes_->bands->unpublish = [&](std::string band, std::string, std::string trigger) -> core::Task<void> {
    unpublished.push_back(band + ":" + trigger);
    co_return;
  };
  auto* dialog = start<BandCopiesDialog>(confirmAndDeleteSong(*row_, *controller_, song()));
  ASSERT_NE(dialog, nullptr);
  widgets::testing::expectEveryControlNamed(*dialog);
  EXPECT_NE(dialog->message().find("shared with Zeta."), std::string::npos) << dialog->message();
  dialog->response(0);  // cancel
  settleUntil([this] { return done_; });
  // Cancelling stops the whole command, the deletion included, and not just the removal from the
  // band.
  EXPECT_FALSE(song().deletedAt);
  dialog = start<BandCopiesDialog>(confirmAndDeleteSong(*row_, *controller_, song()));
  ASSERT_NE(dialog, nullptr);
  dialog->response(2);  // remove from band
  settleUntil([this] { return done_; });
  // One entry means that b2 was left alone, although it holds a copy too. The song itself is
  // deleted in the same step.
  EXPECT_EQ(unpublished, std::vector<std::string>{"b1:delete_song_dialog"});
  EXPECT_TRUE(song().deletedAt);
}


TEST_F(SongCommandsTest, DeletingATagAsksFirst) {
  TagsDao tags(*db_);
  const std::string tag = run(tags.createTag("live"));
  auto* dialog = start<widgets::ConfirmDialog>(confirmDeleteTag(*row_, tags, tag, "live"));
  ASSERT_NE(dialog, nullptr);
  widgets::testing::expectEveryControlNamed(*dialog);
  dialog->cancelButton()->clicked();
  settleUntil([this] { return done_; });
  // After a cancel the tag must still be there; the second round then asks again and confirms.
  EXPECT_TRUE(run(tags.findTagByName("live")));
  dialog = start<widgets::ConfirmDialog>(confirmDeleteTag(*row_, tags, tag, "live"));
  ASSERT_NE(dialog, nullptr);
  dialog->confirmButton()->clicked();
  settleUntil([this] { return done_; });
  EXPECT_FALSE(run(tags.findTagByName("live")));
}

TEST_F(SongCommandsTest, SnippetMenuRunsTheChosenEntryAfterItCloses) {
  int verse = 0, pinned = 0;
  // An entry with nothing but a title becomes a header. The last one is switched off and carries a
  // reason, so it must be shown but not selectable.
  const std::vector<SnippetEntry> entries{{"Sections"},
                                          {"Verse", std::string("Ctrl+1"), [&] { ++verse; }},
                                          {"Apply transposition", std::nullopt, [] {}, false, std::string("why")}};
  auto menu = buildSnippetMenu(*row_, entries, true, [&] { ++pinned; });
  const auto children = menu->get_children();
  ASSERT_EQ(children.size(), 5u);  // pin, divider, header, two entries
  EXPECT_EQ(widgets::accessibleName(*children[0]), "Pin to sidebar");
  // Neither the header nor the switched-off entry may be chosen. Positions count the pin item and
  // the divider: 2 is the header, 3 is Verse and 4 is the disabled entry.
  EXPECT_FALSE(children[2]->get_sensitive());
  EXPECT_FALSE(children[4]->get_sensitive());
  EXPECT_EQ(widgets::accessibleName(*children[3]), "Verse \u2003Ctrl+1");
  dynamic_cast<Gtk::MenuItem*>(children[3])->activate();
  // Choosing an entry only schedules its action, so the counter moves when settle() has run the
  // main loop and not before.
  EXPECT_EQ(verse, 0);  // after the frame
  settle();
  EXPECT_EQ(verse, 1);
  dynamic_cast<Gtk::MenuItem*>(children[0])->activate();
  settle();
  EXPECT_EQ(pinned, 1);
}

TEST_F(SongCommandsTest, QuickMenuOffersEntriesAndSetlists) {
  std::vector<std::string> chosen;
  auto menu = buildSetlistQuickMenu(
      *row_,
      setlistQuickMenuItems({{"e1", std::string("s"), std::string("Song")}}, std::string("e1"), {}, std::nullopt,
                            std::nullopt),
      [&](const QuickMenuItem& item) { chosen.push_back(item.id); });
  const auto children = menu->get_children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(widgets::accessibleName(*children[0]), "Current setlist");
  EXPECT_EQ(widgets::accessibleName(*children[4]), "No other setlists");
  // Position 0 is the heading, so the first set-list entry is at 1. Its id is what the callback
  // hands back.
  dynamic_cast<Gtk::MenuItem*>(children[1])->activate();
  settle();
  EXPECT_EQ(chosen, std::vector<std::string>{"e1"});
}

TEST_F(SongCommandsTest, AddCommandOfTheToolbar) {
  std::optional<SongCreateOutcome> shown;
  NewItemActions actions;
  actions.showSongCreateOutcome = [&](SongCreateOutcome o) { shown = o; };
  // No dialog is expected here. `start` is used for its wait until the command is done, and its
  // result is ignored.
  start<Gtk::Dialog>(runNewItemCommand(*row_, *controller_, settings::TabType::devices, actions));
  // The devices section has nothing of its own to add, so the command makes a song, selects it and
  // reports the outcome through the action.
  EXPECT_EQ(shown, SongCreateOutcome::created);
  ASSERT_TRUE(selection_.selectedId());
  EXPECT_EQ(run(SongsDao(*db_).loadById(*selection_.selectedId()))->title, "New Song");
  // On the bands section it makes a band under the catalog's name; a receive-only device says why not.
  start<Gtk::Dialog>(runNewItemCommand(*row_, *controller_, settings::TabType::bands, actions));
  EXPECT_EQ(fakes_->bands->createdBands, std::vector<std::string>{"New Band"});
  locked_ = true;
  start<Gtk::Dialog>(runNewItemCommand(*row_, *controller_, settings::TabType::bands, actions));
  EXPECT_NE(layer_->snackBarText().find("sending device"), std::string::npos);
  // The count is still 1: the refused command must not have reached the band service before it
  // showed the message.
  EXPECT_EQ(fakes_->bands->createdBands.size(), 1u);
}


TEST_F(SongCommandsTest, FollowedFieldsLeaveTheTypingAloneWhileFocused) {
  Gtk::Entry entry;
  stack_->add(entry, "entry");
  window_->show_all();
  // Building the binder already puts the first value into the entry.
  FieldTextBinder binder(entry, FieldFollow::valueChangedNotFocused, "1:05");
  EXPECT_EQ(entry.get_text(), "1:05");
  // `follow` tells whether it wrote to the entry. The same value again writes nothing; a new one
  // replaces the text.
  EXPECT_FALSE(binder.follow("1:05", false));
  EXPECT_TRUE(binder.follow("2:00", true));
  EXPECT_EQ(entry.get_text(), "2:00");
  FieldTextBinder midi(entry, FieldFollow::textDiffers, "7");
  // This mode compares with the text in the entry, and "9" differs from it, so it is written.
  EXPECT_TRUE(midi.follow("9", false));
  EXPECT_EQ(entry.get_text(), "9");
  // The entry is a local variable, so it leaves the stack before it is destroyed at the end of the
  // test.
  stack_->remove(entry);
}

TEST_F(SongCommandsTest, ZoomKeepsTheCentre) {
  // The view starts at 200 and is 200 high, so its centre is at 300. Doubling the zoom moves that
  // point to 600, and the new start is 600 - 100 = 500.
  auto adjustment = Gtk::Adjustment::create(200, 0, 2000, 1, 10, 200);
  keepCentreOnZoom(*adjustment.operator->(), 1, 2);
  settle();
  EXPECT_DOUBLE_EQ(adjustment->get_value(), 500);
  // At a page height of 750 each page takes 762, so this is the top of the third page. At height
  // 500 a page takes 512, and the same page starts at 2 * 512 = 1024.
  auto preview = Gtk::Adjustment::create(2 * 762, 0, 100'000, 1, 10, 500);
  keepPreviewPagePosition(*preview.operator->(), 750, 500, 0);  // scale 0: stays
  settle();
  EXPECT_DOUBLE_EQ(preview->get_value(), 2 * 762);
  keepPreviewPagePosition(*preview.operator->(), 750, 500, 1);
  settle();
  EXPECT_DOUBLE_EQ(preview->get_value(), 2 * 512);
}

}  // namespace
}  // namespace qzv::library::ui
