// Display tests of Wi-Fi sync's screens: the card of the synchronisation tab with another device
// of the account found on loopback, its sync button pressed with the real pointer, the review of a
// file that differs, the card in its place on the signed-in account page, the offer banner over
// the root layer, and the card while its folder is unusable. Screenshots under <build>/screens/.
#include "lan_sync/ui/lan_sync_card.h"

#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "cloud/backend/auth_error_text.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/e2ee/testing/no_account_keys.h"
#include "cloud/ui/account_page.h"
#include "core/container.h"
#include "core/seams.h"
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

// Two in-process installations on one simulated network are signed in to the same account, and the
// tablet's screens are driven in a real window with the real pointer. SetUp builds the network's
// devices and an empty window with a navigator and overlay layer; a test then starts the devices,
// packs a card and waits on the providers' states before it looks at widgets. Sync runs and
// discovery finish asynchronously, so settleUntil waits for a state and settle then lets the card
// draw it. Raw widget pointers are borrowed from the window's tree, while the unique pointers own
// the rest.
class LanSyncScreens : public wt::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so this one has to leave by
    // itself.
    if (IsSkipped()) return;
    core::installTempHome();
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Tests of one process share the path, so each relies on the removal in TearDown for an empty
    // start.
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
  // GoogleTest also calls this after a skipped SetUp, when window is still null. The root
  // navigator is cleared before the object is destroyed, since setRoot was given a plain pointer
  // to it.
  void TearDown() override {
    if (window) window->hide();
    widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    window.reset();
    stage.reset();
    tablet.reset();
    settleFrames(50);
    // Comes after both installations are destroyed, because their directories lie below base.
    fs::remove_all(base);
    DisplayTest::TearDown();
  }
  // The box owns the managed card once it is packed; `card` only borrows it. The card works on the
  // device's LanSync by reference, so the device has to outlive it.
  LanSyncCard& showCard(Installation& device) {
    card = Gtk::make_managed<LanSyncCard>(*device.lan);
    box->pack_start(*card, Gtk::PACK_SHRINK);
    window->show_all();
    settle();
    return *card;
  }
  // The stage holds song s1's take, the tablet only the song; both signed in to one account.
  fs::path startWithATakeOnTheStage(const std::string& bytes) {
    const fs::path take = stage->root / "audio" / "take.mp3";
    putFile(take, bytes);
    stage->setSongs({audioSong("s1", take.string())});
    // Both devices know the song under the same id, but the tablet's path leads to no file. That
    // makes the take a missing file which a run has to fetch.
    tablet->setSongs({audioSong("s1", "/nowhere/take.mp3")});
    stage->signIn("user-1", 5);
    tablet->signIn("user-1", 5);
    // Both starts are run to their end here, one after the other, so a card shown afterwards meets
    // devices that are already started.
    core::runUntilComplete(stage->lan->start());
    core::runUntilComplete(tablet->lan->start());
    return take;
  }
  // Besides saving the picture, this checks it: no region of pure black may exceed 8 pixels and no
  // control may be misplaced. These are EXPECTs with the picture's name attached, so a test goes
  // on and reports every bad screen.
  void shoot(const std::string& name) {
    wt::RealPointer::park();
    settleFrames(300);
    const auto shot = wt::WindowPixels::captureDrawn(*window);
    wt::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8) << name;
    EXPECT_TRUE(wt::misplacedControls(*window).empty()) << name;
  }
  fs::path base;
  // Declared before the installations built on it, so it is destroyed after them.
  MdnsNetwork net;
  std::unique_ptr<Installation> stage, tablet;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<widgets::Navigator> navigator;
  // These three are managed widgets owned by their parents. `card` stays null until showCard or
  // the account page's slot makes one.
  widgets::OverlayLayer* layer = nullptr;
  Gtk::Box* box = nullptr;
  LanSyncCard* card = nullptr;
};

