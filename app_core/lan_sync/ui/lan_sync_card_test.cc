// Display tests of Wi-Fi sync's screens: the card of the synchronisation tab with another device
// of the account found on loopback, its sync button pressed with the real pointer, the review of a
// file that differs, the offer banner over the root layer, and the card while its folder is
// unusable. Screenshots under <build>/screens/.
#include "lan_sync/ui/lan_sync_card.h"

#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "core/container.h"
#include "core/temp_home.h"
#include "lan_sync/testing/scripted_network.h"
#include "lan_sync/ui/lan_divergence_dialog.h"
#include "lan_sync/ui/lan_sync_program.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"

namespace qzv::lan_sync::ui {
namespace {

using namespace lan_sync::testing;
namespace wt = widgets::testing;

class LanSyncScreens : public wt::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    core::installTempHome();
    base = fs::temp_directory_path() / ("lan-screens-" + std::to_string(::getpid()));
    stage = std::make_unique<Installation>(net, base / "stage", "Stage Mac (2)", "device-stage");
    tablet = std::make_unique<Installation>(net, base / "tablet", "Tablet", "device-tablet");
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(640, 760);
    stack = std::make_unique<Gtk::Stack>();
    layer = Gtk::make_managed<widgets::OverlayLayer>();
    box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    box->set_margin_start(16);
    box->set_margin_end(16);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*box);
    layer->add(*scroller);
    stack->add(*layer, "base");
    window->add(*stack);
    navigator = std::make_unique<widgets::Navigator>(*stack);
    widgets::Navigator::setRoot(navigator.get());
  }
  void TearDown() override {
    if (window) window->hide();
    widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    window.reset();
    stage.reset();
    tablet.reset();
    settleFrames(50);
    fs::remove_all(base);
    DisplayTest::TearDown();
  }
  LanSyncCard& showCard(Installation& device) {
    card = Gtk::make_managed<LanSyncCard>(*device.lan);
    box->pack_start(*card, Gtk::PACK_SHRINK);
    window->show_all();
    settle();
    return *card;
  }
  void shoot(const std::string& name) {
    wt::RealPointer::park();
    settleFrames(300);
    const auto shot = wt::WindowPixels::captureDrawn(*window);
    wt::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8) << name;
    EXPECT_TRUE(wt::misplacedControls(*window).empty()) << name;
  }
  fs::path base;
  MdnsNetwork net;
  std::unique_ptr<Installation> stage, tablet;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<widgets::Navigator> navigator;
  widgets::OverlayLayer* layer = nullptr;
  Gtk::Box* box = nullptr;
  LanSyncCard* card = nullptr;
};

TEST_F(LanSyncScreens, TheCardListsTheOtherDeviceAndItsButtonCopiesTheFiles) {
  const fs::path take = stage->root / "audio" / "take.mp3";
  putFile(take, std::string(2 * 1048576, 'a'));
  stage->setSongs({audioSong("s1", take.string())});
  tablet->setSongs({audioSong("s1", "/nowhere/take.mp3")});
  stage->signIn("user-1", 5);
  tablet->signIn("user-1", 5);
  core::runUntilComplete(stage->lan->start());
  core::runUntilComplete(tablet->lan->start());
  auto& shown = showCard(*tablet);
  settleUntil([&] { return !tablet->lan->peers.state().empty(); });
  settle();
  ASSERT_EQ(shown.peerList().get_children().size(), 1u);
  EXPECT_TRUE(shown.enabledSwitch().get_active());
  EXPECT_TRUE(shown.askSwitch().get_active());
  EXPECT_FALSE(shown.clearButton().get_sensitive());
  wt::expectEveryControlNamed(*window);
  shoot("lan-sync-card-peer-found");

  wt::RealPointer pointer;
  pointer.click(shown.syncButton());
  settleUntil([&] { return tablet->lan->client.state().phase == SyncPhase::done; }, 10000);
  settle();
  EXPECT_NE(shown.resultLine().get_text().raw().find("1 of 1"), std::string::npos);
  EXPECT_TRUE(shown.clearButton().get_sensitive());
  shoot("lan-sync-card-copied");

  // The laptop's take changes: the banner of files that differ, and its review.
  putFile(take, "another take");
  core::spawn(tablet->lan->syncNow(), "sync", "test");
  settleUntil([&] { return tablet->lan->divergences.state().size() == 1 && tablet->lan->client.state().phase == SyncPhase::done; }, 10000);
  settle();
  ASSERT_TRUE(shown.reviewButton().get_mapped());
  shoot("lan-sync-card-divergence");
  pointer.click(shown.reviewButton());
  settleUntil([&] { return navigator->top() != nullptr; });
  auto* dialog = navigator->top() ? dynamic_cast<LanDivergenceDialog*>(&navigator->top()->widget()) : nullptr;
  ASSERT_NE(dialog, nullptr);
  settleFrames(300);
  wt::expectEveryControlNamed(*dialog);
  wt::saveScreen(wt::WindowPixels::capture(*dialog), "lan-divergence-dialog");
  auto rows = dialog->rows().get_children();
  ASSERT_EQ(rows.size(), 1u);
  auto* row = dynamic_cast<Gtk::Box*>(rows[0]);
  ASSERT_NE(row, nullptr);
  auto* keepMine = dynamic_cast<Gtk::Button*>(row->get_children()[1]);
  ASSERT_NE(keepMine, nullptr);
  pointer.click(*keepMine);
  settle();
  EXPECT_TRUE(tablet->lan->divergences.state().empty());
  EXPECT_EQ(fileText(*tablet->lan->syncedPathOf("s1")), std::string(2 * 1048576, 'a'));
  dialog->response(Gtk::RESPONSE_CLOSE);
  settle();
  EXPECT_FALSE(shown.reviewButton().get_mapped());
}

