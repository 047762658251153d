// The maintenance tab of the settings panel.
#include "maintenance/ui/maintenance_page.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "chords/ui/training/tuning_picker.h"
#include "cloud/ui/backup_progress_dialog.h"
#include "core/container.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "diagnostics/log.h"
#include "core/preference_store.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "diagnostics/support_session_store.h"
#include "l10n/messages/control_rows.h"
#include "l10n/providers.h"
#include "l10n/messages/backup.h"
#include "l10n/messages/common.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/maintenance.h"
#include "l10n/messages/library_check.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/support_legal.h"
#include "l10n/messages/wifi_logging.h"
#include "library/maintenance_actions.h"
#include "maintenance/auto_backups.h"
#include "maintenance/backup_bundle.h"
#include "maintenance/library_maintenance.h"
#include "maintenance/ui/backup_dialogs.h"
#include "maintenance/ui/maintenance_tiles.h"
#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/ui/device_roster.h"
#include "maintenance/ui/maintenance_cards.h"
#include "l10n/messages/account_devices.h"
#include "settings/settings_page_rules.h"
#include "settings/ui/settings_blocks.h"
#include "settings/ui/settings_ui_text.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/user_visible_error.h"

namespace qzv::maintenance::ui {

namespace fs = std::filesystem;
using BKind = BackupRestoreState::Kind;

namespace {

// Looked up from the container at each use, so no pointer to the controller is kept on the page.
// Its state is shared by the display, instrument and danger cards and by the page's own watch.
library::MaintenanceController& maintenanceController(core::Container& services) {
  return services.get<library::MaintenanceController>();
}

// Appends a muted, wrapping paragraph to a card body. The label is managed, so it lives only as
// long as the box: the returned reference is dead after the next build().
Gtk::Label& note(Gtk::Box& box, const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->get_style_context()->add_class("qzv-muted");
  box.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

// Asks where to save a backup. Without a context widget the dialog title comes from the app-wide
// catalog instead of the widget's own. An empty result means the user closed the chooser without
// picking a file.
core::Task<std::optional<fs::path>> saveChooser(Gtk::Widget* context, std::string suggested) {
  const auto catalog = context ? widgets::catalogOf(*context) : l10n::appLocalizationsProvider().state();
  auto chooser = Gtk::FileChooserNative::create(std::string(l10n::BackupMessages(*catalog).saveBackupDialogTitle()),
                                                Gtk::FILE_CHOOSER_ACTION_SAVE);
  chooser->set_current_name(suggested);
  // With this set, GTK asks before an existing file is accepted, so there is no overwrite check
  // after the chooser returns.
  chooser->set_do_overwrite_confirmation(true);
  if (auto* window = widgets::applicationWindow()) chooser->set_transient_for(*window);
  const auto chosen = co_await widgets::runFileChooser(chooser);
  if (!chosen) co_return std::nullopt;
  co_return fs::path(*chosen);
}

// Asks for a backup to restore and passes the chooser's result straight on: a path as text, or
// empty when nothing was picked.
core::Task<std::optional<std::string>> openChooser() {
  auto chooser = Gtk::FileChooserNative::create("Select a Tamberlo Korvel backup", Gtk::FILE_CHOOSER_ACTION_OPEN);
  // Patterns in one filter are alternatives: a file is listed if it matches either of the two. The
  // filter's name is only the text shown in the chooser.
  auto filter = Gtk::FileFilter::create();
  filter->add_pattern("*.qzvk");
  filter->add_pattern("*.db");
  filter->set_name("qzvk, db");
  chooser->add_filter(filter);
  if (auto* window = widgets::applicationWindow()) chooser->set_transient_for(*window);
  co_return co_await widgets::runFileChooser(chooser);
}

}  // namespace

// Order matters here. The requested section and the two busy snapshots are read first, because the
// watches compare against the snapshots and build() opens the card named by openCard_. The first
// build() comes last, once everything it reads has been set.
MaintenancePage::MaintenancePage(core::Container& services)
    : services_(services) {
  set_name("maintenance-page");
  auto& request = services_.get<MaintenanceSectionRequest>();
  if (const auto wanted = request.state()) {
    // Must be set before build(): addCard() compares openCard_ with each card's index to decide
    // which one starts expanded.
    openCard_ = *wanted;
    // Taken once: after this frame the request is cleared.
    Glib::signal_idle().connect_once([&services = services_] { services.get<MaintenanceSectionRequest>().set(std::nullopt); });
  }
  chooseBackupDestination = [this](std::string suggested) { return saveChooser(this, std::move(suggested)); };
  chooseBackupToRestore = [] { return openChooser(); };
  auto& backup = services_.get<BackupRestoreController>();
  // These two hold the busy values the current widgets were built with. The state handlers rebuild
  // only when the live value differs, so a stream of progress states does not recreate the whole
  // page each time.
  backupBusyShown_ = backup.busy();
  maintenanceBusyShown_ = maintenanceController(services_).busy();
  watches_.push_back(backup.watch([this](const BackupRestoreState& s) { onBackupState(s); }));
  watches_.push_back(maintenanceController(services_).watch([this](const library::MaintenanceState&) { onMaintenanceState(); }));
  auto& autos = services_.get<AutoBackupList>();
  // Watched before refresh() is called, so the list that the refresh loads arrives at
  // onAutoBackupState() and gets its rows built.
  watches_.push_back(autos.watch([this](const AutoBackupListState&) { onAutoBackupState(); }));
  autos.refresh();
  // The devices card is shown only while a user is signed in.
  signedInShown_ = signedIn();
  watches_.push_back(cloud::currentUserProvider().watch([this](const auto&) {
    // User updates that leave the signed-in answer unchanged are dropped. Going from one signed-in
    // user state to another, for instance, keeps the widgets; only a change between signed in and
    // signed out adds or removes the devices card.
    if (signedIn() == signedInShown_) return;
    signedInShown_ = signedIn();
    build();
  }));
  build();
}

// A user object with an empty id counts as signed out, so a non-null user alone is not enough to
// show the devices card.
bool MaintenancePage::signedIn() {
  const auto& user = cloud::currentUserProvider().state();
  return user && !user->id.empty();
}

// The progress dialog is a window made with new, not a child of the page's column, so GTK's child
// cleanup would not free it.
MaintenancePage::~MaintenancePage() { closeProgressDialog(); }

// Throws away every widget in the column and makes them again from current state. It runs at
// construction and whenever busy, the automatic backup list or the signed-in answer changes. What
// must survive a rebuild has to live in members: openCard_ does, so the same card is open again
// afterwards.
void MaintenancePage::build() {
  // Managed children: destroying one frees its wrapper too.
  for (auto* child : column().get_children()) gtk_widget_destroy(child->gobj());
  // Both maps hold plain pointers to the widgets just destroyed. They are emptied before anything
  // can look up a dead one, and refilled as the cards are added below.
  cards_.clear();
  controls_.clear();
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages prefs(*catalog);
  const l10n::WifiLoggingMessages logging(*catalog);
  column().set_spacing(8);
  column().set_margin_start(16);
  column().set_margin_end(16);
  column().set_margin_top(12);
  column().set_margin_bottom(16);
  buildBackup(addCard(MaintenanceCard::backup, std::string(prefs.backupRestoreRepairHeader()), "drive-harddisk-symbolic"));
  // Asked again at build time, so the card follows the user state of this moment. When it is
  // skipped, card(MaintenanceCard::devices) returns null.
  if (signedIn()) {
    // The card's heading in capitals as the other cards' (their catalog texts are written so).
    const Glib::ustring heading(std::string(l10n::SetlistPanelMessages(*catalog).devicesTitle()));
    auto& devices = addCard(MaintenanceCard::devices, heading.uppercase(), "computer-symbolic");
    devices.pack_start(*Gtk::make_managed<cloud::ui::DevicesSection>(services_, false), Gtk::PACK_SHRINK);
  }
  buildDisplay(addCard(MaintenanceCard::display, std::string(prefs.layoutManagementHeader()), "view-grid-symbolic"));
  buildInstruments(addCard(MaintenanceCard::instruments, std::string(prefs.instrumentHeader()), "audio-x-generic-symbolic"));
  buildDiagnostics(addCard(MaintenanceCard::diagnostics, std::string(logging.appDebugLoggingHeader()), "dialog-information-symbolic"));
  // The update tile is optional: with no such part registered in the seams the whole card is left
  // out, not shown empty.
  if (services_.get<core::Seams>().has<MaintenanceUpdateCheckTile>()) {
    auto& body = addCard(MaintenanceCard::updates, std::string(l10n::SetlistPanelMessages(*catalog).updateSettingsHeader()),
                         "software-update-available-symbolic");
    body.pack_start(*services_.get<core::Seams>().get<MaintenanceUpdateCheckTile>().makeUpdateCheckTile(), Gtk::PACK_SHRINK);
  }
  buildDanger(addCard(MaintenanceCard::danger, std::string(logging.dangerZoneHeader()), "dialog-warning-symbolic"));
  show_all_children();
}

// Adds one accordion section and returns its empty body for a build function to fill. The enum's
// integer value is what openCard_ stores, so the section whose value matches it starts expanded.
Gtk::Box& MaintenancePage::addCard(MaintenanceCard which, const std::string& title, const std::string& icon) {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  body->set_margin_start(12);
  body->set_margin_end(12);
  body->set_margin_bottom(12);
  const int index = static_cast<int>(which);
  auto& section = append<widgets::SettingsSection>(icon, title, *body, openCard_ == index, [this, which](bool expanded) {
    // The guard tells a user's click from the set_expanded() calls in setCardExpanded(). Without
    // it, collapsing the other cards from code could run the accordion rule again in the middle of
    // its own loop.
    if (!applyingAccordion_) setCardExpanded(which, expanded);
  });
  // The section is owned by the widget tree; the map only borrows it until the next build().
  cards_[which] = &section;
  return *body;
}

// Null for a card that the last build() did not add, such as devices while signed out. The pointer
// is valid only until the next rebuild, so look it up again instead of keeping it.
widgets::SettingsSection* MaintenancePage::card(MaintenanceCard which) {
  const auto it = cards_.find(which);
  return it == cards_.end() ? nullptr : it->second;
}

// Applies the accordion rule. openCard_ can name only one card, and the loop sets each section
// from it, so at most one is open. If display is open and the rule answers danger, the loop
// expands danger and collapses display in one pass.
void MaintenancePage::setCardExpanded(MaintenanceCard which, bool expanded) {
  // Opening or closing the devices card by hand takes a waiting request too.
  if (which == MaintenanceCard::devices) services_.get<MaintenanceSectionRequest>().set(std::nullopt);
  openCard_ = settings::accordionOpenSection(openCard_, static_cast<int>(which), expanded);
  // Raised around the whole loop, so that callbacks from any section changed in it are ignored by
  // the handler in addCard().
  applyingAccordion_ = true;
  for (auto& [c, expander] : cards_) expander->set_expanded(static_cast<int>(c) == openCard_);
  applyingAccordion_ = false;
}

// Finds a widget by the name it was registered under, such as "create-backup" or "wipe"; null if
// there is none. Like card(), the result does not outlive a rebuild.
Gtk::Widget* MaintenancePage::control(const std::string& n) {
  const auto it = controls_.find(n);
  return it == controls_.end() ? nullptr : it->second;
}

// ---- backup card

void MaintenancePage::buildBackup(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  // Read once for both cards below. It stays true to the controller because onBackupState()
  // rebuilds the page when busy() flips.
  const bool busy = services_.get<BackupRestoreController>().busy();
  auto& create = *Gtk::make_managed<settings::IconActionCard>(
      "document-save-symbolic", std::string(texts.createBackupAction()), std::string(texts.createBackupDescription()),
      std::string(texts.createBackupAction()),
      busy ? std::function<void()>() : [this] { lifetime_.spawn(runBackupFlow(), "backup flow", "backup"); }, busy);
  body.pack_start(create, Gtk::PACK_SHRINK);
  name("create-backup", create.button());
  auto& restore = *Gtk::make_managed<settings::IconActionCard>(
      "document-open-symbolic", std::string(texts.restoreFromBackupAction()),
      std::string(texts.restoreFromBackupDescription()), std::string(texts.restoreFromBackupAction()),
      busy ? std::function<void()>() : [this] { lifetime_.spawn(runRestoreFlow(), "restore flow", "restore"); }, busy);
  body.pack_start(restore, Gtk::PACK_SHRINK);
  name("restore-backup", restore.button());
  buildAutoBackups(body);
  // Another optional part: without a registered repair tile the card simply goes on with the next
  // row.
  if (services_.get<core::Seams>().has<MaintenanceLibraryRepairTile>())
    body.pack_start(*services_.get<core::Seams>().get<MaintenanceLibraryRepairTile>().makeLibraryRepairTile(), Gtk::PACK_SHRINK);
  auto& stranded = *Gtk::make_managed<StrandedRowsCheckTile>(services_);
  body.pack_start(stranded, Gtk::PACK_SHRINK);
  name("check-stranded", stranded.button());
  // The library database's path.
  std::string path;
  // Working out the path can throw. A failure here must not stop the page from being built, so a
  // translated message takes the path's place in the label.
  try {
    path = database::libraryDatabasePath().string();
  } catch (...) {
    path = std::string(l10n::SupportLegalMessages(*catalog).couldNotResolveDatabasePath());
  }
  auto* pathLabel = Gtk::make_managed<Gtk::Label>(path);
  pathLabel->set_xalign(0);
  // Selectable, so that the path can be copied.
  pathLabel->set_selectable(true);
  pathLabel->set_line_wrap(true);
  // A long path may have no spaces to break at, so the line may break at any character.
  pathLabel->set_line_wrap_mode(Pango::WRAP_CHAR);
  pathLabel->get_style_context()->add_class("qzv-muted");
  widgets::setAccessible(*pathLabel, path, ATK_ROLE_LABEL);
  body.pack_start(*pathLabel, Gtk::PACK_SHRINK);
}

// Three outcomes: a spinner alone while a restore runs, nothing at all unless a non-empty list is
// loaded, or a header, a note and one row per backup. The spinner replaces the rows, so a second
// restore cannot be started from here during the first.
void MaintenancePage::buildAutoBackups(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  const auto& state = services_.get<AutoBackupList>().state();
  if (state.kind == AutoBackupListState::Kind::restoring) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    widgets::setAccessible(*spinner, std::string(texts.autoBackupsHeader()), ATK_ROLE_ANIMATION);
    body.pack_start(*spinner, Gtk::PACK_SHRINK);
    return;
  }
  if (state.kind != AutoBackupListState::Kind::loaded || state.entries.empty()) return;
  body.pack_start(*Gtk::make_managed<settings::SettingsSectionHeader>(std::vector<std::string>{std::string(texts.autoBackupsHeader())}),
                  Gtk::PACK_SHRINK);
  note(body, std::string(texts.autoBackupsDescription()));
  int i = 0;
  for (const auto& entry : state.entries) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* text = Gtk::make_managed<Gtk::Label>(autoBackupRowText(entry));
    text->set_xalign(0);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    const std::string label(l10n::CommonMessages(*catalog).restoreAction());
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    // Each row's button shows the same word, so the accessible name adds the row's text to tell
    // them apart for a screen reader.
    widgets::setAccessible(*button, label + " " + autoBackupRowText(entry), ATK_ROLE_PUSH_BUTTON);
    // The entry is captured by value: the list it comes from belongs to the controller and can be
    // replaced by a refresh while this row is still on screen.
    button->signal_clicked().connect([this, entry] { lifetime_.spawn(runAutoRestore(entry), "auto restore", "auto_restore"); });
    row->pack_start(*button, Gtk::PACK_SHRINK);
    body.pack_start(*row, Gtk::PACK_SHRINK);
    // Numbered by position in the list, from zero: the first backup is "auto-restore-0", the
    // second "auto-restore-1". After a refresh the same name can mean another backup.
    name("auto-restore-" + std::to_string(i++), *button);
  }
}

