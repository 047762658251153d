// Display tests of the maintenance tab: its cards and rows (named for the accessibility tree), the
// backup and restore dialogs with the progress dialog, and the wipe's single result dialog, with
// screenshots under <build>/screens/.
#include "maintenance/ui/maintenance_page.h"

#include <gtest/gtest.h>

#include "cloud/engine/sync_providers.h"
#include "cloud/push/foreign_rows.h"
#include "cloud/ui/reconcile_dialog.h"
#include "cloud/ui/reconcile_prompt.h"
#include <gtkmm/scrolledwindow.h>

#include <fstream>

#include "cloud/ui/backup_progress_dialog.h"
#include "maintenance/ui/maintenance_cards.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/zip_archive.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/online_backup.h"
#include "database/sqlite.h"
#include "diagnostics/log_store.h"
#include "library/maintenance_actions.h"
#include "library/testing/song_action_fakes.h"
#include "maintenance/auto_backups.h"
#include "maintenance/backup_restore.h"
#include "settings/backup_name.h"
#include "maintenance/library_maintenance.h"
#include "maintenance/testing/no_purge_head.h"
#include "maintenance/ui/backup_dialogs.h"
#include "maintenance/ui/maintenance_tiles.h"
#include "cloud/backend/backend_bootstrap.h"
#include "widgets/ui/dialogs.h"
#include "settings/ui/settings_display_fixture.h"
#include "settings/ui/settings_blocks.h"
#include "settings/ui/settings_panel.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "tests/support/widget_tree.h"

namespace qzv::maintenance::ui {
namespace {

namespace fs = std::filesystem;

// The search starts at the widget itself, so a widget that already is a T is returned unchanged;
// otherwise the nearest enclosing T wins. A null widget, or one with no such ancestor, gives null,
// so callers assert the result. The tests use it to get from a named control, such as
// "layout-choice", to the tile that holds it.
template <class T>
T* ancestorOf(Gtk::Widget* widget) {
  for (; widget; widget = widget->get_parent())
    if (auto* found = dynamic_cast<T*>(widget)) return found;
  return nullptr;
}

// Answers the version seam with a constant and without suspending, so nothing a test sees depends
// on the version of the build it runs in.
class FixedVersion : public BackupAppVersion {
 public:
  core::Task<std::string> appVersion() override { co_return "9.9.9"; }
};

// Puts one MaintenancePage inside an OverlayLayer in the fixture's window, over a library of three
// rows: the live songs 'a' and 'b' and the deleted song 'gone'. Tests lean on these counts: the
// backup dialog's check for deleted songs exists because of 'gone', and a count without a filter
// on deleted_at gives 3. Page and overlay are managed widgets, so their raw pointers hold only as
// long as the window keeps them.
class MaintenancePageTest : public settings::SettingsDisplayFixture {
 protected:
  void SetUp() override {
    SettingsDisplayFixture::SetUp();
    // A skip in the base's SetUp only returns from that function, so it has to be asked for here
    // as well; going on would use a window and a database that may not have been set up.
    if (IsSkipped()) return;
    fakes = std::make_unique<library::fakes::SongActionFakes>();
    // Both seams are filled before the page is built and before a test can start a backup or
    // restore, so no flow runs without them.
    core::seams().provide<RestorePurgeHead>(std::make_shared<maintenance::fakes::NoSyncEnginePurgeHead>());
    core::seams().provide<BackupAppVersion>(std::make_shared<FixedVersion>());
    // The wipe test expects chords in the library after everything else is gone, and they are
    // seeded from this asset.
    setChordSeedAssetPath(QZV_CHORD_SEED_ASSET);
    // A value in deleted_at, here 5, is what marks 'gone' as deleted; its row stays in the table.
    // 'a' and 'b' leave the column unset and count as live.
    core::runUntilComplete(db().run([](database::Connection& c) {
      c.exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('a', 'Amazing Grace', 'x'), ('b', 'Blackbird', 'y');"
             "INSERT INTO songs (id, title, chordpro_text, deleted_at) VALUES ('gone', 'Gone', 'z', 5);");
    }));
    // GTK applies the default size only when a window is first shown, while resize changes one
    // already on screen. With both calls the page gets the same room, and the screenshots the same
    // size, in either case.
    window->set_default_size(720, 900);
    window->resize(720, 900);
    page = Gtk::make_managed<MaintenancePage>(core::Container::global());
    overlay = Gtk::make_managed<widgets::OverlayLayer>();
    // The overlay must be the page's parent: the tests read the page's notices from this overlay
    // as its snack bar.
    overlay->add(*page);
    base->pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
    base->show_all();
    settle();
  }
  void TearDown() override {
    // googletest runs TearDown after a skipped SetUp too, so the database is fetched and closed
    // only when there is a navigator. Outstanding writes are finished first, then the database
    // closes, and only then does the base fixture take down what they ran on.
    finishWrites();
    if (navigator) core::runUntilComplete(db().close());
    SettingsDisplayFixture::TearDown();
  }
  static database::LibraryDatabase& db() { return core::Container::global().get<database::LibraryDatabase>(); }
  void shoot(const std::string& name) { shoot(*window, name); }
  // Lets frames pass so the widget is drawn, then saves the picture before judging it, so a failed
  // check still leaves a screenshot to look at. A connected area of pure black larger than 8
  // pixels counts as an undrawn part. The check is an EXPECT, so the test goes on. The desktop's
  // file choosers draw black text and are captured without this method.
  static void shoot(Gtk::Widget& what, const std::string& name) {
    settleFrames(200);
    const auto shot = widgets::testing::WindowPixels::captureDrawn(what);
    widgets::testing::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8) << name << ": not wholly drawn";
  }
  // Looks at the topmost entry of the navigator only. Null means either that nothing is open or
  // that something else lies on top: while a ConfirmDialog covers the duplicates dialog, asking
  // for the DuplicateSongsDialog gives null. Waiting for one type is therefore also a wait for
  // whatever covered it to close.
  template <class D>
  D* topDialog() {
    return navigator->top() ? dynamic_cast<D*>(&navigator->top()->widget()) : nullptr;
  }
  // A backup of the library as it is, beside the application's folder.
  fs::path backupOfTheLibrary() {
    // The destination callback ignores the suggested name and answers with a fixed path, so no
    // chooser opens. After the task ends the method also waits for the controller to be idle, so
    // the caller can start a restore at once. The file name is fixed too: a second call in one
    // test would write to the same path.
    auto& controller = core::Container::global().get<BackupRestoreController>();
    const fs::path bundle = core::paths().applicationSupportDirectory().parent_path() / "whole.qzvk";
    core::runUntilComplete(controller.createBackupBundle(
        false, true, [bundle](std::string) -> core::Task<std::optional<fs::path>> { co_return bundle; }));
    settleUntil([&] { return controller.state().kind == BackupRestoreState::Kind::idle; });
    return bundle;
  }
  // The backup `bundle` with its entry `entry` holding `bytes`, written beside it as `name`.
  static fs::path withEntry(const fs::path& bundle, const std::string& name, const std::string& entry,
                            const std::string& bytes) {
    // The name has to differ from the bundle's own, because the bundle is still being read while
    // the new file is written.
    const fs::path crafted = bundle.parent_path() / name;
    core::ZipReader in(core::ZipReader::FromFile{}, bundle);
    core::ZipWriter out(crafted);
    // Entries keep their order and names; only the bytes of the matching one are swapped. With
    // "preferences.json" and "42", the copy differs from the bundle in that entry alone. An entry
    // name that is not in the bundle gives a plain copy and no error, so the name must match
    // exactly.
    for (std::size_t i = 0; i < in.entries().size(); ++i)
      out.add(in.entries()[i].name, in.entries()[i].name == entry ? bytes : in.read(i));
    // A zip file's directory is written at its end, so the archive is closed before its path is
    // handed out for reading.
    out.close();
    return crafted;
  }
  std::unique_ptr<library::fakes::SongActionFakes> fakes;
  MaintenancePage* page = nullptr;
  widgets::OverlayLayer* overlay = nullptr;
};