// Calls the summary directly, with no window or device, to pin its exact English text.
TEST(LanSyncRunSummaryTest, NamesEachFileThatCannotBeWrittenAndWhy) {
  const auto en = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  LanSyncResult r;
  // The total in the text is copied plus failures: 55 + 1 = 56. The one failure is also counted as
  // a storage failure, and 1 << 20 bytes print as 1.0 MiB.
  r.copied = 55;
  r.failures = 1;
  r.storageFailures = 1;
  r.bytesCopied = r.bytesWanted = 1 << 20;
  r.unwritable = {{"s56", BlobKind::sheet, std::string(64, 'a'), "Encore.pdf", "place"}};
  EXPECT_EQ(lanSyncRunSummary(*en, r, 0),
            "55 of 56 files — 1.0 MiB / 1.0 MiB\n“Encore.pdf” could not be saved on this device: its place lies outside the "
            "song’s attachments folder. It is offered again when it changes.");
  // With nothing copied the line of counts disappears and only the reason remains; the code "name"
  // selects the text about a name too long for the disk.
  r.copied = 0;
  r.unwritable[0].reason = "name";
  EXPECT_EQ(lanSyncRunSummary(*en, r, 0),
            "“Encore.pdf” could not be saved on this device: its name is too long for this disk. It is offered again when it changes.");
}

TEST_F(LanSyncScreens, TheCardListsTheOtherDeviceAndItsButtonCopiesTheFiles) {
  // 2 * 1048576 bytes is exactly 2 MiB, the size the review dialog later shows as 2.00 MiB.
  const fs::path take = startWithATakeOnTheStage(std::string(2 * 1048576, 'a'));
  auto& shown = showCard(*tablet);
  // Discovery takes its own time, so the wait is on the provider; the settle after it gives the
  // card time to list the peer.
  settleUntil([&] { return !tablet->lan->lanPeersProvider.state().empty(); });
  settle();
  ASSERT_EQ(shown.peerList().get_children().size(), 1u);
  EXPECT_TRUE(shown.enabledSwitch().get_active());
  EXPECT_TRUE(shown.askSwitch().get_active());
  // Nothing has been synced yet, so there is nothing to clear; the same button is checked again
  // after the copy.
  EXPECT_FALSE(shown.clearButton().get_sensitive());
  wt::expectEveryControlNamed(*window);
  shoot("lan-sync-card-peer-found");

  wt::RealPointer pointer;
  pointer.click(shown.syncButton());
  settleUntil([&] { return tablet->lan->lanSyncClient.state().phase == SyncPhase::done; }, 10000);
  settle();
  EXPECT_NE(shown.resultLine().text().get_text().raw().find("1 of 1"), std::string::npos);
  EXPECT_TRUE(shown.clearButton().get_sensitive());
  shoot("lan-sync-card-copied");

  // A file that cannot be written where it belongs is named with its reason below the counts.
  const LanSyncClientState copied = tablet->lan->lanSyncClient.state();
  // The failure is made by setting the client's state by hand; no write really fails. The state
  // saved before is put back afterwards, so the next steps start from the finished run.
  LanSyncClientState unwritable = copied;
  unwritable.result->failures += 1;
  unwritable.result->unwritable = {{"s9", BlobKind::sheet, std::string(64, 'a'), "Encore (live).pdf", "place"}};
  tablet->lan->lanSyncClient.set(unwritable);
  settle();
  EXPECT_NE(shown.resultLine().text().get_text().raw().find("“Encore (live).pdf” could not be saved on this device"), std::string::npos);
  shoot("lan-sync-card-unwritable");
  tablet->lan->lanSyncClient.set(copied);
  settle();

  // The laptop's take changes: the banner of files that differ, and its review.
  putFile(take, "another take");
  core::spawn(tablet->lan->syncNow(), "sync", "test");
  // Both conditions are needed: the phase is still `done` from the run before, so a wait for the
  // phase alone could end before the new run has begun.
  settleUntil([&] { return tablet->lan->lanBlobDivergences.state().size() == 1 && tablet->lan->lanSyncClient.state().phase == SyncPhase::done; }, 10000);
  settle();
  ASSERT_TRUE(shown.reviewButton().get_mapped());
  shoot("lan-sync-card-divergence");
  pointer.click(shown.reviewButton());
  settleUntil([&] { return navigator->top() != nullptr; });
  // The check for a null top lets a dialog that never opened end in the failed ASSERT below
  // instead of a crash.
  auto* dialog = navigator->top() ? dynamic_cast<LanDivergenceDialog*>(&navigator->top()->widget()) : nullptr;
  ASSERT_NE(dialog, nullptr);
  settleFrames(300);
  wt::expectEveryControlNamed(*dialog);
  wt::saveScreen(wt::WindowPixels::capture(*dialog), "lan-divergence-dialog");
  auto rows = dialog->rows().get_children();
  ASSERT_EQ(rows.size(), 1u);
  auto* row = dynamic_cast<LanDivergenceRow*>(rows[0]);
  ASSERT_NE(row, nullptr);
  // This device's synced copy beside the laptop's new one, each with its size, under the song (the
  // song id while it has no title).
  EXPECT_EQ(row->title().get_text(), "s1");
  EXPECT_EQ(row->mine().caption().get_text(), "Your copy");
  EXPECT_EQ(row->mine().sizeText().get_text(), "2.00 MiB");
  // The device calls itself "Stage Mac (2)"; the number in brackets is left out of the name shown.
  EXPECT_EQ(row->theirs().caption().get_text(), "From Stage Mac");
  // "another take" is 12 bytes, about 0.00001 MiB, which rounds to 0.00.
  EXPECT_EQ(row->theirs().sizeText().get_text(), "0.00 MiB");
  EXPECT_EQ(row->theirs().look(), widgets::FileVersionTile::Look::fileIcon);
  pointer.click(row->keepButton());
  settle();
  EXPECT_TRUE(tablet->lan->lanBlobDivergences.state().empty());
  // Keeping settles the difference without touching the synced copy: it still holds the 2 MiB of
  // the first run, not the 12 new bytes.
  EXPECT_EQ(fileText(*tablet->lan->lanSyncedPathProvider("s1")), std::string(2 * 1048576, 'a'));
  dialog->response(Gtk::RESPONSE_CLOSE);
  settle();
  EXPECT_FALSE(shown.reviewButton().get_mapped());
}

