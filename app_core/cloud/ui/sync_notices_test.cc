// The sync's notices on a display: the prompt about another account's rows (its delete asks
// first), queued once per newly signed-in account; the account page's direction note and
// withheld-rows banner; the support page's failed changes; the backlog banner and the hub's
// snack bars. Driven through the accessibility tree, with screenshots.
#include <gtest/gtest.h>

#include "cloud/push/dead_letters.h"
#include "cloud/push/foreign_rows.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/engine/unknown_column_registry.h"
#include "cloud/ui/auth_link_handler.h"
#include "cloud/ui/dead_letter_list.h"
#include "cloud/ui/reconcile_prompt.h"
#include "cloud/ui/sync_notices.h"
#include "cloud/ui/sync_notices_views.h"
#include "cloud/ui/testing/sync_screen_test.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/task.h"
#include "database/library_database.h"
#include "l10n/app_localizations.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/theme_service.h"

namespace qzv::cloud::ui {
namespace {

using database::Connection;

class SyncNoticesTest : public testing::SyncScreenTest {
 protected:
  void SetUp() override {
    SyncScreenTest::SetUp();
    // A skip in the base `SetUp` returns only from that function, so it has to be checked here
    // before the library and the window are opened.
    if (IsSkipped()) return;
    openLibrary(true);
    core::seams().provide<ReconcileAnswerActions>(std::make_shared<LibraryReconcileActions>(core::Container::global()));
    widgets::themeService().installOnScreen();  // the screenshots in the program's colours
    openWindow({.width = 560, .height = 480, .border = 12});
  }
  void TearDown() override {
    // Signs out before the base takes the rest down, so the user of one test is not still signed
    // in when the next begins.
    if (!IsSkipped()) currentUserProvider().set(std::nullopt);
    SyncScreenTest::TearDown();
  }
  // Waits until the statement has run, so `text` can be captured by reference and the caller can
  // rely on the rows being there.
  void sql(const std::string& text) {
    core::runUntilComplete(db_->run([&](Connection& c) { c.exec(text); }));
  }
  void show() {
    window_->show_all();
    settleFrames(200);
  }
  // Saves a screenshot and also checks it: a region of pure black larger than 8 pixels or a
  // misplaced control fails the test under the screenshot's name. The wait before it lets running
  // transitions finish.
  void shoot(const std::string& name) {
    settleFrames(300);
    const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
    widgets::testing::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8) << name;
    EXPECT_TRUE(widgets::testing::misplacedControls(*window_).empty()) << name;
  }
  // The state that the hub and the banner watch. Tests change a local copy and set it whole, which
  // stands in for the engine's own reports.
  cloud::SyncEngineState& syncState() { return core::Container::global().get<cloud::SyncEngineState>(); }
};

ReconcileScanResult twoSongs() {
  ReconcileScanResult scan;
  scan.labelled = {{"songs", "s1", "Jolene", false, true}, {"songs", "s2", "Wayfaring Stranger", false, true}};
  return scan;
}

TEST_F(SyncNoticesTest, TheDeleteAnswerIsConfirmedFirst) {
  show();
  // The outer optional tells whether the dialog has returned at all, the inner one holds its
  // answer, so "still open" and "closed without a choice" stay apart.
  std::optional<std::optional<ReconcileChoice>> answer;
  // The coroutine takes the address as a parameter instead of capturing `answer`: parameters are
  // kept in the coroutine's frame, while captures would die with the temporary lambda as soon as
  // the coroutine is suspended.
  core::spawn(
      [](auto* out) -> core::Task<void> {
        *out = co_await showReconcileDialog(twoSongs(), "Data from another account", "2 items on this device belong…");
      }(&answer),
      "prompt", "test");
  settle();
  auto* prompt = top<ReconcileDialog>();
  ASSERT_TRUE(prompt);
  widgets::testing::expectEveryControlNamed(*prompt);
  settleFrames(300);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*prompt), "reconcile-foreign-rows-prompt");

  // Cancelling the confirmation keeps the prompt open with its rows.
  press(*prompt, "Delete on this device");
  settle();
  // Two levels, the prompt and the confirmation above it: the delete button of the prompt has not
  // answered anything yet.
  ASSERT_EQ(navigator_->depth(), 2u);
  auto* confirm = top<widgets::ConfirmDialog>();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(widgets::accessibleName(*confirm->confirmButton()), "Delete on this device");
  settleFrames(300);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*confirm), "reconcile-delete-confirmation");
  confirm->cancelButton()->clicked();
  settle();
  EXPECT_EQ(navigator_->depth(), 1u);
  // The outer optional is still empty, so the cancelled confirmation did not leak out as an answer
  // of the prompt.
  EXPECT_FALSE(answer.has_value());

  // Confirming closes the prompt with the delete answer.
  press(*prompt, "Delete on this device");
  settle();
  confirm = top<widgets::ConfirmDialog>();
  ASSERT_TRUE(confirm);
  confirm->confirmButton()->clicked();
  // The answer is written when the waiting coroutine resumes, which may be later than the click,
  // so the test waits for the value and not for a fixed time.
  settleUntil([&] { return answer.has_value(); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional(ReconcileChoice::deleteRows));
  EXPECT_EQ(navigator_->depth(), 0u);
}

