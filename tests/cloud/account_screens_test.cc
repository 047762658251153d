// The account deletion's screens on a display: the card's flow from the warning to the sign-out
// against the stand-in, the pending-deletion dialog that a scheduled account sees when it signs in,
// and the dialog's buttons, which take one press at a time and come back after a failure.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <filesystem>

#include "cloud/e2ee/account_keys.h"
#include "cloud/e2ee/testing/no_account_keys.h"
#include "core/seams.h"
#include "cloud/account/account_deletion.h"
#include "cloud/backend/auth_error_text.h"
#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/ui/account_deletion_dialogs.h"
#include "cloud/ui/device_roster.h"
#include "maintenance/ui/maintenance_cards.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "settings/ui/settings_rows.h"
#include "cluster.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "http.h"
#include "maintenance/ui/maintenance_page.h"
#include "settings/ui/settings_blocks.h"
#include "stand_in.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "synced_tables_composition.h"

namespace qzv::cloud::ui {
namespace {

using backend::testing::Cluster;
using backend::testing::Db;
using backend::testing::kAlice;
using backend::testing::kBob;
using backend::testing::kCarol;

// One stand-in for the program (each test runs in a process of its own), started on first use.
class StandInScope {
 public:
  static void ensure() {
    if (!started_.folder.empty()) return;
    started_ = backend::testing::StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, true);
    Cluster::socketDir = started_.socketDir;
    Cluster::port = started_.port;
    Cluster::gatewayUrl = started_.gatewayUrl;
    Cluster::publishableKey = started_.publishableKey;
    // Registered after the start has succeeded, so a start that throws leaves no handler behind.
    // The handler is registered after started_ was constructed, and exit handlers run in reverse
    // order, so it still finds started_ alive.
    std::atexit([] { started_.stop(QZV_BACKEND_DIR); });
  }

 private:
  static inline backend::testing::StandIn started_;
};

// Fixture that gives each test a temporary home, a shown window and a root navigator. The widgets
// nest as window, overlay layer, stack, base box: tests pack what they examine into base, dialogs
// go through the navigator, and snack bars are read from the layer. Nothing touches the backend
// until a test calls signedInAnn.
class AccountScreensTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip in the base class's SetUp returns from that function alone, so it is checked again
    // here before any widget is built.
    if (IsSkipped()) return;
    // Comes first because the preferences folder below is made under this home.
    auto& home = core::installTempHome();
    registerAuthErrorTexts();
    // The sign-out clears the account's keys: none in these screens.
    core::seams().provide<e2ee::AccountKeys>(std::make_shared<e2ee::testing::NoAccountEncryption>());
    // The synced tables' bridges as the program has them; sheet files stay where they are.
    core::seams().provide<SyncedTables>(app::makeSyncedTables([](std::string) -> core::Task<void> { co_return; }));
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(720, 480);
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    base->set_border_width(24);
    layer = std::make_unique<widgets::OverlayLayer>();
    layer->add(*stack);
    window->add(*layer);
    stack->add(*base, "base");
    window->show_all();
    navigator = std::make_unique<widgets::Navigator>(*stack);
    // The root is a plain pointer to an object this fixture owns, so TearDown has to clear it
    // before the navigator is destroyed.
    widgets::Navigator::setRoot(navigator.get());
    prefsFolder = home.root() / "prefs";
    std::filesystem::create_directories(prefsFolder);
    settle();
  }
  // Pending work runs first, while the widgets it may touch still exist. googletest calls this
  // after a skipped SetUp too, where navigator is still null; hence the check, and the resets of
  // empty pointers do nothing.
  void TearDown() override {
    settle();
    if (navigator) widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    base.reset();
    stack.reset();
    window.reset();
    layer.reset();
  }

  // The stand-in with three accounts (Ann signs in on this device) and the backend client of the
  // process pointed at it.
  std::shared_ptr<BackendClient> signedInAnn() {
    // No session is opened here. That is left to signIn or AuthService, so a test can put rows on
    // the server before the account signs in.
    StandInScope::ensure();
    admin = std::make_unique<Db>("postgres");
    // Cascade also empties the tables whose foreign keys point at these, so rows that hang on an
    // account or a band do not survive into the test.
    admin->must("truncate public.bands, public.band_account_memberships, auth.users cascade");
    // Ann alone gets a password, stored as a salted hash that matches 'Secret-1a'. Bob and Carol
    // have null there and serve as band members, not as accounts that sign in by password.
    admin->must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values "
                "($1, 'ann@example.com', crypt('Secret-1a', gen_salt('bf')), now()), "
                "($2, 'bob@example.com', null, now()), ($3, 'carol@example.com', null, now())",
                {kAlice, kBob, kCarol});
    admin->must("update public.profiles set display_name = 'Bob' where id = $1", {kBob});
    auto setup = std::make_shared<BackendSetup>();
    setup->config = BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(prefsFolder / "prefs.json");
    core::Container::global().override(setup);
    auto client = core::runUntilComplete(backendBootstrap().ensure());
    return client;
  }
  // The finished sign-in call is not enough for the screens: they follow currentUserProvider, so
  // this also waits until the provider holds a user.
  void signIn(const std::shared_ptr<BackendClient>& client) {
    core::runUntilComplete(client->auth().signInWithPassword("ann@example.com", "Secret-1a"));
    settleUntil([] { return currentUserProvider().state().has_value(); });
  }

  // Gives null both for an empty navigator and for a top route of another type, so a test can poll
  // it until the expected dialog is on top.
  template <class D>
  D* topDialog() {
    auto* top = navigator->top();
    return top ? dynamic_cast<D*>(&top->widget()) : nullptr;
  }
  // The picture is saved before the check, so a failing one can still be looked at. Pure black
  // stands for parts that were not drawn: a connected region of 8 pixels passes, one of 9 fails.
  void shoot(Gtk::Widget& widget, const std::string& name) {
    settleFrames(400);
    const auto shot = widgets::testing::WindowPixels::captureDrawn(widget);
    widgets::testing::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8) << name << ": not wholly drawn";
  }

  // Members are destroyed in reverse order of declaration, which gives navigator, base, stack,
  // window, layer: the same order as the resets in TearDown. Keep the two in step when adding a
  // widget.
  std::unique_ptr<widgets::OverlayLayer> layer;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Box> base;
  std::unique_ptr<widgets::Navigator> navigator;
  std::unique_ptr<Db> admin;
  std::filesystem::path prefsFolder;
};

