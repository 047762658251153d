// The song list column of the songs section: one drawn list of 56-pixel rows on a
// `Gtk::Adjustment` (only the rows in view are laid out, whatever the library's size), each row
// exposed to assistive technology as a button with its name and whether it is the current or a
// checked song. A tap or an arrow key selects the song the song screen shows; the list keeps the
// selected row in view and, when filters hide a song that was just selected, clears them and says
// so. When nothing is listed, the column says why (empty trash, no archived song, an empty library,
// no match).
#pragma once

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/image.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "library/library_list.h"
#include "library/song_list_state.h"
#include "library/song_selection.h"
#include "library/ui/song_commands.h"
#include "widgets/tween.h"

namespace qzv::core {
class Container;
}

namespace qzv::library::ui {

// What the drawn list reads and calls.
struct SongListViewHooks {
  std::function<bool(const std::string&)> inLibrary;  // the song has a row of its own
  std::function<void(std::size_t row, bool shift)> tap;
  std::function<bool(GdkEventKey*)> key;
  std::function<void(const std::string& id, int current, int chosen)> rate;
  // What a row's actions depend on, their labels, and running one.
  std::function<SongRowFacts(const Song&)> rowFacts;
  std::function<std::string(SongRowAction)> actionLabel;
  std::function<void(const Song&, SongRowAction)> action;
  // A double tap on a row (sheet songs edit their title in place).
  std::function<void(std::size_t row)> doubleTap;
  // The viewport's new height after a resize.
  std::function<void(double height)> resized;
  // The song ids a drag of the row carries.
  std::function<std::vector<std::string>(std::size_t row)> dragIds;
};

// The action's name for assistive technology ("archive", "move to trash"...).
const char* songRowActionName(SongRowAction action);

// The rows themselves.
class SongListView : public Gtk::DrawingArea {
 public:
  SongListView(SongSelection& selection, SongListModes& modes, SongListViewHooks hooks);
  ~SongListView() override;

  Glib::RefPtr<Gtk::Adjustment> adjustment() const { return adjustment_; }
  void setSongs(std::shared_ptr<const FilteredSongs> songs);
  const FilteredSongs* songs() const { return songs_.get(); }

  // The rows at least partly in view: [first, last).
  std::pair<std::size_t, std::size_t> rowsInView() const;
  // Places the row's centre at the viewport's centre (clamped to the list).
  void centreRow(std::size_t row);
  // Places the row at the top of the viewport (clamped to the list).
  void placeRowAtTop(std::size_t row);
  // Brings a row that is cut off or outside the viewport to its centre: a row near the viewport
  // glides there (220 ms, ease-in-out), a far one is jumped to.
  void revealRow(std::size_t row);
  bool revealing() const { return scroll_.running(); }
  // The hovered row's background (80 ms) and actions (100 ms) fade in, and out from the row left:
  // how far each has come (0 to 1) for a row.
  double hoverShown(std::size_t row) const;
  double actionsShown(std::size_t row) const;
  // True when the row is cut off or outside the viewport (false before the list is laid out).
  bool rowOutsideViewport(std::size_t row) const;
  std::optional<double> viewportHeight() const;

