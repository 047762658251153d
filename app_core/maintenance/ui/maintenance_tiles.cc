// The duplicates dialog, the display layouts row and the stranded rows check.
#include "maintenance/ui/maintenance_tiles.h"

#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

#include "cloud/library_repair/library_reconcile.h"
#include "cloud/ui/reconcile_dialog.h"
#include "cloud/ui/reconcile_prompt.h"
#include "commands/commands.h"
#include "core/container.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "diagnostics/log.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_check.h"
#include "l10n/messages/maintenance.h"
#include "l10n/messages/support_legal.h"
#include "l10n/messages/theater_setlists.h"
#include "library/maintenance_actions.h"
#include "settings/ui/settings_ui_text.h"
#include "styles/display_layout_actions.h"
#include "styles/display_layouts_dao.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::maintenance::ui {

namespace {

// The message accessors hand out views while most calls below need a std::string, and that
// conversion is explicit in C++, hence this short helper.
std::string str(std::string_view s) { return std::string(s); }

// The label is managed, so the box owns it and the returned reference holds only until the box's
// children are destroyed. `chars` caps the natural width, which makes long text wrap instead of
// widening its container.
Gtk::Label& wrapped(Gtk::Box& box, const std::string& text, int chars = 44) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_max_width_chars(chars);
  box.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

// Takes the accessible name apart from the visible label, so that buttons reading the same on
// screen can still be told apart by a screen reader.
Gtk::Button& namedButton(const std::string& label, const std::string& accessible) {
  auto* button = Gtk::make_managed<Gtk::Button>(label);
  widgets::setAccessible(*button, accessible, ATK_ROLE_PUSH_BUTTON);
  return *button;
}

}  // namespace

// ---- duplicate songs

DuplicateSongsActions libraryDuplicateSongsActions(core::Container& services) {
  // Both functions keep a reference to the container and look their services up when called, not
  // now. The container must therefore outlive the returned actions and any task started from them.
  return {[&services] { return findDuplicateSongs(services.get<database::LibraryDatabase>()); },
          [&services](DuplicateSongGroups groups, std::vector<std::string> ids, std::string reason) {
            return deleteDuplicateSongs(services.get<library::MaintenanceController>(),
                                        services.get<database::LibraryDatabase>(),
                                        std::move(groups), std::move(ids), std::move(reason));
          }};
}

