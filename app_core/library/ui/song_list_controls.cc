// The song list's header controls, toolbar, view banner and selection bar.
#include "library/ui/song_list_controls.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/song_list.h"
#include "library/ui/song_commands.h"
#include "library/ui/song_menus.h"
#include "library/ui/receive_only_notice.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/symbolic_icon.h"
#include "library/ui/tag_dialogs.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/toolbar_controls.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"
#include "core/seams.h"
#include "library/song_list_seams.h"
#include "widgets/ui/tour_anchor.h"

namespace qzv::library::ui {

using namespace std::chrono_literals;

namespace {

// The result of catalogOf is dereferenced without a check, so the widget must have a catalogue.
// Methods and language callbacks fetch the reference again instead of keeping it, so that texts
// built after a language change come from the new catalogue.
const l10n::AppLocalizations& listCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }
// The header, the toolbar, the view banner and the selection bar all hide themselves by this test.
// Each of them therefore watches MainTabHolder too and refreshes when the tab changes.
bool songsTabShown(core::Container& services) { return services.get<settings::MainTabHolder>().state().tab == settings::TabType::songs; }

// Filled stars are amber in every theme.
constexpr core::Argb kStarColor = 0xFFFF9F0A;

// The button has no text, so the tooltip doubles as its accessible name. The pixel size overrides
// the size that the icon-size constant would give.
void iconButton(Gtk::Button& button, Gtk::Image& image, const std::string& icon, const std::string& tooltip) {
  image.set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image.set_pixel_size(14);
  button.set_image(image);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(tooltip);
  widgets::setAccessible(button, tooltip);
}

// Makes a new image owned by the button on each call. When only the language changes, callers set
// the tooltip and the accessible name directly instead of calling this again.
void plainIconButton(Gtk::Button& button, const std::string& icon, const std::string& tooltip) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  iconButton(button, *image, icon, tooltip);
}

}  // namespace

// The notice stays for 10 s, which is also how long an undo offered through it can be pressed. The
// action may thus run long after the caller has finished, so it must own whatever it uses.
void showActionSnackBar(widgets::OverlayLayer* layer, const std::string& text, const std::string& actionLabel,
                        std::function<void()> action) {
  // Callers pass the result of OverlayLayer::of without testing it, so a null layer is accepted
  // here. The notice is then dropped, and with it the chance to undo.
  if (!layer) return;
  layer->hideSnackBar();
  layer->showSnackBar({text, 10000ms, actionLabel, std::move(action)});
}

void showInfoSnackBar(widgets::OverlayLayer* layer, const std::string& text) {
  if (!layer) return;
  layer->hideSnackBar();
  layer->showSnackBar({text, 4000ms, std::nullopt, {}});
}

// The hover index counts from 0 and is -1 when the pointer is on no star, while the rating counts
// from 1. With rating 2 and the pointer on index 3 the result is 4; with hover -1 it is 2 again. A
// stored rating of 7 would give 5.
int filledStars(int rating, int hoverIndex) { return hoverIndex >= 0 ? hoverIndex + 1 : std::clamp(rating, 0, 5); }

// Here x and y are the top left corner of the whole row. Each star takes a square of the given
// size and the next one starts 1 px further on, so five stars of size 12 are 5 * 12 + 4 = 64 px
// wide. RatingFilterStars relies on this spacing to find the star under the pointer.
void drawRatingStars(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double size, int filled,
                     core::Argb emptyColor) {
  for (int i = 0; i < 5; ++i) {
    // The outer points lie on radius r and the notches between them on ri. For i = 1, x = 0 and
    // size 12 the centre is at 13 + 6 = 19, with r = 6 and ri = 2.7.
    const double cx = x + i * (size + 1) + size / 2, cy = y + size / 2, r = size / 2, ri = r * 0.45;
    // Drops any path left in the context, which would otherwise be filled or stroked together with
    // the star.
    cr->begin_new_path();
    for (int k = 0; k < 10; ++k) {
      // Ten corners, 36 degrees apart, starting straight up because y grows downwards. Even
      // corners are the points and odd ones the notches: k = 0 is the top point, k = 1 the notch
      // to its right.
      const double a = -M_PI / 2 + k * M_PI / 5;
      const double rr = k % 2 ? ri : r;
      if (k == 0) {
        cr->move_to(cx + rr * std::cos(a), cy + rr * std::sin(a));
      } else {
        cr->line_to(cx + rr * std::cos(a), cy + rr * std::sin(a));
      }
    }
    // Joins the tenth corner to the first. Without it the outline of an empty star would lack its
    // last edge.
    cr->close_path();
    if (i < filled) {
      widgets::setSourceColor(cr, kStarColor);
      cr->fill();
    } else {
      widgets::setSourceColor(cr, emptyColor);
      cr->set_line_width(1);
      cr->stroke();
    }
  }
}

// --- Rating filter -------------------------------------------------------------------------------

RatingFilterStars::RatingFilterStars(std::function<void(int)> onChanged) : onChanged_(std::move(onChanged)) {
  // The widget paints itself, so it has to ask for the events it handles. Leave events are needed
  // to end the hover preview, and the focus enabled below is needed for key presses to arrive.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::KEY_PRESS_MASK);
  set_can_focus(true);
  // At this width of 69 px the stars get their full 12 px and take 64 px, which leaves 5 px on the
  // left because they are right-aligned.
  set_size_request(5 * 13 + 4, 20);
  set_valign(Gtk::ALIGN_CENTER);
  widgets::followLanguage(*this, [this] { relabel(); });
  relabel();
}

// Shows a value decided by the owner and does not call onChanged_, so a refresh cannot loop back
// into the filter. A click goes the long way round: onChanged_ sets the filter, the filter's
// watcher refreshes the owner, and the owner calls this.
void RatingFilterStars::setValue(int value) {
  if (value == value_) return;
  value_ = value;
  relabel();
  queue_draw();
}

// Needed after a change of value as well as of language, since both the tooltip and the spoken
// value contain the star count. With no minimum set the tooltip names the control instead, while
// assistive technology hears the wording for any rating.
void RatingFilterStars::relabel() {
  const auto& c = listCatalog(*this);
  const std::string label(l10n::HelpFontsMessages(c).filterByRatingLabel());
  const std::string value = value_ > 0 ? l10n::HelpFontsMessages(c).atLeastStarsLabel(value_)
                                       : std::string(l10n::MappingMessages(c).ratingFilterAny());
  set_tooltip_text(value_ != 0 ? value : label);
  widgets::setAccessible(*this, label, ATK_ROLE_SLIDER, value);
}

// Gives the index 0 to 4 of the star under x, or -1 beside the row. The size and left edge must be
// computed just as in on_draw, or clicks would hit another star than the one seen. At width 69 the
// size is 12 and left is 5, so x = 20 gives 15 / 13, index 1.
int RatingFilterStars::starAt(double x) const {
  const double size = std::min(12.0, (get_allocated_width() - 4) / 5.0);
  const double left = get_allocated_width() - (5 * size + 4);  // right-aligned
  // The floor matters left of the row: x = 3 gives -2 / 13, which floors to -1, whereas a plain
  // cast would cut it to 0 and hit the first star. The 1 px gap after a star counts as part of
  // that star.
  const int i = static_cast<int>(std::floor((x - left) / (size + 1)));
  return i >= 0 && i < 5 ? i : -1;
}

bool RatingFilterStars::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A narrow allocation shrinks the stars instead of cutting them off: at 44 px the size is 40 / 5
  // = 8 and the row starts at 0.
  const double size = std::min(12.0, (get_allocated_width() - 4) / 5.0);
  const double left = get_allocated_width() - (5 * size + 4);
  drawRatingStars(cr, left, (get_allocated_height() - size) / 2, size, filledStars(value_, hover_),
                  widgets::themeMutedForeground(widgets::themeOf(*this)));
  return true;
}

