// The song picker list, the archive toggle and the song picker header.
#include "library/ui/song_picker.h"

#include <algorithm>
#include <gtkmm/window.h>

#include "chordpro/text_util.h"
#include "core/container.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/song_list.h"
#include "widgets/ui/toolbar_controls.h"
#include "library/ui/tag_dialogs.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"

namespace qzv::library::ui {

namespace {
const l10n::AppLocalizations& pickerCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }
}  // namespace

// The result points into `songs`, so that vector must outlive it and stay unchanged. The query "
// AB " becomes "ab" and matches the title "Cabin"; a query of blanks becomes empty and matches
// every song.
std::vector<const Song*> pickerMatches(const std::vector<Song>& songs, std::string_view query) {
  const std::string q = chordpro::toLowerCase(chordpro::trim(query));
  std::vector<const Song*> out;
  for (const Song& s : songs)
    if (q.empty() || chordpro::toLowerCase(s.title).find(q) != std::string::npos ||
        chordpro::toLowerCase(s.artist).find(q) != std::string::npos)
      out.push_back(&s);
  return out;
}

// --- Picker list ---------------------------------------------------------------------------------

SongPickerList::SongPickerList(std::vector<Song> songs, std::function<void(const Song&)> onPicked)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), songs_(std::move(songs)), onPicked_(std::move(onPicked)) {
  const auto& c = pickerCatalog(*this);
  const std::string hint(l10n::BandMembersMessages(c).setlistEditorSearchSongs());
  search_.set_placeholder_text(hint);
  widgets::setAccessible(search_, hint);
  // A search entry emits this signal a short time after the last keystroke, so fast typing does
  // not rebuild the rows for each letter.
  search_.signal_search_changed().connect([this] { refill(); });
  store_ = Gtk::ListStore::create(columns_);
  view_.set_model(store_);
  view_.set_headers_visible(false);
  auto* renderer = Gtk::make_managed<Gtk::CellRendererText>();
  renderer->property_ellipsize() = Pango::ELLIPSIZE_END;
  view_.append_column("", *renderer);
  // The column is bound to the renderer's markup, not to its plain text, which is why `refill()`
  // has to escape titles and artists.
  view_.get_column(0)->add_attribute(renderer->property_markup(), columns_.text);
  view_.set_activate_on_single_click(true);
  widgets::setAccessible(view_, std::string(l10n::SongListMessages(c).songListAccessibleName()));
  // The store is a flat list filled in the order of `shown_`, so the first number of the path is
  // the index that `pick()` expects.
  view_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
    if (!path.empty()) pick(static_cast<std::size_t>(path[0]));
  });
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  scroller_.add(view_);
  none_.set_text(std::string(l10n::BandSongViewMessages(c).noMatchingSongs()));
  stack_.add(scroller_, "rows");
  stack_.add(none_, "none");
  pack_start(search_, false, false);
  pack_start(stack_, true, true);
  show_all_children();
  // Comes last, because it needs the store and both stack pages, and a stack only switches to a
  // child that is already visible.
  refill();
}

void SongPickerList::showAsSheet(int maxHeight) {
  // The rows' height as the column's cell measures them with the first row's text.
  int rowHeight = 0;
  if (auto* column = view_.get_column(0); column && !store_->children().empty()) {
    // Loads the first row into the cell renderer, so that the measuring below uses real text; an
    // empty list keeps a row height of 0.
    column->cell_set_cell_data(store_, store_->children().begin(), false, false);
    int x = 0, y = 0, width = 0;
    column->cell_get_size(Gdk::Rectangle(0, 0, 1000, 1000), x, y, width, rowHeight);
  }
  const int rows = static_cast<int>(shown_.size());
  // Two pixels are added per row. Five rows of 34 ask for 180, or 150 when `maxHeight` is 150; an
  // empty list asks for 1. The inner `max` keeps the upper bound from falling below the lower one,
  // which `std::clamp` requires, for example when a low window gives a negative `maxHeight`.
  scroller_.set_min_content_height(std::clamp(rows * (rowHeight + 2), 1, std::max(1, maxHeight)));
}

