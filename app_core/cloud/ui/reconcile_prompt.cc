// The prompt about another account's rows, the chain of sign-in prompt runs and the root's
// invisible control that queues them.
#include "cloud/ui/reconcile_prompt.h"

#include <gtkmm/scrolledwindow.h>

#include "cloud/engine/sync_providers.h"
#include "cloud/library_repair/library_reconcile.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/required_parts.h"
#include "core/seams.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_check.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui {

namespace {

std::string asText(std::string_view v) { return std::string(v); }

// How many readable labels the dialog lists before it stops.
constexpr std::size_t kListedLabels = 8;

}  // namespace

ReconcilePromptDialog::ReconcilePromptDialog(ReconcileScanResult scan, std::string title, std::string message,
                                             std::string explanation)
    : scan_(std::move(scan)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryCheckMessages check(*catalog);
  const l10n::ConflictsMessages conflicts(*catalog);
  set_name("reconcilePromptDialog");
  set_title(title);
  set_resizable(false);
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG, message);
  auto* area = get_content_area();
  area->set_border_width(18);
  area->set_spacing(10);
  area->set_size_request(440, -1);
  area->pack_start(*Gtk::make_managed<widgets::DialogHeading>(title, message, 56, 10), Gtk::PACK_SHRINK);
  // The first readable labels, one a line.
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  std::size_t listed = 0, unreadable = 0;
  for (const auto& row : foreignRowsAll(scan_)) {
    if (!isReadableReconcileRow(row)) {
      ++unreadable;
      continue;
    }
    if (!row.hasReadableLabel || listed >= kListedLabels) continue;
    auto* line = Gtk::make_managed<Gtk::Label>("• " + row.label);
    line->set_xalign(0);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_max_width_chars(56);
    list->pack_start(*line, Gtk::PACK_SHRINK);
    ++listed;
  }
  if (listed > 0) area->pack_start(*list, Gtk::PACK_SHRINK);
  if (unreadable > 0) explanation = explanation.empty() ? asText(check.libraryCheckEncryptedNote())
                                                        : explanation + " " + asText(check.libraryCheckEncryptedNote());
  if (!explanation.empty()) {
    auto* note = Gtk::make_managed<Gtk::Label>(explanation);
    note->set_xalign(0);
    note->set_line_wrap(true);
    note->set_max_width_chars(56);
    note->get_style_context()->add_class("qzv-muted");
    area->pack_start(*note, Gtk::PACK_SHRINK);
  }
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_top(6);
  leave_.set_label(asText(conflicts.conflictDecideLater()));
  leave_.set_relief(Gtk::RELIEF_NONE);
  delete_.set_label(asText(check.libraryCheckDeleteOnDevice()));
  delete_.get_style_context()->add_class("destructive-action");
  push_.set_label(asText(check.libraryCheckUploadToServer()));
  push_.get_style_context()->add_class("suggested-action");
  for (auto* button : {&leave_, &delete_, &push_}) {
    widgets::setAccessible(*button, button->get_label());
    actions->pack_start(*button, Gtk::PACK_SHRINK);
  }
  area->pack_start(*actions, Gtk::PACK_SHRINK);
  leave_.signal_clicked().connect([this] { answer(ReconcileAnswer::leave); });
  push_.signal_clicked().connect([this] { answer(ReconcileAnswer::push); });
  delete_.signal_clicked().connect([this] {
    if (!confirming_) lifetime_.spawn(confirmDelete(), "confirm deleting another account's rows", "reconcile");
  });
  area->show_all();
}

void ReconcilePromptDialog::answer(ReconcileAnswer answer) {
  if (widgets::Navigator::routeOf(*this)) {
    widgets::popRouteSafely(*this, answer);
  } else {
    hide();
  }
}