bool RatingFilterStars::on_button_press_event(GdkEventButton* event) {
  // GTK sends an extra double-press event after the second press of a double click. Only plain
  // presses count, so that event does not act a third time.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return false;
  // Reports the star as a rating from 1 to 5 and leaves value_ alone. The owner decides what the
  // click means and answers through setValue. A press beside the stars is consumed without effect.
  if (const int i = starAt(event->x); i >= 0 && onChanged_) onChanged_(i + 1);
  return true;
}

bool RatingFilterStars::on_motion_notify_event(GdkEventMotion* event) {
  const int i = starAt(event->x);
  // The pointer moves far more often than it changes stars, so the redraw is asked for only when
  // the index differs.
  if (i != hover_) {
    hover_ = i;
    queue_draw();
  }
  return false;
}

// Without this the stars would stay filled up to the last hovered one after the pointer has gone,
// hiding the real value.
bool RatingFilterStars::on_leave_notify_event(GdkEventCrossing*) {
  if (hover_ >= 0) {
    hover_ = -1;
    queue_draw();
  }
  return false;
}

bool RatingFilterStars::on_key_press_event(GdkEventKey* event) {
  // The adjustable steps: up and right increase, down and left decrease.
  const bool up = event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_Right;
  const bool down = event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_Left;
  // Sends the neighbouring value, which is how the keyboard gets from 1 to 0 and so clears the
  // filter. At 5 or 0 nothing is sent, but the key still counts as handled, so it is not passed on
  // to move the focus.
  if (up && value_ < 5 && onChanged_) onChanged_(value_ + 1);
  if (down && value_ > 0 && onChanged_) onChanged_(value_ - 1);
  return up || down;
}

// --- Sort ----------------------------------------------------------------------------------------

void fillSelectMenu(Gtk::Menu& menu, const std::vector<SelectMenuItem>& items, int selected,
                    const std::function<void(int)>& onSelected, double uiScale) {
  // The menu can be filled again and again: the old rows are deleted first, together with the
  // handlers connected to them.
  widgets::deleteChildren(menu);
  for (const SelectMenuItem& choice : items) {
    // Spacing, tick column and tick size follow the interface scale, rounded to whole pixels. At
    // scale 1.25 they become 5, 23 (from 22.5) and 18 (from 17.5).
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, static_cast<int>(std::lround(4 * uiScale)));
    auto* check = Gtk::make_managed<Gtk::Image>();
    // The width is reserved in rows without a tick too, so that all labels start at the same
    // place.
    check->set_size_request(static_cast<int>(std::lround(18 * uiScale)), -1);
    if (choice.value == selected) {
      check->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
      check->set_pixel_size(static_cast<int>(std::lround(14 * uiScale)));
    }
    auto* label = Gtk::make_managed<Gtk::Label>(choice.label);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    label->set_xalign(0);
    row->pack_start(*check, false, false);
    row->pack_start(*label, true, true);
    auto* item = Gtk::make_managed<Gtk::MenuItem>();
    item->add(*row);
    item->set_size_request(-1, 48);
    widgets::setAccessible(*item, choice.label);
    const int value = choice.value;
    // The handler holds its own copies of the callback and the value, because the items vector may
    // be gone by the time the user picks a row.
    item->signal_activate().connect([onSelected, value] {
      if (onSelected) onSelected(value);
    });
    menu.append(*item);
  }
  menu.show_all();
}

void showSelectMenu(Gtk::Widget& button, Gtk::Menu& menu) {
  // Makes the menu at least as wide as its button and leaves the height to its content. The menu's
  // top left corner is then placed at the button's bottom left.
  menu.set_size_request(button.get_allocated_width(), -1);
  widgets::popUpMenuAtWidget(menu, button, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST);
}

// Sets up only what stays the same. The menu is empty and the direction arrow has no icon until
// showOptions runs, so the owner has to supply options before the control is of use. onSelected_
// is kept because each refill of the menu needs it again.
SortControl::SortControl(std::function<void(int)> onSelected, std::function<void()> onToggleDirection)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 3), onSelected_(std::move(onSelected)) {
  chipLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  chipLabel_.set_max_width_chars(12);
  auto* chipBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  chipBox->pack_start(chipLabel_, false, false);
  auto* arrow = Gtk::make_managed<Gtk::Image>();
  arrow->set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  chipBox->pack_start(*arrow, false, false);
  chip_.add(*chipBox);
  chip_.signal_clicked().connect([this] { showSelectMenu(chip_, menu_); });
  widgets::setHeaderChipLook(chip_, widgets::HeaderChipState::inactive);
  directionIcon_.set_pixel_size(14);
  direction_.set_image(directionIcon_);
  direction_.set_relief(Gtk::RELIEF_NONE);
  direction_.signal_clicked().connect(std::move(onToggleDirection));
  pack_start(chip_, false, false);
  pack_start(direction_, false, false);
}

// Shows the options, the chosen one and the direction. The toolbar calls for this on each refresh,
// including those caused by unrelated filters, so the state is compared with what is already on
// show before the menu is rebuilt.
void SortControl::showOptions(std::vector<Option> options, int current, bool ascending) {
  // The scale is part of the compared state, since the rows are built in pixels and must be remade
  // when it changes. A new language is noticed through the option labels.
  Shown next{{}, current, ascending, widgets::uiScaleOf(*this)};
  for (const Option& o : options) next.options.emplace_back(o.label, o.value);
  if (shown_ == next) return;
  shown_ = std::move(next);
  const auto it = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.value == current; });
  // When the current value is not among the options, the chip falls back to the first label and no
  // row in the menu is ticked. With no options at all the chip is empty.
  chipLabel_.set_text(it != options.end() ? it->label : options.empty() ? "" : options.front().label);
  std::vector<SelectMenuItem> items;
  for (const Option& o : options) items.push_back({o.label, o.value});
  fillSelectMenu(menu_, items, current, onSelected_, widgets::uiScaleOf(*this));
  directionIcon_.set_from_icon_name(ascending ? "go-up-symbolic" : "go-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  const auto& c = listCatalog(*this);
  const std::string sortBy(l10n::LibraryActionsMessages(c).sortByLabel());
  chip_.set_tooltip_text(sortBy);
  widgets::setAccessible(chip_, sortBy);
  // The icon shows the present direction, while the tooltip also tells what a press will do.
  const std::string tip(ascending ? l10n::ExportTrashMessages(c).sortAscendingTapForDescending()
                                  : l10n::ExportTrashMessages(c).sortDescendingTapForAscending());
  direction_.set_tooltip_text(tip);
  widgets::setAccessible(direction_, tip);
}

// --- Header controls -----------------------------------------------------------------------------

