// The display layout choice dialog.
#include "styles/ui/display_layout_choice.h"

#include <glibmm/markup.h>

#include <algorithm>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/support_legal.h"
#include "library/maintenance_actions.h"
#include "library/song_actions.h"
#include "styles/display_layouts_dao.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/settings_parts.h"
#include "settings/ui/settings_rows.h"
#include "l10n/messages/theater_setlists.h"
#include "widgets/ui/container_children.h"
#include "styles/ui/font_manager.h"
#include "library/song_list_seams.h"
#include "core/container.h"

namespace qzv::styles {

// Lets the user pick one saved display layout, either to apply it to every song or to store it as
// the theater layout. The dialog keeps a selection index and hands its result to the closer as a
// std::any, which showDisplayLayoutChoiceDialog turns back into an optional layout.
// applySavedLayoutToAllSongs awaits that answer and passes the layout's settings to the
// maintenance controller. The theater chooser needs no dialog: it keeps a drop-down in step with
// the layouts query and the preferences. Two small adapters at the end offer the widgets and the
// query to other parts of the program.
DisplayLayoutChoiceDialog::DisplayLayoutChoiceDialog(std::vector<database::DisplayLayout> layouts)
    : layouts_(std::move(layouts)) {
  const auto& catalog = *widgets::catalogOf(*this);
  const std::string apply(l10n::ControlRowsMessages(catalog).applyLayoutToAllSongs());
  set_title(std::string(l10n::LibraryActionsMessages(catalog).chooseLayoutTitle()));
  set_modal(true);
  set_default_size(360, -1);
  auto* content = get_content_area();
  content->set_spacing(8);
  content->set_border_width(12);
  auto* hint = Gtk::make_managed<Gtk::Label>(apply);
  hint->set_xalign(0);
  hint->set_line_wrap(true);
  content->pack_start(*hint, false, false);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  Gtk::RadioButton::Group group;
  for (std::size_t i = 0; i < layouts_.size(); ++i) {
    auto* row = Gtk::make_managed<Gtk::RadioButton>(group);
    row->add(*Gtk::make_managed<Gtk::Label>());
    // A change of choice emits toggled on two rows, the one turned off and the one turned on;
    // get_active() keeps just the latter. updating_ blocks the toggles that redraw() causes
    // itself, which would otherwise lead back into select() and redraw().
    row->signal_toggled().connect([this, i, row] {
      if (!updating_ && row->get_active()) select(i);
    });
    widgets::setAccessible(*row, layouts_[i].name, ATK_ROLE_RADIO_BUTTON);
    rows_.push_back(row);
    list->pack_start(*row, false, false);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(360);
  scroller->add(*list);
  content->pack_start(*scroller, true, true);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  cancel_.set_label(std::string(l10n::CommonMessages(catalog).cancelAction()));
  cancel_.signal_clicked().connect([this] { close({}); });
  confirm_.set_label(apply);
  confirm_.get_style_context()->add_class("destructive-action");
  confirm_.signal_clicked().connect([this] {
    // Indexing an empty list would be out of range, so confirm then does nothing. The result is a
    // copy of the layout, not its index.
    if (!layouts_.empty()) close(layouts_[selected_]);
  });
  buttons->pack_start(cancel_, false, false);
  buttons->pack_start(confirm_, false, false);
  content->pack_start(*buttons, false, false);
  // The row labels were added without text; this first pass fills them and marks row 0.
  redraw();
  show_all_children();
}

// Works for calls from code as well as taps, since redraw() moves the radio mark too. An index
// past the end changes nothing, which keeps selected_ valid.
void DisplayLayoutChoiceDialog::select(std::size_t index) {
  if (index >= layouts_.size()) return;
  selected_ = index;
  redraw();
}

// Brings the radio marks and labels in line with selected_. It toggles buttons itself, so
// updating_ stays true until the loop is done.
void DisplayLayoutChoiceDialog::redraw() {
  updating_ = true;
  const auto primary = widgets::themeOf(*this).scheme.primary;
  char colour[8];
  // The mask drops the alpha byte, since the markup gets #RRGGBB: 0xFF3366CC becomes #3366CC,
  // seven characters plus the terminator, which fills the buffer exactly.
  std::snprintf(colour, sizeof colour, "#%06X", primary & 0xFFFFFFu);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const bool on = layouts_[i].id == layouts_[selected_].id;
    rows_[i]->set_active(on);
    // A name may hold & or <, which would break the markup unescaped.
    const std::string name = Glib::Markup::escape_text(layouts_[i].name).raw();
    if (auto* label = dynamic_cast<Gtk::Label*>(rows_[i]->get_child())) {
      label->set_markup(on ? "<span weight=\"600\" foreground=\"" + std::string(colour) + "\">" + name + "</span>" : name);
    }
  }
  updating_ = false;
}

void DisplayLayoutChoiceDialog::close(std::any result) {
  if (closer_) closer_(std::move(result));
}

core::Task<std::optional<database::DisplayLayout>> showDisplayLayoutChoiceDialog(
    Gtk::Widget& context, std::vector<database::DisplayLayout> layouts) {
  if (layouts.empty()) co_return std::nullopt;
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto dialog = std::make_unique<DisplayLayoutChoiceDialog>(std::move(layouts));
  // The navigator takes over the dialog, so the raw pointer has to be taken before the move.
  DisplayLayoutChoiceDialog* shown = dialog.get();
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  // Set before this coroutine suspends, so the closer is in place when the first click is handled.
  shown->setCloser([shown](std::any result) { widgets::popRouteSafely(*shown, std::move(result)); });
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast gives null instead of throwing when the answer is empty or of
  // another type, so a cancelled dialog ends as nullopt.
  if (const auto* layout = std::any_cast<database::DisplayLayout>(&answer)) co_return *layout;
  co_return std::nullopt;
}

// ---- ApplyLayoutToAllRow ----

ApplyLayoutToAllRow::ApplyLayoutToAllRow(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), services_(services) {
  const auto& catalog = *widgets::catalogOf(*this);
  const std::string label(l10n::ControlRowsMessages(catalog).applyLayoutToAllSongs());
  button_.set_label(label);
  button_.set_tooltip_text(std::string(l10n::SupportLegalMessages(catalog).applyLayoutToAllDescription()));
  widgets::setAccessible(button_, label);
  button_.signal_clicked().connect([this] { lifetime_.spawn(run(), "apply layout to all songs", "ui"); });
  pack_start(button_, false, false);
  auto& c = services_;
  // Without an open library there is no layout to apply.
  if (c.has<database::LibraryDatabase>()) query_ = DisplayLayoutsDao(c.get<database::LibraryDatabase>()).watchLayouts();
  show_all_children();
}

ApplyLayoutToAllRow::~ApplyLayoutToAllRow() = default;

// Takes a snapshot of the layouts at the click; later changes of the query don't reach the open
// dialog. A null query_ (no library) gives the same empty list, and so the same notice.
core::Task<void> ApplyLayoutToAllRow::run() {
  // A list still loading (or failed) counts as empty.
  std::vector<database::DisplayLayout> layouts = query_ && query_->current() ? *query_->current() : std::vector<database::DisplayLayout>{};
  // Stays off while the dialog is open as well as during the apply, so a second click can't start
  // another run.
  button_.set_sensitive(false);
  co_await applySavedLayoutToAllSongs(services_, *this, std::move(layouts));
  button_.set_sensitive(true);
}

core::Task<void> applySavedLayoutToAllSongs(core::Container& c, Gtk::Widget& context,
                                            std::vector<database::DisplayLayout> layouts) {
  const auto& catalog = *widgets::catalogOf(context);
  widgets::OverlayLayer* layer = widgets::OverlayLayer::of(context);
  if (layouts.empty()) {
    if (layer) {
      layer->showSnackBar({.text = std::string(l10n::SupportLegalMessages(catalog).noSavedLayoutsFound()),
                           .duration = std::chrono::seconds(2)});
    }
    co_return;
  }
  const auto chosen = co_await showDisplayLayoutChoiceDialog(context, std::move(layouts));
  // The page may have been left while the dialog was open; a choice for a context that is no
  // longer mapped is dropped.
  if (!chosen || !context.get_mapped()) co_return;
  // The process's one controller: one library-wide action at a time, the maintenance page included.
  auto& maintenance = c.get<library::MaintenanceController>();
  co_await maintenance.applyLayoutToAllSongs(chosen->settingsJson);
  if ((layer = widgets::OverlayLayer::of(context)) && !maintenance.state().message.empty()) {
    layer->showSnackBar({.text = maintenance.state().message, .duration = std::chrono::seconds(3)});
  }
}

// Follows two sources: a new list of layouts rebuilds the whole content, while a changed
// preference just moves the shown choice.
TheaterLayoutChooser::TheaterLayoutChooser(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services) {
  auto& c = services_;
  // Without an open library there are no layouts to offer.
  if (c.has<database::LibraryDatabase>()) {
    query_ = DisplayLayoutsDao(c.get<database::LibraryDatabase>()).watchLayouts();
    watches_.push_back(query_->notifier().watch([this](const auto& rows) {
      showLayouts(rows ? *rows : std::vector<database::DisplayLayout>{});
    }));
  }
  showLayouts(query_ && query_->current() ? *query_->current() : std::vector<database::DisplayLayout>{});
  watches_.push_back(services_.get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences&) {
    if (!dropdown_) return;
    const auto& id = services_.get<settings::PreferencesNotifier>().state().theaterLayoutId;
    // Turns the stored id into a row index: with ids a, b, c and b stored, the index is 1. An
    // unset id, or one whose layout is gone, gives no choice.
    const auto it = id ? std::find(ids_.begin(), ids_.end(), *id) : ids_.end();
    dropdown_->showChoice(it == ids_.end() ? std::nullopt
                                           : std::optional<std::size_t>(static_cast<std::size_t>(it - ids_.begin())));
  }));
}