// Builds the parts that stay: title, heading, content_ and the close button. Whatever changes with
// the state goes into content_, which render() empties and refills.
DuplicateSongsDialog::DuplicateSongsDialog(DuplicateSongsActions actions) : actions_(std::move(actions)) {
  const auto catalog = widgets::catalogOf(*this);
  const std::string title(l10n::MaintenanceMessages(*catalog).duplicateSongsTitle());
  set_title(title);
  set_modal(true);
  set_resizable(false);
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
  auto* area = get_content_area();
  area->set_border_width(18);
  area->set_spacing(10);
  auto* heading = Gtk::make_managed<Gtk::Label>();
  widgets::setTitleText(*heading, title);
  heading->set_xalign(0);
  area->pack_start(*heading, Gtk::PACK_SHRINK);
  // Asks for a width of 360 so the dialog does not shrink and grow as render() swaps its content;
  // -1 leaves the height to that content.
  content_.set_size_request(360, -1);
  area->pack_start(content_, Gtk::PACK_SHRINK);
  close_ = add_button(str(l10n::CommonMessages(*catalog).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*close_, close_->get_label(), ATK_ROLE_PUSH_BUTTON);
  // Every response ends here, whatever its id. A dialog pushed on a navigator has to leave through
  // its route, which is what showDuplicateSongsDialog() waits on; one shown without a navigator is
  // just hidden.
  signal_response().connect([this](int) {
    if (widgets::Navigator::routeOf(*this)) {
      widgets::popRouteSafely(*this);
    } else {
      hide();
    }
  });
  // Nothing is loading, failed or found yet, so no branch of render() applies and content_ stays
  // empty until on_show() starts the scan.
  render();
  // Shows the content area rather than the dialog: showing the dialog itself would run on_show(),
  // and with it the scan, from inside the constructor.
  area->show_all();
}

// A dialog can be hidden and shown again, and GTK calls this each time. The flag limits the
// automatic scan to the first showing; later scans come from deleteGroup() or a direct call.
void DuplicateSongsDialog::on_show() {
  Gtk::Dialog::on_show();
  if (scannedOnce_) return;
  scannedOnce_ = true;
  lifetime_.spawn(scan(), "duplicate songs scan", "maintenance");
}

// Leaves result_ in place while it runs, so a repeated scan keeps the earlier groups on screen
// with disabled buttons, and only a first scan shows the spinner. A failure sets error_, which
// render() puts before any older result.
core::Task<void> DuplicateSongsDialog::scan() {
  // Taken before the first suspension, because the dialog may be destroyed while the scan is
  // awaited. After that only locals may be touched until the token has been tested.
  const auto alive = lifetime_.token();
  loading_ = true;
  error_.reset();
  render();
  // The failure waits in a local so that the test of `alive` comes before error_ or any other
  // member is written, on the failing path as well as the good one.
  std::exception_ptr failure;
  DuplicateSongGroups groups;
  try {
    groups = co_await actions_.scan();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  loading_ = false;
  if (failure) {
    error_ = diagnostics::logErrorText(failure);
  } else {
    result_ = std::move(groups);
  }
  render();
}

// Does nothing without a scan result or while a scan or deletion is running. Otherwise it asks,
// removes the ids of the chosen group and ends with a new scan, so the counts shown afterwards
// come from the library and not from subtraction.
core::Task<void> DuplicateSongsDialog::deleteGroup(bool sameSettings) {
  if (!result_ || loading_ || deleting_) co_return;
  const auto alive = lifetime_.token();
  const auto catalog = widgets::catalogOf(*this);
  const l10n::MaintenanceMessages texts(*catalog);
  const l10n::LibraryActionsMessages actions(*catalog);
  const std::string label(sameSettings ? actions.duplicateKindSameSettings() : actions.duplicateKindDifferentSettings());
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, widgets::ConfirmDialogOptions{
                 label,
                 str(sameSettings ? texts.deleteExactDuplicatesConfirm() : texts.deleteDuplicatesWithOtherSettingsConfirm()),
                 std::nullopt, true, str(actions.deleteDuplicateSongs())});
  // The order matters: the dialog may have gone while the question was open, so `alive` is tested
  // before result_ is read.
  if (!confirmed || !alive || !result_) co_return;
  // deleting_ selects the spinner and its wording; loading_ blocks a second deletion and stays set
  // until the closing scan() clears it.
  deleting_ = true;
  loading_ = true;
  lastDeletedCount_.reset();
  render();
  // A copy, since result_ must stay filled for render() during the scan that follows. The ids are
  // copied out of it in turn, so moving them into remove() leaves `groups` whole.
  const auto groups = *result_;
  auto ids = sameSettings ? groups.sameSettings : groups.differentSettings;
  // Stays 0 when remove() throws. render() mentions a count only above 0, so a failed deletion is
  // not reported as a result.
  std::int64_t deleted = 0;
  try {
    deleted = co_await actions_.remove(groups, std::move(ids), sameSettings ? "same_settings" : "different_settings");
  } catch (...) {
    // The controller shows its failure; the scan below shows what is left.
  }
  if (!alive) co_return;
  deleting_ = false;
  // Set before the scan so that its first render() can already show the number next to the old
  // groups.
  lastDeletedCount_ = deleted;
  co_await scan();
}

// Rebuilds content_ from the state fields. The branches are tried in order: busy, error, nothing
// found, groups. An error therefore hides an older result, and a deletion hides both.
void DuplicateSongsDialog::render() {
  // Destroys the old widgets instead of only unpacking them. get_children() returns its own list,
  // so destroying children during the loop does not disturb it.
  for (auto* child : content_.get_children()) gtk_widget_destroy(child->gobj());
  // These pointed at buttons just destroyed. They stay null unless the last branch creates new
  // ones, so deleteButton() gives null while the spinner, an error or the empty notice is shown.
  deleteSame_ = deleteDifferent_ = nullptr;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::MaintenanceMessages texts(*catalog);
  const l10n::LibraryActionsMessages actions(*catalog);
  // status_ is not packed into the dialog; it only keeps the current message for statusText().
  // Clearing it first means a plain list of groups reports an empty text.
  status_.set_text("");
  // Loading alone shows the spinner only while there is no result. On the scan after a deletion
  // result_ is set, so the rows stay visible.
  if (deleting_ || (loading_ && !result_)) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(16, 16);
    spinner->start();
    const std::string text(deleting_ ? texts.deletingDuplicatesProgress() : texts.scanningLibraryProgress());
    widgets::setAccessible(*spinner, text, ATK_ROLE_ANIMATION);
    row->pack_start(*spinner, Gtk::PACK_SHRINK);
    status_.set_text(text);
    row->pack_start(*Gtk::make_managed<Gtk::Label>(text), Gtk::PACK_SHRINK);
    content_.pack_start(*row, Gtk::PACK_SHRINK);
  } else if (error_) {
    auto& label = wrapped(content_, *error_);
    // Lets the user select the error text and copy it.
    label.set_selectable(true);
    status_.set_text(*error_);
    label.override_color(widgets::rgbaOf(settings::ui_text::schemeOf(*this).error));
  } else if (result_ && result_->sameSettings.empty() && result_->differentSettings.empty()) {
    // With both groups empty the text depends on what came before: after 3 deletions it is the
    // deleted message for 3, while after 0 or no deletion it says that no duplicates were found.
    const std::string text = lastDeletedCount_ && *lastDeletedCount_ > 0 ? texts.duplicatesDeletedResult(*lastDeletedCount_)
                                                                         : str(texts.noDuplicatesFound());
    wrapped(content_, text);
    status_.set_text(text);
  } else if (result_) {
    if (lastDeletedCount_ && *lastDeletedCount_ > 0) {
      const auto text = texts.duplicatesDeletedResult(*lastDeletedCount_);
      wrapped(content_, text).get_style_context()->add_class("qzv-muted");
      status_.set_text(text);
    }
    // One row per group, the same-settings one first. A group with count 0 keeps its row, with the
    // button disabled.
    for (const bool same : {true, false}) {
      const auto count = static_cast<std::int64_t>(same ? result_->sameSettings.size() : result_->differentSettings.size());
      const std::string label(same ? actions.duplicateKindSameSettings() : actions.duplicateKindDifferentSettings());
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      wrapped(*text, label, 30);
      wrapped(*text, texts.duplicatesFoundCount(count), 30).get_style_context()->add_class("qzv-muted");
      row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
      // Both rows show the same word on the button, so the accessible name adds the group's label.
      auto& button = namedButton(str(l10n::CommonMessages(*catalog).deleteAction()),
                                 str(l10n::CommonMessages(*catalog).deleteAction()) + " " + label);
      button.get_style_context()->add_class("destructive-action");
      button.set_valign(Gtk::ALIGN_CENTER);
      // Disabled for an empty group and also during a repeated scan, when the counts still belong
      // to the previous result.
      button.set_sensitive(count > 0 && !loading_);
      button.signal_clicked().connect([this, same] { lifetime_.spawn(deleteGroup(same), "delete duplicates", "maintenance"); });
      row->pack_start(button, Gtk::PACK_SHRINK);
      content_.pack_start(*row, Gtk::PACK_SHRINK);
      (same ? deleteSame_ : deleteDifferent_) = &button;
    }
  }
  // Widgets created above start out hidden in GTK 3, so each rebuild has to show them again.
  content_.show_all();
}