void SongPickerList::refill() {
  // The pointers lead into `songs_`, which is not changed after construction. `shown_` and the
  // store are rebuilt together, so row i of the view stands for `shown_[i]`.
  shown_ = pickerMatches(songs_, search_.get_text().raw());
  store_->clear();
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const Song& s = *shown_[i];
    // Escaped because the cell reads markup: an ampersand in a title would otherwise make the
    // whole text invalid. A song without a title shows a dash, so that its row is not blank.
    std::string text = Glib::Markup::escape_text(s.title.empty() ? "\u2014" : s.title);
    const std::string artist = chordpro::trim(s.artist);
    if (!artist.empty()) text += "\n<small>" + Glib::Markup::escape_text(artist) + "</small>";
    auto row = *store_->append();
    row[columns_.text] = text;
    row[columns_.index] = static_cast<int>(i);
  }
  stack_.set_visible_child(shown_.empty() ? "none" : "rows");
}

void SongPickerList::pick(std::size_t row) {
  // A row beyond the current matches is ignored. The callback gets a reference into `songs_`, so a
  // receiver that outlives the list must copy the song.
  if (row < shown_.size() && onPicked_) onPicked_(*shown_[row]);
}

namespace {
// The dialog form comes in from a 24-pixel wider inset within 100 ms.
constexpr std::chrono::milliseconds kPickerOpening{100};
constexpr int kPickerOpeningInset = 24;
}  // namespace

// A width of 0, which the caller passes when there is no toplevel window, counts as wide: 0 and
// 600 give the dialog, 1 to 599 the sheet.
bool localSongPickerIsSheet(int windowWidth) { return windowWidth > 0 && windowWidth < 600; }