TEST_F(LanSyncScreens, TheOfferBannerNamesTheDeviceAndItsButtonsChooseTheMode) {
  tablet->setSongs({});
  tablet->signIn("user-1", 5);
  core::runUntilComplete(tablet->lan->start());
  showCard(*tablet);
  LanPeer peer{"Stage Mac (2)", "127.0.0.1", 4000, tablet->auth.state()->accountTag(), std::string("d")};
  auto banner = std::make_unique<LanOfferBannerView>(*tablet->lan, peer, 3);
  layer->showBanner(*banner);
  settle();
  EXPECT_EQ(banner->text().get_text(), "Stage Mac is on this Wi-Fi with 3 files for this device — copy them over?");
  wt::expectEveryControlNamed(*window);
  shoot("lan-offer-banner");
  wt::RealPointer pointer;
  pointer.click(banner->neverButton());
  settle();
  EXPECT_EQ(layer->banner(), nullptr);
  EXPECT_EQ(tablet->lan->autoMode.state(), LanSyncAutoMode::never);
  EXPECT_TRUE(layer->snackBarShown());
  EXPECT_FALSE(card->askSwitch().get_active());
  // The automatic row on: "always", and the ask row goes; off again lands on ask.
  pointer.click(card->automaticSwitch());
  settleFrames(400);  // a switch changes at the end of its animation
  EXPECT_EQ(tablet->lan->autoMode.state(), LanSyncAutoMode::always);
  EXPECT_FALSE(card->askSwitch().get_mapped());
  pointer.click(card->automaticSwitch());
  settleFrames(400);  // a switch changes at the end of its animation
  EXPECT_EQ(tablet->lan->autoMode.state(), LanSyncAutoMode::ask);
}

TEST_F(LanSyncScreens, AnUnusableFolderExplainsItselfAndDisablesTheButton) {
  putFile(tablet->root / "library" / kSyncedAudioFolder, "in the way");
  tablet->setSongs({});
  tablet->signIn("user-1", 5);
  core::runUntilComplete(tablet->lan->start());
  auto& shown = showCard(*tablet);
  EXPECT_FALSE(shown.syncButton().get_sensitive());
  EXPECT_NE(shown.serverText().get_text().raw().find("synced_audio"), std::string::npos);
  wt::expectEveryControlNamed(*window);
  shoot("lan-sync-card-folder-blocked");
  // Switched off: only the switch row stays.
  wt::RealPointer pointer;
  pointer.click(shown.enabledSwitch());
  settleFrames(400);
  EXPECT_FALSE(tablet->lan->enabled.state());
  EXPECT_FALSE(shown.syncButton().get_mapped());
  shoot("lan-sync-card-off");
}

}  // namespace
}  // namespace qzv::lan_sync::ui