// Gathers the figures for the choice dialog, asks, then hands the backup to the controller. Up to
// the dialog it only reads, so cancelling leaves nothing to undo.
core::Task<void> MaintenancePage::runBackupFlow() {
  auto& db = services_.get<database::LibraryDatabase>();
  // The paths are read here, on the main thread; the files on a worker.
  const auto databasePath = database::libraryDatabasePath();
  const auto folders = bundleFolders(true);
  // The path is copied into the lambda, so the worker thread uses no member of the page. The same
  // holds for the folders below.
  const auto counts = co_await core::onWorker([databasePath] { return countRowsByCategory(databasePath); });
  // Counts songs marked as deleted but still in the table: their deleted_at is set. If the query
  // yields no value, or one that is not an integer, the count is zero.
  const auto deleted = co_await db.run([](database::Connection& c) {
    const auto v = c.queryValue("SELECT COUNT(*) FROM songs WHERE deleted_at IS NOT NULL");
    return v && v->isInteger() ? v->integer() : std::int64_t{0};
  });
  const auto audio = co_await core::onWorker([folders] { return audioBytesForBackup(folders); });
  const auto choices = co_await askBackupChoices(*this, counts, deleted, audio);
  // No choices means the dialog was dismissed, and no backup is started.
  if (!choices) co_return;
  auto chooser = chooseBackupDestination;
  // The backup outlives the page: it runs as a chain of its own.
  core::spawn(services_.get<BackupRestoreController>().createBackupBundle(choices->includeAudio, choices->includeDeleted,
                                                                           std::move(chooser)),
              "create backup", "backup");
}

