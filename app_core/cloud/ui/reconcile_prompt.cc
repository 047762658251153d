// The sign-in prompts about another account's rows and a restored library's, the answers' actions,
// the chain of sign-in prompt runs and the root's invisible control that queues them.
#include "cloud/ui/reconcile_prompt.h"


#include "cloud/engine/sync_providers.h"
#include "cloud/ui/auth_link_handler.h"
#include "cloud/library_repair/library_reconcile.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/required_parts.h"
#include "core/seams.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "l10n/messages/library_check.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui {

namespace {

std::string asText(std::string_view v) { return std::string(v); }

}  // namespace

// Does nothing without a root navigator, or when its overlay layer is missing or not mapped. The
// notice is then dropped, not kept for later.
void showReconcileNotice(const std::string& text) {
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) return;
  widgets::OverlayLayer* layer = widgets::OverlayLayer::of(navigator->context());
  if (!layer || !layer->get_mapped()) return;
  layer->showSnackBar({text, std::chrono::milliseconds(4000), std::nullopt, {}});
}

core::Task<std::optional<ReconcileChoice>> openReconcileDialog(core::Container& container, ReconcileScanResult rows,
                                                               std::string userId, ReconcileText title,
                                                               ReconcileText message) {
  // Checked before the wait, so a run with nothing to ask ends at once even while a recovery link
  // is being handled.
  if (rows.labelled.empty()) co_return std::nullopt;
  co_await container.get<RecoveryLinkGate>().idle();
  // Looked up after the wait, since the root screen may have appeared or gone in the meantime.
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) co_return std::nullopt;
  const auto catalog = widgets::catalogOf(navigator->context());
  // Counted before the call below, which moves the rows in the same argument list that builds the
  // title and message; the order of those arguments isn't fixed, so counting there could see an
  // emptied list.
  const auto listed = static_cast<std::int64_t>(rows.labelled.size());
  co_return co_await runReconcileDialog(container, std::move(rows), std::move(userId), title(*catalog, listed),
                                        message(*catalog, listed));
}

// The work is done even without a root screen; what is lost then is the notice. The catalog is
// fetched before the database work and also serves as the sign that a notice can be shown.
core::Task<void> LibraryReconcileActions::apply(ReconcileChoice choice, ReconcileScanResult rows, std::string userId) {
  if (choice == ReconcileChoice::leave) co_return;
  auto& container = container_;
  const auto listed = static_cast<std::int64_t>(rows.labelled.size());
  auto all = foreignRowsAll(rows);
  const auto* navigator = widgets::Navigator::root();
  const auto catalog = navigator ? widgets::catalogOf(navigator->context()) : nullptr;
  if (choice == ReconcileChoice::deleteRows) {
    co_await deleteReconcileRows(container, std::move(all));
    // Reports the listed rows, as the dialog did, and not the larger set handed to the deletion:
    // with 5 listed rows and 3 attached ones the notice says 5.
    if (catalog) showReconcileNotice(l10n::LibraryCheckMessages(*catalog).libraryCheckDeletedCount(listed));
    co_return;
  }
  const auto result = co_await pushReconcileRows(container, std::move(all), std::move(userId));
  if (!catalog) co_return;
  const l10n::LibraryCheckMessages check(*catalog);
  // Here the number comes from the push result, not from the listed rows, because the push may not
  // cover all of them. Outcomes other than the two handled here end without a notice.
  if (result.outcome == ReconcilePushOutcome::pushed) showReconcileNotice(check.libraryCheckUploadedCount(result.count));
  if (result.outcome == ReconcilePushOutcome::receiveOnly)
    showReconcileNotice(check.libraryCheckReceiveOnlyNotice(result.count));
}

