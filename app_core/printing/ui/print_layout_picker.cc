// The print layout picker and the layout name prompt.
#include "printing/ui/print_layout_picker.h"

#include <glibmm/main.h>
#include <gtkmm/entry.h>

#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_toolbar.h"
#include "printing/dialogs/print_dialog_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::printing {

using settings::PrintLayoutKind;
using settings::PrintSettings;

// Lets the user choose, save and delete named print layouts, and prompts for the name of a new
// one. The picker's label and list are rebuilt by refresh() from the watched layout rows and from
// the active name, which comes from the host when onActiveName is set and otherwise from a watched
// holder. Saving, choosing and deleting run as tasks that change the store, the active layout or
// both, the latter through setActivePrintLayout. The menu is built anew at each opening, and its
// buttons are owned by rows_ apart from the popover, so closeLayoutMenu has to retire both
// together.
LayoutNamePrompt::LayoutNamePrompt(const Gtk::Widget& context) {
  const auto& catalog = *widgets::catalogOf(context);
  l10n::PrintDialogMessages text(catalog);
  l10n::CommonMessages common(catalog);
  const std::string title(text.layoutNamePromptTitle());
  set_title(title);
  get_style_context()->add_class("qzv-dialog");
  widgets::setAccessible(*this, title);
  field_.set_max_length(static_cast<int>(kLayoutNameMaxLength));
  field_.set_placeholder_text(std::string(text.layoutNameHint()));
  // Enter in the field does not trigger the dialog's default button.
  field_.set_activates_default(false);
  widgets::setAccessible(field_, std::string(text.layoutNameHint()));
  add_button(std::string(common.cancelAction()), Gtk::RESPONSE_CANCEL);
  Gtk::Button* save = add_button(std::string(l10n::PrintToolbarMessages(catalog).saveLayoutTooltip()), Gtk::RESPONSE_OK);
  save->get_style_context()->add_class("suggested-action");
  for (Gtk::Widget* button : get_action_area()->get_children()) {
    if (auto* b = dynamic_cast<Gtk::Button*>(button)) widgets::setAccessible(*b, b->get_label());
  }
  signal_response().connect([this](int response) {
    // The answer must hold exactly a std::string, the type askLayoutName casts to. The field
    // returns a Glib::ustring, and without the conversion a confirmed name would be taken for a
    // declined one.
    if (response == Gtk::RESPONSE_OK) widgets::popRouteSafely(*this, std::any(std::string(field_.get_text())));
  });
  setBuilder([this](Gtk::Box& content, const widgets::DialogFitMetrics& metrics) {
    content.set_border_width(metrics.compact ? 0 : 16);
    content.set_margin_start(metrics.compact ? 40 : 0);
    content.set_margin_end(metrics.compact ? 40 : 0);
    content.pack_start(field_, Gtk::PACK_SHRINK);
  });
  field_.grab_focus();
}

core::Task<std::optional<std::string>> askLayoutName(Gtk::Widget& context) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // No navigator gives the same answer as a declined prompt.
  if (!navigator) co_return std::nullopt;
  auto prompt = std::make_unique<LayoutNamePrompt>(context);
  prompt->show_all_children();
  // Taken before the move below, which leaves prompt null.
  Gtk::Entry* field = &prompt->field();
  widgets::Route& route = navigator->pushDialog(std::move(prompt));
  field->grab_focus();
  // Taken into a local before the wait, so route is not touched once the dialog has closed.
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast yields null for an answer of another type instead of throwing. A
  // confirmed empty field still returns an empty string, which saveLayoutAs drops.
  if (const auto* text = std::any_cast<std::string>(&answer)) co_return *text;
  co_return std::nullopt;
}