// Restores from a given path, or asks for one when none is passed, as the restore card does. The
// file is inspected before the dialog, so the choices offered fit what the backup holds.
core::Task<void> MaintenancePage::runRestoreFlow(std::optional<std::string> pickedPath) {
  const auto picked = pickedPath ? pickedPath : co_await chooseBackupToRestore();
  if (!picked) co_return;
  const fs::path path = *picked;
  // All three looks into the file share one trip to the worker. The tuple's order is what the
  // dialog call below relies on: 0 is the counts, 1 the deleted songs, 2 whether preferences are
  // included.
  const auto peek = co_await core::onWorker([path] {
    return std::make_tuple(peekBackupCounts(path), countDeletedSongsInBackup(path), bundleHasPreferences(path));
  });
  const auto choices = co_await askRestoreChoices(*this, std::get<0>(peek), std::get<1>(peek), std::get<2>(peek));
  if (!choices) co_return;
  // Started with core::spawn, not on lifetime_, so the restore is not bound to the page. Its
  // progress and result come back through onBackupState().
  core::spawn(services_.get<BackupRestoreController>().restoreBackup(choices->includeDeleted, choices->restorePreferences, path),
              "restore backup", "restore");
}

// Takes the entry by value so that the coroutine keeps its own copy while the confirmation is
// open, whatever happens to the row or the list meanwhile.
core::Task<void> MaintenancePage::runAutoRestore(settings::AutoBackupEntry entry) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, widgets::ConfirmDialogOptions{std::string(l10n::CommonMessages(*catalog).restoreAction()),
                                           texts.restoreAutoBackupConfirm(entry.timeText()), std::nullopt, true,
                                           std::string(texts.restoreAutoBackupTitle())});
  if (!confirmed) co_return;
  core::spawn(services_.get<AutoBackupList>().autoRestoreFromBackup(entry), "auto restore", "auto_restore");
}