// Runs the card's flow twice against the same data. The first run is cancelled at the last dialog
// and must leave no deletion row; the second goes through with a changed owner, and the database
// is then read as the administrator.
TEST_F(AccountScreensTest, TheCardsFlowHandsTwoBandsToTheChosenOwnersThenSignsOut) {
  auto client = signedInAnn();
  signIn(client);
  Db db{"authenticator"};
  // Runs as Ann, not as the administrator: the statement names no owner, so the acting user is
  // what makes both bands hers.
  ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'The First Band With A Long Name'), "
                            "('b2', 'Second')")
                  .ok);
  // Memberships are written by the server's functions only: the fixture's are the administrator's.
  admin->must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
              "('m1', 'b1', $1, 'member', $3), ('m2', 'b1', $2, 'admin', $3), ('m3', 'b2', $2, 'member', $3)",
              {kBob, kCarol, kAlice});
  auto card = std::make_unique<AccountDeletionCard>("ann@example.com");
  base->pack_start(*card, Gtk::PACK_SHRINK);
  card->show();
  shoot(*card, "account-deletion-card");
  widgets::testing::expectEveryControlNamed(*window);

  // Closing the typed confirmation sends nothing.
  auto runFlow = [&] {
    // The flow up to the owner dialog, shared by both runs. A failed ASSERT in this lambda leaves
    // the lambda and not the test, which is why the callers check the transfer dialog again.
    card->button().clicked();
    settleUntil([&] { return topDialog<settings::AccountDeletionConfirmDialog>() != nullptr; });
    ASSERT_NE(topDialog<settings::AccountDeletionConfirmDialog>(), nullptr);
    topDialog<settings::AccountDeletionConfirmDialog>()->response(Gtk::RESPONSE_ACCEPT);
    // The dialog can be up before its members have been read, so this waits for both rows to show
    // their choices. Reading candidates earlier could find them empty.
    settleUntil([&] {
      auto* transfer = topDialog<BandOwnerTransferDialog>();
      if (!transfer || transfer->rows().size() != 2) return false;
      for (auto* row : transfer->rows())
        if (row->shown() != BandTransferRow::Shown::choices) return false;
      return true;
    });
  };
  runFlow();
  auto* transfer = topDialog<BandOwnerTransferDialog>();
  ASSERT_NE(transfer, nullptr);
  // The defaults before anyone chooses. Band b1 has Bob as member and Carol as admin and proposes
  // Bob, its first candidate; b2 has Carol alone, so she is proposed there.
  EXPECT_EQ(transfer->transfers(), (Transfers{{"b1", kBob}, {"b2", kCarol}}));
  ASSERT_EQ(transfer->rows()[0]->candidates().size(), 2u);
  EXPECT_EQ(transfer->rows()[0]->candidates()[0].label, "Bob \u00b7 bob@example.com");
  EXPECT_EQ(transfer->rows()[0]->choices().get_active_row_number(), 0);
  shoot(*transfer, "account-deletion-owner-transfer");
  widgets::testing::expectEveryControlNamed(*transfer);
  transfer->continueButton().clicked();
  settleUntil([&] { return topDialog<TypedDeletionConfirmDialog>() != nullptr; });
  ASSERT_NE(topDialog<TypedDeletionConfirmDialog>(), nullptr);
  topDialog<TypedDeletionConfirmDialog>()->response(Gtk::RESPONSE_CANCEL);
  settle();
  // Read straight from the database, so it also catches a request that was sent without any sign
  // of it on the screen.
  EXPECT_EQ(admin->must("select count(*) from account_deletions").rows[0][0], "0");

  // The whole way: Carol takes the first band, the typed address confirms in any case.
  runFlow();
  // The second run opens a dialog of its own, so the pointer from the first run must not be used
  // again.
  transfer = topDialog<BandOwnerTransferDialog>();
  ASSERT_NE(transfer, nullptr);
  // Candidate 0 is Bob and candidate 1 is Carol. Setting the row to 1 changes the answer for b1
  // from Bob to Carol and leaves b2 as it was.
  transfer->rows()[0]->choices().set_active(1);
  EXPECT_EQ(transfer->transfers(), (Transfers{{"b1", kCarol}, {"b2", kCarol}}));
  transfer->continueButton().clicked();
  settleUntil([&] { return topDialog<TypedDeletionConfirmDialog>() != nullptr; });
  auto* typed = topDialog<TypedDeletionConfirmDialog>();
  ASSERT_NE(typed, nullptr);
  EXPECT_FALSE(typed->confirmButton().is_sensitive());
  typed->field().set_text("ann@example.co");
  EXPECT_FALSE(typed->confirmButton().is_sensitive());
  typed->field().set_text("  ANN@Example.com ");
  EXPECT_TRUE(typed->confirmButton().is_sensitive());
  shoot(*typed, "account-deletion-typed-confirmation");
  widgets::testing::expectEveryControlNamed(*typed);
  typed->confirmButton().clicked();
  // The end of the session is the last visible effect of the flow, so it is what the test waits
  // for, with a longer limit because requests to the service come before it.
  settleUntil([] { return !currentUserProvider().state().has_value(); }, 10000);
  EXPECT_FALSE(currentUserProvider().state().has_value());
  // The notice has to name the day on which the deletion falls due, 30 days from now.
  EXPECT_NE(layer->snackBarText().find(formatIsoDate(std::chrono::system_clock::now() + std::chrono::days(30))),
            std::string::npos)
      << layer->snackBarText();
  // Folds both bands into one text, ordered by id so that the comparison does not depend on row
  // order. Each part says whether Carol owns that band.
  EXPECT_EQ(admin->must("select string_agg(id || '=' || (owner_id = $1)::text, ',' order by id) from bands", {kCarol})
                .rows[0][0],
            "b1=true,b2=true");
  // The account is scheduled and not yet gone: one deletion row stands for Ann.
  EXPECT_EQ(admin->must("select count(*) from account_deletions where user_id = $1", {kAlice}).rows[0][0], "1");
}

