// The chord library screen.
#include "chords/ui/chord_library_screen.h"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cstdint>

#include "chords/chord_shape_filter.h"
#include "core/container.h"
#include "library/current_song.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/song_appearance.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::chords {

namespace {

// The button shows an icon and no text, so the tooltip doubles as the name screen readers get. The
// pixel size overrides the stock button size given with the icon name: 18 for the header icons, 16
// by default for the history arrows.
void libraryIconButton(Gtk::Button& button, const char* icon, const std::string& tooltip, int size = 16) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  button.set_image(*image);
  button.set_tooltip_text(tooltip);
  widgets::setAccessible(button, tooltip);
}

// A GTK widget has one parent at a time, so the child leaves its old container before it is packed
// here. If it is already in this box nothing happens, which also means that its expand setting
// stays as it was.
void moveInto(Gtk::Box& box, Gtk::Widget& child, bool expand = false) {
  if (auto* parent = child.get_parent()) {
    if (parent == &box) return;
    parent->remove(child);
  }
  box.pack_start(child, expand ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
}

}  // namespace

// The static pointer is weak, so the callers own the history between them: while one holds it, the
// others get the same object, and after the last lets go the next call builds a new one. A caller
// must therefore keep the returned pointer for as long as it uses the history.
std::shared_ptr<settings::ChordLibraryHistory> chordLibraryHistory(core::Container& services) {
  static std::weak_ptr<settings::ChordLibraryHistory> shared;
  auto history = shared.lock();
  if (!history) {
    history = std::make_shared<settings::ChordLibraryHistory>(
        services.get<settings::ChordSelectionNotifier>());
    shared = history;
  }
  return history;
}