// A restored or failed state is a result to announce once; any other state is drawn by a rebuild.
void MaintenancePage::onAutoBackupState() {
  auto& autos = services_.get<AutoBackupList>();
  // A copy, since the refresh() below moves the list on to another state.
  const auto state = autos.state();
  if (state.kind == AutoBackupListState::Kind::restored || state.kind == AutoBackupListState::Kind::failed) {
    if (state.kind == AutoBackupListState::Kind::failed) diagnostics::logUserVisible("auto_backup_restore", state.message);
    if (auto* layer = widgets::OverlayLayer::of(*this)) {
      layer->hideSnackBar();
      layer->showSnackBar({state.message, std::chrono::milliseconds(4000), std::nullopt, {}});
    }
    // Moves on from the result to a newly read list. There is no build() on this path: the state
    // that the refresh brings comes back through this handler and does it.
    autos.refresh();
    return;
  }
  build();
}

void MaintenancePage::onBackupState(const BackupRestoreState& state) {
  auto& controller = services_.get<BackupRestoreController>();
  // The rebuild comes before the switch, so the cards already match the controller's busy state
  // when a dialog or message appears. It happens on a flip only: progress 1 of 10 followed by 2 of
  // 10 leaves the page as it is.
  if (controller.busy() != backupBusyShown_) {
    backupBusyShown_ = controller.busy();
    build();
  }
  switch (state.kind) {
    case BKind::progress:
      // Made at the first progress state and then reused; later ones only update the figures in
      // it.
      if (!progressDialog_) {
        // Closing a backup's dialog sets the progress back to idle (the backup goes on).
        progressDialog_ = new cloud::BackupProgressDialog(state.isBackup, [this] { services_.get<BackupRestoreController>().reset(); });
        // The top-level widget is a window only while the page is placed in one. If it is not, the
        // cast gives null and the dialog is shown without a parent.
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) progressDialog_->set_transient_for(*window);
        progressDialog_->show();
      }
      progressDialog_->showProgress(state.isBackup, state.done, state.total, state.phase);
      break;
    case BKind::idle:
      closeProgressDialog();
      break;
    // Nothing is measured yet, so no dialog is opened; one that is already up is left alone.
    case BKind::preparing:
      break;
    case BKind::succeeded: {
      closeProgressDialog();
      // Without an overlay layer the message has nowhere to appear, but the reset further down
      // still runs, so the controller does not stay in the succeeded state.
      if (auto* layer = widgets::OverlayLayer::of(*this)) {
        // A plain success goes away after 10 seconds. One with a warning shows both texts for up
        // to 60 seconds, with an OK button to dismiss it sooner.
        if (state.warning.empty()) {
          layer->showSnackBar({state.message, std::chrono::seconds(10), std::nullopt, {}});
        } else {
          // What the restore left out stays until it is read and dismissed.
          diagnostics::logUserVisible("dangerzone_backup_restore", state.warning);
          layer->showSnackBar({state.message + "\n\n" + state.warning, std::chrono::seconds(60),
                               std::string(l10n::CommonMessages(*widgets::catalogOf(*this)).okAction()), {}});
        }
      }
      // Put off to the main loop so that the controller is not changed from inside its own
      // notification. The callback holds the container, not the page, so it still works if the
      // page is gone by then.
      Glib::signal_idle().connect_once([&services = services_] { services.get<BackupRestoreController>().reset(); });
      break;
    }
    case BKind::failed: {
      closeProgressDialog();
      showError("dangerzone_backup_restore", state.message);
      // Deferred for the same reason as after a success. The idle state that follows reaches this
      // handler again and finds no dialog left to close.
      Glib::signal_idle().connect_once([&services = services_] { services.get<BackupRestoreController>().reset(); });
      break;
    }
  }
}

