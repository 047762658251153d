// The set-list screens: the set-list list of the sidebar (toolbar, rows with rename in place, row
// actions and song drops), and the set-list screen of the centre column (the detail pane with its
// header, entry rows and action bar, split from the song picker). Every edit goes through the
// set-list controller; its failures are shown as notices.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/button.h>
#include <gtkmm/combobox.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/liststore.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/treeview.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "library/ui/song_commands.h"
#include "library/ui/song_list_controls.h"
#include "setlists/setlist_run.h"
#include "setlists/ui/setlist_band_filter.h"
#include "setlists/ui/setlist_picker.h"
#include "widgets/ui/panel_toggle_button.h"
#include "setlists/ui/setlist_entry_controls.h"
#include "widgets/ui/layouts.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {
class SetlistDetailPane;
class SetlistScreenSplit;
}  // namespace qzv::editor
namespace qzv::widgets {
class SetlistActionBar;
}

namespace qzv::setlists {

class SetlistController;

// Shows the controller's new errors as 4-second notices on the layer above `anchor`.
// The set-list file import: the chooser for a ".qzvl" file, its songs and set list added to the
// library, the new set list opened; notices near `from`.
void runSetlistFileImport(core::Container& services, Gtk::Widget& from);

class SetlistErrorNotices {
 public:
  SetlistErrorNotices(core::Container& services, Gtk::Widget& anchor);
  ~SetlistErrorNotices();

 private:
  core::Container& services_;
  sigc::connection watch_;
  int shown_ = 0;
};

// The text of a set-list edit's failure as the notice shows it.
std::string setlistErrorText(const Gtk::Widget& context, std::exception_ptr error);

// One set list in the sidebar list.
class SetlistListRow : public Gtk::ListBoxRow {
 public:
  // `bandName`: the name of the set list's band, when known.
  SetlistListRow(core::Container& services,
                 const database::Setlist& setlist, std::optional<std::string> bandName = std::nullopt);
  ~SetlistListRow() override;
  const database::Setlist& setlist() const { return setlist_; }
  bool renaming() const { return stack_.get_visible_child_name() == "rename"; }
  Gtk::Entry& renameField() { return renameField_; }
  // Ends rename mode, writing a changed title that is not blank; at most once per rename.
  void commitSetlistRename();
  // The songs of a drop as the row takes it (none when refused).
  std::optional<std::vector<std::string>> acceptSongs(const std::string& payload) const;
  Gtk::Button& actionButton(const std::string& name);
  // The list is replacing the row: a rename it had open is carried by the new row.
  void detach() { detached_ = true; }

 private:
  core::Container& services_;
  void showState();
  void addAction(const std::string& name, const std::string& icon, const std::string& label, bool destructive,
                 std::function<void()> run);
  void addRestoreAction();
  database::Setlist setlist_;
  Gtk::EventBox frame_;
  Gtk::Box line_, texts_, actions_;
  Gtk::Stack stack_;
  Gtk::Label title_, subtitle_;
  Gtk::Entry renameField_;
  std::map<std::string, Gtk::Button*> buttons_;
  bool committed_ = false, hovered_ = false, detached_ = false;
  // The field still holds the name it opened with, selected for the first key to replace.
  bool replaceNameOnType_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The sidebar's set-list section: its toolbar and the list of set lists.
class SetlistListPanel : public Gtk::Box {
 public:
  explicit SetlistListPanel(core::Container& services);
  ~SetlistListPanel() override;
  Gtk::ListBox& list() { return list_; }
  std::vector<SetlistListRow*> rows() const;
  Gtk::Button& newButton() { return newButton_; }
  Gtk::Button& editSwitch() { return editSwitch_; }
  library::ui::SortControl& sortControl() { return sort_; }
  // The error shown in place of the list: the set lists could not be read.
  std::optional<std::string> errorText() const;
  // Creates a set list with the default title, selects it and opens its title for editing.
  void createSetlist();