TEST_F(AccountScreensTest, AScheduledAccountSigningInSeesThePendingDeletionAndRestoresIt) {
  auto client = signedInAnn();
  admin->must("insert into account_deletions (user_id, scheduled_for) values ($1, '2031-05-06T12:00:00Z')", {kAlice});
  // The watcher is made while nobody is signed in. The deletion row is already there, yet no
  // dialog may appear until a user is known.
  PendingDeletionWatcher watcher(*navigator);
  settle();
  EXPECT_EQ(watcher.dialog(), nullptr);
  signIn(client);
  settleUntil([&] { return watcher.dialog() != nullptr; }, 10000);
  auto* dialog = watcher.dialog();
  ASSERT_NE(dialog, nullptr);
  // The day's last digit is left open because the shown date may depend on the time zone: noon UTC
  // on 6 May is already 7 May in zones twelve or more hours ahead.
  EXPECT_NE(dialog->message().find("2031-05-0"), std::string::npos) << dialog->message();
  shoot(*dialog, "account-pending-deletion");
  widgets::testing::expectEveryControlNamed(*dialog);
  // Neither the window's close nor Escape puts it away.
  dialog->close();
  settle();
  // Checks both the pointer and the visibility, since a dialog could be hidden while the watcher
  // still holds it.
  ASSERT_EQ(watcher.dialog(), dialog);
  EXPECT_TRUE(dialog->get_visible());

  dialog->restoreButton().clicked();
  // A second press before the first has been answered. The restore must still end in one closed
  // dialog, an empty navigator and no deletion row.
  dialog->restoreButton().clicked();
  settleUntil([&] { return watcher.dialog() == nullptr; }, 10000);
  EXPECT_EQ(watcher.dialog(), nullptr);
  EXPECT_EQ(navigator->depth(), 0u);
  EXPECT_EQ(admin->must("select count(*) from account_deletions").rows[0][0], "0");
  settleUntil([&] { return !layer->snackBarText().empty(); });
  EXPECT_EQ(layer->snackBarText(), "Account restored. Welcome back!");
  // Scheduled again elsewhere: the status read after a sign-in shows it again; signing out closes it.
  admin->must("insert into account_deletions (user_id, scheduled_for) values ($1, now() + interval '30 days')", {kAlice});
  // The new row was written directly to the database, where the app does not notice it.
  // Invalidating the provider makes it read the status again, and the watcher reacts to that.
  accountDeletionStatusProvider().invalidate();
  settleUntil([&] { return watcher.dialog() != nullptr; }, 10000);
  ASSERT_NE(watcher.dialog(), nullptr);
  watcher.dialog()->signOutButton().clicked();
  // The dialog pointer is not used past this point, as signing out ends the dialog; the checks go
  // through the watcher, the provider and the navigator.
  settleUntil([&] { return watcher.dialog() == nullptr; }, 10000);
  EXPECT_FALSE(currentUserProvider().state().has_value());
  EXPECT_EQ(navigator->depth(), 0u);
}