LibraryHeaderControls::LibraryHeaderControls(core::Container& services)
    : widgets::WrapRow(6, 4),
      services_(services),
      filters_(services_.get<LibraryFilters>()),
      view_([this] {
        // Normal, archived, trash, normal; the selection is emptied.
        if (filters_.trashView().state()) {
          // The trash is tested before the archive, the same order of rank that
          // ListViewButton::setView uses, so the step taken matches the view named on the button.
          filters_.setTrashView(false);
        } else if (filters_.filters(SongListScope::library).archivedView.state()) {
          filters_.setTrashView(true);
        } else {
          filters_.setArchivedView(true);
        }
        // Bulk actions work on the whole selection, not only on the rows in sight. A selection
        // carried into another view could thus act on songs the user no longer sees.
        services_.get<SongListModes>().selection.clear();
      }),
      rating_([this](int v) {
        auto& f = filters_.filters(SongListScope::library).minRating;
        // A press on the star that already is the minimum removes the filter: with minimum 3, the
        // third star gives 0 and the fourth gives 4. The arrow keys send a neighbour of the shown
        // value, so they step and do not trigger this.
        f.set(v == f.state() ? 0 : v);
      }) {
  set_name("songHeaderControls");
  set_no_show_all(true);  // shown only while it applies
  plainIconButton(reset_, "view-refresh-symbolic",
                  std::string(l10n::LibraryViewsMessages(listCatalog(*this)).clearSearchRatingTagFilters()));
  // Replaces the two texts only, which keeps the button's image as it is.
  widgets::followLanguage(*this, [this] {
    const std::string reset(l10n::LibraryViewsMessages(listCatalog(*this)).clearSearchRatingTagFilters());
    reset_.set_tooltip_text(reset);
    widgets::setAccessible(reset_, reset);
  });
  reset_.signal_clicked().connect([this] {
    // The search, rating, colour-mark, tag and set-list filters; the views and the band filter stay.
    auto& f = filters_.filters(SongListScope::library);
    f.searchText.set("");
    f.minRating.set(0);
    f.workflowStatus.set(0);
    f.tagFilter.clear();
    // The running set list stops too, unless this device follows a live session it does not lead.
    auto& setlists = services_.get<core::Seams>().get<SongListSetlists>();
    if (!setlists.followsLiveSession()) setlists.stopSetlist();
    // Done in either case. While a live session is followed the set list is not stopped above, yet
    // its filter still goes.
    filters_.setlistFilter().set(std::nullopt);
  });
  packStart(view_);
  packStart(setlistChip_);
  packEnd(reset_);
  packEnd(marks_);
  packEnd(rating_);
  auto follow = [this](const auto&) { refresh(); };
  // The callbacks hold this object's address, so the subscriptions are kept in its own member
  // watches_.
  filters_.watch(watches_, [this] { refresh(); });
  watches_.push_back(services_.get<settings::MainTabHolder>().watch(follow));
  // A widget marked no-show-all is skipped by its parent's show_all together with its content, so
  // the children have to be shown from here.
  show_all_children();
  refresh();
}

WorkflowStatusFilter::WorkflowStatusFilter(core::Container& services, SongListScope scope)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), services_(services), filters_(services_.get<LibraryFilters>()), scope_(scope) {
  set_name("workflowStatusControl");
  widgets::TourAnchor::attach(*this, widgets::TourAnchorId::workflowStatusControl);
  set_no_show_all(true);  // shown only while colour marks are on
  const std::string name(l10n::DmxSettingsMessages(listCatalog(*this)).workflowStatusFilter());
  // Red, yellow and green, in the order of the statuses 1, 2 and 3. Status 0 means no filter and
  // has no button.
  const char* dots[] = {"\U0001F534", "\U0001F7E1", "\U0001F7E2"};
  for (int status = 1; status <= 3; ++status) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>(dots[status - 1]);
    button->set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(*button, name + " " + std::to_string(status));
    button->signal_toggled().connect([this, status] {
      // set_active emits the toggled signal too. If the filter goes from 1 to 2, refresh releases
      // the first button, and without this guard that signal would set the filter back to 1.
      if (updating_) return;
      auto& f = filters_.filters(scope_).workflowStatus;
      // The three buttons act as one choice that can be empty: pressing the active mark sets 0,
      // pressing another replaces it.
      f.set(f.state() == status ? 0 : status);
    });
    pack_start(*button, false, false);
    markButtons_.push_back(button);
  }
  show_all_children();
  filters_.watch(watches_, [this] { refresh(); });
  watches_.push_back(services_
                         .get<settings::PersistedFlags>()
                         .flag(settings::flagkeys::kWorkflowStatusEnabled)
                         .watch([this](const auto&) { refresh(); }));
  refresh();
}

WorkflowStatusFilter::~WorkflowStatusFilter() {
}

// Pulls both the visibility and the pressed button from the shared state. A click needs no drawing
// of its own: it sets the filter, and the filter's watcher leads here.
void WorkflowStatusFilter::refresh() {
  set_visible(services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled).value());
  updating_ = true;
  const int status = filters_.filters(scope_).workflowStatus.state();
  // Index 0 stands for status 1. With status 2 only the middle button is pressed, with status 0
  // none is.
  for (std::size_t i = 0; i < markButtons_.size(); ++i) markButtons_[i]->set_active(status == static_cast<int>(i) + 1);
  updating_ = false;
}

std::string setlistMenuVisibilityLabel(SetlistMenuVisibility visibility, const l10n::AppLocalizations& c) {
  switch (visibility) {
    case SetlistMenuVisibility::archived: return std::string(l10n::LibraryViewsMessages(c).archivedSetlists());
    case SetlistMenuVisibility::all: return std::string(l10n::LibraryViewsMessages(c).allSetlists());
    // Leaves the switch for the return below, which also serves a value outside the named cases,
    // so each path returns a text.
    case SetlistMenuVisibility::current: break;
  }
  return std::string(l10n::LibraryViewsMessages(c).currentSetlists());
}

// --- View button ---------------------------------------------------------------------------------

ListViewButton::ListViewButton(std::function<void()> onTap, Labels labels) : labels_(std::move(labels)) {
  icon_.set_pixel_size(12);
  set_image(icon_);
  set_relief(Gtk::RELIEF_NONE);
  // An empty callback is not connected, since calling an empty std::function throws.
  if (onTap) signal_clicked().connect(std::move(onTap));
  setView(false, false);
  // The last view is kept in archived_ and trash_ for this purpose: a language change only has to
  // apply it again to get the new label.
  widgets::followLanguage(*this, [this] { setView(archived_, trash_); });
}

// The trash wins when both flags are set, for the label, the icon and the chip look alike. Labels
// given to the constructor replace the library's wording one by one; an empty one falls back to
// the catalogue. Normal and archived share the folder icon and differ in the chip look.
void ListViewButton::setView(bool archived, bool trash) {
  archived_ = archived;
  trash_ = trash;
  const auto& c = listCatalog(*this);
  std::string label;
  if (trash) {
    label = labels_.trash.empty() ? std::string(l10n::DiagramsNotesMessages(c).deletedSongsTitle()) : labels_.trash;
  } else if (archived) {
    label = labels_.archived.empty() ? std::string(l10n::DiagramsNotesMessages(c).archivedSongsTitle()) : labels_.archived;
  } else {
    label = labels_.normal.empty() ? std::string(l10n::SongListMessages(c).songListActiveSongs()) : labels_.normal;
  }
  icon_.set_from_icon_name(trash ? "user-trash-symbolic" : "folder-symbolic", Gtk::ICON_SIZE_BUTTON);
  widgets::setHeaderChipLook(*this, trash ? widgets::HeaderChipState::trash : archived ? widgets::HeaderChipState::active : widgets::HeaderChipState::inactive);
  set_tooltip_text(label);
  widgets::setAccessible(*this, label);
}

// --- Set-list chip -------------------------------------------------------------------------------

SetlistFilterChip::SetlistFilterChip(core::Container& services)
    : services_(services) {
  set_name("setlistFilterChip");
  set_relief(Gtk::RELIEF_NONE);
  icon_.set_from_icon_name("view-list-ordered-symbolic", Gtk::ICON_SIZE_MENU);
  arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_max_width_chars(12);
  title_.set_lines(2);
  // Keeps show_all_children from revealing an empty title; refresh alone decides whether it is
  // visible.
  title_.set_no_show_all(true);
  box_.pack_start(icon_, false, false);
  box_.pack_start(title_, false, false);
  box_.pack_start(arrow_, false, false);
  add(box_);
  signal_clicked().connect([this] { openMenu(); });
  setlists_ = services_.get<core::Seams>().get<SongListSetlists>().watchSetlists();
  // Both sources are needed: the filter holds the choice, and the list of set lists supplies the
  // title, which can change while the filter stays the same.
  watches_.push_back(setlists_->notifier().watch([this](const auto&) { refresh(); }));
  watches_.push_back(services_.get<LibraryFilters>().setlistFilter().watch([this](const auto&) { refresh(); }));
  widgets::followLanguage(*this, [this] { refresh(); });
  show_all_children();
  refresh();
}