PrintLayoutPicker::PrintLayoutPicker(core::Container& services, PrintLayoutPickerOptions options)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), services_(services), options_(std::move(options)), nameBox_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::PrintDialogMessages text(catalog);
  if (!options_.askName) options_.askName = askLayoutName;
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_single_line_mode(true);
  name_.set_xalign(0);
  arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  arrow_.set_pixel_size(16);
  nameBox_.pack_start(arrow_, Gtk::PACK_SHRINK);
  nameBox_.pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
  nameButton_.add(nameBox_);
  nameButton_.set_size_request(-1, 36);
  nameButton_.set_tooltip_text(std::string(text.layoutPickerTooltip()));
  const std::string saveLabel(l10n::PrintToolbarMessages(catalog).saveLayoutTooltip());
  auto* saveIcon = Gtk::make_managed<Gtk::Image>();
  saveIcon->set_from_icon_name("bookmark-new-symbolic", Gtk::ICON_SIZE_BUTTON);
  saveIcon->set_pixel_size(16);
  saveButton_.set_image(*saveIcon);
  saveButton_.set_always_show_image(true);
  saveButton_.set_label(saveLabel);
  saveButton_.set_size_request(-1, 36);
  saveButton_.set_tooltip_text(std::string(text.layoutSaveTooltip()));
  widgets::setAccessible(saveButton_, saveLabel);
  pack_start(nameButton_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(saveButton_, Gtk::PACK_SHRINK);
  // The requested width is capped at 280: a maxWidth of 500 asks for 280, 200 asks for 200, and -1
  // asks for none.
  if (options_.maxWidth > 0) set_size_request(std::min(options_.maxWidth, 280), -1);
  nameButton_.signal_clicked().connect([this] { showLayoutMenu(); });
  saveButton_.signal_clicked().connect([this] { lifetime_.spawn(saveLayoutAs(), "save print layout", "print"); });

  auto& c = services_;
  query_ = PrintLayoutsDao(c.get<database::LibraryDatabase>()).watchPrintLayoutRows();
  watches_ += query_->notifier().watch([this](const auto&) { refresh(); });
  // In controlled mode the holder is not watched, as the name arrives through setActiveName.
  if (!controlled()) watches_ += activeHolder().watch([this](const auto&) { refresh(); });
  refresh();
  show_all_children();
}

PrintLayoutPicker::~PrintLayoutPicker() {
  // Both watches call refresh() on this object, so they are cut before its members are destroyed.
  watches_.disconnectAll();
}

settings::ActivePrintLayoutHolder& PrintLayoutPicker::activeHolder() const {
  auto& c = services_;
  if (options_.kind == PrintLayoutKind::setlist) return c.get<settings::ActiveSetlistPrintLayout>();
  return c.get<settings::ActiveSongPrintLayout>();
}

void PrintLayoutPicker::setCurrentSettings(std::optional<PrintSettings> current) {
  current_ = std::move(current);
  refresh();
}

// Does not call onActiveName, so the host gets no echo of the name it has just set.
void PrintLayoutPicker::setActiveName(std::optional<std::string> name) {
  options_.activeName = std::move(name);
  refresh();
}

// Copes with a query that has no rows yet: the list is then empty and the name button disabled. A
// menu already open keeps the rows it was built with.
void PrintLayoutPicker::refresh() {
  const auto rows = query_ ? query_->current() : nullptr;
  layouts_ = rows ? namedLayoutsOfKind(*rows, options_.kind) : std::vector<StoredPrintLayout>{};
  std::optional<std::string> shown =
      controlled() ? options_.activeName : shownLayoutName(activeHolder().state(), current_);
  // A missing and an empty name both show the default label.
  const std::string label = shown && !shown->empty() ? *shown : options_.defaultLabel;
  name_.set_text(label);
  widgets::setAccessible(nameButton_, label, std::nullopt,
                         std::string(l10n::PrintDialogMessages(*widgets::catalogOf(*this)).layoutPickerTooltip()));
  nameButton_.set_sensitive(!layouts_.empty());
}


// The settings are read after the prompt is answered, so they are those in effect at that moment.
// The layout becomes active only after it is stored, so a save that throws leaves the active one
// as it was.
core::Task<void> PrintLayoutPicker::saveLayoutAs() {
  const std::optional<std::string> typed = co_await options_.askName(*this);
  if (!typed) co_return;
  const std::string name = normalizedLayoutName(*typed);
  // Checked after normalizing, since that step may leave nothing of the typed text.
  if (name.empty()) co_return;
  const PrintSettings settings = options_.currentSettings ? options_.currentSettings() : PrintSettings{};
  NamedLayoutsState saver(services_.get<database::LibraryDatabase>());
  co_await saver.saveNamedLayout(name, settings, options_.kind);
  co_await setActivePrintLayout(name, settings);
}

core::Task<void> PrintLayoutPicker::setActivePrintLayout(std::optional<std::string> name, PrintSettings settings) {
  if (controlled()) {
    // Copied here before the next line moves the name away; refresh() then reads the copy.
    options_.activeName = name;
    options_.onActiveName(std::move(name));
    refresh();
    co_return;
  }
  std::optional<settings::ActivePrintLayout> active;
  // No name clears the active layout, and the settings passed with it are ignored.
  if (name) active = settings::ActivePrintLayout{*name, std::move(settings)};
  co_await activeHolder().setActive(std::move(active));
}