// Signed in, the synchronisation tab's account page holds the card below the account's devices;
// the other device shows in it and its sync button, pressed with the real pointer, copies the
// missing take.
TEST_F(LanSyncScreens, TheAccountPageShowsTheCardBelowTheDevicesAndItsButtonSyncs) {
  startWithATakeOnTheStage("a take");
  core::seams().provide<cloud::e2ee::AccountKeys>(std::make_shared<cloud::e2ee::testing::NoAccountEncryption>());
  cloud::registerAuthErrorTexts();
  auto& slot = core::Container::global().get<cloud::ui::AccountPageWifiSyncSlot>();
  // The slot lives in the global container and outlasts this test, while the function captures the
  // fixture. It is therefore replaced by one returning null at the end.
  slot.makeCard = [this]() -> Gtk::Widget* { return card = Gtk::make_managed<LanSyncCard>(*tablet->lan); };
  // The user is set before the page is built, and formShown() below confirms that the page came up
  // signed in.
  cloud::currentUserProvider().set(cloud::AuthUser{"user-1", "ann@example.org"});
  // The fixture's navigator works on the old stack, so it is unregistered and destroyed before
  // that stack is taken out of the window and replaced.
  widgets::Navigator::setRoot(nullptr);
  navigator.reset();
  window->remove();
  window->set_default_size(720, 900);
  auto* page = Gtk::make_managed<cloud::ui::AccountPage>(core::Container::global());
  stack = std::make_unique<Gtk::Stack>();
  stack->add(*page, "page");
  window->add(*stack);
  navigator = std::make_unique<widgets::Navigator>(*stack);
  widgets::Navigator::setRoot(navigator.get());
  window->show_all();
  settleUntil([&] { return !tablet->lan->lanPeersProvider.state().empty(); });
  settle();
  ASSERT_FALSE(page->formShown());
  // Only the slot's function sets `card` in this test, so a non-null pointer shows that the page
  // asked the slot for it.
  ASSERT_NE(card, nullptr);
  // Brought into view as a person scrolls to it.
  auto adjustment = page->get_vadjustment();
  int x = 0, y = 0;
  // A scrolled window puts a viewport around a child that cannot scroll itself, so the page's
  // content is the viewport's child, one level further down.
  auto* viewport = dynamic_cast<Gtk::Bin*>(page->get_child());
  ASSERT_NE(viewport, nullptr);
  card->translate_coordinates(*viewport->get_child(), 0, 0, x, y);
  // The card's y within the content becomes the scroll position, limited to the last one possible.
  // With content 1500 high and a view of 900, a card at y 1000 gives min(1000, 600) = 600.
  adjustment->set_value(std::min<double>(y, adjustment->get_upper() - adjustment->get_page_size()));
  settle();
  ASSERT_TRUE(card->syncButton().get_mapped());
  ASSERT_EQ(card->peerList().get_children().size(), 1u);
  wt::expectEveryControlNamed(*window);
  shoot("account-page-wifi-sync-card");
  wt::RealPointer pointer;
  pointer.click(card->syncButton());
  settleUntil([&] { return tablet->lan->lanSyncClient.state().phase == SyncPhase::done; }, 10000);
  settle();
  // The next line dereferences this path, so the test has to stop here if no synced file exists.
  ASSERT_TRUE(tablet->lan->lanSyncedPathProvider("s1"));
  EXPECT_EQ(fileText(*tablet->lan->lanSyncedPathProvider("s1")), "a take");
  cloud::currentUserProvider().set(std::nullopt);
  slot.makeCard = []() -> Gtk::Widget* { return nullptr; };
  settle();
}