 private:
  core::Container& services_;
  void rebuild();
  void watchSource();
  void showSort();
  widgets::WrapRow toolbar_;
  library::ui::SortControl sort_;
  Gtk::Button editSwitch_, newButton_;
  Gtk::Image editIcon_;
  Gtk::Stack body_;
  Gtk::ScrolledWindow scroll_;
  Gtk::ListBox list_;
  Gtk::Label empty_, error_;
  Gtk::Spinner loading_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> source_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> bands_;
  core::Connections watches_;
  sigc::connection sourceWatch_, sourceFailureWatch_;
  bool selecting_ = false;
  core::Lifetime lifetime_;
};

// Removes the entry with a 10-second notice near `anchor` whose undo puts it back at `index`.
void removeEntryWithUndo(core::Container& services, Gtk::Widget& anchor, std::string entryId, int index);

// What the entry rows of one set list share: its band, the workflow marks being written, and the
// entries whose details are open (kept while the list rebuilds its rows).
struct EntryRowContext {
  bool bandSetlist = false;
  std::optional<std::string> bandId;
  std::optional<std::string> bandName;
  bool bandSongsRecovering = false;  // the band's copies are being fetched again
  bool bandKeyMissing = false;       // this device does not hold the band's key
  // The user asks to fetch the band's copy of a missing song again (run by the list).
  std::function<void()> refreshBandSong;
  bool statusShown = false;                  // the workflow-status feature is on
  std::set<std::string>* localSongIds = nullptr;  // songs with a row of their own
  library::ui::PendingWorkflowStatuses* pendingMarks = nullptr;
  std::set<std::string>* expanded = nullptr;
  // Moves a song's workflow mark on (run by the list, which outlives its rebuilt rows).
  std::function<void(const std::string& songId, std::optional<database::WorkflowStatus> current)> cycleMark;
  // Something is dragged over the list area (a row too) or has left it.
  std::function<void(bool)> listDragHover;
};

// One entry of the shown set list.
class SetlistEntryRow : public Gtk::ListBoxRow {
 public:
  SetlistEntryRow(core::Container& services,
                  std::string setlistId, ResolvedSetlistEntry entry, int index, int count, bool editable,
                  EntryRowContext context = {});
  ~SetlistEntryRow() override;
  const ResolvedSetlistEntry& entry() const { return entry_; }
  int index() const { return index_; }
  std::string titleText() const { return title_.get_text(); }
  std::string subtitleText() const { return subtitle_.get_text(); }
  Gtk::Button* action(const std::string& name);
  bool detailsShown() const { return details_.get_visible(); }
  Gtk::Entry& notesField() { return notes_; }
  // Saves the notes when the trimmed text differs from the stored notes.
  void saveNotes();
  // A drop on the row: songs are inserted at its index, an entry of this set list moves there.
  bool dropSongs(const std::string& payload);
  bool dropEntry(const std::string& payload);
  // The entry was dragged out of the list and dropped nowhere: it is removed, with an undo.
  void removeByDragOut();
  // At least 340 wide the actions are buttons on the line; narrower they are one menu.
  static bool actionsInline(int lineWidth) { return lineWidth >= 340; }
  bool actionsShownInline() const { return actionStack_.get_visible_child_name() == "inline"; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  core::Container& services_;
  void addAction(const std::string& name, const std::string& icon, const std::string& tooltip, bool enabled,
                 bool destructive, std::function<void()> run);
  void editSong();
  std::string setlistId_;
  ResolvedSetlistEntry entry_;
  EntryRowContext context_;
  int index_, count_;
  bool editable_;
  Gtk::Box column_, line_, texts_, actions_, details_;
  Gtk::Stack actionStack_;
  std::unique_ptr<SetlistEntryActionsMenu> more_;
  std::unique_ptr<SetlistEntryTransposeStepper> stepper_;
  std::map<std::string, std::function<void()>> runs_;
  Gtk::EventBox handle_;
  Gtk::Image handleIcon_;
  Gtk::Label number_, title_, subtitle_;
  Gtk::Entry notes_;
  std::map<std::string, Gtk::Button*> buttons_;
  bool dropped_ = false;
  bool dropHover_ = false;
  core::Lifetime lifetime_;
};

// The set-list side of the screen: header, entries, action bar and the picker toggle.
class SetlistPaneContent : public Gtk::Box {
 public:
  explicit SetlistPaneContent(core::Container& services);
  ~SetlistPaneContent() override;
  std::vector<SetlistEntryRow*> rows() const;
  Gtk::Entry& titleField() { return titleField_; }
  Gtk::Entry& descriptionField() { return descriptionField_; }
  Gtk::Entry& locationField() { return locationField_; }
  Gtk::Button& detailsToggle() { return detailsToggle_; }
  bool detailsShown() const { return details_.get_visible(); }
  Gtk::ComboBox& bandChooser() { return bandChooser_; }
  std::string bandLineText() const { return bandLine_.get_visible() ? bandName_.get_text().raw() : std::string(); }
  widgets::SetlistActionBar& actionBar() { return *bar_; }
  widgets::PanelToggleButton& pickerToggle() { return pickerToggle_; }
  Gtk::ListBox& entryList() { return list_; }
  bool editable() const { return editable_; }
  bool entriesEmpty() const { return !entries_ || entries_->empty(); }
  // The text shown in place of the entries when they could not be read (none otherwise).
  std::optional<std::string> entriesErrorText() const;
  // Whether the end-of-list drop line shows (something is dragged over the list area).
  bool endLineShown() const { return endLine_.get_visible(); }
  void setListDragHover(bool hover);
  // Starts the shown set list and shows the song view.
  void start();