core::Task<std::optional<Song>> localSongPicker(Gtk::Widget& context, std::vector<Song> songs) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // Without a navigator nothing can be shown, and the caller gets the same empty result as after a
  // cancel.
  if (!navigator) co_return std::nullopt;
  auto dialog = std::make_unique<Gtk::Dialog>();
  const auto& c = pickerCatalog(context);
  const std::string title(l10n::BandMembersMessages(c).setlistEditorSearchSongs());
  dialog->set_title(title);
  widgets::setAccessible(*dialog, title);
  auto* toplevel = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  const int windowWidth = toplevel ? toplevel->get_allocated_width() : 0;
  const int windowHeight = toplevel ? toplevel->get_allocated_height() : 0;
  // A narrow window: a sheet along the window's bottom edge, as tall as the list needs; else a
  // dialog of at most 440 by 560.
  const bool sheet = localSongPickerIsSheet(windowWidth);
  if (sheet) {
    dialog->set_decorated(false);
    dialog->set_default_size(windowWidth, -1);
    dialog->get_style_context()->add_class("qzv-bottom-sheet");
  } else {
    dialog->set_default_size(440, 560);
    Gdk::Geometry most{};
    most.max_width = 440;
    most.max_height = 560;
    // The default size is only a starting size; the geometry hint is what keeps the user from
    // enlarging the dialog past 440 by 560.
    dialog->set_geometry_hints(*dialog, most, Gdk::HINT_MAX_SIZE);
    dialog->get_content_area()->set_border_width(8);
    widgets::animateDialogOpening(*dialog, kPickerOpening, kPickerOpeningInset);
  }
  // The plain pointer is taken before the navigator becomes the owner; the handlers below use it
  // while the dialog is open.
  Gtk::Dialog* shown = dialog.get();
  auto& route = navigator->pushDialog(std::move(dialog));
  // The dialog closes with the picked song, or empty (the navigator destroys it after the signal).
  auto close = [shown](std::any result) {
    // Both a pick and a dialog response end up here, so the dialog is popped only while it still
    // has a route; a late second call does nothing.
    if (widgets::Navigator::routeOf(*shown)) widgets::popRouteSafely(*shown, std::move(result));
  };
  // `std::any(song)` stores a copy, so the result remains valid after the list and its songs are
  // destroyed.
  auto* list = Gtk::make_managed<SongPickerList>(std::move(songs), [close](const Song& song) { close(std::any(song)); });
  shown->get_content_area()->pack_start(*list, true, true);
  shown->add_button(std::string(l10n::CommonMessages(c).cancelAction()), Gtk::RESPONSE_CANCEL);
  // Every response, the cancel button as well as closing the window, gives an empty result.
  shown->signal_response().connect([close](int) { close(std::any()); });
  list->show();
  if (sheet && toplevel) {
    // The list as tall as its rows, within the window less the sheet's search field and buttons;
    // measured again once the rows are laid out, and placed along the window's bottom edge.
    list->showAsSheet(windowHeight - 120);
    shown->get_content_area()->set_border_width(8);
    // The window's size is the one measured at opening, while its position is read anew at each
    // call. With the window at y 50, 700 high, and a sheet whose natural height is 300, the sheet
    // goes to y 450, so that the two bottom edges meet.
    auto place = [shown, toplevel, windowWidth, windowHeight] {
      int least = 0, natural = 0;
      shown->get_preferred_height(least, natural);
      const int height = std::clamp(natural, 1, windowHeight);
      shown->resize(windowWidth, height);
      int x = 0, y = 0;
      toplevel->get_position(x, y);
      shown->move(x, y + windowHeight - height);
    };
    place();
    // The natural height can change once the sheet is mapped and styled, so it is placed again on
    // the first frame after mapping. Returning false removes the tick callback after that one run.
    shown->signal_map().connect([shown, place] {
      shown->add_tick_callback([place](const Glib::RefPtr<Gdk::FrameClock>&) {
        place();
        return false;
      });
    });
  } else {
    // Only the dialog form puts the focus into the search field at opening.
    list->search().grab_focus();
  }
  // The task rests here until the route is popped. The dialog may be destroyed by then, so neither
  // `shown` nor `list` is used below.
  const std::any result = co_await route.result();
  // The pointer form of `any_cast` gives null for an empty result instead of throwing, so a cancel
  // falls through to `nullopt`.
  if (const auto* song = std::any_cast<Song>(&result)) co_return *song;
  co_return std::nullopt;
}

// --- Archive toggle ------------------------------------------------------------------------------

ArchiveToggleButton::ArchiveToggleButton(std::function<void()> onTap, std::string activeTooltip,
                                         std::string inactiveTooltip)
    : activeTooltip_(std::move(activeTooltip)), inactiveTooltip_(std::move(inactiveTooltip)) {
  set_image_from_icon_name("folder-symbolic");
  set_relief(Gtk::RELIEF_NORMAL);
  if (onTap) signal_clicked().connect(std::move(onTap));
  // Sets the first look, tooltip and accessible name; both tooltip members are already filled at
  // this point.
  setActive(false);
}

// Changes only how the button looks and what it announces. It does not call `onTap`, so an owner
// can call it from a state watcher without starting a loop.
void ArchiveToggleButton::setActive(bool active) {
  widgets::setHeaderChipLook(*this, active ? widgets::HeaderChipState::active : widgets::HeaderChipState::inactive);
  const std::string& tip = active ? activeTooltip_ : inactiveTooltip_;
  set_tooltip_text(tip);
  widgets::setAccessible(*this, tip, ATK_ROLE_TOGGLE_BUTTON);
  // A plain button has no checked state of its own, so assistive technology is told of the change
  // explicitly.
  if (auto* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) atk_object_notify_state_change(atk, ATK_STATE_CHECKED, active);
}

// --- Picker header -------------------------------------------------------------------------------