// Returns at once, opening nothing, when the context has no navigator. Otherwise the navigator
// takes ownership of the dialog and the task ends when its route gives a result.
core::Task<void> showDuplicateSongsDialog(Gtk::Widget& context, DuplicateSongsActions actions) {
  auto* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return;
  auto& route = navigator->pushDialog(std::make_unique<DuplicateSongsDialog>(std::move(actions)));
  auto closed = route.result();
  co_await std::move(closed);
}

// ---- display layouts

DisplayLayoutsMaintenanceTile::DisplayLayoutsMaintenanceTile(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryActionsMessages actions(*catalog);
  // 12 px inside the drawn border.
  text_.set_margin_start(12);
  line_.set_margin_end(12);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&text_, &line_}) {
    w->set_margin_top(12);
    w->set_margin_bottom(12);
  }
  widgets::setBoldText(title_, str(actions.deleteSavedLayoutTitle()));
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  description_.set_text(str(actions.deleteThisSavedLayoutTooltip()));
  description_.set_xalign(0);
  description_.set_line_wrap(true);
  description_.get_style_context()->add_class("qzv-muted");
  text_.pack_start(title_, Gtk::PACK_SHRINK);
  text_.pack_start(description_, Gtk::PACK_SHRINK);
  text_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  // The drop-down and the hint share this width, scaled with the interface: 160 at scale 1, 200 at
  // 1.25.
  const int width = static_cast<int>(160 * widgets::uiScaleOf(*this));
  choice_.set_size_request(width, -1);
  // Keeps a long layout name from widening the row. The cast covers the case that the first cell
  // is missing or not a text renderer; the limits are then skipped.
  if (auto* cell = dynamic_cast<Gtk::CellRendererText*>(choice_.get_first_cell())) {
    cell->property_ellipsize() = Pango::ELLIPSIZE_END;
    cell->property_wrap_mode() = Pango::WRAP_WORD_CHAR;
    cell->property_wrap_width() = width;
  }
  widgets::setAccessible(choice_, str(actions.chooseLayoutTitle()), ATK_ROLE_COMBO_BOX);
  hint_ = Gtk::make_managed<widgets::FittingLabel>();
  hint_->setFixedWidth(width);
  hint_->get_style_context()->add_class("qzv-muted");
  controls_.pack_start(choice_, Gtk::PACK_SHRINK);
  controls_.pack_start(*hint_, Gtk::PACK_SHRINK);
  controls_.set_valign(Gtk::ALIGN_CENTER);
  line_.pack_start(controls_, Gtk::PACK_SHRINK);
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
  face->pack_start(*icon, Gtk::PACK_SHRINK);
  face->pack_start(*Gtk::make_managed<Gtk::Label>(str(l10n::CommonMessages(*catalog).deleteAction())), Gtk::PACK_SHRINK);
  delete_.add(*face);
  delete_.set_relief(Gtk::RELIEF_NONE);
  delete_.set_valign(Gtk::ALIGN_CENTER);
  // The button holds a box with icon and label instead of a label of its own, so its accessible
  // name is set by hand, and to the fuller title.
  widgets::setAccessible(delete_, str(actions.deleteSavedLayoutTitle()), ATK_ROLE_PUSH_BUTTON);
  line_.pack_start(delete_, Gtk::PACK_SHRINK);
  line_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(line_, Gtk::PACK_SHRINK);
  // Records only choices made by the user. render() also changes the active entry, and without the
  // rendering_ test its fallback to the first layout would overwrite selectedLayoutId_ as if it
  // had been picked.
  choice_.signal_changed().connect([this] {
    if (rendering_) return;
    const int at = choice_.get_active_row_number();
    // shown_ and the drop-down hold the same entries in the same order, so the row number is the
    // index. With no active row it is -1 and the earlier choice stays.
    if (at >= 0 && at < static_cast<int>(shown_.size())) selectedLayoutId_ = shown_[at].first;
    delete_.set_sensitive(shownLayoutId().has_value());
  });
  delete_.signal_clicked().connect([this] { lifetime_.spawn(deleteShown(), "delete display layout", "maintenance"); });
  // Without an open library there are no layouts (the list counts as empty).
  if (services_.has<database::LibraryDatabase>()) {
    layouts_ = styles::DisplayLayoutsDao(services_.get<database::LibraryDatabase>()).watchLayouts();
    watches_ += layouts_->notifier().watch([this](const auto&) { render(); });
  }
  // Needed even without a library: this first pass disables the controls and puts the hint text
  // in.
  render();
  show_all_children();
}