// A repeated call does nothing. Setting the pointer to null is what lets the next progress state
// open a new dialog.
void MaintenancePage::closeProgressDialog() {
  if (!progressDialog_) return;
  progressDialog_->hide();
  delete progressDialog_;
  progressDialog_ = nullptr;
}

// The log line is written in any case, the error bar only when the page has an overlay layer. The
// log gets a fixed English prefix; the bar uses the translated sentence.
void MaintenancePage::showError(const std::string& area, const std::string& text) {
  diagnostics::logUserVisible(area, "Error: " + text);
  const auto catalog = widgets::catalogOf(*this);
  widgets::UserVisibleErrorOptions options;
  options.duration = std::chrono::milliseconds(5000);
  options.background = settings::ui_text::schemeOf(*this).error;
  if (widgets::OverlayLayer::of(*this))
    widgets::reportUserVisibleError(*this, area, l10n::LibraryActionsMessages(*catalog).errorWithDetail(text), options);
}

void MaintenancePage::onMaintenanceState() {
  auto& controller = maintenanceController(services_);
  // Done before the wipe check below, so the buttons are also disabled and enabled again around a
  // wipe.
  if (controller.busy() != maintenanceBusyShown_) {
    maintenanceBusyShown_ = controller.busy();
    build();
  }
  // During a wipe runWipeWithProgress() reports the result itself. Going on here would show a
  // second message, and the deferred reset could clear the state before that flow has read it.
  if (wipeRunning_) return;
  const auto state = controller.state();
  if (state.kind == library::MaintenanceState::Kind::done) {
    if (auto* layer = widgets::OverlayLayer::of(*this)) layer->showSnackBar({state.message, std::chrono::milliseconds(4000), std::nullopt, {}});
    // Deferred, so that the state is not changed while its watchers are being told of it. Only the
    // container is captured, so the page need not exist when it runs.
    Glib::signal_idle().connect_once([&services = services_] { maintenanceController(services).resetMaintenanceState(); });
  } else if (state.kind == library::MaintenanceState::Kind::failed) {
    showError("dangerzone", state.message);
    Glib::signal_idle().connect_once([&services = services_] { maintenanceController(services).resetMaintenanceState(); });
  }
}