  // For the accessible rows.
  std::string rowName(std::size_t row) const;
  bool rowCurrent(std::size_t row) const;
  bool rowCheckable(std::size_t row) const;
  bool rowChecked(std::size_t row) const;
  void activateRow(std::size_t row) { hooks_.tap(row, false); }
  // The row's stars: editable in edit mode (outside selection mode).
  int rowRating(std::size_t row) const;
  bool rowRatingEditable(std::size_t row) const;
  std::string ratingLabel() const;
  std::string rowRatingText(std::size_t row) const;
  void rateRow(std::size_t row, int chosen);
  // Where the row and its stars are drawn, in the list's coordinates.
  Gdk::Rectangle rowArea(std::size_t row) const;
  Gdk::Rectangle rowStarsArea(std::size_t row) const;
  // The row's hover actions (shown while the pointer is over it), their labels, and running one.
  std::vector<SongRowAction> rowActions(std::size_t row) const;
  // The hover actions, then the colour mark's tap where it is enabled (as assistive technology offers them).
  std::vector<SongRowAction> accessibleActions(std::size_t row) const;
  std::string actionLabel(SongRowAction action) const;
  void runRowAction(std::size_t row, SongRowAction action);
  // The payload a drag that starts on the row carries (the song-id list of drags between lists).
  std::string dragPayload(std::size_t row) const;
  void notifyAccessibleRows();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_scroll_event(GdkEventScroll* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_key_release_event(GdkEventKey* event) override;
  void on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) override;
  void on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& data, guint info,
                        guint time) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  std::optional<std::size_t> rowAt(double y) const;
  // The star under the pointer in an editable row, or -1.
  int starAt(std::size_t row, double x, double y) const;
  std::optional<SongRowAction> actionAt(std::size_t row, double x) const;
  static constexpr double kStarSize = 11, kStarsTop = 41, kStarsLeft = 10;
  void updateRange();
  double centredValue(std::size_t row) const;
  // The pointer moved onto another row (or off the rows).
  void hoverRow(std::optional<std::size_t> row);
  void drawRow(const Cairo::RefPtr<Cairo::Context>& cr, std::size_t row, double y, double width);

  SongSelection& selection_;
  SongListModes& modes_;
  SongListViewHooks hooks_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  std::shared_ptr<const FilteredSongs> songs_;
  std::optional<std::size_t> hover_;
  int hoverStar_ = -1;
  std::optional<std::size_t> pressRow_;  // where the last press was: a drag starts there
  std::map<std::size_t, std::pair<double, double>> markSpans_;  // drawn colour marks: row to x range
  core::Connections watches_;
  widgets::Tween scroll_{[this](double value) { adjustment_->set_value(value); }};
  // The fades of the hovered row and of the row the pointer left.
  std::optional<std::size_t> left_;
  widgets::Tween hoverIn_{[this](double) { queue_draw(); }}, actionsIn_{[this](double) { queue_draw(); }};
  widgets::Tween hoverOut_{[this](double) { queue_draw(); }}, actionsOut_{[this](double) { queue_draw(); }};
};

// What lies over the column while files are dragged over it: a tinted box with a download icon
// and the drop text, in the accent colour. It takes no pointer events.
class SongListDropHint : public Gtk::DrawingArea {
 public:
  SongListDropHint();
  std::string text() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// What stands in the list's place while the library holds no song: a card with the library's icon,
// a title, what to do, and the ways in stacked under it at its full width (import, when the import
// is part of the program, and a new song). Narrower than 200 px it is compact: less space around
// the card and no icons on the buttons. Lower than its full card, it drops its large icon and takes
// the smaller gaps, so that its buttons come up under the checklist. It scrolls when it does not fit.
class EmptyLibraryPlaceholder : public Gtk::ScrolledWindow {
 public:
  explicit EmptyLibraryPlaceholder(core::Container& services);
  ~EmptyLibraryPlaceholder() override;
  bool compact() const { return compact_; }
  std::string title() const { return title_.get_text(); }
  Gtk::Button& importButton() { return import_; }
  Gtk::Button& newSongButton() { return newSong_; }
  // Where the card holds the getting-started checklist, above its buttons.
  Gtk::Box& checklistPlace() { return checklistPlace_; }
  // The import button shows while an importer is set.
  void refresh();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  core::Container& services_;
  // Narrow: smaller icon and gaps. Low (the full card is taller than the room): no icon and the
  // smaller gaps, so the buttons under the checklist come into view.
  void setForm(bool compact, bool low);
  Gtk::Box card_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box buttons_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box checklistPlace_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Image icon_, importIcon_, newSongIcon_;
  Gtk::Label title_, text_;
  Gtk::Button import_, newSong_;
  // The demo songs, when the program has them: a button, disabled with a ring while they download.
  Gtk::Button demo_;
  Gtk::Box demoFace_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label demoLabel_;
  Gtk::Image demoIcon_;
  std::unique_ptr<Gtk::Widget> demoRing_;
  sigc::connection demoRunning_;
  void showDemoState(bool running);
  void relabel();
  bool compact_ = false;
  bool low_ = false;
  int fullHeight_ = 0;  // the card's height in its full form, at the width last given
  sigc::connection relayout_;
};

// The column: the list, or the message that stands for an empty one.
class SongListPane : public Gtk::Box {
 public:
  // The list's state, the song actions and the main tabs come from `services`.
  explicit SongListPane(core::Container& services);
  ~SongListPane() override;