TEST_F(MaintenancePageTest, CardsOpenOneAtATimeAndEveryControlIsNamed) {
  ASSERT_NE(page->card(MaintenanceCard::backup), nullptr);
  ASSERT_NE(page->card(MaintenanceCard::danger), nullptr);
  EXPECT_EQ(page->card(MaintenanceCard::devices), nullptr);  // waits for the device list
  EXPECT_EQ(page->card(MaintenanceCard::updates), nullptr);  // until the update check registers its tile
  page->setCardExpanded(MaintenanceCard::backup, true);
  settle();
  EXPECT_EQ(page->openCard(), 0);
  // Opening the danger card is the only request made here; that the backup card folds up as a
  // result is the page's own doing, which is what the next checks look at.
  page->setCardExpanded(MaintenanceCard::danger, true);
  settle();
  EXPECT_EQ(page->openCard(), 4);
  EXPECT_FALSE(page->card(MaintenanceCard::backup)->get_expanded());
  // Each pass opens a card while another one is still open, so the switch is exercised every time.
  // The cards for updates and devices are left out because they do not exist in this setup. The
  // enum value goes into the picture's name: diagnostics is saved as maintenance-card-3.
  for (auto c : {MaintenanceCard::backup, MaintenanceCard::display, MaintenanceCard::instruments,
                 MaintenanceCard::diagnostics, MaintenanceCard::danger}) {
    page->setCardExpanded(c, true);
    settle();
    widgets::testing::expectEveryControlNamed(*window);
    shoot("maintenance-card-" + std::to_string(static_cast<int>(c)));
  }
}

TEST_F(MaintenancePageTest, OpenRequestOpensItsCardOnce) {
  // The fixture's page is already on screen when the request is set and does not take it; the page
  // built next does. That one opens card 1 and puts the request back to nullopt, so the third page
  // finds nothing and stays at -1, no card open.
  core::Container::global().get<MaintenanceSectionRequest>().set(static_cast<int>(MaintenanceCard::display));
  auto* second = Gtk::make_managed<MaintenancePage>(core::Container::global());
  base->pack_start(*second, Gtk::PACK_SHRINK);
  settle();
  EXPECT_EQ(second->openCard(), 1);
  EXPECT_EQ(core::Container::global().get<MaintenanceSectionRequest>().state(), std::nullopt);
  auto* third = Gtk::make_managed<MaintenancePage>(core::Container::global());
  base->pack_start(*third, Gtk::PACK_SHRINK);
  settle();
  EXPECT_EQ(third->openCard(), -1);
}

TEST_F(MaintenancePageTest, BackupDialogThenProgressThenNotice) {
  const fs::path out = core::paths().applicationSupportDirectory().parent_path() / "shown.qzvk";
  // The callback is stored in the page, which keeps the closure and its captured path alive while
  // the coroutine runs. A coroutine lambda reads its captures from the closure object, not from
  // its own frame.
  page->chooseBackupDestination = [out](std::string) -> core::Task<std::optional<fs::path>> { co_return out; };
  page->setCardExpanded(MaintenanceCard::backup, true);
  bool flowDone = false;
  // The lambda captures nothing and gets what it needs as parameters, which are kept in the
  // coroutine's frame. Captures would belong to the temporary closure, which is gone at the end of
  // this statement while the flow is still suspended on its dialog. The flag is a reference, so
  // flowDone has to outlive the flow.
  core::spawn([](MaintenancePage* p, bool& done) -> core::Task<void> {
    co_await p->runBackupFlow();
    done = true;
  }(page, flowDone), "test", "test");
  settleUntil([&] { return topDialog<BackupDialog>() != nullptr; });
  auto* dialog = topDialog<BackupDialog>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->deletedCheck(), nullptr);  // one deleted song
  EXPECT_EQ(dialog->audioCheck(), nullptr);    // no audio
  widgets::testing::expectEveryControlNamed(*dialog);
  shoot(*dialog, "maintenance-backup-dialog");
  // 1 is the dialog's own response for going ahead; GTK's predefined ones, such as
  // RESPONSE_CANCEL, are negative, so the two cannot be confused.
  dialog->response(1);
  // The end of the flow and the controller's return to idle are separate events. The checks below
  // on the progress dialog and the notice need both to have happened.
  settleUntil([&] {
    return flowDone && core::Container::global().get<BackupRestoreController>().state().kind == BackupRestoreState::Kind::idle;
  }, 20000);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(page->progressDialogShown());
  EXPECT_TRUE(overlay->snackBarShown());
  shoot("maintenance-backup-saved");
}

