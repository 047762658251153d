// Display tests of the maintenance tab: its cards and rows (named for the accessibility tree), the
// backup and restore dialogs with the progress dialog, and the wipe's single result dialog, with
// screenshots under <build>/screens/.
#include "maintenance/ui/maintenance_page.h"

#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>

#include <fstream>

#include "cloud/ui/backup_progress_dialog.h"
#include "core/container.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/sqlite.h"
#include "library/maintenance_actions.h"
#include "library/testing/song_action_fakes.h"
#include "maintenance/backup_restore.h"
#include "maintenance/library_maintenance.h"
#include "maintenance/ui/backup_dialogs.h"
#include "settings/ui/settings_display_fixture.h"
#include "settings/ui/settings_panel.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"

namespace qzv::maintenance::ui {
namespace {

namespace fs = std::filesystem;

class FixedVersion : public BackupAppVersion {
 public:
  core::Task<std::string> appVersion() override { co_return "9.9.9"; }
};

class MaintenancePageTest : public settings::SettingsDisplayFixture {
 protected:
  void SetUp() override {
    SettingsDisplayFixture::SetUp();
    if (IsSkipped()) return;
    fakes = std::make_unique<library::fakes::SongActionFakes>();
    core::seams().provide<RestorePurgeHead>(std::make_shared<NoSyncEnginePurgeHead>());
    core::seams().provide<BackupAppVersion>(std::make_shared<FixedVersion>());
    setChordSeedAssetPath(QZV_CHORD_SEED_ASSET);
    core::runUntilComplete(db().run([](database::Connection& c) {
      c.exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('a', 'Amazing Grace', 'x'), ('b', 'Blackbird', 'y');"
             "INSERT INTO songs (id, title, chordpro_text, deleted_at) VALUES ('gone', 'Gone', 'z', 5);");
    }));
    window->set_default_size(720, 900);
    window->resize(720, 900);
    page = Gtk::make_managed<MaintenancePage>();
    overlay = Gtk::make_managed<widgets::OverlayLayer>();
    overlay->add(*page);
    base->pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
    base->show_all();
    settle();
  }
  void TearDown() override {
    finishWrites();
    if (navigator) core::runUntilComplete(db().close());
    SettingsDisplayFixture::TearDown();
  }
  static database::LibraryDatabase& db() { return core::Container::global().get<database::LibraryDatabase>(); }
  void shoot(const std::string& name) {
    settleFrames(200);
    widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*window), name);
  }
  template <class D>
  D* topDialog() {
    return navigator->top() ? dynamic_cast<D*>(&navigator->top()->widget()) : nullptr;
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
  page->setCardExpanded(MaintenanceCard::danger, true);
  settle();
  EXPECT_EQ(page->openCard(), 4);
  EXPECT_FALSE(page->card(MaintenanceCard::backup)->get_expanded());
  for (auto c : {MaintenanceCard::backup, MaintenanceCard::display, MaintenanceCard::instruments,
                 MaintenanceCard::diagnostics, MaintenanceCard::danger}) {
    page->setCardExpanded(c, true);
    settle();
    widgets::testing::expectEveryControlNamed(*window);
    shoot("maintenance-card-" + std::to_string(static_cast<int>(c)));
  }
}

TEST_F(MaintenancePageTest, OpenRequestOpensItsCardOnce) {
  core::Container::global().get<MaintenanceSectionRequest>().set(static_cast<int>(MaintenanceCard::display));
  auto* second = Gtk::make_managed<MaintenancePage>();
  base->pack_start(*second, Gtk::PACK_SHRINK);
  settle();
  EXPECT_EQ(second->openCard(), 1);
  EXPECT_EQ(core::Container::global().get<MaintenanceSectionRequest>().state(), std::nullopt);
  auto* third = Gtk::make_managed<MaintenancePage>();
  base->pack_start(*third, Gtk::PACK_SHRINK);
  settle();
  EXPECT_EQ(third->openCard(), -1);
}