TEST_F(LanSyncScreens, TheOfferBannerNamesTheDeviceAndItsButtonsChooseTheMode) {
  tablet->setSongs({});
  tablet->signIn("user-1", 5);
  core::runUntilComplete(tablet->lan->start());
  showCard(*tablet);
  // The peer is written by hand and no second device is started. The banner needs only its name
  // and the number of files, here 3.
  LanPeer peer{"Stage Mac (2)", "127.0.0.1", 4000, tablet->auth.state()->accountTag(), std::string("d")};
  std::unique_ptr<LanOfferBannerView> banner, none;
  // Without a layer the call returns before it builds a view, so `none` stays empty.
  EXPECT_FALSE(showLanSyncOfferBanner(nullptr, none, *tablet->lan, peer, 3));  // no window yet
  ASSERT_TRUE(showLanSyncOfferBanner(layer, banner, *tablet->lan, peer, 3));
  settle();
  EXPECT_EQ(layer->banner(), banner.get());
  // The banner covers nothing: what the layer holds starts below it.
  settleUntil([&] { return banner->get_allocated_height() > 10; });
  ASSERT_GT(banner->get_allocated_height(), 10);
  // The content moves down in a later layout pass than the one that gives the banner its height,
  // hence a second wait.
  settleUntil([&] { return layer->get_child()->get_allocation().get_y() >= banner->get_allocated_height(); }, 2000);
  EXPECT_GE(layer->get_child()->get_allocation().get_y(), banner->get_allocated_height());
  EXPECT_EQ(banner->text().get_text(), "Stage Mac is on this Wi-Fi with 3 files for this device — copy them over?");
  wt::expectEveryControlNamed(*window);
  shoot("lan-offer-banner");
  wt::RealPointer pointer;
  // One click has four effects, checked below: the banner goes, the content's top margin returns
  // to 0, the mode becomes `never` and a snack bar appears.
  pointer.click(banner->neverButton());
  settle();
  EXPECT_EQ(layer->banner(), nullptr);
  EXPECT_EQ(layer->get_child()->get_margin_top(), 0);
  EXPECT_EQ(tablet->lan->lanSyncAutoModeProvider.state(), LanSyncAutoMode::never);
  EXPECT_TRUE(layer->snackBarShown());
  EXPECT_FALSE(card->askSwitch().get_active());
  // The automatic row on: "always", and the ask row goes; off again lands on ask.
  pointer.click(card->automaticSwitch());
  settleFrames(400);  // a switch changes at the end of its animation
  EXPECT_EQ(tablet->lan->lanSyncAutoModeProvider.state(), LanSyncAutoMode::always);
  EXPECT_FALSE(card->askSwitch().get_mapped());
  // The mode was `never` before the automatic switch was first touched, so switching off does not
  // bring back the earlier mode.
  pointer.click(card->automaticSwitch());
  settleFrames(400);  // a switch changes at the end of its animation
  EXPECT_EQ(tablet->lan->lanSyncAutoModeProvider.state(), LanSyncAutoMode::ask);
}

TEST_F(LanSyncScreens, AnUnusableFolderExplainsItselfAndDisablesTheButton) {
  // A plain file sits where the synced-audio folder belongs, so the folder cannot be created
  // there. The start still runs to its end, and the card has to explain the state.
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
  EXPECT_FALSE(tablet->lan->lanSyncEnabledProvider.state());
  // Before the switch was turned off the button was visible but insensitive; now it is not mapped
  // at all.
  EXPECT_FALSE(shown.syncButton().get_mapped());
  shoot("lan-sync-card-off");
}

}  // namespace
}  // namespace qzv::lan_sync::ui