// A restore that left the backup's preferences out says so, and why, under its notice, which stays
// until its OK is pressed.
TEST_F(MaintenancePageTest, ARestoreWithoutItsPreferencesSaysWhyUntilDismissed) {
  auto& controller = core::Container::global().get<BackupRestoreController>();
  // The library's backup with one bare value for its preferences.
  const fs::path crafted = withEntry(backupOfTheLibrary(), "one-value.qzvk", "preferences.json", "42");
  // The restore is started on the controller and not through the page's flow. The page learns of
  // it only by watching the controller's state, and still has to show the notice.
  core::spawn(controller.restoreBackup(true, true, crafted), "test", "test");
  // Waiting for the word "preferences", and not just for any snack bar, keeps the test from
  // reading an earlier notice.
  settleUntil([&] { return overlay->snackBarShown() && overlay->snackBarText().find("preferences") != std::string::npos; },
              20000);
  const std::string text = overlay->snackBarText();
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // starts with this sentence. The reason has to follow it, not replace it.
  EXPECT_EQ(text.rfind("Local database restored from backup.", 0), 0u) << text;
  EXPECT_NE(text.find("The app preferences in this backup were not restored: their file holds a single value instead "
                      "of the preferences. This device keeps its current preferences."),
            std::string::npos)
      << text;
  Gtk::Button* ok = nullptr;
  // A std::function, because the lambda calls itself to go down the tree. is_visible also looks at
  // the parents, so an OK button inside a hidden bar is passed over. If several match, the last
  // one found is kept.
  std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& w) {
    if (auto* b = dynamic_cast<Gtk::Button*>(&w); b && b->get_label() == "OK" && b->is_visible()) ok = b;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) find(*child);
  };
  find(*overlay);
  ASSERT_NE(ok, nullptr);
  widgets::testing::expectEveryControlNamed(*window);
  shoot("maintenance-restore-preferences-left-out");
  // A click with the display's pointer shows that the button can really be reached on screen,
  // which emitting its signal would not.
  widgets::testing::RealPointer pointer;
  pointer.click(*ok);
  settleUntil([&] { return !overlay->snackBarShown(); });
  EXPECT_FALSE(overlay->snackBarShown());
}

// A backup from someone else whose library holds a trigger that deletes every song at the first
// save, and a view: the restore takes the 50 songs without them and says what it left out, and a
// save afterwards keeps every song.
TEST_F(MaintenancePageTest, ARestoredBackupBringsNoCodeIntoTheLibraryAndSaysWhatItLeftOut) {
  auto& controller = core::Container::global().get<BackupRestoreController>();
  const fs::path bundle = backupOfTheLibrary();
  const fs::path work = bundle.parent_path() / "crafted.db";
  {
    core::ZipReader in(core::ZipReader::FromFile{}, bundle);
    // The temporary stream is closed at the end of its statement, so the whole database file is on
    // disk before SQLite opens it below.
    for (std::size_t i = 0; i < in.entries().size(); ++i)
      if (in.entries()[i].name == "tamberlo.db") std::ofstream(work, std::ios::binary) << in.read(i);
  }
  {
    // The connection lives in a block of its own, so it is closed before the file's bytes are read
    // back for the bundle; changes still held by an open connection could be missing from them.
    auto c = database::Connection::open(work.string());
    c.exec("DELETE FROM songs");
    // The ids run from crafted-0 to crafted-49. None of them is in the fixture's library, so
    // finding them after the restore proves that the rows came from this backup.
    for (int i = 0; i < 50; ++i)
      c.execute("INSERT INTO songs (id, title, chordpro_text) VALUES (?, ?, 'x')",
                {database::SqlValue("crafted-" + std::to_string(i)), database::SqlValue("Crafted " + std::to_string(i))});
    // The trigger waits for an UPDATE on songs. The inserts above would not fire it in any case,
    // and nothing in this block updates a song, so the file goes into the bundle with all 50 rows.
    c.exec("CREATE TRIGGER evil AFTER UPDATE ON songs BEGIN DELETE FROM songs; END;"
           "CREATE VIEW every_title AS SELECT title FROM songs;");
  }
  std::ifstream file(work, std::ios::binary);
  const fs::path crafted =
      withEntry(bundle, "crafted.qzvk", "tamberlo.db", std::string((std::istreambuf_iterator<char>(file)), {}));
  core::spawn(controller.restoreBackup(true, false, crafted), "test", "test");
  settleUntil([&] { return overlay->snackBarShown() && overlay->snackBarText().find("left out") != std::string::npos; },
              20000);
  const std::string text = overlay->snackBarText();
  EXPECT_EQ(text.rfind("Local database restored from backup.", 0), 0u) << text;
  EXPECT_NE(text.find("This backup held database objects that this app does not make; they were left out so that "
                      "they cannot run in your library: trigger evil, view every_title."),
            std::string::npos)
      << text;
  shoot("maintenance-restore-code-left-out");
  const auto counts = core::runUntilComplete(db().run([](database::Connection& c) {
    // This update is the event the trigger waits for. Had it come along with the restore, the
    // count after it would be 0 instead of 50. The second query reads the schema itself, so a
    // trigger or view that merely had not run would be found too.
    c.exec("UPDATE songs SET title = 'Saved again' WHERE id = 'crafted-7'");
    return std::make_pair(c.queryValue("SELECT count(*) FROM songs")->integer(),
                          c.queryValue("SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view')")->integer());
  }));
  EXPECT_EQ(counts.first, 50);
  EXPECT_EQ(counts.second, 0);
}

// The backup summary with both notes (deleted songs and audio) shows all of itself above its
// buttons: nothing needs scrolling, and the last choice ends above the buttons.
TEST_F(MaintenancePageTest, TheBackupSummaryShowsItsNotesAboveItsButtons) {
  // The cast is needed because 3 << 30 is 3221225472, more than a 32-bit int can hold. The dialog
  // is built on the stack with made-up counts, so it needs neither audio files nor twelve deleted
  // songs in the library.
  BackupDialog dialog({{BackupCategory::songs, 127}, {BackupCategory::setlists, 4}, {BackupCategory::tags, 9}}, 12,
                      std::int64_t{3} << 30);
  dialog.set_transient_for(*window);
  dialog.show();
  settleFrames(300);
  ASSERT_NE(dialog.audioCheck(), nullptr);
  auto* scroller = ancestorOf<Gtk::ScrolledWindow>(dialog.audioCheck());
  ASSERT_NE(scroller, nullptr);
  const auto adjustment = scroller->get_vadjustment();
  // The adjustment's upper is the height of the content and its page size the height on view, so
  // nothing needs scrolling when the first is no larger than the second. The 0.5 allows for
  // rounding.
  EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size() + 0.5)
      << "content " << adjustment->get_upper() << " in " << adjustment->get_page_size();
  const auto check = widgets::testing::rectInWindow(*dialog.audioCheck());
  const auto cancel = widgets::testing::rectInWindow(*dialog.get_widget_for_response(Gtk::RESPONSE_CANCEL));
  // Both rectangles are in window coordinates with y growing downwards: the check's lower edge
  // must not lie below the upper edge of the Cancel button.
  EXPECT_LE(check.y + check.height, cancel.y);
  shoot(dialog, "maintenance-backup-dialog-notes");
}