SetlistFilterChip::~SetlistFilterChip() {
}

// Returns a copy. Before the watch has delivered its first list, current() is null and the result
// is empty, so callers cannot tell "not known yet" from "no set lists".
std::vector<database::Setlist> SetlistFilterChip::setlists() const {
  const auto known = setlists_ ? setlists_->current() : nullptr;
  return known ? *known : std::vector<database::Setlist>{};
}

void SetlistFilterChip::refresh() {
  const auto& filter = services_.get<LibraryFilters>().setlistFilter().state();
  const auto lists = setlists();
  const std::string label(l10n::PrintToolbarMessages(listCatalog(*this)).setlistFilterTooltip());
  const std::string text = setlistChipText(label, filter, lists);
  set_tooltip_text(text);
  widgets::setAccessible(*this, text);
  // Depends on the form of setlistChipText: with a filter it must return the label, a separator of
  // two bytes, then the title. For a label of 8 bytes the title starts at byte 10. The sizes are
  // bytes, not characters, and substr throws if the text is shorter than that start.
  const std::string title = filter ? text.substr(label.size() + 2) : std::string();
  title_.set_text(title);
  title_.set_visible(!title.empty());
  widgets::setHeaderChipLook(*this, filter ? widgets::HeaderChipState::active : widgets::HeaderChipState::inactive);
}

// Collects the state the menu depends on and leaves the decisions to setlistMenu. The last
// argument tells whether a set list is selected at present, apart from whether one is used as the
// filter.
SetlistMenu SetlistFilterChip::menu() const {
  return setlistMenu(setlists(), services_.get<SongListModes>().setlistMenuVisibility.state(),
                     services_.get<LibraryFilters>().setlistFilter().state(),
                     services_.get<core::SelectedSetlistId>().state().has_value());
}

void SetlistFilterChip::chooseVisibility() {
  auto& visibility = services_.get<SongListModes>().setlistMenuVisibility;
  visibility.set(cycleSetlistMenuVisibility(visibility.state()));
}

// While a live session is followed, this device must not stop the set list, so only the local
// filter is removed. Otherwise the request goes to stopSetlist, and the filter is not touched
// here.
void SetlistFilterChip::chooseClear() {
  auto& setlists = services_.get<core::Seams>().get<SongListSetlists>();
  if (setlists.followsLiveSession()) {
    services_.get<LibraryFilters>().setlistFilter().set(std::nullopt);
  } else {
    setlists.stopSetlist();
  }
}

// The counterpart of chooseClear: a follower of a live session only filters its list by the set
// list, while any other device starts it.
void SetlistFilterChip::chooseSetlist(const std::string& setlistId) {
  auto& setlists = services_.get<core::Seams>().get<SongListSetlists>();
  if (setlists.followsLiveSession()) {
    services_.get<LibraryFilters>().setlistFilter().set(setlistId);
  } else {
    setlists.startSetlist(setlistId);
  }
}

void SetlistFilterChip::openMenu() {
  const auto& c = listCatalog(*this);
  const SetlistMenu shown = menu();
  // A new menu for each opening, so that the ticks and titles match the state of the moment. The
  // assignment destroys the previous menu.
  menu_ = std::make_unique<Gtk::Menu>();
  auto item = [this](const std::string& text, std::function<void()> run) {
    auto* entry = Gtk::make_managed<Gtk::MenuItem>(text);
    entry->signal_activate().connect(std::move(run));
    menu_->append(*entry);
  };
  const std::string visibilityText =
      setlistMenuVisibilityLabel(services_.get<SongListModes>().setlistMenuVisibility.state(), c);
  // The visibility item opens the menu again with the new set lists.
  item(visibilityText + " \u203A", [this] {
    chooseVisibility();
    // Waits for the idle loop because this handler belongs to an item of the present menu, and
    // openMenu destroys that menu. The visibility was changed before, so the reopened menu already
    // shows the next choice.
    Glib::signal_idle().connect_once([this] { openMenu(); });
  });
  menu_->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
  // A tick when no set list is chosen, a cross when pressing the item would remove one.
  item(std::string(shown.clearChecked ? "\u2713 " : "\u2715 ") + std::string(l10n::SetlistPanelMessages(c).noSetlistSelected()),
       [this] { chooseClear(); });
  // The separator is added only when set lists follow, so the menu does not end in a line.
  if (!shown.setlists.empty()) menu_->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
  for (const auto& s : shown.setlists) {
    const std::string id = s.id;
    // The id is copied into the handler, because the local menu description is gone when the user
    // picks an item.
    item((s.checked ? "\u2713 " : "") + s.title, [this, id] { chooseSetlist(id); });
  }
  menu_->show_all();
  widgets::popUpMenuAtWidget(*menu_, *this, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST);
}

LibraryHeaderControls::~LibraryHeaderControls() {
}

// Brings the view button and the stars in line with the filters. Both are plain displays without
// knowledge of LibraryFilters, so a change made anywhere else reaches them only through here.
void LibraryHeaderControls::refresh() {
  set_visible(songsTabShown(services_));
  view_.setView(filters_.filters(SongListScope::library).archivedView.state(), filters_.trashView().state());
  rating_.setValue(filters_.filters(SongListScope::library).minRating.state());
}

// --- Toolbar -------------------------------------------------------------------------------------