// Builds all the widgets first, then subscribes to the state they show, and ends with one
// refresh() and one layoutFor() so that visibility and placement are settled before GTK allocates
// a size. The widgets in the parts may be null; each is tested before it is packed.
ChordLibraryScreen::ChordLibraryScreen(core::Container& services, ChordLibraryParts parts)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      services_(services),
      parts_(std::move(parts)),
      history_(chordLibraryHistory(services)),
      mainColumn_(Gtk::ORIENTATION_VERTICAL, 14),
      header_(Gtk::ORIENTATION_HORIZONTAL),
      headerWrap_(Gtk::ORIENTATION_HORIZONTAL, 12),
      reserve_(Gtk::ORIENTATION_HORIZONTAL),
      sideSlot_(Gtk::ORIENTATION_VERTICAL),
      narrowSide_(Gtk::ORIENTATION_VERTICAL, 14),
      divider_(Gtk::ORIENTATION_VERTICAL),
      narrowDivider_(Gtk::ORIENTATION_HORIZONTAL),
      toolbar_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  get_style_context()->add_class("qzv-chord-library");

  // Header: the finder button and the reset, then the room the toolbar takes.
  if (parts_.finderButton) headerWrap_.pack_start(*parts_.finderButton, Gtk::PACK_SHRINK);
  libraryIconButton(reset_, "view-refresh-symbolic", std::string(texts.resetChordOptions()), 18);
  reset_.set_relief(Gtk::RELIEF_NONE);
  reset_.get_style_context()->add_class("qzv-primary-icon");
  // Visibility belongs to refresh(). Without this flag a show_all from a parent would bring the
  // button back while the filter is at its defaults.
  reset_.set_no_show_all(true);
  reset_.signal_clicked().connect([this] {
    auto& c = services_;
    lifetime_.spawn(resetChordLibraryView(c.get<FingeringFilterNotifier>(), c.get<settings::PreferencesNotifier>()),
                    "reset chord library view");
  });
  headerWrap_.pack_start(reset_, Gtk::PACK_SHRINK);
  // The chord fingering import (guitar shapes only: offered in the chords section).
  libraryIconButton(import_, "document-open-symbolic", std::string(l10n::SongAppearanceMessages(*catalog).importChordFingerings()), 18);
  import_.set_relief(Gtk::RELIEF_NONE);
  import_.set_no_show_all(true);
  import_.signal_clicked().connect([this] {
    // The command is looked up at each click rather than stored, so the one in place at that
    // moment runs; an empty one does nothing.
    if (const auto& run = services_.get<ChordLibraryImportLink>().importFingerings) run(*this);
  });
  headerWrap_.pack_start(import_, Gtk::PACK_SHRINK);
  header_.pack_start(headerWrap_, Gtk::PACK_EXPAND_WIDGET);
  // An empty box that only takes up room. The toolbar floats over the stack and gets no space in
  // this header by itself, so the box is given the toolbar's measured size further down.
  header_.pack_end(reserve_, Gtk::PACK_SHRINK);

  mainColumn_.set_border_width(20);
  mainColumn_.pack_start(header_, Gtk::PACK_SHRINK);
  // Packed from the end so that layoutFor() can later add the narrow side column with pack_start
  // and have it land between the header and the grid.
  if (parts_.grid) mainColumn_.pack_end(*parts_.grid, Gtk::PACK_EXPAND_WIDGET);
  mainScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  mainScroll_.add(mainColumn_);
  stack_.add(mainScroll_);

  // The floating toolbar.
  libraryIconButton(back_, "go-previous-symbolic", std::string(texts.chordHistoryBack()));
  libraryIconButton(forward_, "go-next-symbolic", std::string(texts.chordHistoryForward()));
  back_.set_name("chords_history_prev");
  forward_.set_name("chords_history_next");
  back_.get_style_context()->add_class("qzv-small-fab");
  forward_.get_style_context()->add_class("qzv-small-fab");
  back_.signal_clicked().connect([this] { history_->goBack(); });
  forward_.signal_clicked().connect([this] { history_->goForward(); });
  newShape_.set_name("chords_new_shape_fab");
  newShape_.set_label(std::string(texts.newShape()));
  auto* plus = Gtk::make_managed<Gtk::Image>();
  plus->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  newShape_.set_image(*plus);
  newShape_.set_always_show_image(true);
  newShape_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(newShape_, std::string(texts.newShape()));
  newShape_.set_no_show_all(true);
  newShape_.signal_clicked().connect([this] {
    if (parts_.newShape) lifetime_.spawn(parts_.newShape(*this), "open the editor for a new shape");
  });
  toolbar_.pack_start(back_, Gtk::PACK_SHRINK);
  toolbar_.pack_start(forward_, Gtk::PACK_SHRINK);
  toolbar_.pack_start(newShape_, Gtk::PACK_SHRINK);
  toolbar_.set_halign(Gtk::ALIGN_END);
  toolbar_.set_valign(Gtk::ALIGN_START);
  toolbar_.set_margin_top(12);
  toolbar_.set_margin_end(12);
  toolbar_.get_style_context()->add_class("qzv-floating-toolbar");
  // The toolbar changes size when the new-shape button comes or goes. The comparison ends the
  // cycle once the size is stable, and the size request waits for an idle call because asking for
  // a new size during an allocation is unreliable in GTK. The idle call reads toolbarSize_ when it
  // runs, so it applies the newest size, and track_obj drops it if the screen is gone.
  toolbar_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    const ToolbarReserve size = toolbarReserveFor(a.get_width(), a.get_height());
    if (toolbarSize_ == size) return;
    toolbarSize_ = size;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
          if (toolbarSize_) {
            reserve_.set_size_request(static_cast<int>(toolbarSize_->width), static_cast<int>(toolbarSize_->height));
          }
        },
        *this));
  });
  stack_.add_overlay(toolbar_);

  sideScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  sideSlot_.set_border_width(16);
  sideScroll_.add(sideSlot_);
  narrowDivider_.set_opacity(0.6);

  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(divider_, Gtk::PACK_SHRINK);
  pack_start(sideScroll_, Gtk::PACK_SHRINK);
  // This has to come before the flags below: show_all skips a widget that is kept from it together
  // with its content, so the side slot inside the scroller would stay hidden if the order were
  // swapped.
  show_all_children();
  // Which of these show is the layout's choice, not a parent's show_all.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&divider_, &sideScroll_, &narrowSide_}) w->set_no_show_all(true);

  auto& c = services_;
  // Each watch ignores the value it is handed and calls refresh(), which reads all the states
  // again, so the order in which they change does not matter.
  watches_.push_back(history_->flags().watch([this](const settings::ChordLibraryHistory::Flags&) { refresh(); }));
  watches_.push_back(c.get<settings::ChordSelectionNotifier>().watch([this](const settings::ChordSelection&) { refresh(); }));
  watches_.push_back(c.get<FingeringFilterNotifier>().watch([this](const ChordShapeFilter&) { refresh(); }));
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences&) { refresh(); }));
  watches_.push_back(c.get<ChordLibraryImportLink>().running.watch([this](const bool&) { refresh(); }));
  refresh();
  // A starting width until the first real allocation. Since laidOut_ is still false, this call
  // passes both early returns and places the side panel.
  layoutFor(800);
}