// ---- display and instruments

void MaintenancePage::buildDisplay(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::MaintenanceMessages texts(*catalog);
  // Fixed into the cards built here; onMaintenanceState() rebuilds them when it changes.
  const bool busy = maintenanceController(services_).busy();
  auto& db = services_.get<database::LibraryDatabase>();
  auto& resetDisplay = *Gtk::make_managed<settings::ActionCard>(
      std::string(texts.resetAllSongsLayoutAction()), std::string(texts.resetAllSongsLayoutDescription()),
      std::string(l10n::PreferencesMessages(*catalog).cardActionLabel()), std::string(texts.resetAllSongsLayoutConfirm()),
      [this, &db] { core::spawn(resetDisplaySettings(maintenanceController(services_), db), "reset display settings", "maintenance"); },
      busy);
  body.pack_start(resetDisplay, Gtk::PACK_SHRINK);
  name("reset-display", resetDisplay.button());
  auto& resetLayout = *Gtk::make_managed<settings::ActionCard>(
      std::string(texts.resetDefaultLayoutAction()), std::string(texts.resetDefaultLayoutDescription()),
      std::string(l10n::PreferencesMessages(*catalog).cardActionLabel()), std::string(texts.resetDefaultLayoutConfirm()),
      [this, &db] { core::spawn(resetDefaultLayout(maintenanceController(services_), db), "reset default layout", "maintenance"); },
      busy);
  body.pack_start(resetLayout, Gtk::PACK_SHRINK);
  name("reset-default-layout", resetLayout.button());
  // Gets the page's busy value at build time and keeps a busy state of its own for its apply.
  auto& apply = *Gtk::make_managed<ApplyLayoutToAllCard>(services_, busy);
  body.pack_start(apply, Gtk::PACK_SHRINK);
  name("apply-layout", apply.button());
  auto& layouts = *Gtk::make_managed<DisplayLayoutsMaintenanceTile>(services_);
  body.pack_start(layouts, Gtk::PACK_SHRINK);
  name("layout-choice", layouts.choice());
  name("delete-layout", layouts.deleteButton());
}

void MaintenancePage::buildInstruments(Gtk::Box& body) {
  // Given a function, not a value as the display cards are, so the row can ask for the busy state
  // at the moment it needs it.
  auto& row = *Gtk::make_managed<chords::ApplyInstrumentRow>(services_, [this] { return maintenanceController(services_).busy(); });
  body.pack_start(row, Gtk::PACK_SHRINK);
  name("apply-instrument", row.button());
}

// ---- diagnostics

