// The set-list book print screen: the set list's entries (select, reorder by drag and drop, remove
// with an undo, arrow keys, add library songs), the options of the whole book or of the selected
// song, a live preview of the whole book that jumps to the selected song, and the bottom bar with
// paper, orientation, the reset menu and Cancel, Share, Save and Print. Every option change goes
// through the set list's print layout controller.
#pragma once

#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "editor/ui/song_source_panel.h"
#include "printing/engine/pdf_previews.h"
#include "printing/setlist/setlist_print_entries.h"
#include "printing/setlist/setlist_print_layout_controller.h"
#include "printing/ui/book_option_sections.h"
#include "printing/ui/print_layout_picker.h"
#include "printing/ui/print_options_panel.h"
#include "printing/ui/print_preview_viewer.h"
#include "printing/ui/song_pdf_save.h"
#include "printing/ui/system_print.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::printing {

using EntriesRef = std::shared_ptr<const SetlistPrintEntries>;

// The set list's entries: one row per entry with its position, title and own-settings dot.
class SetlistEntryListPanel : public Gtk::Frame {
 public:
  struct Actions {
    std::function<void(std::string entryId)> select;
    std::function<void(int from, int to)> reorder;
    std::function<void(std::vector<std::string> entryIds)> remove;
    std::function<void(std::string songId)> addSong;
  };
  SetlistEntryListPanel(core::Container& services, Actions actions);
  void update(EntriesRef entries, std::string currentId, std::set<std::string> ownIds);

  // What a key does (arrow keys, Delete, Backspace); true when consumed.
  bool handleKey(guint keyval);
  void clickRow(std::size_t index);
  void setSelectionMode(bool on);
  bool selectionMode() const { return selectionMode_; }
  const std::vector<std::string>& selectedIds() const { return selected_; }
  void selectAllOrNone();
  void removeSelected();
  void openAddSongs(bool open);
  bool addingSongs() const { return adding_; }
  void setSearch(const std::string& text) { search_.set_text(text); }
  // The add-songs rows shown: (song id, already in the set list).
  std::vector<std::pair<std::string, bool>> offeredSongs() const { return offered_; }
  void addOffered(std::size_t index);
  std::size_t rowCount() const { return rows_.size(); }
  Gtk::Widget& row(std::size_t index) { return *rows_[index]; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  core::Container& services_;
  void rebuildRows();
  void rebuildSelectionBar();
  void rebuildOffered();
  int currentIndex() const;
  void toggle(const std::string& entryId);

  Actions actions_;
  EntriesRef entries_;
  std::string currentId_;
  std::set<std::string> ownIds_;
  bool selectionMode_ = false;
  std::vector<std::string> selected_;
  bool adding_ = false;
  Gtk::Stack stack_;
  Gtk::Box listPage_, header_, selectionBar_, addPage_;
  Gtk::Label count_, selectedCount_;
  Gtk::ToggleButton selectionToggle_;
  Gtk::Button addButton_, selectAll_, deleteSelected_, addDone_;
  Gtk::ScrolledWindow scroller_, addScroller_;
  Gtk::Box rowsBox_;
  Gtk::EventBox endZone_;
  std::vector<std::unique_ptr<Gtk::EventBox>> rows_;
  Gtk::SearchEntry search_;
  Gtk::Box offeredBox_;
  Gtk::Label noMatch_;
  std::vector<std::pair<std::string, bool>> offered_;
  std::vector<std::unique_ptr<Gtk::Button>> offeredRows_;
  sigc::connection songsWatch_;
  bool settingToggle_ = false;
};

class SetlistPrintDialog;

// The layout picker's reports turned into one write each: a chosen layout reports its name and
// then its settings in one event (one write with both); a name alone (a layout saved from the
// options, or none after the shown layout was deleted) is written once the frame is drawn.
class LayoutPickReports {
 public:
  using NameOnly = std::function<void(std::optional<std::string>)>;
  using Applied = std::function<void(std::string name, settings::PrintSettings settings)>;
  LayoutPickReports(Gtk::Widget& owner, NameOnly nameOnly, Applied applied);
  void name(std::optional<std::string> name);
  void apply(settings::PrintSettings settings);

 private:
  Gtk::Widget& owner_;
  NameOnly nameOnly_;
  Applied applied_;
  std::optional<std::string> pendingName_;
  bool appliedThisFrame_ = false;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

// The options of one entry: its title and badge, the per-song options panel, the named song
// layouts and the edit-source button.
class SongLayoutPanel : public Gtk::Frame {
 public:
  SongLayoutPanel(core::Container& services, SetlistPrintLayoutController& controller, SetlistPrintEntry entry,
                  std::function<void()> editSource);
  void update(const PrintLayoutStore& document);
  PrintOptionsPanel& options() { return *options_; }
  PrintLayoutPicker& picker() { return *picker_; }
  std::string badgeText() const { return badge_.get_text(); }

 private:
  core::Container& services_;
  SetlistPrintLayoutController& controller_;
  SetlistPrintEntry entry_;
  PrintLayoutStore document_;
  LayoutPickReports reports_;
  Gtk::Box column_, header_;
  Gtk::Label title_, badge_;
  std::unique_ptr<PrintOptionsPanel> options_;
  std::unique_ptr<PrintLayoutPicker> picker_;
  Gtk::Button editSource_;
};

// The options of the whole book: the entry count, the book sections and the named book layouts.
class BookLayoutPanel : public Gtk::Frame {
 public:
  BookLayoutPanel(core::Container& services, SetlistPrintLayoutController& controller, int entryCount);
  ~BookLayoutPanel() override;
  void update(const PrintLayoutStore& document, int entryCount);
  PrintLayoutPicker& picker() { return *picker_; }
  SongOrderSection& orderSection() { return *order_; }
  CoverPageSection& coverSection() { return *cover_; }