  SongListView& view() { return view_; }
  // The shown message when the list is empty ("" while rows are shown).
  std::string message() const;
  // The search field that shows the library's search text while the songs section is shown.
  void followSearchField(Gtk::Entry& field);
  // The list's keys (also taken when the list has the focus).
  bool handleKey(GdkEventKey* event);
  // Files dragged over the column (the drop hint shows), and what a drop of these URIs does: the
  // local files and folders among them go to the import in one run.
  bool draggingOver() const { return draggingOver_; }
  void setDraggingOver(bool over);
  void dropUris(const std::vector<std::string>& uris);

 private:
  void showState();
  void showPage();
  // The list's empty state (the empty-library card, or the message of a list with nothing to show)
  // holds the getting-started checklist while it shows (`checklistInMainArea`); none gives it back.
  void holdChecklist(Gtk::Box* place);
  void trackSelection(const FilteredSongs& list);
  void revealHiddenSelectedSong(const std::string& songId);
  void scheduleReveal();
  void tap(std::size_t row, bool shift);
  void rate(const std::string& id, int current, int chosen);
  SongRowFacts rowFacts(const Song& song) const;
  std::string actionLabel(SongRowAction action) const;
  void runAction(const Song& song, SongRowAction action);
  // The title of a sheet song edited in place, over its row.
  void startRename(std::size_t row);
  void viewportResized(double height);
  std::vector<std::string> dragIds(std::size_t row) const;
  void followRenameTarget();
  void placeRenameEntry();
  void commitRename();
  std::vector<std::string> visibleIds() const;

  PendingWorkflowStatuses pendingMarks_{{}};  // marks shown while their write runs
  core::Container& services_;
  LibraryFilters& filters_;
  LibraryList& list_;
  SongSelection& selection_;
  SongWatchers& watchers_;
  SongListModes& modes_;
  Gtk::Overlay dropOverlay_;
  SongListDropHint dropHint_;
  bool draggingOver_ = false;
  Gtk::Stack stack_;
  Gtk::Overlay listOverlay_;
  Gtk::Box listBox_;
  Gtk::Entry renameEntry_;
  struct RenameEdit {
    Song song;
    InPlaceRename edit;
  };
  std::optional<RenameEdit> rename_;
  SongListView view_;
  Gtk::Scrollbar scrollbar_;
  // The message page (with the checklist it may hold) scrolls where the pane is too low for it.
  Gtk::ScrolledWindow messageScroller_;
  Gtk::Box messageBox_;
  Gtk::Box messageChecklist_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label message_;
  EmptyLibraryPlaceholder emptyLibrary_{services_};

  std::optional<std::string> lastHandledSelectedId_, lastSelectedSignature_;
  std::optional<std::string> initialSelectedId_, initialSelectedSignature_;
  std::optional<std::uint64_t> lastListFingerprint_;
  std::string lastSearchText_;
  std::optional<int> windowStart_;
  std::optional<double> lastViewportHeight_;
  bool placed_ = false;
  int heldKey_ = -1;  // the hardware code of the key down, for its auto-repeat
  core::Timer revealTimer_;
  core::Connections watches_;
  core::Connections searchFieldFollows_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

}  // namespace qzv::library::ui