SongListToolbar::SongListToolbar(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      services_(services),
      filters_(services_.get<LibraryFilters>()),
      modes_(services_.get<SongListModes>()),
      firstLine_(6, 4),
      actions_(6, 4),
      bandLine_(Gtk::ORIENTATION_HORIZONTAL, 4),
      sort_([this](int value) {
        const auto f = static_cast<SongSortField>(value);
        // The menu also reports a pick of the ticked field. It is ignored, so the sort is left as
        // it stands.
        if (f != filters_.sort(SongListScope::library).state().field) filters_.sort(SongListScope::library).chooseField(f);
      },
            [this] { filters_.sort(SongListScope::library).toggleDirection(); }) {
  set_name("songListToolbar");
  set_no_show_all(true);  // shown only while it applies
  set_border_width(4);
  const auto& c = listCatalog(*this);
  selectionIcon_.set_pixel_size(14);
  selectionMode_.set_image(selectionIcon_);
  selectionMode_.set_relief(Gtk::RELIEF_NONE);
  selectionMode_.signal_toggled().connect([this] {
    // The signal also comes when refresh sets the button. The second test covers a button that
    // already agrees with the mode: toggling then would turn the mode the wrong way.
    if (updating_ || selectionMode_.get_active() == modes_.selectionMode.state()) return;
    toggleSelectionMode(modes_.selectionMode, modes_.selection);
  });
  editIcon_.set_pixel_size(14);
  editMode_.set_image(editIcon_);
  editMode_.set_relief(Gtk::RELIEF_NONE);
  editMode_.signal_toggled().connect([this] {
    // Writes only what the user pressed. The mode's watcher then runs refresh, which sets the icon
    // and the tooltip.
    if (!updating_) modes_.editMode.set(editMode_.get_active());
  });
  {
    const std::string tip = commands::commandTooltip(commands::CommandId::importSongs, l10n::LibraryViewsMessages(c).importSongsTooltip());
    // A folder with a small globe over its lower right corner (it reaches 1 px past the right edge
    // and 2 px past the bottom), in the on-surface colour.
    importIcon_.set_size_request(16, 16);
    importIcon_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
      // Read at each drawing, so a changed theme shows with the next redraw and needs no watcher.
      const core::Argb colour = widgets::themeOnSurfaceColor(widgets::themeOf(importIcon_));
      const double x0 = 1, y0 = 0;
      widgets::paintSymbolicIcon(cr, "folder-open-symbolic", 13, x0, y0, colour);
      const double globe = 8.68;
      // The globe's box starts at 1 + 14 + 1 - 8.68 = 7.32 across and 0 + 14 + 2 - 8.68 = 7.32
      // down, so it ends exactly at 16 by 16, the requested size. The last argument scales the 9
      // px icon down to 8.68 px.
      widgets::paintSymbolicIcon(cr, "web-browser-symbolic", 9, x0 + 14 + 1 - globe, y0 + 14 + 2 - globe, colour, globe / 9);
      return true;
    });
    importRing_.set_size_request(14, 14);
    // Only refresh may show the ring, which takes the folder's place while an import runs.
    importRing_.set_no_show_all(true);
    importFace_.pack_start(importIcon_, false, false);
    importFace_.pack_start(importRing_, false, false);
    import_.add(importFace_);
    import_.set_relief(Gtk::RELIEF_NONE);
    import_.set_tooltip_text(tip);
    widgets::setAccessible(import_, tip);
  }
  widgets::followLanguage(*this, [this] {
    const auto& texts = listCatalog(*this);
    const std::string importTip =
        commands::commandTooltip(commands::CommandId::importSongs, l10n::LibraryViewsMessages(texts).importSongsTooltip());
    import_.set_tooltip_text(importTip);
    widgets::setAccessible(import_, importTip);
    const std::string newTip = commands::commandTooltip(commands::CommandId::newSong, texts);
    new_.set_tooltip_text(newTip);
    widgets::setAccessible(new_, newTip);
  });
  import_.signal_clicked().connect([this] {
    auto& imports = services_.get<core::Seams>().get<SongListImportExport>();
    // importRunning may return null, which counts as no import running. The button stays enabled
    // meanwhile, so the second press has to be stopped here.
    if (const auto* running = imports.importRunning(); running && running->state()) return;  // one at a time, silently
    imports.importSongs();
  });
  plainIconButton(new_, "list-add-symbolic", commands::commandTooltip(commands::CommandId::newSong, c));
  new_.signal_clicked().connect([this] { newSong(); });
  widgets::TourAnchor::attach(import_, widgets::TourAnchorId::importButton);
  widgets::TourAnchor::attach(new_, widgets::TourAnchorId::newSongButton);
  actions_.packStart(selectionMode_);
  actions_.packStart(editMode_);
  actions_.packStart(import_);
  actions_.packStart(new_);
  firstLine_.packStart(sort_);
  firstLine_.packEnd(actions_);
  auto* filterIcon = Gtk::make_managed<Gtk::Image>();
  filterIcon->set_from_icon_name("system-users-symbolic", Gtk::ICON_SIZE_BUTTON);
  filterIcon->set_pixel_size(12);
  bandName_.set_ellipsize(Pango::ELLIPSIZE_END);
  bandName_.set_xalign(0);
  plainIconButton(clearBand_, "edit-clear-symbolic", std::string(l10n::LibraryViewsMessages(c).clearSearchArchiveBandFilters()));
  // Removing the filter is enough: its watcher calls refresh, which hides the whole band line.
  clearBand_.signal_clicked().connect([this] { filters_.bandFilter().set(std::nullopt); });
  bandLine_.pack_start(*filterIcon, false, false);
  bandLine_.pack_start(bandName_, true, true);
  bandLine_.pack_start(clearBand_, false, false);
  pack_start(firstLine_, false, false);
  pack_start(bandLine_, false, false);
  auto follow = [this](const auto&) { refresh(); };
  filters_.watch(watches_, [this] { refresh(); });
  watches_.push_back(modes_.selectionMode.watch(follow));
  watches_.push_back(modes_.editMode.watch(follow));
  watches_.push_back(services_.get<settings::MainTabHolder>().watch(follow));
  // The command and the button share newSong, so both create the same item. The registration is
  // kept with the subscriptions because its handler uses this object.
  watches_.push_back(
      services_.get<commands::CommandRegistry>().attach(commands::CommandId::newSong, [this](std::string_view) { newSong(); }));
  if (auto* running = services_.get<core::Seams>().get<SongListImportExport>().importRunning())
    watches_.push_back(running->watch([this](const bool&) { refresh(); }));
  widgets::followLanguage(*this, [this] { refresh(); });
  show_all_children();
  refresh();
}

SongListToolbar::~SongListToolbar() {
}

void SongListToolbar::newSong() {
  auto& actions = services_.get<SongActionsController>();
  // The new item of the section shown: a band on the bands section, else a song.
  const auto section = services_.get<settings::MainTabHolder>().state().tab == settings::TabType::bands
                           ? settings::TabType::bands
                           : settings::TabType::songs;
  // The lambda captures nothing on purpose. Its temporary object ends with this statement while
  // the coroutine may still be suspended, and captures would end with it; parameters live in the
  // coroutine's own frame. The selection bar's tasks are built in the same way.
  lifetime_.spawn(
      [](SongListToolbar* self, SongActionsController& actions, settings::TabType section) -> core::Task<void> {
        NewItemActions items;
        items.showSongCreateOutcome = [self](SongCreateOutcome outcome) { showSongCreateOutcome(*self, outcome); };
        co_await runNewItemCommand(*self, actions, section, std::move(items));
      }(this, actions, section),
      "new item", "song");
}