TheaterLayoutChooser::~TheaterLayoutChooser() = default;

// Replaces the whole content with either the note or a new drop-down. dropdown_ is cleared as soon
// as its widget is deleted, so the preferences watch can't reach a dead pointer.
void TheaterLayoutChooser::showLayouts(const std::vector<database::DisplayLayout>& layouts) {
  widgets::deleteChildren(*this);
  dropdown_ = nullptr;
  ids_.clear();
  const auto catalog = widgets::catalogOf(*this);
  const l10n::TheaterSetlistsMessages m(*catalog);
  if (layouts.empty()) {
    pack_start(*Gtk::make_managed<settings::SettingsNote>(std::string(m.noSavedLayoutsHint())), Gtk::PACK_SHRINK);
    show_all_children();
    return;
  }
  std::vector<std::string> labels;
  for (const auto& l : layouts) {
    // ids_ and labels grow together, so row i of the drop-down stands for ids_[i].
    ids_.push_back(l.id);
    labels.push_back(l.name);
  }
  auto& prefs = services_.get<settings::PreferencesNotifier>();
  const auto& stored = prefs.state().theaterLayoutId;
  const auto it = stored ? std::find(ids_.begin(), ids_.end(), *stored) : ids_.end();
  dropdown_ = &settings::dropdownRow(
      *this, {std::string(m.theaterLayoutTitle()), std::string(m.theaterLayoutLabel()), std::nullopt}, labels,
      it == ids_.end() ? std::nullopt : std::optional<std::size_t>(it - ids_.begin()),
      [this, &prefs](std::size_t i) {
        // The write completes even when the chooser is gone.
        core::spawn(prefs.set(&settings::AppPreferences::theaterLayoutId, ids_.at(i)), "theater layout", "prefs");
      },
      std::string(m.selectLayoutHint()));
  show_all_children();
}