TEST_F(SyncNoticesTest, PromptRunsFollowOneAnotherAndAFailedRunLeavesTheChainGoing) {
  std::vector<std::string> started;
  // Holds the run for "a" open until the test completes it, which makes the waiting of the others
  // visible.
  core::Completer<void> first;
  // The run for "b" throws, so the "c" at the end of `started` proves that a failed run does not
  // stop the chain. `user` is taken by value so that it stays valid across the `co_await`.
  SignInPromptHost host([&](std::string user) -> core::Task<void> {
    started.push_back(user);
    if (user == "a") co_await first.future();
    if (user == "b") throw std::runtime_error("scan failed");
  });
  host.queueSignInPrompts("a");
  host.queueSignInPrompts("b");
  host.queueSignInPrompts("c");
  settle();
  EXPECT_EQ(started, std::vector<std::string>{"a"});  // the second waits for the first
  first.complete();
  settleUntil([&] { return host.idle(); });
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SyncNoticesTest, ASignInWithAnotherAccountsRowsQueuesThePromptOnce) {
  // One row of another account, stamped 40, and one of the account that signs in, stamped 50. The
  // marker checked below, "me|1|40", matches the foreign row alone; the own row adds neither to
  // the count nor to the stamp.
  sql("INSERT INTO songs (id, title, owner_id, updated_at) VALUES ('theirs', 'Their song', 'other', 40);"
      "INSERT INTO songs (id, title, owner_id, updated_at) VALUES ('mine', 'My song', 'me', 50);");
  core::seams().provide<SignInPrompts>(std::make_shared<ForeignAccountPrompts>(core::Container::global()));
  auto* watcher = Gtk::make_managed<AccountReconcileWatcher>(core::Container::global());
  column_->pack_start(*watcher, false, false);
  show();
  // The watcher sits in the window's column, so it must take no visible room there.
  EXPECT_LE(watcher->get_allocated_height(), 1);
  // While a recovery link is handled the question waits; it comes once the link has been handled.
  std::optional<widgets::AppLinkHandling::Scope> recoveryLink(std::in_place, core::Container::global().get<RecoveryLinkGate>());
  currentUserProvider().set(AuthUser{"me", "me@example.org"});
  // The run has started although no dialog is up, so it is the run that waits for the gate and not
  // the start of it. The frames after this give a dialog that comes too early time to appear.
  settleUntil([&] { return watcher->host().runsStarted() == 1; });
  settleFrames(60);
  EXPECT_EQ(top<ReconcileDialog>(), nullptr);
  recoveryLink.reset();
  settleUntil([&] { return top<ReconcileDialog>() != nullptr; });
  auto* prompt = top<ReconcileDialog>();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(widgets::accessibleName(*prompt), "Data from another account");
  const auto marker = core::runUntilComplete(database::AppMetaDao(*db_).getValue(std::string(kForeignPromptMarkerKey)));
  EXPECT_EQ(marker, "me|1|40");
  EXPECT_TRUE(core::Container::global().get<SyncProviders>().strandedReviewDismissed.state());
  press(*prompt, "Keep");
  settleUntil([&] { return watcher->host().idle(); });
  EXPECT_EQ(navigator_->depth(), 0u);
  EXPECT_EQ(core::Container::global().get<SyncProviders>().strandedCountOffered.state(), std::nullopt);

  // The same state is not offered again: a reconcile request, and the same account again.
  core::Container::global().get<SyncProviders>().requestAccountReconcile();
  // The request does start a second run. It ends without a dialog because the marker still matches
  // the rows.
  settleUntil([&] { return watcher->host().idle() && watcher->host().runsStarted() == 2; });
  currentUserProvider().set(AuthUser{"me", "me@example.org"});
  settleFrames(200);
  // Setting the same user again is no new sign-in, so the count of runs stays at 2.
  EXPECT_EQ(watcher->host().runsStarted(), 2);
  EXPECT_EQ(navigator_->depth(), 0u);

  // A newer row of the other account makes it due again after the next sign-in.
  currentUserProvider().set(std::nullopt);
  sql("UPDATE songs SET updated_at = 90 WHERE id = 'theirs'");
  currentUserProvider().set(AuthUser{"me", "me@example.org"});
  settleUntil([&] { return top<ReconcileDialog>() != nullptr; });
  // The newer stamp makes the foreign row due again, and this sign-in is run three: the first
  // sign-in, the request, and this one.
  EXPECT_EQ(watcher->host().runsStarted(), 3);
}