void SongListToolbar::refresh() {
  set_visible(songsTabShown(services_));
  const auto& c = listCatalog(*this);
  // Covers both set_active calls below, whose toggled signals would otherwise run the handlers as
  // if the user had pressed the buttons.
  updating_ = true;
  const bool selecting = modes_.selectionMode.state();
  selectionMode_.set_active(selecting);
  selectionIcon_.set_from_icon_name(selecting ? "object-select-symbolic" : "view-list-symbolic", Gtk::ICON_SIZE_BUTTON);
  const std::string selectTip(selecting ? l10n::SongListMessages(c).songListLeaveSelection()
                                        : l10n::SongListMessages(c).songListEnterSelection());
  selectionMode_.set_tooltip_text(selectTip);
  widgets::setAccessible(selectionMode_, selectTip);
  const bool editing = modes_.editMode.state();
  editMode_.set_active(editing);
  editIcon_.set_from_icon_name(editing ? "changes-allow-symbolic" : "document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
  const std::string editTip(editing ? l10n::LibraryActionsMessages(c).hideRowActionsTooltip()
                                    : l10n::LibraryActionsMessages(c).showRowActionsTooltip());
  editMode_.set_tooltip_text(editTip);
  widgets::setAccessible(editMode_, editTip);
  updating_ = false;
  import_.set_visible(true);
  const auto* running = services_.get<core::Seams>().get<SongListImportExport>().importRunning();
  // A null pointer and a false value both mean idle. The ring and the folder icon are then
  // switched together, so just one of them is visible.
  const bool busy = running && running->state();
  importIcon_.set_visible(!busy);
  importRing_.set_visible(busy);
  if (busy) importRing_.start(); else importRing_.stop();
  // While the library only receives, the import and new-song buttons stay enabled and tell assistive
  // technology that the edit will be refused.
  if (!syncWatched_ && services_.has<cloud::SyncEngineState>()) {
    // The sync state may be registered after this toolbar was built, so each refresh looks for it
    // until it is found. The flag is set before subscribing, so that a refresh caused by the new
    // watches cannot subscribe a second time.
    syncWatched_ = true;
    auto& engine = services_.get<cloud::SyncEngineState>();
    watches_.push_back(engine.state.watch([this](const auto&) { refresh(); }));
    watches_.push_back(engine.accountSyncFlag.watch([this](const bool&) { refresh(); }));
  }
  const bool locked = cloud::isLibraryLockedReceiveOnly(services_);
  // The description is cleared with an empty text when the lock ends; otherwise assistive
  // technology would go on announcing a refusal that no longer applies.
  const auto hint = [&](Gtk::Widget& button, cloud::ReceiveOnlyLock lock) {
    if (auto* a = gtk_widget_get_accessible(button.gobj()))
      atk_object_set_description(a, locked ? receiveOnlyLockMessage(lock, c).c_str() : "");
  };
  hint(import_, cloud::ReceiveOnlyLock::importSongs);
  hint(new_, cloud::ReceiveOnlyLock::createSong);

  // The list depends on the state: the workflow status is offered only while colour marks are on,
  // the set-list order only while a set-list filter is set. SortControl notices the changed labels
  // and rebuilds its menu.
  std::vector<SortControl::Option> options{
      {std::string(l10n::FormatPanelMessages(c).sortTitleLabel()), SongSortField::title},
      {std::string(l10n::LibraryActionsMessages(c).sortByArtist()), SongSortField::artist},
      {std::string(l10n::FormatPanelMessages(c).sortModifiedLabel()), SongSortField::lastModified}};
  if (services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled).value())
    options.push_back({std::string(l10n::ExportTrashMessages(c).sortFieldStatus()), SongSortField::workflowStatus});
  if (filters_.setlistFilter().state())
    options.push_back({std::string(l10n::ExportTrashMessages(c).sortFieldSetlistOrder()), SongSortField::setlistOrder});
  const auto sort = filters_.sort(SongListScope::library).state();
  sort_.show(std::move(options), sort.field, sort.ascending);

  const auto band = filters_.bandFilter().state();
  bandLine_.set_visible(band.has_value());
  if (band) {
    const auto name = services_.get<core::Seams>().get<SongListBands>().bandName(*band);
    // A band whose name is not known is shown by its id, so the line does not look empty while the
    // filter is active.
    bandName_.set_text(name.value_or(*band));
  }
}

// --- View banner ---------------------------------------------------------------------------------

LibraryViewBanner::LibraryViewBanner(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), services_(services), filters_(services_.get<LibraryFilters>()) {
  set_name("libraryViewBanner");
  set_no_show_all(true);  // shown only while it applies
  set_border_width(4);
  icon_.set_pixel_size(14);
  text_.set_ellipsize(Pango::ELLIPSIZE_END);
  text_.set_xalign(0);
  plainIconButton(close_, "window-close-symbolic", std::string(l10n::SongListMessages(listCatalog(*this)).songListLeaveView()));
  close_.signal_clicked().connect([this] {
    // Both flags are cleared whichever view is open, so closing leads straight to the normal list,
    // unlike the view button, which goes on step by step. The selection is emptied for the same
    // reason as there.
    filters_.setTrashView(false);
    filters_.setArchivedView(false);
    services_.get<SongListModes>().selection.clear();
  });
  pack_start(icon_, false, false);
  pack_start(text_, true, true);
  pack_start(close_, false, false);
  filters_.watch(watches_, [this] { refresh(); });
  watches_.push_back(services_.get<settings::MainTabHolder>().watch([this](const auto&) { refresh(); }));
  show_all_children();
  refresh();
}

LibraryViewBanner::~LibraryViewBanner() {
}

void LibraryViewBanner::refresh() {
  const bool trash = filters_.trashView().state();
  const bool archived = filters_.filters(SongListScope::library).archivedView.state();
  set_visible(songsTabShown(services_) && (trash || archived));
  const auto& c = listCatalog(*this);
  icon_.set_from_icon_name(trash ? "user-trash-symbolic" : "folder-symbolic", Gtk::ICON_SIZE_BUTTON);
  // With neither flag set this picks the archive text, which does no harm because the banner is
  // hidden in that case.
  const std::string text(trash ? l10n::SongListMessages(c).songListTrashBanner()
                               : l10n::SongListMessages(c).songListArchiveBanner());
  widgets::setBoldText(text_, text);
  auto style = get_style_context();
  // Both classes are removed first, since refresh runs many times on one style context. After a
  // step from the archive to the trash the banner would otherwise carry both looks.
  style->remove_class("qzv-trash-banner");
  style->remove_class("qzv-archive-banner");
  style->add_class(trash ? "qzv-trash-banner" : "qzv-archive-banner");
  widgets::setAccessible(*this, text, ATK_ROLE_NOTIFICATION);
}

// --- Selection bar -------------------------------------------------------------------------------

SelectionActionBar::SelectionActionBar(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      services_(services),
      filters_(services_.get<LibraryFilters>()),
      modes_(services_.get<SongListModes>()),
      actions_(services_.get<SongActionsController>()),
      buttons_(2, 2) {
  set_name("selectionActionBar");
  set_no_show_all(true);  // shown only while it applies
  set_border_width(4);
  const auto& c = listCatalog(*this);
  toggle_.set_relief(Gtk::RELIEF_NONE);
  toggle_.signal_clicked().connect([this] { toggleAll(); });
  count_.set_ellipsize(Pango::ELLIPSIZE_END);
  count_.set_xalign(0);
  plainIconButton(tag_, "bookmark-new-symbolic", std::string(l10n::CommonMessages(c).assignTags()));
  tag_.signal_clicked().connect([this] { tagSelected(); });
  plainIconButton(export_, "document-save-as-symbolic", std::string(l10n::LibraryActionsMessages(c).exportChordProAction()));
  export_.signal_clicked().connect([this] { exportSelected(); });
  plainIconButton(restore_, "edit-undo-symbolic", std::string(l10n::SongListMessages(c).songListRestoreSelected()));
  restore_.signal_clicked().connect([this] { restoreSelected(); });
  plainIconButton(archive_, "folder-symbolic", std::string(l10n::LibraryActionsMessages(c).archiveAction()));
  archive_.signal_clicked().connect([this] { archiveSelected(); });
  plainIconButton(delete_, "user-trash-symbolic", std::string(l10n::CommonMessages(c).deleteAction()));
  delete_.get_style_context()->add_class("destructive-action");
  delete_.signal_clicked().connect([this] { deleteSelected(); });

  // The rating menu: five to one stars, then no rating.
  plainIconButton(rating_, "starred-symbolic", std::string(l10n::ExportTrashMessages(c).setRating()));
  // Counts down to 0, the entry that removes the rating. Three stars are written as three filled
  // and two empty signs, and the accessible name says the count in words, as a row of signs reads
  // badly aloud.
  for (int stars = 5; stars >= 0; --stars) {
    std::string label;
    if (stars == 0) {
      label = l10n::ExportTrashMessages(c).noRating();
    } else {
      for (int i = 0; i < 5; ++i) label += i < stars ? "\u2605" : "\u2606";
    }
    auto* item = Gtk::make_managed<Gtk::MenuItem>(label);
    widgets::setAccessible(*item, stars ? l10n::SongListMessages(c).songListRowRating(stars) : label);
    item->signal_activate().connect([this, stars] { rateSelected(stars); });
    ratingMenu_.append(*item);
  }
  ratingMenu_.show_all();
  rating_.set_popup(ratingMenu_);

  // The workflow status menu: none, red, yellow, green.
  plainIconButton(status_, "emblem-important-symbolic", std::string(l10n::DmxSettingsMessages(c).workflowStatusTitle()));
  // The position in this array is the status handed to markSelected, so the order must match the
  // mapping there: 0 clears, then red, yellow, green.
  const std::string statusLabels[] = {std::string(l10n::DmxSettingsMessages(c).workflowStatusClear()), "\U0001F534",
                                      "\U0001F7E1", "\U0001F7E2"};
  for (int status = 0; status < 4; ++status) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(statusLabels[status]);
    item->signal_activate().connect([this, status] { markSelected(status); });
    statusMenu_.append(*item);
  }
  statusMenu_.show_all();
  status_.set_popup(statusMenu_);

  // The layout menu: the saved display layouts, in their order.
  plainIconButton(layout_, "view-paged-symbolic", std::string(l10n::ExportTrashMessages(c).applyLayout()));
  // The menu object stays attached for good; rebuildLayoutMenu only exchanges its items.
  layout_.set_popup(layoutMenu_);
  layouts_ = services_.get<core::Seams>().get<SongListLayouts>().watchLayouts();
  // The refresh after the rebuild is needed because the layout button is hidden while there are no
  // layouts.
  watches_.push_back(layouts_->notifier().watch([this](const auto&) {
    rebuildLayoutMenu();
    refresh();
  }));
  rebuildLayoutMenu();

  // All buttons are packed once, and refresh chooses which are visible for the view and the
  // settings.
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&tag_, &rating_, &status_, &layout_, &export_, &restore_, &archive_, &delete_})
    buttons_.packStart(*w);
  pack_start(toggle_, false, false);
  pack_start(count_, true, true);
  pack_start(buttons_, false, false);

  auto follow = [this](const auto&) { refresh(); };
  watches_.push_back(modes_.selectionMode.watch(follow));
  watches_.push_back(modes_.selection.watch(follow));
  filters_.watch(watches_, [this] { refresh(); });
  // The label of the select-all button depends on the rows in the list, so a changed list has to
  // refresh the bar even when the selection stays the same.
  watches_.push_back(services_.get<LibraryLists>().list(SongListScope::library).watch(follow));
  watches_.push_back(services_.get<settings::MainTabHolder>().watch(follow));
  show_all_children();
  refresh();
}