TEST_F(MaintenancePageTest, BackupDialogThenProgressThenNotice) {
  const fs::path out = core::paths().applicationSupportDirectory().parent_path() / "shown.qzvk";
  page->chooseBackupDestination = [out](std::string) -> core::Task<std::optional<fs::path>> { co_return out; };
  page->setCardExpanded(MaintenanceCard::backup, true);
  bool flowDone = false;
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
  settleFrames(200);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*dialog), "maintenance-backup-dialog");
  dialog->response(1);
  settleUntil([&] {
    return flowDone && core::Container::global().get<BackupRestoreController>().state().kind == BackupRestoreState::Kind::idle;
  }, 20000);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(page->progressDialogShown());
  EXPECT_TRUE(overlay->snackBarShown());
  shoot("maintenance-backup-saved");
}

TEST_F(MaintenancePageTest, ProgressDialogShowsPhaseAndOnlyHidesWhenClosed) {
  cloud::BackupProgressDialog dialog(false);
  dialog.showProgress(false, 3, 10, "attachments");
  dialog.show();
  settleFrames(200);
  EXPECT_DOUBLE_EQ(dialog.bar().get_fraction(), 0.3);
  widgets::testing::expectEveryControlNamed(dialog);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(dialog), "maintenance-restore-progress");
  dialog.closeButton().clicked();
  settle();
  EXPECT_FALSE(dialog.get_visible());
}

TEST_F(MaintenancePageTest, RestoreDialogOffersWhatTheBackupHolds) {
  RestoreDialog dialog({{BackupCategory::songs, 12}, {BackupCategory::setlists, 2}}, 3, true);
  dialog.show();
  settleFrames(200);
  ASSERT_NE(dialog.deletedCheck(), nullptr);
  ASSERT_NE(dialog.preferencesCheck(), nullptr);
  dialog.preferencesCheck()->set_active(false);
  EXPECT_EQ(dialog.choices().restorePreferences, false);
  EXPECT_EQ(dialog.choices().includeDeleted, true);
  widgets::testing::expectEveryControlNamed(dialog);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(dialog), "maintenance-restore-dialog");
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
  EXPECT_EQ(navigator->depth(), 1u);
  EXPECT_FALSE(overlay->snackBarShown());
  widgets::testing::expectEveryControlNamed(*result);
  settleFrames(200);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*result), "maintenance-wipe-result");
  result->okButton().clicked();
  settleUntil([&] { return flowDone; });
  EXPECT_EQ(navigator->depth(), 0u);
  // The library is empty but for the seeded chords.
  const auto counts = core::runUntilComplete(db().run([](database::Connection& c) {
    return std::make_pair(c.queryValue("SELECT COUNT(*) FROM songs")->integer(),
                          c.queryValue("SELECT COUNT(*) FROM chords")->integer());
  }));
  EXPECT_EQ(counts.first, 0);
  EXPECT_GT(counts.second, 0);
}

TEST_F(MaintenancePageTest, TheSettingsPanelShowsTheMaintenanceTabBeforeAbout) {
  core::seams().provide<settings::SettingsMaintenancePage>(maintenancePagePart());
  core::spawn(settings::showSettingsDialog(*base, 3), "settings", "test");
  settleFrames(300);
  auto* panel = navigator->top() ? dynamic_cast<settings::SettingsPanel*>(&navigator->top()->widget()) : nullptr;
  ASSERT_NE(panel, nullptr);
  const auto& tabs = panel->shownTabs();
  ASSERT_GE(tabs.size(), 2u);
  EXPECT_EQ(tabs[tabs.size() - 2], settings::SettingsTab::maintenance);
  EXPECT_EQ(tabs.back(), settings::SettingsTab::about);
  EXPECT_EQ(panel->currentTab(), settings::SettingsTab::maintenance);
  widgets::testing::expectEveryControlNamed(*panel);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*panel), "maintenance-settings-tab");
  navigator->pop();
  settle();
}

}  // namespace
}  // namespace qzv::maintenance::ui