 private:
  core::Container& services_;
  void follow();
  void showEntries();
  void showHeader();
  void saveHeader();
  void refreshEditable();
  // The action bar for the picker's visibility and whether there is something to print.
  void rebuildActionBar();
  std::optional<std::pair<bool, bool>> barShape_;
  library::ui::PendingWorkflowStatuses pendingMarks_{{}};
  std::set<std::string> expandedEntries_;
  std::set<std::string> localSongIds_;
  std::optional<std::string> setlistId_;
  std::optional<database::Setlist> setlist_;
  std::shared_ptr<EntriesQuery> query_;
  std::shared_ptr<const std::vector<ResolvedSetlistEntry>> entries_;
  bool editable_ = true;
  void buildHeader();
  void showDetails(bool shown);
  void showBand();
  void chooseBand();
  void pickEventDate();
  struct BandColumns : Gtk::TreeModelColumnRecord {
    BandColumns() { add(id), add(name), add(enabled); }
    Gtk::TreeModelColumn<Glib::ustring> id, name;
    Gtk::TreeModelColumn<bool> enabled;
  };
  Gtk::Box header_, fields_, footer_;
  Gtk::Box titleLine_{Gtk::ORIENTATION_HORIZONTAL, 4}, bandLine_{Gtk::ORIENTATION_HORIZONTAL, 4},
      details_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Entry titleField_, descriptionField_, locationField_;
  Gtk::Button detailsToggle_, dateButton_, dateClear_;
  Gtk::Image detailsIcon_;
  Gtk::Label dateLabel_, bandName_;
  BandColumns bandColumns_;
  Glib::RefPtr<Gtk::ListStore> bandStore_;
  Gtk::ComboBox bandChooser_;
  bool fillingBands_ = false;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> bands_, assignable_;
  Gtk::Stack body_;
  Gtk::Spinner spinner_;
  Gtk::Label entriesError_;
  EmptySetlistHint emptyHint_;
  // The list area: the rows scrolled, and over them, while something is dragged over the area, a
  // line along its bottom edge that marks a drop at the end.
  Gtk::Overlay listArea_;
  Gtk::ScrolledWindow scroll_;
  Gtk::ListBox list_;
  Gtk::DrawingArea endLine_;
  std::unique_ptr<widgets::SetlistActionBar> bar_;
  std::unique_ptr<Gtk::Widget> notesPanel_;  // the set list's sticky notes
  widgets::PanelToggleButton pickerToggle_{widgets::PanelToggleKind::arrow};
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> setlists_;
  sigc::connection entriesWatch_, entriesFailureWatch_;
  core::Connections watches_;
  // The band-song notice of missing entries is shown again when the band's recovery notice ends.
  core::Timer recoveringEnds_;
  core::Lifetime lifetime_;
};

// The centre column's set-list screen: the detail pane split from the song picker.
class SetlistScreen : public Gtk::Box {
 public:
  // `showErrors`: the screen shows the set-list edits' errors itself (its owner may show them
  // from before the screen is built).
  SetlistScreen(core::Container& services, bool showErrors = true);
  ~SetlistScreen() override;
  SetlistPaneContent& content() { return content_; }
  SetlistSongPicker& picker() { return picker_; }
  editor::SetlistDetailPane& pane() { return *pane_; }
  editor::SetlistScreenSplit& split() { return *split_; }

 private:
  core::Container& services_;
  SetlistPaneContent content_{services_};
  SetlistSongPicker picker_{services_};
  std::unique_ptr<editor::SetlistDetailPane> pane_;
  std::unique_ptr<editor::SetlistScreenSplit> split_;
  std::unique_ptr<SetlistErrorNotices> notices_;
  sigc::connection selection_;
};

}  // namespace qzv::setlists