SongPickerHeader::SongPickerHeader(core::Container& services,
                                   core::Notifier<bool>& panelSelectionMode, SongIdSelection& panelSelection)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      services_(services),
      all_(services_.get<LibraryFilters>()),
      selectionMode_(panelSelectionMode),
      selection_(panelSelection),
      filterRow_(Gtk::ORIENTATION_HORIZONTAL, 6),
      sortRow_(Gtk::ORIENTATION_HORIZONTAL, 3),
      archive_([this] {
        auto& archived = filters().archivedView;
        // When the picker's scope resolves to the library's, the filters are shared with the main
        // list and the switch goes through `setArchivedView`; otherwise only the picker's own flag
        // is flipped.
        if (all_.effectiveScope(SongListScope::picker) == SongListScope::library) {
          all_.setArchivedView(!archived.state());
        } else {
          archived.set(!archived.state());
        }
      },
               std::string(l10n::LibraryViewsMessages(pickerCatalog(*this)).showActiveSongsTooltip()),
               std::string(l10n::LibraryViewsMessages(pickerCatalog(*this)).showArchivedSongsTooltip())),
      rating_([this](int v) { filters().minRating.set(v == filters().minRating.state() ? 0 : v); }),
      sortTitle_(std::string(l10n::FormatPanelMessages(pickerCatalog(*this)).sortTitleLabel()), false, true,
                 [this] { tapSort(SongSortField::title); }),
      sortArtist_(std::string(l10n::LibraryActionsMessages(pickerCatalog(*this)).sortByArtist()), false, true,
                  [this] { tapSort(SongSortField::artist); }),
      sortModified_(std::string(l10n::FormatPanelMessages(pickerCatalog(*this)).sortModifiedLabel()), false, true,
                    [this] { tapSort(SongSortField::lastModified); }) {
  set_name("songPickerHeader");
  set_border_width(4);
  const auto& c = pickerCatalog(*this);
  const std::string hint(l10n::BandMembersMessages(c).setlistEditorSearchSongs());
  search_.set_placeholder_text(hint);
  widgets::setAccessible(search_, hint);
  widgets::setFocusLabel(search_, widgets::focuslabels::kSongPickerFilterSearch);
  search_.set_text(filters().searchText.state());
  search_.signal_search_changed().connect([this] {
    if (!updating_) filters().searchText.set(search_.get_text().raw());
  });
  selectMode_.set_relief(Gtk::RELIEF_NONE);
  // The mode and the selection are references to the panel's own objects, so the panel sees the
  // change directly, and both must outlive this header.
  selectMode_.signal_clicked().connect([this] { toggleSelectionMode(selectionMode_, selection_); });
  reset_.set_image_from_icon_name("view-refresh-symbolic");
  reset_.set_relief(Gtk::RELIEF_NONE);
  const std::string resetText(l10n::LibraryViewsMessages(c).clearSearchRatingTagFilters());
  reset_.set_tooltip_text(resetText);
  widgets::setAccessible(reset_, resetText);
  reset_.signal_clicked().connect([this] { reset(); });
  // Widgets packed at the end line up from the right edge inwards: reset is outermost, then the
  // selection mode, the marks and the rating, with the archive switch alone on the left.
  filterRow_.pack_start(archive_, false, false);
  filterRow_.pack_end(reset_, false, false);
  filterRow_.pack_end(selectMode_, false, false);
  filterRow_.pack_end(marks_, false, false);
  filterRow_.pack_end(rating_, false, false);
  for (Gtk::Button* b : {&sortTitle_, &sortArtist_, &sortModified_}) sortRow_.pack_start(*b, true, true);
  sortRow_.set_homogeneous(true);
  pack_start(search_, false, false);
  pack_start(filterRow_, false, false);
  pack_start(*Gtk::make_managed<ActiveTagFilterBar>(services_, SongListScope::picker), false, false);
  pack_start(sortRow_, false, false);
  // Filter and selection-mode changes both lead to `refresh()`, which reads the state anew. The
  // archive, rating and sort handlers therefore only change state and leave their widgets to it.
  all_.watch(watches_, [this] { refresh(); });
  watches_.push_back(selectionMode_.watch([this](const bool&) { refresh(); }));
  show_all_children();
  refresh();
  // The panel never opens restricted to one set list.
  if (all_.setlistFilter().state()) {
    // Clearing waits for the idle pass, so the filter's watchers do not run while this header is
    // being built. The header may be gone by then, hence the weak token, which is tested before
    // `all_` is read through `this`.
    Glib::signal_idle().connect_once([alive = std::weak_ptr<int>(alive_), this] {
      if (!alive.expired() && all_.setlistFilter().state()) all_.setlistFilter().set(std::nullopt);
    });
  }
}