ChordLibraryScreen::~ChordLibraryScreen() {
}

void ChordLibraryScreen::refresh() {
  auto& c = services_;
  const auto flags = history_->flags().state();
  // A history button without history in its direction has no action and no tooltip.
  back_.set_sensitive(flags.canGoBack);
  back_.set_has_tooltip(flags.canGoBack);
  forward_.set_sensitive(flags.canGoForward);
  forward_.set_has_tooltip(flags.canGoForward);
  // Piano chords have no shape to draw, so the button goes away and the toolbar shrinks, which
  // updates the header's reserve.
  newShape_.set_visible(c.get<settings::ChordSelectionNotifier>().state().instrument != ChordInstrument::piano);
  reset_.set_visible(chordOptionsChanged(c.get<FingeringFilterNotifier>().state()));
  const auto& importLink = c.get<ChordLibraryImportLink>();
  import_.set_visible(static_cast<bool>(importLink.importFingerings));
  import_.set_sensitive(!importLink.running.state());
}

// Works in two steps: a changed panel width is applied while the form stays wide, and the widgets
// move only when the form flips between wide and narrow or on the first call. An unchanged layout
// returns at once, so repeated calls cost little.
void ChordLibraryScreen::layoutFor(double width) {
  const ChordLibraryLayout next = chordLibraryLayoutFor(width);
  if (laidOut_ && next == layout_) return;
  const bool formChanged = !laidOut_ || next.wide != layout_.wide;
  layout_ = next;
  laidOut_ = true;
  if (layout_.wide) sideScroll_.set_size_request(static_cast<int>(layout_.sidePanelWidth), -1);
  if (!formChanged) return;
  if (layout_.wide) {
    // The narrow column leaves the main column as a whole, with its divider still inside, ready
    // for the next switch back.
    if (narrowSide_.get_parent()) mainColumn_.remove(narrowSide_);
    if (parts_.sidePanel) moveInto(sideSlot_, *parts_.sidePanel, true);
    divider_.set_visible(parts_.sidePanel != nullptr);
    sideScroll_.set_visible(parts_.sidePanel != nullptr);
    // show_all() stops at a widget that is kept from it (these columns are): the side panel is
    // shown itself, its rows by its own show_all (which honours what the panel keeps hidden).
    if (parts_.sidePanel) parts_.sidePanel->show_all();
  } else {
    divider_.set_visible(false);
    sideScroll_.set_visible(false);
    if (parts_.sidePanel) {
      moveInto(narrowSide_, *parts_.sidePanel);
      // The divider stays in the narrow column after the first switch, so it is packed once; the
      // column itself was taken out by the wide form and is packed again each time.
      if (!narrowDivider_.get_parent()) narrowSide_.pack_end(narrowDivider_, Gtk::PACK_SHRINK);
      if (!narrowSide_.get_parent()) mainColumn_.pack_start(narrowSide_, Gtk::PACK_SHRINK);
      narrowSide_.set_visible(true);
      narrowDivider_.show();
      parts_.sidePanel->show_all();
    }
  }
}

void ChordLibraryScreen::on_size_allocate(Gtk::Allocation& allocation) {
  const double width = allocation.get_width();
  // Only compares here. The idle call goes through layoutFor(), which checks again, so several
  // queued calls for the same layout move the widgets once.
  const ChordLibraryLayout next = chordLibraryLayoutFor(width);
  if (laidOut_ && next != layout_) {
    // The widgets move between the columns after this allocation.
    Glib::signal_idle().connect_once(sigc::track_obj([this, width] { layoutFor(width); }, *this));
  }
  Gtk::Box::on_size_allocate(allocation);
}

int selectedSongCapo(core::Container& services) {
  const auto& song = services.get<library::CurrentSong>().state();
  if (!song || !song->capo) return 0;
  // Clamped while still 64 bits wide, so a huge stored capo cannot wrap when narrowed to int. A
  // capo of -2 gives 0, and one above kChordCapoMax gives kChordCapoMax.
  return static_cast<int>(std::clamp<std::int64_t>(*song->capo, 0, kChordCapoMax));
}

int shownChordDiagramCapo(core::Container& services) {
  return chordDiagramCapo(services.get<settings::PreferencesNotifier>().state(), selectedSongCapo(services));
}

}  // namespace qzv::chords
