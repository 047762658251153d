// The sticky-note layer.
#include "song_view/sticky_notes/ui/sticky_note_layer.h"

#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "core/app_state.h"
#include "core/container.h"
#include "library/current_song.h"
#include "library/sticky_notes_dao.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"

namespace qzv::song_view {

namespace {


// Decides whose sticky notes show over the main area and keeps a card widget for each shown note.
// State watches run refresh(), which collects the inputs, asks visibleNoteOwners() for the owners,
// reopens a query when its owner id changes and ends in relayout(). relayout() turns the query
// rows into cards, reusing those whose key is still present and dropping the rest. Size and
// geometry changes take scheduleRelayout() instead, which folds a burst into one idle pass. Cards
// are placed in the layer's own coordinates.
NoteTab noteTabOf(settings::TabType tab) {
  if (tab == settings::TabType::songs) return NoteTab::songs;
  if (tab == settings::TabType::setlists) return NoteTab::setlists;
  return NoteTab::other;
}

}  // namespace

StickyNoteLayer::StickyNoteLayer(core::Container& services)
    : services_(services) {
  set_name("sticky-note-layer");
  set_hexpand(true);
  set_vexpand(true);
  auto& c = services_;
  auto& flag = c.get<settings::PersistedFlags>().flag(settings::flagkeys::kStickyNotesEnabled);
  watches_.push_back(flag.watch([this](const bool&) { refresh(); }));
  watches_.push_back(c.get<core::TheaterMode>().watch([this](const bool& on) {
    // Leaving theater mode shows the notes again.
    if (!on) services_.get<core::StickyNotesHidden>().set(false);
    refresh();
  }));
  watches_.push_back(c.get<core::StickyNotesHidden>().watch([this](const bool&) { refresh(); }));
  watches_.push_back(c.get<core::SongEditModeShown>().watch([this](const bool&) { refresh(); }));
  watches_.push_back(c.get<core::SidebarOpen>().watch([this](const bool&) { refresh(); }));
  watches_.push_back(c.get<core::SelectedSetlistId>().watch([this](const std::optional<std::string>&) { refresh(); }));
  watches_.push_back(c.get<core::ActiveSetlistEntryId>().watch([this](const std::optional<std::string>&) { refresh(); }));
  watches_.push_back(c.get<settings::MainTabHolder>().watch([this](const settings::MainTabState&) { refresh(); }));
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch(
      settings::preferenceFields(&settings::AppPreferences::showStickyNotesOutsideTheater,
                                 &settings::AppPreferences::stickyNotePinMode),
      [this](const settings::AppPreferences&) {
    refresh();
    scheduleRelayout();
  }));
  watches_.push_back(c.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { refresh(); }));
  watches_.push_back(c.get<ViewportGeometryNotifier>().watch([this](const std::optional<ViewportGeometry>&) {
    scheduleRelayout();
  }));
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Putting or moving a card asks GTK for a new allocation, so an unchanged size must not queue
    // another pass or the two would chase each other. A real change waits for idle rather than
    // moving children in the middle of an allocation.
    if (a.get_width() == width_ && a.get_height() == height_) return;
    width_ = a.get_width();
    height_ = a.get_height();
    scheduleRelayout();
  });
  refresh();
}

// connect_once() gives no connection to cancel, so a queued idle pass can outlive the layer. It
// holds its own share of alive_ and returns before touching any member once the flag is false.
StickyNoteLayer::~StickyNoteLayer() {
  *alive_ = false;
  songWatch_.disconnect();
  setlistWatch_.disconnect();
}

void StickyNoteLayer::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }

void StickyNoteLayer::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }

void StickyNoteLayer::refresh() {
  auto& c = services_;
  const auto& song = c.get<library::CurrentSong>().state();
  const auto& prefs = c.get<settings::PreferencesNotifier>().state();
  NoteVisibilityInputs in;
  in.enabled = c.get<settings::PersistedFlags>().flag(settings::flagkeys::kStickyNotesEnabled).value();
  in.theaterMode = c.get<core::TheaterMode>().state();
  in.editMode = c.get<core::SongEditModeShown>().state();
  in.sidebarOpen = c.get<core::SidebarOpen>().state();
  in.hiddenByUser = c.get<core::StickyNotesHidden>().state();
  in.tab = noteTabOf(c.get<settings::MainTabHolder>().state().tab);
  in.showOutsideTheater = prefs.showStickyNotesOutsideTheater;
  if (song) in.selectedSongId = song->id;
  in.setlistId = c.get<core::SelectedSetlistId>().state();
  in.entryId = c.get<core::ActiveSetlistEntryId>().state();
  const auto owners = visibleNoteOwners(in);
  // No owners at all and owners without a song both come out as nullopt, so one comparison covers
  // a song appearing, changing and vanishing.
  const auto songOf = [](const std::optional<NoteOwners>& o) { return o ? o->songId : std::nullopt; };
  const auto setlistOf = [](const std::optional<NoteOwners>& o) { return o ? o->setlistId : std::nullopt; };
  library::StickyNotesDao dao(c.get<database::LibraryDatabase>());
  if (songOf(owners) != songOf(owners_) || (songOf(owners) && !songQuery_)) {
    songWatch_.disconnect();
    songQuery_.reset();
    if (const auto id = songOf(owners)) {
      songQuery_ = dao.songStickyNotesOf(*id);
      songWatch_ = songQuery_->notifier().watch([this](const auto&) { relayout(); });
    }
  }
  // Changing the entry within one set list leaves this id equal, so the open query stays; the new
  // owners then take effect through the filter in relayout().
  if (setlistOf(owners) != setlistOf(owners_) || (setlistOf(owners) && !setlistQuery_)) {
    setlistWatch_.disconnect();
    setlistQuery_.reset();
    if (const auto id = setlistOf(owners)) {
      setlistQuery_ = dao.setlistStickyNotesOf(*id);
      setlistWatch_ = setlistQuery_->notifier().watch([this](const auto&) { relayout(); });
    }
  }
  // Stored only now because the comparisons above need the old owners, and before relayout(),
  // which filters by the new ones.
  owners_ = owners;
  relayout();
}