// The questions after a sign-in are not asked when the program starts again with the session of
// the account already signed in here; after a sign-out, the next sign-in asks again.
TEST_F(SyncNoticesTest, APlainRestartOfTheSignedInAccountAsksNothing) {
  std::vector<std::string> runs;
  // Takes the place of the real prompts and notes the user of each run, so the test sees when the
  // watcher asks without opening a dialog. It writes to `runs` by reference, so `runs` is declared
  // before it.
  const auto count = [&runs](std::string user) -> core::Task<void> {
    runs.push_back(std::move(user));
    co_return;
  };
  {
    auto* first = Gtk::make_managed<AccountReconcileWatcher>(core::Container::global(), count);
    column_->pack_start(*first, false, false);
    show();
    currentUserProvider().set(AuthUser{"me", "me@example.org"});
    settleUntil([&] { return runs.size() == 1; });
    // The watcher is removed while the user is still signed in, so it does not see the user being
    // cleared next. That is what makes this a program that ended and not a sign-out.
    widgets::deleteChild(*column_, *first);
  }
  // The next start: no user, then the restored session of the same account.
  currentUserProvider().set(std::nullopt);
  auto* restarted = Gtk::make_managed<AccountReconcileWatcher>(core::Container::global(), count);
  column_->pack_start(*restarted, false, false);
  // The window was shown earlier, and a child added afterwards is not shown with it, so the new
  // watcher needs its own call.
  restarted->show();
  currentUserProvider().set(AuthUser{"me", "me@example.org"});
  // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives an
  // unwanted run the chance to appear.
  settleFrames(200);
  EXPECT_EQ(runs.size(), 1u);
  // A reconcile request still asks.
  core::Container::global().get<SyncProviders>().requestAccountReconcile();
  settleUntil([&] { return runs.size() == 2; });
  // A sign-out, then a sign-in: asked again.
  currentUserProvider().set(std::nullopt);
  // Lets the watcher see the signed-out state before the same account returns, so that this counts
  // as a real sign-out, unlike the restart above.
  settleFrames(20);
  currentUserProvider().set(AuthUser{"me", "me@example.org"});
  settleUntil([&] { return runs.size() == 3; });
  EXPECT_EQ(runs, (std::vector<std::string>{"me", "me", "me"}));
}