// A band whose members cannot be read shows its error in its row; the dialog still answers the
// defaults, and cancelling answers nothing.
TEST_F(AccountScreensTest, AnOwnerRowThatCannotReadItsMembersKeepsTheDefault) {
  // Stands in for the server's member list: b1 loads two people and b2 fails. The co_return makes
  // the whole lambda a coroutine, so the exception travels in the task and reaches whoever awaits
  // it, not the caller of load.
  CandidateLoader load = [](std::string bandId) -> core::Task<std::vector<TransferCandidate>> {
    if (bandId == "b2") throw std::runtime_error("SocketException: Connection refused");
    co_return std::vector<TransferCandidate>{{"u2", "Bea"}, {"u3", "Cy"}};
  };
  // The third value is the proposed owner's id. "u3" is among the loaded candidates of b1, while
  // "u9" is in no loaded list, so it can reach the answer only as the default that was handed in.
  std::vector<BandTransferNeed> bands{{"b1", "One", "u3"}, {"b2", "Two", "u9"}};
  auto& route = navigator->pushDialog(
      std::make_unique<BandOwnerTransferDialog>(bands, Transfers{{"b1", "u3"}, {"b2", "u9"}}, load));
  auto* dialog = dynamic_cast<BandOwnerTransferDialog*>(&route.widget());
  settle();
  ASSERT_EQ(dialog->rows().size(), 2u);
  EXPECT_EQ(dialog->rows()[0]->shown(), BandTransferRow::Shown::choices);
  // "Cy" is the second candidate, so the row selects by the proposed id "u3" and not simply the
  // first entry.
  EXPECT_EQ(dialog->rows()[0]->choices().get_active_text(), "Cy");
  EXPECT_EQ(dialog->rows()[1]->shown(), BandTransferRow::Shown::failed);
  shoot(*dialog, "account-deletion-owner-transfer-failed-row");
  std::optional<Transfers> answer;
  // The route and the answer are passed as parameters and not captured. The lambda object dies at
  // the end of this statement while its coroutine is still waiting, so captures would dangle.
  core::spawn([](widgets::Route& r, std::optional<Transfers>& out) -> core::Task<void> {
    auto result = r.result();
    const std::any value = co_await std::move(result);
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // an answer without transfers leaves the optional empty.
    if (const auto* t = std::any_cast<Transfers>(&value)) out = *t;
  }(route, answer), "transfer answer", "test");
  dialog->continueButton().clicked();
  settle();
  // The band whose row failed is still in the answer, with its default "u9".
  EXPECT_EQ(answer, (Transfers{{"b1", "u3"}, {"b2", "u9"}}));
  EXPECT_EQ(navigator->depth(), 0u);
}