// Compares the present state of the foreign rows with the stored marker and asks when the verdict
// is neither handled nor a legacy upgrade. The user id is copied into the database callbacks, so
// they don't depend on this coroutine's variable.
core::Task<void> ForeignAccountPrompts::runForeignPrompt(std::string userId) {
  auto& container = container_;
  auto& database = container.get<database::LibraryDatabase>();
  const auto fingerprint =
      co_await database.run([userId](database::Connection& db) { return foreignRowsFingerprintOn(db, userId); });
  const auto marker = co_await database::AppMetaDao(database).getValue(std::string(kForeignPromptMarkerKey));
  const auto verdict = decideForeignPrompt(fingerprint, marker, userId);
  if (verdict == ForeignPromptVerdict::handled) co_return;
  // Stored before the dialog opens, so closing it without a choice still leaves this state on
  // record. A legacy marker is rewritten by the same line, and the run then ends without a
  // question.
  co_await database::writeAppMeta(database, std::string(kForeignPromptMarkerKey),
                                  formatForeignPromptMarker(userId, fingerprint));
  if (verdict == ForeignPromptVerdict::legacyUpgrade) co_return;
  ReconcileScanResult scan;
  scan.labelled = co_await database.run([userId](database::Connection& db) { return scanForeignRowsOn(db, userId); });
  if (scan.labelled.empty() || !widgets::Navigator::root()) co_return;
  // The review of these rows is offered: the quick count of stranded rows stops asking.
  container.get<SyncProviders>().strandedReviewDismissed.set(true);
  co_await openReconcileDialog(
      container, std::move(scan), std::move(userId),
      [](const l10n::AppLocalizations& c, std::int64_t) { return asText(l10n::LibraryCheckMessages(c).libraryCheckOtherAccountTitle()); },
      [](const l10n::AppLocalizations& c, std::int64_t n) { return l10n::LibraryCheckMessages(c).libraryCheckOtherAccountPrompt(n); });
}

core::Task<void> ForeignAccountPrompts::runSignInPrompts(std::string userId) {
  // Another account's rows first; the restored library's after that prompt's action is done.
  co_await runForeignPrompt(userId);
  auto& container = container_;
  // When nothing was restored, the rows come back empty and openReconcileDialog returns without
  // asking.
  auto rows = co_await restoredLibraryPrompt(container, userId);
  co_await openReconcileDialog(
      container, std::move(rows), std::move(userId),
      [](const l10n::AppLocalizations& c, std::int64_t) { return asText(l10n::LibraryCheckMessages(c).libraryCheckFromBackupTitle()); },
      [](const l10n::AppLocalizations& c, std::int64_t n) { return l10n::LibraryCheckMessages(c).libraryCheckFromBackupPrompt(n); });
}

std::vector<core::SeamKey> reconcileSeams() {
  return {core::seamKey<SignInPrompts>(), core::seamKey<ReconcileAnswerActions>()};
}

SignInPromptHost::SignInPromptHost(Run run) : run_(core::required("sign-in prompts", "run", std::move(run))) {}

// Entries aren't merged: two requests for the same user give two runs, one after the other. While
// a run is going on the id is just appended, and the loop in drain picks it up.
void SignInPromptHost::queueSignInPrompts(std::string userId) {
  pending_.push_back(std::move(userId));
  if (running_) return;
  // Set before the spawn, so a second call can't start a parallel drain.
  running_ = true;
  lifetime_.spawn(drain(), "sign-in prompts", "reconcile");
}

core::Task<void> SignInPromptHost::drain() {
  while (!pending_.empty()) {
    std::string user = std::move(pending_.front());
    pending_.pop_front();
    // Counts started runs, so one that fails is included.
    ++started_;
    try {
      co_await run_(std::move(user));
    } catch (...) {
      // The exception stops here; otherwise one failed run would leave running_ set and the later
      // ids would never be taken.
      diagnostics::logToChannel("reconcile", "sign-in prompt failed", std::current_exception());
    }
  }
  // There is no wait between finding the queue empty and this line, so no id can slip in unnoticed
  // between the two.
  running_ = false;
}