void StickyNoteLayer::scheduleRelayout() {
  if (relayoutQueued_) return;
  relayoutQueued_ = true;
  Glib::signal_idle().connect_once([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before the pass, so a size change caused by placing the cards can queue the next
    // one.
    relayoutQueued_ = false;
    relayout();
  });
}

void StickyNoteLayer::relayout() {
  struct Entry {
    StickyNoteRow row;
    std::string key;
    bool pinned;
  };
  std::vector<Entry> entries;
  if (owners_) {
    if (songQuery_ && songQuery_->current())
      for (const auto& n : *songQuery_->current())
        if (!n.hidden) entries.push_back({n, songNoteKey(n.id), true});
    if (setlistQuery_ && setlistQuery_->current())
      for (const auto& n : *setlistQuery_->current())
        if (!n.hidden && setlistNoteShown(n.setlistEntryId, *owners_)) entries.push_back({n, setlistNoteKey(n.id), false});
  }
  const double w = get_allocated_width(), h = get_allocated_height();
  // The sheet in the layer's coordinates, for song notes pinned to it.
  std::optional<ViewportGeometry> sheet;
  const auto& geometry = services_.get<ViewportGeometryNotifier>().state();
  if (services_.get<settings::PreferencesNotifier>().state().stickyNotePinMode == settings::StickyNotePinMode::songSheet &&
      geometry && get_realized()) {
    int x = 0, y = 0;
    // Gives the layer's origin within the toplevel, in which the sheet's geometry is measured.
    // With the layer at x 200 and the sheet at 260, the sheet's left becomes 60 here. If the
    // translation fails, sheet stays empty and song notes are placed on the area like set-list
    // notes.
    if (auto* top = get_toplevel(); top && translate_coordinates(*top, 0, 0, x, y)) {
      sheet = *geometry;
      sheet->left -= x;
      sheet->top -= y;
    }
  }

  // Cards still wanted move from cards_ into this map one by one. A note skipped by a continue
  // below leaves its card behind in cards_, and the loop after this one takes it out.
  std::map<std::string, std::unique_ptr<StickyNoteView>> kept;
  std::vector<std::string> order;
  for (auto& e : entries) {
    const StickyNote note = stickyNoteOf(e.row);
    std::optional<StickyNoteRect> rect;
    NoteBox clip;
    NoteBox box;
    if (e.pinned && sheet) {
      rect = layoutStickyNote(note, *sheet);
      if (!rect) continue;
      box = placeStickyNote(note, w, h, rect);
      box.left += sheet->left;
      box.top += sheet->top;
      // Cut at the sheet's edges.
      const double left = std::max(box.left, sheet->left), top = std::max(box.top, sheet->top);
      // With the sheet from 60 to 460 and a box at 420 that is 100 wide, right is 460 and the clip
      // 40 wide. A box wholly outside gets no card until it scrolls back.
      const double right = std::min(box.left + box.width, sheet->left + sheet->width);
      const double bottom = std::min(box.top + box.height, sheet->top + sheet->height);
      if (right <= left || bottom <= top) continue;
      clip = {left, top, right - left, bottom - top};
    } else {
      box = placeStickyNote(note, w, h, std::nullopt);
      clip = box;
    }
    std::unique_ptr<StickyNoteView> view;
    if (auto it = cards_.find(e.key); it != cards_.end()) {
      view = std::move(it->second);
      cards_.erase(it);
      // Only the row is renewed: a reused card keeps the actions it was built with.
      view->update(e.row);
    } else {
      view = std::make_unique<StickyNoteView>(e.row, stickyNoteActionsFor(e.row));
    }
    view->place(box, clip, w, h, rect);
    const int x = static_cast<int>(std::lround(clip.left)), y = static_cast<int>(std::lround(clip.top));
    if (view->get_parent() == this) move(*view, x, y);
    else put(*view, x, y);
    view->show();
    order.push_back(e.key);
    kept[e.key] = std::move(view);
  }
  for (auto& [key, view] : cards_) remove(*view);
  cards_ = std::move(kept);
  // Stacking: later cards above earlier ones (a card's window is raised in order).
  if (order != order_) {
    // Each raise puts a card on top of those before it, so set-list notes, entered after the
    // song's, end up above them.
    for (const auto& key : order)
      if (auto win = cards_[key]->get_window(); win && cards_[key]->get_realized()) win->raise();
    order_ = order;
  }
}

std::vector<StickyNoteView*> StickyNoteLayer::cards() const {
  std::vector<StickyNoteView*> out;
  for (const auto& key : order_)
    if (auto it = cards_.find(key); it != cards_.end()) out.push_back(it->second.get());
  return out;
}

// The pointer is borrowed from cards_ and lasts until a relayout drops that note; an unknown key
// gives null.
StickyNoteView* StickyNoteLayer::card(const std::string& key) const {
  auto it = cards_.find(key);
  return it == cards_.end() ? nullptr : it->second.get();
}

}  // namespace qzv::song_view