DisplayLayoutsMaintenanceTile::~DisplayLayoutsMaintenanceTile() = default;

// The chosen layout if it is still listed, else the first one. With A, B, C listed and B chosen it
// gives B; once B is gone it gives A. render() and deleteShown() both ask here, so the deletion
// applies to the entry on display.
std::optional<std::string> DisplayLayoutsMaintenanceTile::shownLayoutId() const {
  if (shown_.empty()) return std::nullopt;
  for (const auto& [id, name] : shown_)
    if (selectedLayoutId_ && id == *selectedLayoutId_) return id;
  return shown_.front().first;
}

// Runs once from the constructor and again on each change of the watched list. It refills shown_
// first, since shownLayoutId() and the row numbers depend on it.
void DisplayLayoutsMaintenanceTile::render() {
  // A list that is loading or failed counts as empty.
  shown_.clear();
  if (layouts_ && layouts_->current())
    for (const auto& layout : *layouts_->current()) shown_.emplace_back(layout.id, layout.name);
  const auto catalog = widgets::catalogOf(*this);
  // Covers remove_all() through set_active(), which emit the changed signal; the handler ignores
  // it while this is set.
  rendering_ = true;
  choice_.remove_all();
  for (const auto& [id, name] : shown_) choice_.append(name);
  const auto shown = shownLayoutId();
  // Finds the entry by id and not by name, so two layouts with the same name are kept apart.
  for (std::size_t i = 0; i < shown_.size(); ++i)
    if (shown && shown_[i].first == *shown) choice_.set_active(static_cast<int>(i));
  rendering_ = false;
  choice_.set_sensitive(!shown_.empty());
  delete_.set_sensitive(shown.has_value());
  widgets::FittingText hint;
  if (shown_.empty()) {
    hint.variants = {str(l10n::FormatPanelMessages(*catalog).noSavedLayoutsCreateHint()),
                     str(l10n::TheaterSetlistsMessages(*catalog).noSavedLayoutsHint()),
                     str(l10n::SupportLegalMessages(*catalog).noSavedLayoutsFound())};
    hint.maxLines = 3;
  } else {
    hint.variants = {str(l10n::LibraryActionsMessages(*catalog).chooseLayoutTitle())};
  }
  hint_->setText(hint);
}