// A restore's progress cannot be dismissed (no button, escape and the window's close do nothing);
// a backup's can, and closing it only sets the progress back to idle. A total of 0 shows a bar that
// only moves and no counter; 3 of 12 a quarter-filled bar and "3 / 12".
TEST_F(MaintenancePageTest, ProgressDialogClosesOnlyForABackupAndCountsOnlyAKnownTotal) {
  int idles = 0;
  // The callback only counts, so idles tells how often the dialog was dismissed and that a refused
  // attempt did not reach it.
  cloud::BackupProgressDialog dialog(false, [&] { ++idles; });
  dialog.set_transient_for(*window);
  dialog.showProgress(false, 0, 0, "attachments");
  dialog.show();
  settleFrames(200);
  EXPECT_FALSE(dialog.closable());
  EXPECT_TRUE(dialog.indeterminate());
  EXPECT_FALSE(dialog.counterLabel().get_visible());
  EXPECT_FALSE(dialog.closeButton().get_visible());
  EXPECT_EQ(dialog.get_title(), "Restoring backup");
  widgets::testing::expectEveryControlNamed(dialog);
  shoot(dialog, "maintenance-restore-progress");
  // The dialog is brought to the front so that the Escape below goes to it and not to the window
  // behind.
  dialog.present();
  settle();
  widgets::testing::RealKeyboard keys;
  keys.press(GDK_KEY_Escape);
  // Sends the event a window manager's close button would cause. Freeing the event drops a
  // reference to its window, hence the extra reference taken when the window is put in; without it
  // the dialog's own reference would be lost.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(dialog.get_window()->gobj()));
  gtk_main_do_event(close);
  gdk_event_free(close);
  settle();
  // One check covers both attempts: after Escape and after the close event the dialog still shows
  // and the callback has not run.
  EXPECT_TRUE(dialog.get_visible());
  EXPECT_EQ(idles, 0);

  // With a total above 0 the bar takes done / total, here 3 / 12 = 0.25, and the counter appears.
  // It is the same dialog as before, so one that began without a total can gain one later.
  dialog.showProgress(false, 3, 12, "database");
  settle();
  EXPECT_FALSE(dialog.indeterminate());
  EXPECT_DOUBLE_EQ(dialog.bar().get_fraction(), 0.25);
  EXPECT_TRUE(dialog.counterLabel().get_visible());
  EXPECT_EQ(dialog.counterLabel().get_text(), "3 / 12");

  // The first argument alone turns the dialog from a restore into a backup: the numbers stay the
  // same, while the title changes and closing becomes possible.
  dialog.showProgress(true, 3, 12, "database");
  settleFrames(200);
  EXPECT_TRUE(dialog.closable());
  EXPECT_EQ(dialog.get_title(), "Creating backup");
  shoot(dialog, "maintenance-backup-progress");
  widgets::testing::RealPointer pointer;
  pointer.click(dialog.closeButton());
  settle();
  EXPECT_FALSE(dialog.get_visible());
  EXPECT_EQ(idles, 1);
  // Shown a second time to try the other way out. The button brought idles to 1 and Escape brings
  // it to 2, so each dismissal calls back exactly once.
  dialog.show();
  dialog.present();
  settle();
  keys.press(GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(dialog.get_visible());
  EXPECT_EQ(idles, 2);
}

// The page's display card places the card that applies a layout to every song, disabled while a
// maintenance action runs.
TEST_F(MaintenancePageTest, TheDisplayCardHoldsTheApplyLayoutCard) {
  page->setCardExpanded(MaintenanceCard::display, true);
  settle();
  auto* card = ancestorOf<ApplyLayoutToAllCard>(page->control("apply-layout"));
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->busy());
  EXPECT_EQ(widgets::accessibleName(card->button()), "Apply layout to all songs");
}

TEST_F(MaintenancePageTest, RestoreDialogOffersWhatTheBackupHolds) {
  RestoreDialog dialog({{BackupCategory::songs, 12}, {BackupCategory::setlists, 2}}, 3, true);
  dialog.show();
  settleFrames(200);
  ASSERT_NE(dialog.deletedCheck(), nullptr);
  ASSERT_NE(dialog.preferencesCheck(), nullptr);
  dialog.preferencesCheck()->set_active(false);
  EXPECT_EQ(dialog.choices().restorePreferences, false);
  // This check was not touched, so true is its starting value: deleted songs are included unless
  // the user says otherwise.
  EXPECT_EQ(dialog.choices().includeDeleted, true);
  widgets::testing::expectEveryControlNamed(dialog);
  shoot(dialog, "maintenance-restore-dialog");
  // With no deleted songs and no preferences the two checks are not made at all, rather than
  // hidden. Code that reads them has to expect null.
  RestoreDialog bare({}, 0, false);
  EXPECT_EQ(bare.deletedCheck(), nullptr);
  EXPECT_EQ(bare.preferencesCheck(), nullptr);
}

TEST_F(MaintenancePageTest, WipeShowsExactlyOneResultDialogAndNoSnackBar) {
  bool flowDone = false;
  core::spawn([](MaintenancePage* p, bool& done) -> core::Task<void> {
    co_await p->runWipeWithProgress();
    done = true;
  }(page, flowDone), "test", "test");
  settleUntil([&] { return topDialog<WipeResultDialog>() != nullptr; }, 20000);
  auto* result = topDialog<WipeResultDialog>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->get_title(), "Local database wiped");
  // A depth of 1 means that the progress dialog had left the navigator before the result came up;
  // the two never stand on top of each other here.
  EXPECT_EQ(navigator->depth(), 1u);
  EXPECT_FALSE(overlay->snackBarShown());
  widgets::testing::expectEveryControlNamed(*result);
  shoot(*result, "maintenance-wipe-result");
  result->okButton().clicked();
  // The flow stays suspended while the result dialog is open and ends only after its OK, so
  // flowDone also shows that the dialog was awaited.
  settleUntil([&] { return flowDone; });
  EXPECT_EQ(navigator->depth(), 0u);
  // The library is empty but for the seeded chords.
  const auto counts = core::runUntilComplete(db().run([](database::Connection& c) {
    // There is no filter on deleted_at, so the row of 'gone' has to be removed as well; a wipe
    // that only marked songs as deleted would still count them.
    return std::make_pair(c.queryValue("SELECT COUNT(*) FROM songs")->integer(),
                          c.queryValue("SELECT COUNT(*) FROM chords")->integer());
  }));
  EXPECT_EQ(counts.first, 0);
  EXPECT_GT(counts.second, 0);
}