TEST_F(SyncNoticesTest, TheAccountPagesNotesAndTheSupportPagesFailedChanges) {
  settings::SyncState state;
  state.loaded = true;
  state.direction = settings::SyncDirection::receiveOnly;
  state.receiveOnlyEffect = settings::ReceiveOnlyEffect::active;
  // The counts add up to 3, the number in the banner's title below; the entry for tags holds only
  // zeros and adds nothing.
  state.unreadableRows = {{"songs", {0, 3}}, {"tags", {0, 0}}};
  syncState().state.set(state);
  sql("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
      "('songs', 's1', 'update', '{}', 'm1'), ('tags', 't1', 'insert', '{}', 'm2');");
  // Moved before the list is created, so its first read already finds one failed change. The call
  // names the outbox row by number: 1 here, and 2 for the tags row further down.
  core::runUntilComplete(moveOutboxRowToDeadLetter(*db_, 1, "PostgrestException(message: boom, code: 500)"));
  auto* notice = Gtk::make_managed<SyncDirectionNotice>(core::Container::global());
  auto* banner = Gtk::make_managed<WithheldRowsBanner>(core::Container::global());
  auto* list = Gtk::make_managed<DeadLetterList>(core::Container::global().get<database::LibraryDatabase>());
  for (auto* part : std::vector<Gtk::Widget*>{notice, banner, list}) column_->pack_start(*part, false, false);
  show();
  settleUntil([&] { return !list->reading(); });
  EXPECT_TRUE(notice->get_visible());
  EXPECT_TRUE(notice->lockShown());
  EXPECT_EQ(notice->text().get_text().raw().rfind("Receive only", 0), 0u);
  EXPECT_TRUE(banner->get_visible());
  EXPECT_EQ(banner->title().get_text(), "3 items are held back from sync on this device");
  ASSERT_EQ(list->tiles().size(), 1u);
  // A single failed change gets no bulk actions; they appear below, once there are two.
  EXPECT_EQ(list->bulkActions(), nullptr);
  EXPECT_EQ(list->countLabel().get_text(), "1 change could not be uploaded.");
  // At their narrowest the notes stay a few lines tall: a window sized from them (before the
  // failed changes below are read) would else grow taller than the screen.
  for (Gtk::Widget* note : std::vector<Gtk::Widget*>{notice, banner}) {
    int narrowest = 0, natural = 0, height = 0, naturalHeight = 0;
    note->get_preferred_width(narrowest, natural);
    note->get_preferred_height_for_width(narrowest, height, naturalHeight);
    EXPECT_LT(naturalHeight, 480) << note->get_name() << " at " << narrowest << " px";
  }
  widgets::testing::expectEveryControlNamed(*window_);
  shoot("sync-account-notes-receive-only");

  core::runUntilComplete(moveOutboxRowToDeadLetter(*db_, 2, std::string(kForeignOnServerReason)));
  // The second row was moved straight in the database, so the list is told to read again before
  // its tiles are counted.
  list->reload();
  settleUntil([&] { return !list->reading(); });
  ASSERT_EQ(list->tiles().size(), 2u);
  ASSERT_NE(list->bulkActions(), nullptr);
  EXPECT_EQ(widgets::accessibleName(list->bulkActions()->retryAllButton()), "Retry all");
  // Retry all puts both back into the outbox; the list reads again and shows none.
  press(*window_, "Retry all");
  settleUntil([&] { return !list->reading() && list->tiles().empty(); });
  EXPECT_TRUE(list->tiles().empty());
  // Checks the table as well as the list: an empty list could also mean that the changes were
  // lost, whereas two unsynced rows show that both are back in the outbox.
  EXPECT_EQ(core::runUntilComplete(db_->run([](Connection& c) {
              return c.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL")->integer();
            })),
            2);

  state.direction = settings::SyncDirection::sendOnly;
  // With every count at zero the withheld-rows banner has to hide by itself. The same widgets stay
  // in the window throughout, so this tests that they follow the state and not just their first
  // build.
  state.unreadableRows = {{"songs", {0, 0}}};
  syncState().state.set(state);
  settle();
  EXPECT_FALSE(notice->lockShown());
  EXPECT_EQ(notice->text().get_text(), "Send only — remote changes are not downloaded");
  EXPECT_FALSE(banner->get_visible());
  shoot("sync-account-notes-send-only");
  state.direction = settings::SyncDirection::bidirectional;
  syncState().state.set(state);
  settle();
  EXPECT_FALSE(notice->get_visible());

}