// The buttons with actions held by the test: one call per press while busy, usable again after a
// failure (the sign-out's too), which a snack bar in the error colours reports until dismissed.
TEST_F(AccountScreensTest, ThePendingDeletionDialogTakesOnePressAndRecoversFromFailures) {
  int restores = 0, signOuts = 0;
  // An optional, so that each restore call can put a fresh completer in place. The call then hangs
  // until the test completes it, which is how the busy state is held for as long as needed.
  std::optional<core::Completer<void>> restoreAnswer;
  bool signOutFails = true;
  PendingDeletionDialog::Actions actions;
  // The actions capture the test's locals by reference, so the dialog must not call them after the
  // test has returned.
  actions.restore = [&]() -> core::Task<void> {
    ++restores;
    restoreAnswer.emplace();
    auto wait = restoreAnswer->future();
    co_await std::move(wait);
  };
  actions.signOut = [&]() -> core::Task<void> {
    ++signOuts;
    // Thrown inside a coroutine, so the failure arrives in the dialog when it awaits the task and
    // not at the moment of the call.
    if (signOutFails) throw std::runtime_error("SocketException: Connection refused");
    co_return;
  };
  AccountDeletionStatus status{std::chrono::system_clock::now(), parseOptionalTimestamp("2031-05-06T12:00:00Z")};
  auto& route = navigator->pushDialog(std::make_unique<PendingDeletionDialog>(status, actions));
  auto* dialog = dynamic_cast<PendingDeletionDialog*>(&route.widget());
  settle();
  dialog->restoreButton().clicked();
  dialog->restoreButton().clicked();
  // In GTK 3 clicked() emits the signal even on an insensitive button, so the dialog's handlers
  // themselves must refuse while busy. Of these three presses one restore runs and no sign-out.
  dialog->signOutButton().clicked();
  settle();
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(signOuts, 0);
  EXPECT_TRUE(dialog->busy());
  EXPECT_FALSE(dialog->restoreButton().is_sensitive());
  EXPECT_FALSE(dialog->signOutButton().is_sensitive());
  shoot(*dialog, "account-pending-deletion-busy");

  // Ends the held restore with a timeout. The dialog must leave its busy state and report the
  // failure without closing.
  restoreAnswer->completeError(std::make_exception_ptr(core::TimeoutException(std::chrono::seconds(15))));
  settle();
  EXPECT_FALSE(dialog->busy());
  EXPECT_TRUE(dialog->restoreButton().is_sensitive());
  EXPECT_TRUE(layer->snackBarShown());
  // rfind with position 0 can match at the start only, so a result of 0 means that the text begins
  // with this prefix; the reason after it is left open.
  EXPECT_EQ(layer->snackBarText().rfind("Could not restore account: ", 0), 0u) << layer->snackBarText();
  // Hidden here so that the later snackBarShown() check can be met only by the notice of the
  // failed sign-out.
  layer->hideSnackBar();

  // A failed sign-out leaves the dialog usable and says why.
  dialog->signOutButton().clicked();
  settle();
  EXPECT_EQ(signOuts, 1);
  EXPECT_FALSE(dialog->busy());
  EXPECT_TRUE(dialog->signOutButton().is_sensitive());
  EXPECT_TRUE(layer->snackBarShown());
  // The dialog, a window of its own, lies over the main window, whose read-back shows black there.
  settleFrames(400);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*window),
                               "account-pending-deletion-sign-out-failed");

  // The same button now succeeds, which shows that the failure left it working. The route is
  // popped, so dialog must not be used after this.
  signOutFails = false;
  dialog->signOutButton().clicked();
  settle();
  EXPECT_EQ(signOuts, 2);
  EXPECT_EQ(navigator->depth(), 0u);
}