// A wipe that cannot start while a backup or restore holds the library says nothing was wiped: no
// result dialog, the library as it was.
TEST_F(MaintenancePageTest, AWipeThatNeverStartedShowsNoWipedDialog) {
  // The hold lasts as long as this variable. It has to be named and stay in scope until the flow
  // has ended, or the gate would be free again and the wipe would start.
  auto held = core::Container::global().get<LibraryWorkGate>().tryBegin();
  ASSERT_TRUE(held);
  bool flowDone = false;
  core::spawn([](MaintenancePage* p, bool& done) -> core::Task<void> {
    co_await p->runWipeWithProgress();
    done = true;
  }(page, flowDone), "test", "test");
  settleUntil([&] { return flowDone; }, 20000);
  EXPECT_TRUE(flowDone);
  EXPECT_EQ(topDialog<WipeResultDialog>(), nullptr);
  EXPECT_EQ(navigator->depth(), 0u);
  const auto songs = core::runUntilComplete(db().run([](database::Connection& c) {
    return c.queryValue("SELECT COUNT(*) FROM songs")->integer();
  }));
  // All three rows of the fixture, 'gone' included: not even the deleted song was cleared away.
  EXPECT_EQ(songs, 3);
}

// A failed deletion of archived songs: the error bar in the error colours with the fault's text,
// and a user-visible log line of the danger zone.
TEST_F(MaintenancePageTest, AFailedArchivedDeletionShowsTheErrorAndLogsIt) {
  // The song is archived before the trigger exists, and the trigger fires only for updates that
  // set deleted_at. ABORT undoes the statement that fired it and returns the given text as
  // SQLite's error, so the words looked for in the error bar can only come from the refused
  // deletion.
  core::runUntilComplete(db().run([](database::Connection& c) {
    c.exec("UPDATE songs SET archived_at = 100 WHERE id = 'b';"
           "CREATE TRIGGER refuse_deletion BEFORE UPDATE OF deleted_at ON songs "
           "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  }));
  page->setCardExpanded(MaintenanceCard::danger, true);
  settle();
  auto* row = page->control("delete-archived");
  ASSERT_NE(row, nullptr);
  AtkObject* node = row->get_accessible()->gobj();
  // The row is known here only as a widget, with no clicked() to call, so it is pressed through
  // its accessible action, the way assistive technology does it. The type is checked first because
  // the cast below needs an object that implements the interface.
  ASSERT_TRUE(ATK_IS_ACTION(node));
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  settleUntil([&] { return topDialog<widgets::ConfirmDialog>() != nullptr; });
  ASSERT_NE(topDialog<widgets::ConfirmDialog>(), nullptr);
  topDialog<widgets::ConfirmDialog>()->confirmButton()->clicked();
  settleUntil([&] { return overlay->snackBarShown(); }, 10000);
  EXPECT_NE(overlay->snackBarText().find("disk I/O error"), std::string::npos) << overlay->snackBarText();
  // A background of its own is what sets the error bar apart from an ordinary notice.
  EXPECT_TRUE(overlay->snackBarBackground().has_value());
  EXPECT_NE(diagnostics::inMemoryLogTail(100000).find("[user_visible] dangerzone: Error: "), std::string::npos);
  // After a failure the controller must be idle again; staying busy would leave the controls that
  // wait for it, such as the display resets, disabled.
  EXPECT_EQ(core::Container::global().get<library::MaintenanceController>().state().kind,
            library::MaintenanceState::Kind::idle);
  const auto archivedLive = core::runUntilComplete(db().run([](database::Connection& c) {
    return c.queryValue("SELECT COUNT(*) FROM songs WHERE id = 'b' AND deleted_at IS NULL")->integer();
  }));
  EXPECT_EQ(archivedLive, 1);
  shoot("maintenance-archived-deletion-failed");
}

// While a maintenance action runs, the two display resets show their spinner and take no press;
// afterwards they take presses again.
TEST_F(MaintenancePageTest, TheDisplayResetsWaitWhileAnActionRuns) {
  auto& controller = core::Container::global().get<library::MaintenanceController>();
  page->setCardExpanded(MaintenanceCard::display, true);
  settle();
  // The action finishes only when the test completes this, so the busy state can be looked at for
  // as long as needed. The action holds a reference to the future, so both must outlive it.
  core::Completer<void> release;
  auto running = release.future();
  core::spawn(controller.runAction("test_hold",
                                   [&running]() -> core::Task<library::MaintenanceController::ActionResult> {
                                     co_await std::move(running);
                                     co_return library::MaintenanceController::ActionResult{"held", std::nullopt};
                                   }),
              "test", "test");
  // The resets are checked only once the controller reports busy; before that they would still
  // take presses and the checks would prove nothing.
  settleUntil([&] { return controller.busy(); });
  settle();
  for (const char* n : {"reset-display", "reset-default-layout"}) {
    auto* button = dynamic_cast<settings::BusyButton*>(page->control(n));
    ASSERT_NE(button, nullptr) << n;
    EXPECT_TRUE(button->busy()) << n;
    EXPECT_FALSE(button->is_sensitive()) << n;
    // In GTK clicked() emits the signal without regard to sensitivity. That no confirmation opens
    // afterwards therefore shows that the press itself is refused, not merely that the button is
    // greyed out.
    button->clicked();
  }
  settle();
  EXPECT_EQ(topDialog<widgets::ConfirmDialog>(), nullptr);
  shoot("maintenance-display-busy");
  release.complete();
  settleUntil([&] { return !controller.busy(); });
  settle();
  auto* reset = dynamic_cast<settings::BusyButton*>(page->control("reset-display"));
  ASSERT_NE(reset, nullptr);
  EXPECT_FALSE(reset->busy());
  EXPECT_TRUE(reset->is_sensitive());
}

// The backup card lists the automatic backups newest first by the time in their names; a row's
// restore, pressed through the accessibility tree and confirmed, brings that library back.
TEST_F(MaintenancePageTest, AnAutomaticBackupIsListedAndRestoredFromTheBackupCard) {
  // The list takes version and time from the file names: this one reads as v1.2.3 of 6 May 2024,
  // 07:08, the other as v1.3.0 of 1 January 2025, 12:00. Newest first puts v1.3.0 in row 0 and
  // v1.2.3 in row 1, although both files hold the same library.
  const fs::path folder = settings::autoBackupsDirectory();
  const fs::path older = folder / "tamberlo_v1.2.3_20240506T0708.db";
  core::runUntilComplete(db().run([older](database::Connection& c) { database::copyDatabaseOnline(c, older); }));
  fs::copy_file(older, folder / "tamberlo_v1.3.0_20250101T1200.db");
  // Deleted only after both copies were taken, and as a row, not by a mark, so nothing but a
  // restore can bring 'a' back.
  core::runUntilComplete(db().run([](database::Connection& c) { c.exec("DELETE FROM songs WHERE id = 'a'"); }));
  // The files were placed in the folder directly, so the list is told to read it again before the
  // card opens.
  core::Container::global().get<AutoBackupList>().refresh();
  page->setCardExpanded(MaintenanceCard::backup, true);
  // Waits for the second row, not the first, so that the list is complete when the names are
  // compared.
  settleUntil([&] { return page->control("auto-restore-1") != nullptr; });
  ASSERT_NE(page->control("auto-restore-1"), nullptr);
  EXPECT_EQ(page->control("auto-restore-2"), nullptr);
  auto accessibleName = [](Gtk::Widget* w) { return std::string(atk_object_get_name(w->get_accessible()->gobj())); };
  EXPECT_NE(accessibleName(page->control("auto-restore-0")).find("v1.3.0"), std::string::npos);
  EXPECT_NE(accessibleName(page->control("auto-restore-1")).find("v1.2.3"), std::string::npos);
  widgets::testing::expectEveryControlNamed(*window);
  shoot("maintenance-automatic-backups");
  AtkObject* node = page->control("auto-restore-1")->get_accessible()->gobj();
  ASSERT_TRUE(ATK_IS_ACTION(node));
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  settleUntil([&] { return topDialog<widgets::ConfirmDialog>() != nullptr; });
  ASSERT_NE(topDialog<widgets::ConfirmDialog>(), nullptr);
  topDialog<widgets::ConfirmDialog>()->confirmButton()->clicked();
  settleUntil([&] { return overlay->snackBarShown(); }, 20000);
  EXPECT_NE(core::Container::global().get<AutoBackupList>().state().kind, AutoBackupListState::Kind::failed)
      << overlay->snackBarText();
  const auto songs = core::runUntilComplete(db().run([](database::Connection& c) {
    return c.queryValue("SELECT COUNT(*) FROM songs WHERE id = 'a'")->integer();
  }));
  EXPECT_EQ(songs, 1);
  // The restore reads the backup and leaves it in place, so it can be used again.
  EXPECT_TRUE(fs::exists(older));
}

TEST_F(MaintenancePageTest, TheDangerZoneHoldsSignOutAndDuplicatesAndTheDevicesCardFollowsTheSignIn) {
  page->setCardExpanded(MaintenanceCard::danger, true);
  settle();
  for (const char* n : {"reset-app", "sign-out", "delete-archived", "duplicates", "wipe"}) EXPECT_NE(page->control(n), nullptr) << n;
  EXPECT_EQ(page->card(MaintenanceCard::devices), nullptr);
  // The page is already built and its danger card open when the account changes; it has to add the
  // devices card on its own, and remove it again at sign-out. A pointer from card() is therefore
  // not to be kept across such a change.
  cloud::currentUserProvider().set(cloud::AuthUser{"u1", "ann@example.org"});
  settle();
  ASSERT_NE(page->card(MaintenanceCard::devices), nullptr);
  page->setCardExpanded(MaintenanceCard::devices, true);
  settle();
  EXPECT_EQ(page->openCard(), 6);
  widgets::testing::expectEveryControlNamed(*window);
  shoot("maintenance-card-6");
  cloud::currentUserProvider().set(std::nullopt);
  settle();
  EXPECT_EQ(page->card(MaintenanceCard::devices), nullptr);
}

TEST_F(MaintenancePageTest, DuplicatesDialogCountsBothGroupsAndRescansAfterADeletion) {
  core::runUntilComplete(db().run([](database::Connection& c) {
    // Three songs share title, artist and text. 'old' and 'copy' differ only in id and time and
    // form the exact group; 'rated' differs by its rating and so belongs to the other group. Of
    // the exact pair the older one goes, 100 against 200.
    c.exec("INSERT INTO songs (id, title, artist, chordpro_text, updated_at) VALUES "
           "('old', 'Hymn', 'A', '[G]x', 100), ('copy', 'Hymn', 'A', '[G]x', 200);"
           "INSERT INTO songs (id, title, artist, chordpro_text, rating, updated_at) VALUES ('rated', 'Hymn', 'A', '[G]x', 5, 300);");
  }));
  bool closed = false;
  core::spawn([](MaintenancePage* p, bool& done) -> core::Task<void> {
    co_await showDuplicateSongsDialog(*p, libraryDuplicateSongsActions(core::Container::global()));
    done = true;
  }(page, closed), "test", "test");
  settleUntil([&] {
    auto* d = topDialog<DuplicateSongsDialog>();
    // The delete buttons are asked for only after loading, and the pointer is checked too, because
    // a button may not exist yet.
    return d && !d->loading() && d->deleteButton(true);
  });
  auto* dialog = topDialog<DuplicateSongsDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->deleteButton(true)->get_sensitive());
  EXPECT_TRUE(dialog->deleteButton(false)->get_sensitive());
  widgets::testing::expectEveryControlNamed(*dialog);
  shoot(*dialog, "maintenance-duplicates-dialog");
  dialog->deleteButton(true)->clicked();
  settleUntil([&] { return topDialog<widgets::ConfirmDialog>() != nullptr; });
  ASSERT_NE(topDialog<widgets::ConfirmDialog>(), nullptr);
  topDialog<widgets::ConfirmDialog>()->confirmButton()->clicked();
  // While the confirmation is on top this lookup gives null, so the wait spans its closing, the
  // deletion and the new scan. The status text tells the second scan from the first, which also
  // had buttons and was not loading.
  settleUntil([&] {
    auto* d = topDialog<DuplicateSongsDialog>();
    return d && !d->loading() && d->deleteButton(true) && d->statusText() == "1 duplicate deleted.";
  }, 20000);
  // The dialog is looked up afresh after the wait, and the assertion stops the test if the
  // confirmation or something else is still on top.
  dialog = topDialog<DuplicateSongsDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->deleteButton(true)->get_sensitive());  // the exact copy is gone
  EXPECT_TRUE(dialog->deleteButton(false)->get_sensitive());  // "copy" is still a duplicate of "rated"
  const auto deleted = core::runUntilComplete(db().run([](database::Connection& c) {
    // The row is still there with deleted_at set: removing a duplicate marks the song as deleted
    // instead of erasing it.
    return c.queryValue("SELECT COUNT(*) FROM songs WHERE id = 'old' AND deleted_at IS NOT NULL")->integer();
  }));
  EXPECT_EQ(deleted, 1);
  dialog->closeButton().clicked();
  settleUntil([&] { return closed; });
}

TEST_F(MaintenancePageTest, LayoutsRowDeletesTheShownLayoutAndEmptiesItself) {
  core::runUntilComplete(db().run([](database::Connection& c) {
    c.exec("INSERT INTO display_layouts (id, name, settings_json, created_at, updated_at) VALUES "
           "('l1', 'Stage', '{}', 1, 1);");
  }));
  page->setCardExpanded(MaintenanceCard::display, true);
  settle();
  auto* tile = ancestorOf<DisplayLayoutsMaintenanceTile>(page->control("layout-choice"));
  ASSERT_NE(tile, nullptr);
  // The layouts arrive after the card has opened, so the tile can be without one for a moment;
  // reading its choice at once could find it empty.
  settleUntil([&] { return tile->shownLayoutId().has_value(); });
  EXPECT_EQ(tile->shownLayoutId(), "l1");
  EXPECT_EQ(tile->choice().get_active_text(), "Stage");
  EXPECT_TRUE(tile->deleteButton().get_sensitive());
  shoot("maintenance-display-layouts");
  tile->deleteButton().clicked();
  settleUntil([&] { return topDialog<widgets::ConfirmDialog>() != nullptr; });
  ASSERT_NE(topDialog<widgets::ConfirmDialog>(), nullptr);
  topDialog<widgets::ConfirmDialog>()->confirmButton()->clicked();
  // An empty shownLayoutId is the sign that the tile has seen the deletion. With no layout left,
  // the list and the button must both refuse input, as there is nothing to delete.
  settleUntil([&] { return !tile->shownLayoutId().has_value(); }, 20000);
  EXPECT_FALSE(tile->choice().get_sensitive());
  EXPECT_FALSE(tile->deleteButton().get_sensitive());
  const auto outbox = core::runUntilComplete(db().run([](database::Connection& c) {
    // The deletion must also leave one entry in the change log. Without it the layout would be
    // gone here and nothing would be recorded for the sync.
    return c.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE table_name = 'display_layouts' AND operation = 'delete'")
        ->integer();
  }));
  EXPECT_EQ(outbox, 1);
  shoot("maintenance-display-layouts-empty");
}

// What the reconcile was asked to do with the prompt's rows.
class RecordedReconcileActions final : public cloud::ui::ReconcileAnswerActions {
 public:
  // Keeps the choice and the rows for comparison, drops the third argument and finishes without
  // suspending, so the prompt's flow can run to its end with no server.
  core::Task<void> apply(cloud::ui::ReconcileChoice choice, cloud::ReconcileScanResult rows, std::string) override {
    answers.emplace_back(choice, std::move(rows));
    co_return;
  }
  std::vector<std::pair<cloud::ui::ReconcileChoice, cloud::ReconcileScanResult>> answers;
};

TEST_F(MaintenancePageTest, TheStrandedCheckWithoutAnAccountFindsNothingAndThePromptHandsTheRowsOn) {
  auto actions = std::make_shared<RecordedReconcileActions>();
  // Registered before any prompt opens, so that the answer given further down reaches the
  // recorder.
  core::seams().provide<cloud::ui::ReconcileAnswerActions>(actions);
  // Rows this device holds that no server was asked about: without an account nothing is stranded.
  core::runUntilComplete(db().run([](database::Connection& c) {
    c.exec("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES ('lone', 'Only Here', 'x', 'synced');");
  }));
  page->setCardExpanded(MaintenanceCard::backup, true);
  settle();
  auto* tile = ancestorOf<StrandedRowsCheckTile>(page->control("check-stranded"));
  ASSERT_NE(tile, nullptr);
  tile->button().clicked();
  settleUntil([&] { return !tile->checking() && overlay->snackBarShown(); }, 20000);
  EXPECT_EQ(overlay->snackBarText(), "Everything on this device is on the server.");
  EXPECT_EQ(topDialog<cloud::ui::ReconcileDialog>(), nullptr);
  // The dialog over a scan's rows: grouped, labelled, and the choice goes to the reconcile.
  auto& providers = core::Container::global().get<cloud::SyncProviders>();
  // Set as though a scan had offered three rows. Answering the prompt has to clear it, which is
  // checked after the push.
  providers.strandedCountOffered.set(3);
  cloud::ReconcileScanResult rows;
  rows.labelled = {{"tags", "t1", "Gig", false, true},
                   {"songs", "lone", "Only Here", false, true},
                   {"song_tags", "st", "Only Here", false, true, "Gig"}};
  // The rows go in by value: the coroutine owns its copy and can move it on, while the outer one
  // stays whole for the comparison with what the recorder received.
  core::spawn([](cloud::ReconcileScanResult rows) -> core::Task<void> {
    co_await cloud::ui::runReconcileDialog(core::Container::global(), std::move(rows), "me");
  }(rows), "stranded prompt", "test");
  settleUntil([&] { return topDialog<cloud::ui::ReconcileDialog>() != nullptr; }, 20000);
  auto* prompt = topDialog<cloud::ui::ReconcileDialog>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->shownLines(), (std::vector<std::string>{"Tags  \u00b7  1", "Gig", "Songs  \u00b7  1", "Only Here",
                                                            "Song tags  \u00b7  1", "Only Here \u00b7 Gig"}));
  widgets::testing::expectEveryControlNamed(*prompt);
  shoot(*prompt, "maintenance-stranded-prompt");
  prompt->pushButton().clicked();
  // Closing the dialog and handing over the answer are separate steps, so the wait asks for both
  // before the answers are read.
  settleUntil([&] { return topDialog<cloud::ui::ReconcileDialog>() == nullptr && !actions->answers.empty(); }, 20000);
  ASSERT_EQ(actions->answers.size(), 1u);
  EXPECT_EQ(actions->answers[0].first, cloud::ui::ReconcileChoice::push);
  EXPECT_EQ(actions->answers[0].second, rows);
  EXPECT_EQ(providers.strandedCountOffered.state(), std::nullopt);
  // Sealed labels are never shown: only their count and the note.
  cloud::ReconcileScanResult sealedRows;
  // Two sealed songs give a heading with the count 2 and a single line for both, not one line
  // each.
  sealedRows.labelled = {{"songs", "s1", "", true, false}, {"songs", "s2", "", true, false}};
  cloud::ui::ReconcileDialog sealed(sealedRows, std::nullopt, std::nullopt);
  EXPECT_EQ(sealed.shownLines(),
            (std::vector<std::string>{"Songs  \u00b7  2", "2 encrypted items \u2014 can't be read by this account"}));
}

TEST_F(MaintenancePageTest, TheSettingsPanelShowsTheMaintenanceTabBeforeAbout) {
  // The tab comes from this seam, so it is filled before the panel is opened.
  core::seams().provide<settings::SettingsMaintenancePage>(maintenancePagePart(core::Container::global()));
  core::spawn(settings::showSettingsDialog(core::Container::global(), *base, 3), "settings", "test");
  settleFrames(300);
  auto* panel = navigator->top() ? dynamic_cast<settings::SettingsPanel*>(&navigator->top()->widget()) : nullptr;
  ASSERT_NE(panel, nullptr);
  const auto& tabs = panel->shownTabs();
  // The size is unsigned: with fewer than two tabs, size() - 2 would wrap round to a huge index,
  // so the test stops here first.
  ASSERT_GE(tabs.size(), 2u);
  EXPECT_EQ(tabs[tabs.size() - 2], settings::SettingsTab::maintenance);
  EXPECT_EQ(tabs.back(), settings::SettingsTab::about);
  EXPECT_EQ(panel->currentTab(), settings::SettingsTab::maintenance);
  widgets::testing::expectEveryControlNamed(*panel);
  shoot(*panel, "maintenance-settings-tab");
  navigator->pop();
  settle();
}

// Settings > Maintenance's backup and restore as a user goes through them, with the display's real
// pointer and keys: "Create backup" and the dialog's confirm, then the desktop's save chooser over
// Settings takes a typed path and Return, and the bundle is written there; "Restore" opens the open
// chooser, which takes a typed path and a press of its Open button, and the restore dialog tells
// what that backup holds. Neither chooser hands its input to Settings below it.
TEST_F(MaintenancePageTest, TheChoosersOverSettingsTakeTheTypedPathAndTheirButtons) {
  // Makes GLib's critical messages end the run, so a misuse of GTK by the choosers cannot go by as
  // a mere line of output. The call returns the previous mask, which is put back at the end.
  const auto fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
  core::seams().provide<settings::SettingsMaintenancePage>(maintenancePagePart(core::Container::global()));
  core::spawn(settings::showSettingsDialog(core::Container::global(), *base, 3), "settings", "test");
  settleUntil([&] { return navigator->top() && dynamic_cast<settings::SettingsPanel*>(&navigator->top()->widget()); });
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&navigator->top()->widget());
  ASSERT_NE(panel, nullptr);
  // The panel builds a page of its own through the seam. The fixture's page still exists below it,
  // so the controls and the progress dialog have to be taken from this one.
  auto* shown = testing::findWidget<MaintenancePage>(*panel);
  ASSERT_NE(shown, nullptr);
  shown->setCardExpanded(MaintenanceCard::backup, true);
  settleFrames(300);
  const fs::path folder = core::paths().applicationSupportDirectory().parent_path() / "gig-backups";
  fs::create_directories(folder);
  const fs::path target = folder / "before-the-tour.qzvk";
  const fs::path before = fs::current_path();
  // The choosers start in the working folder, so a bare file name typed into them lands in this
  // one. The old folder is put back at the end, as the setting belongs to the whole process.
  fs::current_path(folder);
  widgets::testing::RealPointer pointer;
  widgets::testing::RealKeyboard keys;

  pointer.click(*shown->control("create-backup"));
  settleUntil([&] { return topDialog<BackupDialog>() != nullptr; }, 10000);
  auto* summary = topDialog<BackupDialog>();
  ASSERT_NE(summary, nullptr);
  settleFrames(300);
  pointer.click(*summary->get_widget_for_response(1));
  Gtk::Dialog* save = widgets::testing::shownFileChooser();
  ASSERT_NE(save, nullptr);
  // Over the dialog on top: the bundle's progress, written before the chooser opens.
  Gtk::Window* over = shown->progressDialog() ? static_cast<Gtk::Window*>(shown->progressDialog()) : panel;
  // A chooser attached to a window further down could open behind the dialog or leave its input to
  // it, so its parent has to be the topmost window at that moment.
  EXPECT_EQ(save->get_transient_for(), over);
  settleFrames(300);
  // The desktop's chooser draws black text of its own: no check for black.
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*save), "maintenance-backup-chooser");
  // The save chooser opens in the working folder, with the suggested name chosen in its name field.
  Gtk::Widget* name = save->get_focus();
  ASSERT_NE(name, nullptr);
  pointer.click(*name);
  // Control and A select the suggested name, so the typed one replaces it instead of being added
  // to it.
  keys.press(GDK_KEY_a, GDK_CONTROL_MASK);
  keys.type(target.filename().string());
  keys.press(GDK_KEY_Return);
  // The file can exist while it is still being written, so the wait also asks for the controller
  // to be idle before the bundle counts as done.
  settleUntil([&] {
    return fs::exists(target) &&
           core::Container::global().get<BackupRestoreController>().state().kind == BackupRestoreState::Kind::idle;
  }, 20000);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(widgets::testing::shownFileChooser(0), nullptr);  // Return pressed no second chooser open
  EXPECT_EQ(navigator->top() ? &navigator->top()->widget() : nullptr, panel);

  pointer.click(*shown->control("restore-backup"));
  Gtk::Dialog* open = widgets::testing::shownFileChooser();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->get_transient_for(), panel);
  settleFrames(300);
  pointer.click(*open->get_widget_for_response(Gtk::RESPONSE_CANCEL));  // the pointer reaches it: it closes
  EXPECT_TRUE(widgets::testing::waitFor([] { return widgets::testing::shownFileChooser(0) == nullptr; }));
  // Cancelling the chooser ends the restore with no further dialog, and the second press below
  // shows that the row can be used again afterwards.
  EXPECT_EQ(topDialog<RestoreDialog>(), nullptr);

  pointer.click(*shown->control("restore-backup"));
  open = widgets::testing::shownFileChooser();
  ASSERT_NE(open, nullptr);
  settleFrames(300);
  // The desktop's chooser draws black text of its own: no check for black.
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*open), "maintenance-restore-chooser");
  keys.type(target.filename().string());  // a letter opens the chooser's location field, in the working folder
  settleFrames(200);
  pointer.click(*open->get_widget_for_response(Gtk::RESPONSE_ACCEPT));
  settleUntil([&] { return topDialog<RestoreDialog>() != nullptr; }, 10000);
  auto* restore = topDialog<RestoreDialog>();
  ASSERT_NE(restore, nullptr);
  ASSERT_NE(restore->deletedCheck(), nullptr);  // the backup's one deleted song
  // The dialog is only needed for what it says about the backup; cancelling leaves the library as
  // it is.
  restore->response(Gtk::RESPONSE_CANCEL);
  settle();
  navigator->pop();
  settle();
  fs::current_path(before);
  g_log_set_always_fatal(fatal);
}

}  // namespace
}  // namespace qzv::maintenance::ui