TEST_F(SyncNoticesTest, TheBacklogBannerAndTheHubsSnackBars) {
  settings::SyncState state;
  state.loaded = true;
  state.interval = settings::SyncInterval::off;
  state.lastSuccess = "2026-12-19T10:00:00Z";
  syncState().state.set(state);
  currentUserProvider().set(AuthUser{"me", "me@example.org"});
  // Ten unsynced changes, enough for the soft level together with the manual interval and the
  // signed-in user set above.
  std::string inserts;
  for (int i = 0; i < 10; ++i)
    inserts += "INSERT INTO sync_change_logs (table_name, record_id, operation, payload) VALUES ('songs', 's" +
               std::to_string(i) + "', 'update', '{}');";
  sql(inserts);
  auto* banner = Gtk::make_managed<BacklogBanner>(core::Container::global());
  column_->pack_start(*banner, false, false);
  show();
  settleUntil([&] { return banner->level() != BacklogBannerLevel::hidden; });
  // Read as soft and not just as visible, because the strong level further down differs from it
  // only in the number of rows.
  EXPECT_EQ(banner->level(), BacklogBannerLevel::soft);
  EXPECT_EQ(banner->message().get_text(),
            "10 changes are waiting to be synced. They stay on this device only until you sync.");
  widgets::testing::expectEveryControlNamed(*window_);
  EXPECT_EQ(widgets::accessibleName(banner->dismissButton()), "Dismiss");
  shoot("sync-backlog-banner-soft");
  // While a cycle runs the banner stays up and only its sync button is disabled. The flag is
  // cleared again before the dismissal so that the two effects are tested apart.
  state.syncing = true;
  syncState().state.set(state);
  settle();
  EXPECT_FALSE(banner->syncButton().get_sensitive());
  state.syncing = false;
  syncState().state.set(state);
  press(*window_, "Dismiss");
  settle();
  EXPECT_EQ(banner->level(), BacklogBannerLevel::hidden);
  EXPECT_FALSE(banner->get_visible());
  // The stored value is the count at the time of the dismissal, 10, and not a plain flag.
  EXPECT_EQ(core::Container::global().get<BacklogBannerDismissedAt>().state(), 10);
  // The backlog gone, the dismissal is forgotten.
  sql("UPDATE sync_change_logs SET synced_at = 1");
  // The banner clears the dismissal from an idle call after its own render, so the test has to
  // wait for it.
  settleUntil([&] { return !core::Container::global().get<BacklogBannerDismissedAt>().state(); });
  EXPECT_FALSE(core::Container::global().get<BacklogBannerDismissedAt>().state().has_value());
  // Brings the same ten rows back. With the dismissal gone, they show the soft banner again at the
  // count at which it was dismissed before.
  sql("UPDATE sync_change_logs SET synced_at = NULL");
  settleUntil([&] { return banner->level() == BacklogBannerLevel::soft; });
  EXPECT_TRUE(banner->get_visible());
  // A periodic interval never shows it.
  // 50 pending: the strong level in the error colours.
  inserts.clear();
  // Adds s10 to s49, 40 rows on top of the 10 there, which makes 50. The string was cleared first,
  // or the first ten inserts would run again and the total would be 60.
  for (int i = 10; i < 50; ++i)
    inserts += "INSERT INTO sync_change_logs (table_name, record_id, operation, payload) VALUES ('songs', 's" +
               std::to_string(i) + "', 'update', '{}');";
  sql(inserts);
  settleUntil([&] { return banner->level() == BacklogBannerLevel::strong; });
  EXPECT_TRUE(banner->get_visible());
  shoot("sync-backlog-banner-strong");
  // The 50 rows are still unsynced, so the banner disappears because of the interval alone.
  state.interval = settings::SyncInterval::hour1;
  syncState().state.set(state);
  settle();
  EXPECT_FALSE(banner->get_visible());

  auto& hub = core::Container::global().get<SyncNoticeHub>();
  hub.setRootLayer(layer_.get());
  // Gives the three actions that have no default, without which `start` refuses; the settings and
  // switch-to-manual actions keep the hub's own. Both this and the layer must be in place before
  // the start.
  hub.setActions({.openCopy = [](const std::string&) {}, .receiveOnlyDetails = [] {}, .openUpdate = [] {}});
  hub.start();
  auto& providers = core::Container::global().get<SyncProviders>();
  // Two copies in one batch make one notice with the count 2, not two notices. The layer is free
  // at this point, so it goes up at once even though this kind of notice would otherwise wait.
  providers.announceBatchNotice({{"c1", "Jolene (copy)", "Jolene"}, {"c2", "Angie (copy)", "Angie"}});
  settle();
  ASSERT_EQ(hub.shown().size(), 1u);
  EXPECT_EQ(layer_->snackBarText(),
            "2 songs were changed elsewhere in the meantime. Those versions stay; yours are kept as new songs marked "
            "as conflict copies.");
  EXPECT_EQ(hub.shown().back().actionLabel, "Show");
  shoot("sync-notice-conflict-copies");
  // A receive-only reset in an automatic cycle offers manual sync; posted once per run.
  providers.postReceiveOnlyReset(true, 3);
  // The second post must leave no trace: the notice below still speaks of 3 changes, and the list
  // has grown by one. This notice replaces the conflict notice still on screen.
  providers.postReceiveOnlyReset(true, 4);
  settle();
  ASSERT_EQ(hub.shown().size(), 2u);
  EXPECT_EQ(hub.shown().back().text,
            "3 temporary changes were reset by the automatic sync. To keep changes for now, switch sync to manual.");
  EXPECT_EQ(hub.shown().back().actionLabel, "Switch to manual");

  // A non-transient error shows on its second sighting, with the help pointer.
  for (int cycle = 0; cycle < 2; ++cycle) {
    // Each round sends two states. The running one with no status makes the error that follows
    // count as new, and the idle one carries the error. The raw texts end in 0 and 1 but give the
    // same message, so the second round is its second sighting.
    state.syncing = true;
    state.statusText.reset();
    syncState().state.set(state);
    state.syncing = false;
    state.statusText = "push failed: constraint " + std::to_string(cycle);
    syncState().state.set(state);
  }
  settle();
  ASSERT_EQ(hub.shown().size(), 3u);
  EXPECT_EQ(hub.shown().back().text,
            "Sync failed. See diagnostics for details. More about this in the help: Help -> Sync & settings");
  // Offline: its own notice once per stretch, never the error one.
  providers.recordCycleEnd(false);
  // Two failed cycles in a row are one offline stretch. The status set after them is the offline
  // one, which the hub does not report as an error, so the list grows by one in all.
  providers.recordCycleEnd(false);
  state.statusText = "offline: no network";
  syncState().state.set(state);
  settle();
  ASSERT_EQ(hub.shown().size(), 4u);
  EXPECT_EQ(hub.shown().back().text, "No network connection — sync will catch up as soon as you're back online.");

  // Data of a newer version seen during a cycle: told once the cycle has ended, once per run.
  auto& registry = UnknownColumnRegistry::instance();
  // The registry is shared by the whole process, so it is reset to this account before the test
  // reports anything to it.
  registry.reset(std::string("me"));
  state.syncing = true;
  syncState().state.set(state);
  // The row carries `tempo_map` with a value, and the hub reacts only to unknown columns that have
  // one. The cycle is still running, so the list stays at 4.
  registry.reportUnknownPulledColumn("songs", core::Json{{"id", "s1"}, {"tempo_map", "x"}}, {"tempo_map"});
  settle();
  EXPECT_EQ(hub.shown().size(), 4u);
  // Added behind the snack bar on screen: shown once that one has gone.
  state.syncing = false;
  state.statusText.reset();
  syncState().state.set(state);
  settle();
  // The cycle has ended and the notice is announced, but the offline snack bar is still up. A
  // queued notice is not yet in `shown()`, so the size stays at 4.
  EXPECT_EQ(hub.shown().size(), 4u);
  layer_->hideSnackBar();
  // The hub looks at the layer every quarter second, so the queued notice follows a moment after
  // the hide and not within it.
  settleUntil([&] { return hub.shown().size() == 5u; });
  ASSERT_EQ(hub.shown().size(), 5u);
  EXPECT_EQ(layer_->snackBarText(), hub.shown().back().text);
  EXPECT_EQ(hub.shown().back().text,
            "A newer version of Tamberlo Korvel has written data that this version doesn't know yet. Please update "
            "this app.");
  // Another unknown column in another row: the hub evaluates again, but the notice has had its one
  // showing.
  registry.reportUnknownPulledColumn("songs", core::Json{{"id", "s2"}, {"other", 1}}, {"other"});
  settle();
  EXPECT_EQ(hub.shown().size(), 5u);
  layer_->hideSnackBar();

  // A server that does not answer, retried by the cycle: told on its third sighting as what it is.
  for (int cycle = 0; cycle < 3; ++cycle) {
    state.syncing = true;
    state.statusText.reset();
    syncState().state.set(state);
    state.syncing = false;
    // The delay reads 30, 60 and 120 in the three rounds, so the raw status differs each time
    // while the message stays the same and is counted on. The text also says "no network", yet it
    // has to come out as the server message.
    state.statusText = "Sync server not answering — retrying in " + std::to_string(30 << cycle) +
                       " s; Push paused: no network — the outbox is intact";
    syncState().state.set(state);
    settle();
    // Expects 5, 5 and 6. The count starts fresh because the idle state without a status, sent
    // above, reset the throttle after the earlier errors.
    EXPECT_EQ(hub.shown().size(), cycle < 2 ? 5u : 6u) << cycle;
  }
  EXPECT_EQ(hub.shown().back().text,
            "The sync server isn't answering. Your changes are kept, and sync tries again on its own.");
  // Leaves the shared registry without this test's columns, and takes the layer away from the hub,
  // which holds only a pointer to it, before the fixture destroys it.
  registry.reset(std::string("someone else"));
  hub.setRootLayer(nullptr);
}

}  // namespace
}  // namespace qzv::cloud::ui