void MaintenancePage::buildDiagnostics(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages texts(*catalog);
  // The order is a contract: a label's index is cast to DebugLogLevel and also picks the stored
  // name. Choosing the third entry gives index 2, saved as "advanced". A new level must be added
  // at the same position here and in names.
  const std::vector<std::string> labels{std::string(texts.debugLogLevelNone()), std::string(texts.debugLogLevelBasic()),
                                        std::string(texts.debugLogLevelAdvanced())};
  const auto level = static_cast<std::size_t>(diagnostics::currentDebugLogLevel());
  auto& dropdown = *Gtk::make_managed<settings::SettingsDropdown>(
      std::string(texts.debugLogLevelLabel()), labels, level, [](std::size_t chosen) {
        const auto next = static_cast<diagnostics::DebugLogLevel>(chosen);
        // Takes effect for the running app at once; the preference is written afterwards, so
        // logging does not wait for the store.
        diagnostics::setDebugLogLevel(next);
        // The level is passed as a parameter, not captured. A parameter is copied into the
        // coroutine's frame, while captures would die with this temporary lambda, before the store
        // has been obtained.
        core::spawn(
            [](diagnostics::DebugLogLevel l) -> core::Task<void> {
              auto store = co_await core::PreferenceStore::obtain();
              static constexpr const char* names[] = {"none", "basic", "advanced"};
              co_await store->setString("sync_debug_log_level", names[static_cast<int>(l)]);
            }(next),
            "debug log level", "maintenance");
      });
  dropdown.set_size_request(140, -1);
  auto* dropdownBox = Gtk::make_managed<settings::SettingsDropdownBox>(dropdown);
  dropdownBox->set_size_request(140, -1);
  dropdownBox->set_halign(Gtk::ALIGN_END);
  body.pack_start(*Gtk::make_managed<settings::SettingsRow>(settings::SettingsRow::Texts{std::string(texts.debugLogLevelLabel()), {}, {}},
                                                            *dropdownBox, 140),
                  Gtk::PACK_SHRINK);
  name("log-level", dropdown);
  // Clear logs: asks, then empties the in-memory log and the support sessions' files.
  const std::string clearLabel(l10n::ControlRowsMessages(*catalog).clearLogAction());
  auto* clear = Gtk::make_managed<Gtk::Button>(clearLabel);
  clear->set_relief(Gtk::RELIEF_NONE);
  clear->set_halign(Gtk::ALIGN_END);
  widgets::setAccessible(*clear, clearLabel, ATK_ROLE_PUSH_BUTTON);
  clear->signal_clicked().connect([this, clearLabel] {
    lifetime_.spawn(
        [](core::Container& services, MaintenancePage* page, std::string label) -> core::Task<void> {
          const auto texts = l10n::WifiLoggingMessages(*widgets::catalogOf(*page));
          const bool confirmed = co_await widgets::showConfirmDialog(
              *page, widgets::ConfirmDialogOptions{label, std::string(texts.clearDiagnosticLogConfirm()), std::nullopt,
                                                   false, label});
          if (!confirmed) co_return;
          // The in-memory log goes first, then the sessions' files. The bar saying the logs are
          // cleared waits for clearAll() to finish.
          diagnostics::clearInMemoryLog();
          co_await services.get<diagnostics::SupportSessionStore>().clearAll();
          if (auto* layer = widgets::OverlayLayer::of(*page))
            layer->showSnackBar({std::string(texts.diagnosticLogCleared()), std::chrono::milliseconds(4000), std::nullopt, {}});
        }(services_, this, clearLabel),
        "clear logs", "maintenance");
  });
  body.pack_start(*clear, Gtk::PACK_SHRINK);
  name("clear-logs", *clear);
  note(body, std::string(texts.appDebugLoggingHint()));
}

// ---- danger zone

void MaintenancePage::buildDanger(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::MaintenanceMessages texts(*catalog);
  // Passed only to the cards that delete archived songs and wipe the library. Reset, sign-out and
  // duplicates take no busy flag and keep their buttons during a maintenance job.
  const bool busy = maintenanceController(services_).busy();
  auto& db = services_.get<database::LibraryDatabase>();
  const l10n::PreferencesMessages prefs(*catalog);
  auto& reset = *Gtk::make_managed<settings::ActionCard>(
      std::string(prefs.resetAppSettings()), std::string(prefs.resetAppSettingsHint()),
      std::string(l10n::CommonMessages(*catalog).resetAction()), std::string(prefs.resetAppSettingsConfirm()),
      [this] { lifetime_.spawn(runAppReset(), "reset app settings", "maintenance"); });
  body.pack_start(reset, Gtk::PACK_SHRINK);
  name("reset-app", reset.button());
  const l10n::AccountDevicesMessages account(*catalog);
  auto& signOut = *Gtk::make_managed<settings::ActionCard>(
      std::string(account.signOutButton()), std::string(account.signOutDialogBody()),
      std::string(l10n::PreferencesMessages(*catalog).cardActionLabel()), std::string(account.signOutDialogBody()),
      [this] { lifetime_.spawn(runSignOut(), "sign out", "maintenance"); });
  body.pack_start(signOut, Gtk::PACK_SHRINK);
  name("sign-out", signOut.button());
  auto& archived = *Gtk::make_managed<settings::ActionCard>(
      std::string(texts.deleteArchivedSongsAction()), std::string(texts.deleteArchivedSongsDescription()),
      std::string(l10n::CommonMessages(*catalog).deleteAction()), std::string(texts.deleteArchivedSongsDescription()),
      [this, &db] { core::spawn(deleteArchivedSongs(maintenanceController(services_), db), "delete archived songs", "maintenance"); },
      busy);
  body.pack_start(archived, Gtk::PACK_SHRINK);
  name("delete-archived", archived.button());
  auto& duplicates = *Gtk::make_managed<settings::IconActionCard>(
      "edit-copy-symbolic", std::string(texts.duplicateSongsTitle()), std::string(texts.duplicateSongsDescription()),
      std::string(l10n::LibraryCheckMessages(*catalog).libraryCheckReview()),
      [this] { lifetime_.spawn(showDuplicateSongsDialog(*this, libraryDuplicateSongsActions(services_)), "duplicate songs", "maintenance"); });
  body.pack_start(duplicates, Gtk::PACK_SHRINK);
  name("duplicates", duplicates.button());
  auto& wipe = *Gtk::make_managed<settings::ActionCard>(
      std::string(texts.wipeLocalDatabaseAction()), std::string(texts.wipeLocalDatabaseDescription()),
      std::string(l10n::CommonMessages(*catalog).deleteAction()), std::string(texts.wipeLocalDatabaseDescription()),
      [this] { lifetime_.spawn(runWipeWithProgress(), "wipe flow", "maintenance"); }, busy);
  body.pack_start(wipe, Gtk::PACK_SHRINK);
  name("wipe", wipe.button());
}