 private:
  core::Container& services_;
  SetlistPrintLayoutController& controller_;
  PrintLayoutStore document_;
  LayoutPickReports reports_;
  Gtk::Box column_, sections_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Label count_;
  std::unique_ptr<CoverPageSection> cover_;
  std::unique_ptr<ContentsSection> contents_;
  std::unique_ptr<IndexSection> index_;
  std::unique_ptr<HeaderFooterSection> headerFooter_;
  std::unique_ptr<SongOrderSection> order_;
  std::unique_ptr<PrintLayoutPicker> picker_;
  sigc::connection settingsWatch_;
};

struct SetlistBookOutputs {
  SavePdfHooks save = systemSavePdfHooks();
  SystemPrintOptions print;
  std::function<core::Task<bool>(Gtk::Widget&, std::string fileName, std::string bytes)> share;
};

// The file base name of a set list's book: its title made safe, "tamberlo" when nothing is left.
std::string bookFileBase(const std::string& setlistTitle);

class SetlistPrintDialog : public Gtk::Dialog {
 public:
  SetlistPrintDialog(core::Container& services, std::string setlistId, SetlistBookOutputs outputs = {});
  ~SetlistPrintDialog() override;

  core::Task<void> printBook();
  core::Task<void> saveBook();
  core::Task<void> shareBook();
  // The book's PDF for a page format, from the document on screen.
  std::function<std::string(const PdfPageFormat&)> buildBookRenderer() const;
  // The font gate before an output, for families the songs' styles name that are not on this
  // device; false when the user cancels.
  core::Task<bool> fontsReady();

  bool busy() const { return busy_; }
  std::string shownBody() const { return body_.get_visible_child_name(); }
  SetlistPrintLayoutController& controller() { return *controller_; }
  SetlistEntryListPanel* entryList() { return list_.get(); }
  SongLayoutPanel* songPanel() { return songPanel_.get(); }
  BookLayoutPanel* bookPanel() { return bookPanel_.get(); }
  OptionsScope scope() const { return scope_; }
  const std::optional<std::string>& selectedEntryId() const { return selected_; }
  const FullBookPreviewState& previewState() const { return preview_->state(); }
  PrintPreviewViewer* viewer() { return previewPane_.viewer(); }
  void select(const std::string& entryId);
  void setScope(OptionsScope scope);
  // The source editor of the current entry's song in place of the options and the preview.
  void editSource();
  editor::SongSourcePanel* sourceEditor() { return source_.get(); }
  PaperSizeMenu& paperMenu() { return *paper_; }
  OrientationToggle& orientation() { return *orientation_; }
  Gtk::MenuButton& resetMenu() { return reset_; }
  core::Task<void> resetSong();
  core::Task<void> resetAll();
  Gtk::Button& printButton() { return print_; }
  Gtk::Button& saveButton() { return save_; }
  Gtk::Button& shareButton() { return share_; }
  widgets::OverlayLayer& overlay() { return layer_; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_key_release_event(GdkEventKey* event) override;

 private:
  core::Container& services_;
  bool escapeDown_ = false;
  void refresh();
  void showWorkspace();
  void documentChanged();
  void entriesChanged();
  void showPreview(const FullBookPreviewState& state);
  void rebuildOptions();
  void refreshBar();
  void setBusy(bool busy);
  void close();
  std::string title() const;
  const SetlistPrintEntry* currentEntry() const;
  // The book as shown; without `withEntries`, its entries left out (the preview shares them).
  BookPdfRequest bookRequest(const PdfPageFormat& format, bool withEntries = true) const;

  std::string setlistId_;
  SetlistBookOutputs outputs_;
  std::optional<database::Setlist> setlist_;
  bool setlistLoaded_ = false;
  std::optional<std::string> setlistError_;
  std::unique_ptr<SetlistPrintLayoutController> controller_;
  std::unique_ptr<SetlistPrintEntriesProvider> entries_;
  EntriesRef shownEntries_;
  PrintLayoutStore shownDocument_;
  std::optional<std::string> selected_;
  OptionsScope scope_ = OptionsScope::book;
  bool busy_ = false;
  widgets::OverlayLayer layer_;
  Gtk::Box content_;
  Gtk::Label heading_;
  Gtk::Stack body_;
  Gtk::Spinner loading_;
  std::unique_ptr<Gtk::Widget> errorPanel_;
  Gtk::Box workspace_, notices_, mainRow_, optionsColumn_, previewColumn_;
  std::vector<std::unique_ptr<DroppedEntriesNotice>> noticeWidgets_;
  std::unique_ptr<SetlistEntryListPanel> list_;
  std::unique_ptr<OptionsScopeToggle> scopeToggle_;
  std::unique_ptr<SongLayoutPanel> songPanel_;
  std::unique_ptr<BookLayoutPanel> bookPanel_;
  std::unique_ptr<editor::SongSourcePanel> source_;
  std::unique_ptr<FullBookPreview> preview_;
  PreviewPane previewPane_;
  Gtk::Label previewFooter_;
  Gtk::Box bar_;
  std::unique_ptr<PaperSizeMenu> paper_;
  std::unique_ptr<OrientationToggle> orientation_;
  Gtk::MenuButton reset_;
  std::unique_ptr<Gtk::Menu> resetMenu_;
  Gtk::Spinner busySpinner_;
  Gtk::Label busyText_;
  Gtk::Button cancel_, share_, save_, print_;
  std::unique_ptr<Gtk::ScrolledWindow> scroll_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> setlists_;
  core::Connections watches_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

core::Task<void> showSetlistPrintDialog(Gtk::Widget& context, core::Container& services, std::string setlistId);

}  // namespace qzv::printing
