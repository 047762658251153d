// Picking songs: the list from which the user picks one song of a given set (the band song list
// adds a library song this way), the archive toggle of the headers, and the header above the
// set-list editor's song panel, which filters and sorts the picker's list.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <gtkmm/treeview.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/notifier.h"
#include "core/task.h"
#include "library/library_list.h"
#include "library/song_list_state.h"
#include "library/ui/song_list_controls.h"
#include "widgets/ui/label_buttons.h"

namespace qzv::core {
class Container;
}

namespace qzv::library::ui {

// The songs whose lower-cased title or artist contains the trimmed, lower-cased query (all of them,
// in their order, for a blank query).
std::vector<const Song*> pickerMatches(const std::vector<Song>& songs, std::string_view query);

// The searchable list of a set of songs; a tap on a row picks it.
class SongPickerList : public Gtk::Box {
 public:
  SongPickerList(std::vector<Song> songs, std::function<void(const Song&)> onPicked);
  Gtk::SearchEntry& search() { return search_; }
  // The rows shown now.
  std::size_t shownCount() const { return shown_.size(); }
  // The sheet form: the list asks for the height of its rows, at most `maxHeight`.
  void showAsSheet(int maxHeight);
  void pick(std::size_t row);

 private:
  void refill();
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() {
      add(text);
      add(index);
    }
    Gtk::TreeModelColumn<Glib::ustring> text;
    Gtk::TreeModelColumn<int> index;
  } columns_;
  std::vector<Song> songs_;
  std::vector<const Song*> shown_;
  std::function<void(const Song&)> onPicked_;
  Gtk::SearchEntry search_;
  Gtk::Stack stack_;
  Gtk::ScrolledWindow scroller_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Gtk::TreeView view_;
  Gtk::Label none_;
};

// `localSongPicker`: shows the list of `songs` over the context and gives the picked song, or none
// when it was closed without one: in a window narrower than 600 a sheet along its bottom edge as
// tall as the list needs, else a dialog of at most 440 by 560.
core::Task<std::optional<Song>> localSongPicker(Gtk::Widget& context, std::vector<Song> songs);
bool localSongPickerIsSheet(int windowWidth);

// The archive switch of the headers: the archive-box icon, active while the archive shows.
class ArchiveToggleButton : public Gtk::Button {
 public:
  ArchiveToggleButton(std::function<void()> onTap, std::string activeTooltip, std::string inactiveTooltip);
  void setActive(bool active);
  // New tooltips (another language); the look is set again by the next `setActive`.
  void setTooltips(std::string activeTooltip, std::string inactiveTooltip) {
    activeTooltip_ = std::move(activeTooltip);
    inactiveTooltip_ = std::move(inactiveTooltip);
  }

 private:
  std::string activeTooltip_, inactiveTooltip_;
};

// Above the set-list editor's song panel: search, archive, rating, the panel's selection mode, a
// reset, the tag filter row and the three sort buttons, all on the picker's filter scope (the main
// list's while filters are not kept per tab).
class SongPickerHeader : public Gtk::Box {
 public:
  SongPickerHeader(core::Container& services,
                   core::Notifier<bool>& panelSelectionMode, SongIdSelection& panelSelection);
  ~SongPickerHeader() override;
  Gtk::SearchEntry& search() { return search_; }
  void reset();
  void tapSort(SongSortField field);

 private:
  core::Container& services_;
  void refresh();
  SongListFilters& filters();
  SongSortNotifier& sort();
  LibraryFilters& all_;
  core::Notifier<bool>& selectionMode_;
  SongIdSelection& selection_;
  Gtk::SearchEntry search_;
  Gtk::Box filterRow_, sortRow_;
  ArchiveToggleButton archive_;
  RatingFilterStars rating_;
  WorkflowStatusFilter marks_{services_, SongListScope::picker};
  Gtk::Button selectMode_, reset_;
  widgets::SortOrderChip sortTitle_, sortArtist_, sortModified_;
  bool updating_ = false;
  std::optional<bool> shownSelecting_;  // the selection-mode look shown
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qzv::library::ui