SongPickerHeader::~SongPickerHeader() {
}

// Looked up at each use instead of being kept, since the picker's scope can resolve to the
// library's.
SongListFilters& SongPickerHeader::filters() { return all_.filters(SongListScope::picker); }
SongSortNotifier& SongPickerHeader::sort() { return all_.sort(SongListScope::picker); }

void SongPickerHeader::reset() {
  // The flag keeps the field's handler from writing the filter while the field is emptied. The
  // filter is then cleared explicitly, which also covers a field that was already empty and gives
  // no signal.
  updating_ = true;
  search_.set_text("");
  updating_ = false;
  filters().searchText.set("");
  filters().minRating.set(0);
  filters().workflowStatus.set(0);
  filters().tagFilter.clear();
  // The set-list filter belongs to `all_`, not to the scope's filters, so it is cleared
  // separately. The archive view, the sort order and the selection mode are left as they are.
  all_.setlistFilter().set(std::nullopt);
}

void SongPickerHeader::tapSort(SongSortField field) {
  // With the list sorted by title, another tap on title reverses the direction, while a tap on
  // artist makes artist the sort field.
  if (sort().state().field == field) {
    sort().toggleDirection();
  } else {
    sort().chooseField(field);
  }
}

void SongPickerHeader::refresh() {
  const auto& c = pickerCatalog(*this);
  // Another control changed the search text: the field follows.
  const std::string text = filters().searchText.state();
  // Text typed in this field comes back here through the filter unchanged; the comparison leaves
  // the field alone then, so the cursor does not jump while the user types.
  if (search_.get_text().raw() != text) {
    updating_ = true;
    search_.set_text(text);
    // Position -1 puts the cursor after the last character.
    search_.set_position(-1);
    updating_ = false;
  }
  archive_.setActive(filters().archivedView.state());
  // Shows the stored minimum, where 0 means no rating filter: the stars' handler stores 0 when the
  // value already set is tapped again, so 3 on top of 3 clears it.
  rating_.setValue(filters().minRating.state());
  const bool selecting = selectionMode_.state();
  // A new image only when the mode changed: every filter change (each search keystroke) asks.
  if (shownSelecting_ != selecting) {
    shownSelecting_ = selecting;
    selectMode_.set_image_from_icon_name(selecting ? "object-select-symbolic" : "view-list-symbolic");
    const std::string selectTip(selecting ? l10n::SongListMessages(c).songListLeaveSelection()
                                          : l10n::SongListMessages(c).songListEnterSelection());
    selectMode_.set_tooltip_text(selectTip);
    widgets::setAccessible(selectMode_, selectTip);
  }
  const auto state = sort().state();
  // The three chips compare against the same field, so at most one of them shows the direction.
  sortTitle_.setOrder(state.field == SongSortField::title, state.ascending);
  sortArtist_.setOrder(state.field == SongSortField::artist, state.ascending);
  sortModified_.setOrder(state.field == SongSortField::lastModified, state.ascending);
}

}  // namespace qzv::library::ui