// The maintenance cards' look and busy state, and the colour swatch's picker.
TEST_F(AccountScreensTest, TheMaintenanceCardTakesNoPressWhileBusyAndTheSwatchPickerAppliesItsColour) {
  auto idle = std::make_unique<maintenance::ui::ApplyLayoutToAllCard>(core::Container::global());
  // The second argument starts the card in its busy state, so the test needs no long-running
  // action to see it.
  auto busy = std::make_unique<maintenance::ui::ApplyLayoutToAllCard>(core::Container::global(), true);
  std::vector<core::Argb> picked;
  auto swatch = std::make_unique<settings::QuickColorSwatch>("Accent colour", 0xFF3366AA, true,
                                                             [&](core::Argb c) { picked.push_back(c); });
  base->set_spacing(12);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{idle.get(), busy.get()}) base->pack_start(*w, Gtk::PACK_SHRINK);
  base->pack_start(*swatch, Gtk::PACK_SHRINK);
  swatch->set_halign(Gtk::ALIGN_START);
  base->show_all();
  settle();
  EXPECT_TRUE(idle->button().is_sensitive());
  EXPECT_FALSE(busy->button().is_sensitive());
  EXPECT_EQ(widgets::accessibleName(idle->button()), "Apply layout to all songs");
  widgets::testing::expectEveryControlNamed(*window);
  shoot(*window, "maintenance-cards");
  // The press reaches the handler although the button is insensitive, so the missing snack bar
  // shows that the card itself turns it down.
  busy->button().clicked();
  settle();
  EXPECT_FALSE(layer->snackBarShown());
  // Without a saved layout a short notice says so.
  idle->button().clicked();
  settleUntil([&] { return layer->snackBarShown(); });
  EXPECT_FALSE(idle->busy());
  EXPECT_FALSE(layer->snackBarText().empty());

  // The simple danger row asks the generic question before it runs.
  int runs = 0;
  // The counter is the action. It must stay at 0 after the question is cancelled and be 1 after it
  // is confirmed, so the press alone runs nothing.
  auto danger = std::make_unique<settings::ConfirmActionCard>("Reset layouts", "Every saved layout goes.", [&] { ++runs; });
  base->pack_start(*danger, Gtk::PACK_SHRINK);
  danger->show();
  danger->button().clicked();
  settleUntil([&] { return navigator->depth() == 1; });
  auto* question = topDialog<widgets::ConfirmDialog>();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->get_title(), "Are you sure?");
  question->cancelButton()->clicked();
  settle();
  EXPECT_EQ(runs, 0);
  danger->button().clicked();
  settleUntil([&] { return navigator->depth() == 1; });
  topDialog<widgets::ConfirmDialog>()->confirmButton()->clicked();
  settle();
  EXPECT_EQ(runs, 1);

  swatch->clicked();
  settleUntil([&] { return navigator->depth() == 1; });
  ASSERT_EQ(navigator->depth(), 1u);
  // The cast to a reference throws if the top route is not a dialog, so the test ends there and
  // does not go on with a null pointer.
  auto& picker = dynamic_cast<Gtk::Dialog&>(navigator->top()->widget());
  shoot(picker, "colour-swatch-picker");
  widgets::testing::expectEveryControlNamed(picker);
  // The answer GTK gives when a dialog is closed by its window. It counts as a dismissal and must
  // not report a colour.
  picker.response(Gtk::RESPONSE_DELETE_EVENT);
  settle();
  EXPECT_TRUE(picked.empty());
  swatch->clicked();
  settleUntil([&] { return navigator->depth() == 1; });
  // Accepted without touching the picker, so the starting colour must come back exactly:
  // 0xFF3366AA, with no channel changed by the conversion to the picker's colour type and back.
  dynamic_cast<Gtk::Dialog&>(navigator->top()->widget()).response(Gtk::RESPONSE_OK);
  settle();
  EXPECT_EQ(picked, std::vector<core::Argb>{0xFF3366AA});
}


TEST_F(AccountScreensTest, ADeviceRemovedElsewhereIsSignedOutUntilUsedAgain) {
  auto client = signedInAnn();
  signIn(client);
  auto& control = syncDirectionControl(core::Container::global());
  // Registered, then removed from the roster by another device.
  control.startHeartbeat(settings::SyncDirection::bidirectional);
  // The heartbeat registers the device in the background. Deleting before its row has arrived
  // would remove nothing, and the row would turn up afterwards.
  settleUntil([&] { return admin->must("select count(*) from user_devices").rows.at(0).at(0) == "1"; });
  admin->must("delete from user_devices");
  // Managed widgets belong to the container they are packed into, so they go with base and need no
  // owner here.
  auto* controls = Gtk::make_managed<DeviceRelinkCard>(core::Container::global());
  auto* devices = Gtk::make_managed<DevicesSection>(core::Container::global());
  base->pack_start(*controls, Gtk::PACK_SHRINK);
  base->pack_start(*devices, Gtk::PACK_SHRINK);
  base->show_all();
  settle();
  // The row is already gone from the server, but the card stays hidden until the app has checked
  // for it.
  EXPECT_FALSE(controls->get_visible());
  EXPECT_TRUE(core::runUntilComplete(control.checkRemoteSignOut()));
  settle();
  EXPECT_TRUE(controls->get_visible());
  widgets::testing::expectEveryControlNamed(*window);
  shoot(*window, "account-device-signed-out");

  // "Use this device again" registers it: the notice goes and the roster lists it again.
  controls->reconnectButton().clicked();
  settleUntil([&] { return !controls->get_visible(); });
  EXPECT_FALSE(controls->get_visible());
  EXPECT_EQ(admin->must("select count(*) from user_devices").rows.at(0).at(0), "1");
  // The section has no list until the roster has been read, so the pointer is tested before its
  // rows.
  settleUntil([&] { return devices->list() && devices->list()->rows().size() == 1; });
  ASSERT_NE(devices->list(), nullptr);
  EXPECT_EQ(devices->list()->header().get_text(), "") << "no repair yet: nothing to claim";
  shoot(*window, "account-devices-reconnected");
}