namespace {
// Each call makes a new managed widget, which belongs to the container it is added to. services_
// is a reference, so the service container has to outlive this part.
class StyleSectionsPart : public settings::SettingsStyleSections {
 public:
  explicit StyleSectionsPart(core::Container& services) : services_(services) {}
  Gtk::Widget* makeFontsSection() override { return Gtk::make_managed<FontManager>(services_); }
  Gtk::Widget* makeLayoutTools() override { return Gtk::make_managed<ApplyLayoutToAllRow>(services_); }
  Gtk::Widget* makeTheaterLayoutChooser() override { return Gtk::make_managed<TheaterLayoutChooser>(services_); }

 private:
  core::Container& services_;
};
}  // namespace

std::shared_ptr<settings::SettingsStyleSections> styleSectionsPart(core::Container& services) {
  return std::make_shared<StyleSectionsPart>(services);
}

namespace {
// Fetches the database at the call, not at construction, so the part can be made before a library
// is open; watchLayouts() itself needs one.
class SongListLayoutsPart : public library::SongListLayouts {
 public:
  explicit SongListLayoutsPart(core::Container& services) : services_(services) {}
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> watchLayouts() override {
    return DisplayLayoutsDao(services_.get<database::LibraryDatabase>()).watchLayouts();
  }

 private:
  core::Container& services_;
};
}  // namespace

std::shared_ptr<library::SongListLayouts> songListLayoutsPart(core::Container& services) {
  return std::make_shared<SongListLayoutsPart>(services);
}

}  // namespace qzv::styles