// Id and name are copied before the question opens. If the list changes meanwhile, the deletion
// still concerns the layout named in the question and not whatever the drop-down shows by then.
core::Task<void> DisplayLayoutsMaintenanceTile::deleteShown() {
  const auto id = shownLayoutId();
  if (!id) co_return;
  std::string name;
  for (const auto& [i, n] : shown_)
    if (i == *id) name = n;
  const auto alive = lifetime_.token();
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryActionsMessages actions(*catalog);
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, widgets::ConfirmDialogOptions{str(l10n::CommonMessages(*catalog).deleteAction()),
                                           actions.deleteSavedLayoutQuestion(name), std::nullopt, true,
                                           str(actions.deleteSavedLayoutTitle())});
  if (!confirmed || !alive) co_return;
  // The layouts' notifier carries the outcome (an error is its failed state); the watched list
  // rebuilds the row.
  co_await services_.get<styles::DisplayLayoutActions>().deleteDisplayLayout(*id);
}

bool DisplayLayoutsMaintenanceTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const double w = get_allocated_width(), h = get_allocated_height();
  // The half-pixel inset centres the 1 px line on whole pixels, keeping it sharp. At width 200 the
  // path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
  widgets::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 8);
  widgets::setSourceColor(cr, core::withAlpha(scheme.outline, 0.5));
  cr->set_line_width(1);
  cr->stroke();
  // The children are drawn after the border, so they lie on top of it.
  return Gtk::Box::on_draw(cr);
}