// The danger zone's sign-out row, pressed through the accessibility tree and confirmed, against the
// stand-in: this device's session ends here and on the service, its device row goes, and the
// signed-out notice is shown and drawn. A service that fails or drops either call does not keep
// the device signed in; a sign-out that cannot finish here is shown as an error, never as done.
TEST_F(AccountScreensTest, TheMaintenancePagesSignOutEndsTheSessionHereAndOnTheService) {
  auto client = signedInAnn();
  auto& db = core::Container::global().get<database::LibraryDatabase>();
  // Fixes this device's id in the local database, so that the row inserted under 'this-device' in
  // each round is the one the sign-out has to remove.
  core::runUntilComplete(database::writeAppMeta(db, "device_id", "this-device"));
  auto* page = Gtk::make_managed<maintenance::ui::MaintenancePage>(core::Container::global());
  base->pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
  base->show_all();
  window->resize(720, 900);
  page->setCardExpanded(maintenance::ui::MaintenanceCard::danger, true);
  settle();
  // Action 0 is the control's first accessible action, so this presses it the way assistive
  // technology does and fails for a control that offers none.
  auto press = [](Gtk::Widget& control) {
    AtkObject* node = control.get_accessible()->gobj();
    ASSERT_TRUE(ATK_IS_ACTION(node));
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  };
  backend::testing::Http http(Cluster::gatewayUrl);
  // The table name is joined into the text because SQL takes parameters for values, not for names.
  // The result stays text, which is why the cases hold their counts as strings.
  auto count = [&](const char* table) {
    return admin->must(std::string("select count(*) from ") + table + " where user_id = $1", {kAlice}).rows.at(0).at(0);
  };
  // Uses up what is left of a fault armed for `path`: its own answer comes back (bounded).
  auto drain = [&](const std::string& method, const std::string& path) {
    // Status 0 is a dropped connection and 500 or more is the fault's answer; anything else, a 4xx
    // too, comes from the service itself. With a fault of count 4 that nothing has used, the fifth
    // try ends the loop, so six are enough.
    for (int i = 0; i < 6; ++i) {
      const int status = http.send(method, path).status;
      if (status != 0 && status < 500) return;
    }
    ADD_FAILURE() << "the fault on " << path << " stayed";
  };
  struct Case {
    const char* name;
    std::string fault;  // a fault for the gateway, or none
    const char* sessionsLeft;
    const char* devicesLeft;
  };
  // The two calls are independent: a failing logout leaves the session on the service while the
  // device row goes, and a refused delete leaves the row while the session goes. The device itself
  // is signed out in each case.
  const std::vector<Case> cases{
      {"clean", "", "0", "0"},
      {"logout answers 503", R"({"path":"/auth/v1/logout","kind":"status","status":503})", "1", "0"},
      // The device list of the page reads the same table: enough refusals for it and the delete.
      {"device row refused", R"({"path":"/rest/v1/user_devices","kind":"status","status":500,"count":4})", "0", "1"},
      // The HTTP client sends a request again once when its kept-alive connection closes: both go.
      {"logout dropped", R"({"path":"/auth/v1/logout","kind":"drop","count":2})", "1", "0"},
  };
  auto& auth = core::Container::global().get<AuthService>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rounds with a failing logout leave a session behind on the service. Without this the count
    // after the next sign-in would be 2 and not 1.
    admin->must("delete from auth.sessions where user_id = $1", {kAlice});
    core::runUntilComplete(auth.signIn("ann@example.com", "Secret-1a"));
    ASSERT_FALSE(auth.state().failed());
    settleUntil([] { return currentUserProvider().state().has_value(); });
    // The app may have registered the device already, so a row that exists is accepted.
    admin->must("insert into user_devices (user_id, device_id) values ($1, 'this-device') on conflict do nothing", {kAlice});
    ASSERT_EQ(count("auth.sessions"), "1");
    settleFrames(100);
    // Armed after the sign-in, so that the sign-in itself runs undisturbed. 204 is the gateway's
    // answer that it took the fault.
    if (!c.fault.empty()) ASSERT_EQ(http.send("POST", "/_faults", "", c.fault).status, 204);
    auto* row = page->control("sign-out");
    ASSERT_NE(row, nullptr);
    press(*row);
    settleUntil([&] { return topDialog<widgets::ConfirmDialog>() != nullptr; });
    auto* confirm = topDialog<widgets::ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->confirmButton()->get_label(), "Sign Out");
    if (c.fault.empty()) {
      widgets::testing::expectEveryControlNamed(*confirm);
      shoot(*confirm, "maintenance-sign-out-confirmation");
    }
    press(*confirm->confirmButton());
    // Waits for the notice and the lost user together, since either can come first. The long limit
    // leaves room for the calls that fail.
    settleUntil([&] { return layer->snackBarShown() && !currentUserProvider().state().has_value(); }, 15000);
    EXPECT_FALSE(currentUserProvider().state().has_value());
    // The provider, the client and the auth service each keep their own view of the session, and
    // all three have to agree that it has ended without an error.
    EXPECT_FALSE(client->auth().currentSession().has_value());
    EXPECT_FALSE(auth.state().failed());
    EXPECT_EQ(count("auth.sessions"), c.sessionsLeft);
    EXPECT_EQ(count("user_devices"), c.devicesLeft);
    EXPECT_EQ(layer->snackBarText(), "This device was signed out");
    settleFrames(200);
    const auto shot = widgets::testing::WindowPixels::capture(*window);
    const auto label = widgets::testing::rectInWindow(const_cast<Gtk::Label&>(layer->snackBarLabel()));
    ASSERT_FALSE(label.empty());
    // The most frequent colour in the label's rectangle is taken as its background. More than 20
    // pixels of other colours mean that the text was really painted and not merely set.
    EXPECT_GT(shot.pixelsApartFrom(label, shot.dominantColour(label)), 20);
    if (c.fault.empty()) widgets::testing::saveScreen(shot, "maintenance-signed-out-notice");
    // Clears the notice so that the next round cannot take it for its own, then removes the device
    // row that a refused delete left and what remains of the faults.
    layer->hideSnackBar();
    admin->must("delete from user_devices where user_id = $1", {kAlice});
    drain("POST", "/auth/v1/logout");
    // The fault names a path and no method, so plain GET requests use it up as well as the delete
    // would.
    drain("GET", "/rest/v1/user_devices");
  }

  // The stored session cannot be removed: the error is shown, not the signed-out notice.
  core::runUntilComplete(auth.signIn("ann@example.com", "Secret-1a"));
  settleUntil([] { return currentUserProvider().state().has_value(); });
  const auto store = prefsFolder / "prefs.json";
  std::filesystem::remove(store);
  // A folder with something in it now stands where the store's file was, and a file cannot replace
  // it, so the write fails whatever rights the test runs with. The file has to go first, as a
  // folder cannot be made over it.
  std::filesystem::create_directories(store / "in-the-way");
  press(*page->control("sign-out"));
  settleUntil([&] { return topDialog<widgets::ConfirmDialog>() != nullptr; });
  ASSERT_NE(topDialog<widgets::ConfirmDialog>(), nullptr);
  press(*topDialog<widgets::ConfirmDialog>()->confirmButton());
  settleUntil([&] { return layer->snackBarShown(); }, 15000);
  // The failed state is what separates this from the rounds above, where trouble on the service
  // alone still counted as signed out.
  EXPECT_TRUE(auth.state().failed());
  EXPECT_NE(layer->snackBarText(), "This device was signed out");
  EXPECT_NE(layer->snackBarText().find("PreferenceStore write failed"), std::string::npos) << layer->snackBarText();
  shoot(*window, "maintenance-sign-out-failed");
  // remove_all, because the obstacle is a folder that is not empty.
  std::filesystem::remove_all(store);
}

}  // namespace
}  // namespace qzv::cloud::ui