// The default run looks up the registered prompts each time it is called, not at construction. The
// initializer reads the parameter services, because host_ is declared before services_ and is
// therefore initialized first.
AccountReconcileWatcher::AccountReconcileWatcher(core::Container& services, SignInPromptHost::Run run)
    : host_(run ? std::move(run) : SignInPromptHost::Run([&prompts = services.get<core::Seams>()](std::string user) {
        return prompts.get<SignInPrompts>().runSignInPrompts(std::move(user));
      })),
      services_(services) {
  set_name("accountReconcileWatcher");
  set_size_request(0, 0);
  auto& providers = services.get<SyncProviders>();
  watches_ += currentUserProvider().watch([this](const auto&) { userChanged(); });
  watches_ += providers.reconcileRequests().watch([this](const int&) { queueForSignedInUser(); });
  watches_ += providers.deadLetterTick().watch([this](const int&) { queueForSignedInUser(); });
  // Handles an account that is already present at construction. A repeated call for the same
  // account is harmless, since userChanged compares it with seen_.
  userChanged();
}

AccountReconcileWatcher::~AccountReconcileWatcher() = default;

// seen_ holds the account this control last handled. Going from none to "a" queues once, a further
// notification for "a" does nothing, and a sign-out resets it so that the next account counts as
// new.
void AccountReconcileWatcher::userChanged() {
  const auto& user = currentUserProvider().state();
  if (!user) {
    // A sign-out (not the start, before any session is known): the next account is a sign-in.
    if (seen_)
      lifetime_.spawn(database::writeAppMeta(services_.get<database::LibraryDatabase>(), std::string(kSignInPromptsAccountKey), ""),
                      "sign-in prompts marker", "reconcile");
    seen_.reset();
    return;
  }
  if (seen_ == user->id) return;
  seen_ = user->id;
  if (!get_mapped()) {
    waitingForMap_ = true;  // queued after the first frame that shows the root screen
    return;
  }
  queueAfterFrame(user->id);
}

// The alive token ties the callback to this control, so a frame that arrives after its destruction
// doesn't reach a dead object.
void AccountReconcileWatcher::queueAfterFrame(std::string id) {
  widgets::afterNextFrame(
      *this, [this, id = std::move(id)] { lifetime_.spawn(queueIfSignedIn(id), "sign-in prompts", "reconcile"); },
      core::AliveToken(alive_));
}

// The marker outlives the program run. Account "a" signs in, the marker becomes "a" and the
// prompts are queued; after a restart it still says "a" and they are skipped; a sign-out empties
// it, so the next sign-in of "a" asks again.
core::Task<void> AccountReconcileWatcher::queueIfSignedIn(std::string id) {
  auto& database = services_.get<database::LibraryDatabase>();
  const auto asked = co_await database::AppMetaDao(database).getValue(std::string(kSignInPromptsAccountKey));
  if (asked == id) {
    diagnostics::logBasic("reconcile", "sign-in prompts skipped: the session of the account signed in here");
    co_return;
  }
  co_await database::writeAppMeta(database, std::string(kSignInPromptsAccountKey), id);
  host_.queueSignInPrompts(std::move(id));
}

void AccountReconcileWatcher::on_map() {
  Gtk::Box::on_map();
  if (!waitingForMap_) return;
  waitingForMap_ = false;
  // The account may have changed while the control was waiting to be mapped, so the present user
  // is checked again; after a sign-out nothing is queued.
  if (const auto& user = currentUserProvider().state(); user && seen_ == user->id) queueAfterFrame(user->id);
}

// Goes straight to the host, past the stored marker and the frame wait, so an explicit request
// asks again for an account that was already prompted.
void AccountReconcileWatcher::queueForSignedInUser() {
  if (const auto& user = currentUserProvider().state()) host_.queueSignInPrompts(user->id);
}

}  // namespace qzv::cloud::ui