void PrintLayoutPicker::showLayoutMenu() {
  if (layouts_.empty()) return;
  // Retires a menu that is still open, so rows_ starts empty for the new one.
  closeLayoutMenu();
  menu_ = std::make_unique<Gtk::Popover>(nameButton_);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  const std::string deleteTip(l10n::LibraryActionsMessages(*widgets::catalogOf(*this)).deleteThisSavedLayoutTooltip());
  for (const StoredPrintLayout& layout : layouts_) {
    auto row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    row->set_size_request(-1, 48);
    // Owned through rows_ rather than managed by GTK, unlike the row box around it, so both
    // buttons must be kept until the popover is done with.
    auto choose = std::make_unique<Gtk::Button>(layout.name);
    choose->set_relief(Gtk::RELIEF_NONE);
    choose->set_hexpand(true);
    if (auto* label = dynamic_cast<Gtk::Label*>(choose->get_child())) label->set_xalign(0);
    widgets::setAccessible(*choose, layout.name);
    auto remove = std::make_unique<Gtk::Button>();
    auto* bin = Gtk::make_managed<Gtk::Image>();
    bin->set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    bin->set_pixel_size(16);
    remove->set_image(*bin);
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_tooltip_text(deleteTip);
    widgets::setAccessible(*remove, deleteTip + ": " + layout.name);
    // The layout is captured by value because refresh() can replace layouts_ while the menu is
    // open. The handler can still use its capture after closeLayoutMenu(), which puts off
    // destroying the button.
    choose->signal_clicked().connect([this, layout] {
      closeLayoutMenu();
      lifetime_.spawn(chooseLayout(layout), "apply print layout", "print");
    });
    remove->signal_clicked().connect([this, layout] {
      closeLayoutMenu();
      lifetime_.spawn(deleteLayout(layout), "delete print layout", "print");
    });
    row->pack_start(*choose, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*remove, Gtk::PACK_SHRINK);
    list->pack_start(*row, Gtk::PACK_SHRINK);
    rows_.emplace_back(std::move(choose), std::move(remove));
  }
  list->set_border_width(4);
  menu_->add(*list);
  list->show_all();
  menu_->popup();
}

void PrintLayoutPicker::closeLayoutMenu() {
  if (!menu_) return;
  // The popover and its rows go after this turn: a row's own click handler may be running.
  auto menu = std::shared_ptr<Gtk::Popover>(std::move(menu_));
  // Shared ownership keeps the idle callback copyable, as a signal slot requires; a captured
  // unique_ptr would not.
  auto rows = std::make_shared<decltype(rows_)>(std::move(rows_));
  rows_.clear();
  menu->popdown();
  // Captures the popover and the buttons but not the picker, so it does not depend on the picker
  // still existing. The buttons go before the popover that contains them.
  Glib::signal_idle().connect_once([menu, rows]() mutable {
    rows->clear();
    menu.reset();
  });
}

// The pointers are borrowed and become invalid soon after the menu closes; with no open menu the
// result is empty.
std::vector<std::pair<Gtk::Button*, Gtk::Button*>> PrintLayoutPicker::menuRows() const {
  std::vector<std::pair<Gtk::Button*, Gtk::Button*>> out;
  for (const auto& [choose, remove] : rows_) out.emplace_back(choose.get(), remove.get());
  return out;
}

// Takes its own copy of the layout, since the button that started it is destroyed while the task
// may still be waiting. The layout is made active before its settings reach the host.
core::Task<void> PrintLayoutPicker::chooseLayout(StoredPrintLayout layout) {
  co_await setActivePrintLayout(layout.name, layout.settings);
  if (options_.apply) options_.apply(layout.settings);
}

core::Task<void> PrintLayoutPicker::deleteLayout(StoredPrintLayout layout) {
  NamedLayoutsState deleter(services_.get<database::LibraryDatabase>());
  co_await deleter.deleteNamedLayout(layout.id);
  std::optional<std::string> active;
  if (controlled()) {
    active = options_.activeName;
  } else if (const auto& held = activeHolder().state()) {
    active = held->name;
  }
  // The row is deleted by id, but the active layout is matched by name: deleting "A" while "A" is
  // active clears it, deleting "B" leaves "A" in place.
  if (active && *active == layout.name) co_await setActivePrintLayout(std::nullopt, PrintSettings{});
}

}  // namespace qzv::printing