// ---- stranded rows

StrandedRowsCheckTile::StrandedRowsCheckTile(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryCheckMessages t(*catalog);
  set_border_width(10);
  button_.set_label(str(t.libraryCheckRun()));
  button_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(button_, str(t.libraryCheckTitle()), ATK_ROLE_PUSH_BUTTON, str(t.libraryCheckDescription()));
  button_.signal_clicked().connect([this] {
    if (!checking_) lifetime_.spawn(check(), "stranded rows check", "reconcile");
  });
  pack_start(*Gtk::make_managed<settings::CardRow>(str(t.libraryCheckTitle()), str(t.libraryCheckDescription()), button_,
                                                    "emblem-synchronizing-symbolic"),
             Gtk::PACK_SHRINK);
  show_all_children();
}

// Changes flag, label and sensitivity together, so the button cannot look ready while checking_
// blocks it.
void StrandedRowsCheckTile::setChecking(bool checking) {
  checking_ = checking;
  const l10n::LibraryCheckMessages t(*widgets::catalogOf(*this));
  button_.set_label(str(checking ? t.libraryCheckChecking() : t.libraryCheckRun()));
  button_.set_sensitive(!checking);
}

// Runs two lookups in turn, the stranded rows and then rows of other accounts, and reports on both
// together. It tests checking_ itself because it can be called without the button.
core::Task<void> StrandedRowsCheckTile::check() {
  if (checking_) co_return;
  const auto alive = lifetime_.token();
  setChecking(true);
  cloud::ReconcileScanResult rows;
  std::exception_ptr failure;
  try {
    rows = co_await services_.get<cloud::LibraryReconcile>().scanStranded();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // Comes before the failure branch, so the row is ready again on either outcome.
  setChecking(false);
  if (failure) {
    diagnostics::logUserVisible("reconcile", "Check failed: " + diagnostics::logErrorText(failure));
    co_return;
  }
  // Another account's rows are a question of their own, after this account's.
  const auto userId = services_.get<cloud::LibraryReconcile>().signedInUserId();
  cloud::ReconcileScanResult foreign;
  if (userId)
    foreign.labelled = co_await services_.get<database::LibraryDatabase>().run(
        [id = *userId](database::Connection& db) { return cloud::scanForeignRowsOn(db, id); });
  // The second lookup suspended again, so the earlier test of `alive` no longer counts.
  if (!alive) co_return;
  // The all-clear notice needs both lists empty; it is left out if no overlay layer is found for
  // this row.
  if (rows.labelled.empty() && foreign.labelled.empty()) {
    if (auto* layer = widgets::OverlayLayer::of(*this))
      layer->showSnackBar({str(l10n::LibraryCheckMessages(*widgets::catalogOf(*this)).libraryCheckAllOnServer()),
                           std::chrono::seconds(3), std::nullopt, {}});
    co_return;
  }
  // Each dialog opens only if its list has rows. The first is awaited, so the question about other
  // accounts comes after it instead of on top of it.
  if (!rows.labelled.empty())
    co_await cloud::ui::runReconcileDialog(services_, std::move(rows), userId.value_or(std::string()));
  if (!foreign.labelled.empty())
    co_await cloud::ui::openReconcileDialog(
        services_, std::move(foreign), userId.value_or(std::string()),
        [](const l10n::AppLocalizations& c, std::int64_t) { return str(l10n::LibraryCheckMessages(c).libraryCheckOtherAccountTitle()); },
        [](const l10n::AppLocalizations& c, std::int64_t) { return str(l10n::LibraryCheckMessages(c).libraryCheckOtherAccountFound()); });
}

}  // namespace qzv::maintenance::ui