SelectionActionBar::~SelectionActionBar() {
}

// The ids that "select all" may take: rows of the library list, in list order, that are also in
// liveSongIds(). Other rows are passed over, just as in refresh. Empty while the list has no songs
// to give.
std::vector<std::string> SelectionActionBar::visibleLibraryIds() const {
  std::vector<std::string> ids;
  const auto& library = services_.get<SongWatchers>().liveSongIds().state();
  if (const auto songs = services_.get<LibraryLists>().list(SongListScope::library).songs())
    for (const Song* s : songs->songs)
      if (library.contains(s->id)) ids.push_back(s->id);
  return ids;
}

// A copy, because the tasks use the ids after waiting, when the user may have changed the
// selection, and some clear the selection before offering undo. It holds all selected songs,
// including those a later filter has taken out of sight.
std::vector<std::string> SelectionActionBar::snapshot() const {
  const auto& ids = modes_.selection.state().ids;
  return {ids.begin(), ids.end()};
}

void SelectionActionBar::refresh() {
  const bool shown = songsTabShown(services_) && modes_.selectionMode.state();
  set_visible(shown);
  // Hidden, it shows nothing: selection mode's start refreshes it (and the list's every change,
  // each search keystroke among them, costs nothing meanwhile).
  if (!shown) return;
  const auto& c = listCatalog(*this);
  const auto& selected = modes_.selection.state().ids;
  // Starts from "all selected" and looks for the first row that is not. With rows A and B and only
  // A selected, the loop stops at B. With no rows allSelected would stay true, so it is combined
  // with anyVisible afterwards and the button offers to select.
  bool anyVisible = false, allSelected = true;
  const auto& library = services_.get<SongWatchers>().liveSongIds().state();
  if (const auto songs = services_.get<LibraryLists>().list(SongListScope::library).songs()) {
    for (const Song* s : songs->songs) {
      if (!library.contains(s->id)) continue;
      anyVisible = true;
      if (!selected.contains(s->id)) {
        allSelected = false;
        break;
      }
    }
  }
  allSelected = allSelected && anyVisible;
  const std::string toggleText(allSelected ? l10n::FormatPanelMessages(c).clearSelectionAction()
                                           : l10n::FormatPanelMessages(c).selectAllAction());
  toggle_.set_label(toggleText);
  // Counts the whole selection, also songs the filters hide at the moment, since those are what
  // the actions will work on.
  count_.set_text(l10n::CommonMessages(c).selectedCount(static_cast<int>(selected.size())));
  const bool trash = filters_.trashView().state();
  const bool archived = filters_.filters(SongListScope::library).archivedView.state();
  // With nothing selected the row of actions goes, but the toggle and the count remain, so the
  // user can still select all.
  buttons_.set_visible(!selected.empty());
  // The trash offers restoring and nothing else; the remaining buttons are for the other views.
  // Tags and marks also need their feature switched on, and layouts need at least one saved.
  restore_.set_visible(trash);
  export_.set_visible(!trash);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&rating_, &archive_, &delete_}) w->set_visible(!trash);
  layout_.set_visible(!trash && !layouts().empty());
  tag_.set_visible(!trash && services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled).value());
  status_.set_visible(!trash &&
                      services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled).value());
  const std::string archiveTip(archived ? l10n::LibraryActionsMessages(c).unarchiveAction()
                                        : l10n::LibraryActionsMessages(c).archiveAction());
  archive_.set_tooltip_text(archiveTip);
  widgets::setAccessible(archive_, archiveTip);
}

void SelectionActionBar::toggleAll() {
  const auto visible = visibleLibraryIds();
  const auto& selected = modes_.selection.state().ids;
  // The same rule as in refresh, so the press does what the label says. With A and B visible and A
  // and C selected it is false, and A and B are handed over as the new selection.
  const bool allSelected =
      !visible.empty() && std::all_of(visible.begin(), visible.end(), [&](const auto& id) { return selected.contains(id); });
  if (allSelected) {
    // Clears everything, including selected songs that are not visible now.
    modes_.selection.clear();
  } else {
    modes_.selection.selectExactly(visible);
  }
}

void SelectionActionBar::deleteSelected() {
  auto ids = snapshot();
  if (ids.empty()) return;
  auto* layer = widgets::OverlayLayer::of(*this);
  lifetime_.spawn(
      [](SelectionActionBar* self, SongActionsController& actions, SongListModes& modes, widgets::OverlayLayer* layer,
         std::vector<std::string> ids) -> core::Task<void> {
        // The question about band copies comes before any deletion, and a false answer ends the
        // task with nothing deleted. False is also the answer when the screen has gone, which is
        // why self may still be used right after it. There is no single title to name for many
        // songs.
        if (!co_await settleBandCopiesBeforeDelete(*self, actions, ids, std::nullopt, "bulk_delete_dialog")) co_return;
        const auto& c = listCatalog(*self);
        // The texts are made before the next wait because they need the bar's catalogue; after
        // that wait self is not used any more.
        const std::string text = l10n::ExportTrashMessages(c).songsDeleted(static_cast<int>(ids.size()));
        const std::string undo(l10n::CommonMessages(c).undoAction());
        // On failure the selection is kept, so the user can try again, and no undo is offered.
        if (!co_await actions.softDeleteSongsBulk(ids)) co_return;
        modes.selection.clear();
        SongActionsController* a = &actions;
        // The undo may be pressed after this task has ended and the bar has gone. It therefore
        // holds its own ids and the controller's address, and is started with core::spawn instead
        // of the bar's lifetime_.
        showActionSnackBar(layer, text, undo, [a, ids] { core::spawn(a->restoreSongsBulk(ids), "undo bulk delete", "song"); });
      }(this, actions_, modes_, layer, std::move(ids)),
      "delete selected songs", "song");
}