// Keeps a thrown error in an exception_ptr and deals with it after the handler, so the success
// message is reached only when resetAppState() returned normally.
core::Task<void> MaintenancePage::runAppReset() {
  std::exception_ptr failure;
  try {
    co_await resetAppState(services_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Shown, never swallowed: the user-visible log and the error bar.
    showError("dangerzone_reset_app", diagnostics::logErrorText(failure));
    co_return;
  }
  const auto catalog = widgets::catalogOf(*this);
  if (auto* layer = widgets::OverlayLayer::of(*this))
    layer->showSnackBar({std::string(l10n::PreferencesMessages(*catalog).appSettingsResetDone()),
                         std::chrono::milliseconds(3000), std::nullopt, {}});
}

// Success is judged from the service's state after the await, not from the call having returned.
// The signed-out message comes only after that check.
core::Task<void> MaintenancePage::runSignOut() {
  auto& auth = services_.get<cloud::AuthService>();
  co_await auth.signOut();
  // The service keeps a failed operation in its state: shown here, never as a signed-out device.
  if (const auto state = auth.state(); state.failed()) {
    showError("dangerzone", diagnostics::logErrorText(state.error));
    co_return;
  }
  const auto catalog = widgets::catalogOf(*this);
  if (auto* layer = widgets::OverlayLayer::of(*this))
    layer->showSnackBar({std::string(l10n::SetlistPanelMessages(*catalog).deviceSignedOut()), std::chrono::milliseconds(4000),
                         std::nullopt, {}});
}

// Shows a progress dialog, runs the wipe, closes the dialog and shows a result dialog.
// wipeRunning_ keeps onMaintenanceState() from reporting the same result in the meantime.
core::Task<void> MaintenancePage::runWipeWithProgress() {
  widgets::Navigator* navigator = widgets::Navigator::of(*this);
  // Without a navigator no dialog can be shown, so the wipe is not started at all.
  if (!navigator) co_return;
  // Set before the wipe is spawned, since the controller's state can change as soon as that chain
  // runs.
  wipeRunning_ = true;
  auto progress = std::make_unique<WipeProgressDialog>();
  // Ownership moves to the navigator on the next line; this plain pointer is kept only to close
  // the dialog later.
  WipeProgressDialog* shown = progress.get();
  widgets::Route& progressRoute = navigator->pushDialog(std::move(progress));
  // The wipe outlives the page: its own chain, awaited here while the page stands.
  core::Completer<void> finished;
  auto done = finished.future();
  core::spawn(
      [](core::Container& services, core::Completer<void> f) -> core::Task<void> {
        co_await wipeLocalLibrary(maintenanceController(services), services);
        f.complete();
      }(services_, finished),
      "wipe local library", "maintenance");
  co_await std::move(done);
  // The dialog may already have left the navigator. Popping only an active route avoids touching a
  // dialog that is gone.
  if (progressRoute.isActive()) widgets::popRouteSafely(*shown);
  // The outcome is copied before the reset wipes it from the controller, and the reset comes
  // before the flag is lowered. In the reverse order onMaintenanceState() could see the finished
  // state and announce it as well.
  const auto state = maintenanceController(services_).state();
  maintenanceController(services_).resetMaintenanceState();
  wipeRunning_ = false;
  if (state.kind == library::MaintenanceState::Kind::idle) {
    // It never started (a backup, restore or other wipe holds the library): nothing was wiped, so
    // no result says it was.
    diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "not_started"}});
    co_return;
  }
  // Empty means success: the result dialog is told of a failure only through this text.
  std::optional<std::string> failure;
  if (state.kind == library::MaintenanceState::Kind::failed) {
    failure = state.message;
    const auto catalog = widgets::catalogOf(*this);
    diagnostics::logUserVisible("wipe_local_db", l10n::MaintenanceMessages(*catalog).localDatabaseWipeIncomplete(state.message));
  }
  auto result = std::make_unique<WipeResultDialog>(failure);
  widgets::Route& route = navigator->pushDialog(std::move(result));
  // Waits until the result dialog is closed, so the flow ends with it and not when it opens.
  auto closed = route.result();
  co_await std::move(closed);
}

namespace {
// Lets the settings panel create this page through its own interface. It keeps a reference to the
// container, which therefore has to outlive it.
class MaintenancePagePart : public settings::SettingsMaintenancePage {
 public:
  explicit MaintenancePagePart(core::Container& services) : services_(services) {}
  // Each call makes a new managed page, to be owned by the GTK container it is added to.
  Gtk::Widget* makeMaintenancePage() override { return Gtk::make_managed<MaintenancePage>(services_); }

 private:
  core::Container& services_;
};
}  // namespace

std::shared_ptr<settings::SettingsMaintenancePage> maintenancePagePart(core::Container& services) {
  return std::make_shared<MaintenancePagePart>(services);
}

}  // namespace qzv::maintenance::ui