core::Task<void> ReconcilePromptDialog::confirmDelete() {
  const auto catalog = widgets::catalogOf(*this);
  widgets::ConfirmDialogOptions options;
  options.title = asText(l10n::LibraryActionsMessages(*catalog).areYouSure());
  options.message = l10n::LibraryCheckMessages(*catalog).libraryCheckDeleteConfirm(
      static_cast<std::int64_t>(scan_.labelled.size()));
  options.confirmLabel = asText(l10n::CommonMessages(*catalog).deleteAction());
  options.destructive = true;
  confirming_ = true;
  const bool confirmed = co_await widgets::showConfirmDialog(*this, std::move(options));
  // Resumed only while the prompt still exists (its lifetime): then only while it is shown.
  confirming_ = false;
  if (confirmed && get_visible()) answer(ReconcileAnswer::deleteRows);
}

core::Task<std::optional<ReconcileAnswer>> showReconcilePrompt(ReconcileScanResult scan, std::string title,
                                                              std::string message, std::string explanation) {
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) co_return std::nullopt;
  widgets::Route& route = navigator->pushDialog(std::make_unique<ReconcilePromptDialog>(
      std::move(scan), std::move(title), std::move(message), std::move(explanation)));
  auto pending = route.result();
  const std::any result = co_await std::move(pending);
  if (const auto* answer = std::any_cast<ReconcileAnswer>(&result)) co_return *answer;
  co_return std::nullopt;
}

void showReconcileNotice(const std::string& text) {
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) return;
  widgets::OverlayLayer* layer = widgets::OverlayLayer::of(navigator->context());
  if (!layer || !layer->get_mapped()) return;
  layer->showSnackBar({text, std::chrono::milliseconds(4000), std::nullopt, {}});
}

core::Task<void> LibraryReconcileActions::apply(ReconcileAnswer answer, ReconcileScanResult rows, std::string userId) {
  if (answer == ReconcileAnswer::leave) co_return;
  auto& container = container_;
  const auto listed = static_cast<std::int64_t>(rows.labelled.size());
  auto all = foreignRowsAll(rows);
  const auto* navigator = widgets::Navigator::root();
  const auto catalog = navigator ? widgets::catalogOf(navigator->context()) : nullptr;
  if (answer == ReconcileAnswer::deleteRows) {
    co_await deleteReconcileRows(container, std::move(all));
    if (catalog) showReconcileNotice(l10n::LibraryCheckMessages(*catalog).libraryCheckDeletedCount(listed));
    co_return;
  }
  const auto result = co_await pushReconcileRows(container, std::move(all), std::move(userId));
  if (!catalog) co_return;
  const l10n::LibraryCheckMessages check(*catalog);
  if (result.outcome == ReconcilePushOutcome::pushed) showReconcileNotice(check.libraryCheckUploadedCount(result.count));
  if (result.outcome == ReconcilePushOutcome::receiveOnly)
    showReconcileNotice(check.libraryCheckReceiveOnlyNotice(result.count));
}

core::Task<void> ForeignAccountPrompts::runForeignPrompt(std::string userId) {
  auto& container = container_;
  auto& database = container.get<database::LibraryDatabase>();
  const auto fingerprint =
      co_await database.run([userId](database::Connection& db) { return foreignRowsFingerprintOn(db, userId); });
  const auto marker = co_await database::AppMetaDao(database).getValue(std::string(kForeignPromptMarkerKey));
  const auto verdict = decideForeignPrompt(fingerprint, marker, userId);
  if (verdict == ForeignPromptVerdict::handled) co_return;
  co_await database::writeAppMeta(database, std::string(kForeignPromptMarkerKey),
                                  formatForeignPromptMarker(userId, fingerprint));
  if (verdict == ForeignPromptVerdict::legacyUpgrade) co_return;
  ReconcileScanResult scan;
  scan.labelled = co_await database.run([userId](database::Connection& db) { return scanForeignRowsOn(db, userId); });
  if (scan.labelled.empty()) co_return;
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  const auto catalog = widgets::catalogOf(navigator->context());
  const l10n::LibraryCheckMessages check(*catalog);
  // The review of these rows is offered: the quick count of stranded rows stops asking.
  container.get<SyncProviders>().strandedReviewDismissed.set(true);
  const auto answer = co_await showReconcilePrompt(
      scan, asText(check.libraryCheckOtherAccountTitle()),
      check.libraryCheckOtherAccountPrompt(static_cast<std::int64_t>(scan.labelled.size())), "");
  if (!answer) co_return;
  if (*answer == ReconcileAnswer::leave) {
    container.get<SyncProviders>().dismissForeignPrompt();
    co_return;
  }
  co_await container.get<core::Seams>().get<ReconcileAnswerActions>().apply(*answer, std::move(scan), std::move(userId));
}