void SelectionActionBar::archiveSelected() {
  auto ids = snapshot();
  if (ids.empty()) return;
  auto* layer = widgets::OverlayLayer::of(*this);
  // The direction is fixed at the press and handed to the task, so switching views while it runs
  // changes neither the action nor its undo.
  const bool unarchive = filters_.filters(SongListScope::library).archivedView.state();
  const auto& c = listCatalog(*this);
  // Both texts are prepared here so that the task needs no access to the bar at all.
  const std::string text = unarchive ? l10n::ExportTrashMessages(c).songsUnarchived(static_cast<int>(ids.size()))
                                     : l10n::ExportTrashMessages(c).songsArchived(static_cast<int>(ids.size()));
  const std::string undo(l10n::CommonMessages(c).undoAction());
  lifetime_.spawn(
      [](SongActionsController& actions, SongListModes& modes, widgets::OverlayLayer* layer, std::vector<std::string> ids,
         bool unarchive, std::string text, std::string undo) -> core::Task<void> {
        // Only the chosen branch is started and awaited.
        const bool ok = unarchive ? co_await actions.unarchiveSongsBulk(ids) : co_await actions.archiveSongsBulk(ids);
        if (!ok) co_return;
        modes.selection.clear();
        SongActionsController* a = &actions;
        showActionSnackBar(layer, text, undo, [a, ids, unarchive] {
          // Runs the opposite of what was done: after unarchiving, undo archives the same ids
          // again.
          core::spawn(unarchive ? a->archiveSongsBulk(ids) : a->unarchiveSongsBulk(ids), "undo bulk archive", "song");
        });
      }(actions_, modes_, layer, std::move(ids), unarchive, text, undo),
      "archive selected songs", "song");
}

void SelectionActionBar::restoreSelected() {
  auto ids = snapshot();
  if (ids.empty()) return;
  auto* layer = widgets::OverlayLayer::of(*this);
  const auto& c = listCatalog(*this);
  const std::string text = l10n::ExportTrashMessages(c).songsRestored(static_cast<int>(ids.size()));
  const std::string undo(l10n::CommonMessages(c).undoAction());
  lifetime_.spawn(
      [](SongActionsController& actions, SongListModes& modes, widgets::OverlayLayer* layer, std::vector<std::string> ids,
         std::string text, std::string undo) -> core::Task<void> {
        if (!co_await actions.restoreSongsBulk(ids)) co_return;
        modes.selection.clear();
        SongActionsController* a = &actions;
        // Undo puts the songs back into the trash directly, without the question about band copies
        // that deleteSelected asks.
        showActionSnackBar(layer, text, undo, [a, ids] { core::spawn(a->softDeleteSongsBulk(ids), "undo bulk restore", "song"); });
      }(actions_, modes_, layer, std::move(ids), text, undo),
      "restore selected songs", "song");
}

// A rating of 0 removes the rating. The selection is kept, so another action can follow on the
// same songs, and there is no undo.
void SelectionActionBar::rateSelected(int rating) {
  auto ids = snapshot();
  if (ids.empty()) return;
  auto* layer = widgets::OverlayLayer::of(*this);
  const auto& c = listCatalog(*this);
  // Both possible notices are prepared before the task starts, since the outcome is known only
  // when the bar may no longer be there to give its catalogue.
  const std::string done = l10n::SongListMessages(c).songListRatingSet(static_cast<int>(ids.size()));
  const std::string failed(l10n::SongListMessages(c).songListActionFailed());
  lifetime_.spawn(
      [](SongActionsController& actions, widgets::OverlayLayer* layer, std::vector<std::string> ids, int rating,
         std::string done, std::string failed) -> core::Task<void> {
        // The notice tells what happened: the rating set, or the failure.
        showInfoSnackBar(layer, co_await actions.setRatingSongsBulk(ids, rating) ? done : failed);
      }(actions_, layer, std::move(ids), rating, done, failed),
      "rate selected songs", "song");
}

void SelectionActionBar::tagSelected() {
  auto ids = snapshot();
  if (ids.empty()) return;
  lifetime_.spawn(openBulkTagDialog(services_, *this, std::move(ids)), "tag selected songs", "ui");
}

void SelectionActionBar::exportSelected() {
  auto ids = snapshot();
  if (ids.empty()) return;
  // Hands the ids over and is done: the selection stays, and no notice is given from here.
  services_.get<core::Seams>().get<SongListImportExport>().exportSongs(std::move(ids));
}

// Returns a copy, empty until the watch has its first list. Until then the layout button stays
// hidden, just as with no saved layouts.
std::vector<database::DisplayLayout> SelectionActionBar::layouts() const {
  const auto known = layouts_ ? layouts_->current() : nullptr;
  return known ? *known : std::vector<database::DisplayLayout>{};
}

void SelectionActionBar::rebuildLayoutMenu() {
  widgets::deleteChildren(layoutMenu_);
  for (const auto& layout : layouts()) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(layout.name);
    widgets::setAccessible(*item, layout.name);
    // The handler keeps its own copy of the layout, since the list being looped over is a
    // temporary that ends with the loop.
    item->signal_activate().connect([this, layout] { applyLayoutToSelected(layout); });
    layoutMenu_.append(*item);
  }
  layoutMenu_.show_all();
}

// The reference points into the copy held by the menu item, and a change of the layouts deletes
// that item even while the task waits. Only the settings text and the finished notices, all passed
// by value, therefore go into the task.
void SelectionActionBar::applyLayoutToSelected(const database::DisplayLayout& layout) {
  auto ids = snapshot();
  if (ids.empty()) return;
  auto* layer = widgets::OverlayLayer::of(*this);
  const auto& c = listCatalog(*this);
  const std::string done = l10n::ExportTrashMessages(c).layoutAppliedToSongs(static_cast<int>(ids.size()), layout.name);
  const std::string failed(l10n::SongListMessages(c).songListActionFailed());
  lifetime_.spawn(
      [](SongActionsController& actions, widgets::OverlayLayer* layer, std::vector<std::string> ids, std::string settings,
         std::string done, std::string failed) -> core::Task<void> {
        // The notice tells what happened: the layout applied, or the failure.
        showInfoSnackBar(layer, co_await actions.applyLayoutToSongsBulk(ids, settings) ? done : failed);
      }(actions_, layer, std::move(ids), layout.settingsJson, done, failed),
      "apply a layout to the selected songs", "song");
}

void SelectionActionBar::markSelected(int status) {
  auto ids = snapshot();
  if (ids.empty()) return;
  // Left empty for status 0, which removes the mark from the songs.
  std::optional<database::WorkflowStatus> mark;
  if (status == 1) mark = database::WorkflowStatus::red;
  if (status == 2) mark = database::WorkflowStatus::yellow;
  if (status == 3) mark = database::WorkflowStatus::green;
  lifetime_.spawn(
      [](SongActionsController& actions, std::vector<std::string> ids,
         std::optional<database::WorkflowStatus> mark) -> core::Task<void> {
        // The songs are marked one after another, each write awaited before the next starts, as
        // there is no bulk call here as for ratings. Every song gets the same chosen mark whatever
        // it had before, and the selection is kept.
        for (const auto& id : ids) co_await actions.setSongWorkflowStatus(id, mark);
      }(actions_, std::move(ids), mark),
      "mark selected songs", "song");
}

}  // namespace qzv::library::ui