core::Task<void> ForeignAccountPrompts::runSignInPrompts(std::string userId) {
  // Another account's rows first; the restored library's after that prompt's action is done.
  co_await runForeignPrompt(userId);
  auto& container = container_;
  auto rows = co_await restoredLibraryPrompt(container, userId);
  if (rows.labelled.empty()) co_return;
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  const auto catalog = widgets::catalogOf(navigator->context());
  const l10n::LibraryCheckMessages check(*catalog);
  const auto answer = co_await showReconcilePrompt(
      rows, asText(check.libraryCheckFromBackupTitle()),
      check.libraryCheckFromBackupPrompt(static_cast<std::int64_t>(rows.labelled.size())), "");
  if (!answer || *answer == ReconcileAnswer::leave) co_return;
  co_await container.get<core::Seams>().get<ReconcileAnswerActions>().apply(*answer, std::move(rows), std::move(userId));
}

std::vector<core::SeamKey> reconcileSeams() {
  return {core::seamKey<SignInPrompts>(), core::seamKey<ReconcileAnswerActions>()};
}

SignInPromptHost::SignInPromptHost(Run run) : run_(core::required("sign-in prompts", "run", std::move(run))) {}

void SignInPromptHost::queueSignInPrompts(std::string userId) {
  pending_.push_back(std::move(userId));
  if (running_) return;
  running_ = true;
  lifetime_.spawn(drain(), "sign-in prompts", "reconcile");
}

core::Task<void> SignInPromptHost::drain() {
  while (!pending_.empty()) {
    std::string user = std::move(pending_.front());
    pending_.pop_front();
    ++started_;
    try {
      co_await run_(std::move(user));
    } catch (...) {
      diagnostics::logToChannel("reconcile", "sign-in prompt failed", std::current_exception());
    }
  }
  running_ = false;
}

AccountReconcileWatcher::AccountReconcileWatcher(core::Container& services, SignInPromptHost::Run run)
    : host_(run ? std::move(run) : SignInPromptHost::Run([&prompts = services.get<core::Seams>()](std::string user) {
        return prompts.get<SignInPrompts>().runSignInPrompts(std::move(user));
      })) {
  set_name("accountReconcileWatcher");
  set_size_request(0, 0);
  auto& providers = services.get<SyncProviders>();
  watches_ += currentUserProvider().watch([this](const auto&) { userChanged(); });
  watches_ += providers.reconcileRequests().watch([this](const int&) { queueForSignedInUser(); });
  watches_ += providers.deadLetterTick().watch([this](const int&) { queueForSignedInUser(); });
  userChanged();
}

AccountReconcileWatcher::~AccountReconcileWatcher() = default;

void AccountReconcileWatcher::userChanged() {
  const auto& user = currentUserProvider().state();
  if (!user) {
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

void AccountReconcileWatcher::queueAfterFrame(std::string id) {
  widgets::afterNextFrame(
      *this, [this, id = std::move(id)] { host_.queueSignInPrompts(id); }, core::AliveToken(alive_));
}

void AccountReconcileWatcher::on_map() {
  Gtk::Box::on_map();
  if (!waitingForMap_) return;
  waitingForMap_ = false;
  if (const auto& user = currentUserProvider().state(); user && seen_ == user->id) queueAfterFrame(user->id);
}

void AccountReconcileWatcher::queueForSignedInUser() {
  if (const auto& user = currentUserProvider().state()) host_.queueSignInPrompts(user->id);
}

}  // namespace qzv::cloud::ui
