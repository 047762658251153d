// The song screen's edit half on GTK: the ChordPro code editor bound to the edit state's buffer
// model with the row naming directives a save would drop, the row listener fed by
// the selected song's stored row, the screen's save published for the shell and the menu, the
// requests the keyboard and menus post (edit mode, undo and redo, insertions), theater mode, and
// the notices and questions of the save path. The edit state, its find, the watches and the
// commands exist from the pane's construction; its widgets are made when the pane first shows
// (the editor is hidden at start) or when one of them is asked for.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <vector>

#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "editor/song_edit_state.h"
#include "editor/code_editor_find.h"
#include "editor/ui/code_editor.h"
#include "editor/ui/code_editor_directives.h"
#include "editor/ui/code_editor_find_bar.h"
#include "editor/sheet_edit_handles.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::editor::ui {

class SongEditPane : public Gtk::Box {
 public:
  // `container` holds the application's services; the edit state's own `services` default to the
  // program's (tests pass their own).
  explicit SongEditPane(core::Container& container, std::optional<SongEditServices> services = std::nullopt);
  ~SongEditPane() override;

  SongEditState& state() { return *state_; }
  // What the song sheet needs to move, insert and remove chords in this editor's text: the text
  // the sheet shows comes from `shownText`.
  SheetEditHandles sheetEditHandles(std::function<std::optional<std::string>()> shownText);
  ChordProCodeEditor& codeEditor() { return *body().editor; }
  Gtk::TextView& textView() { return codeEditor().view(); }
  DirectiveWarningRow& warningRow() { return body().warnings; }
  EditorFind& find() { return *find_; }
  // The widgets are made (on the first show, or the first ask for one of them).
  bool built() const { return body_ != nullptr; }
  // The editor's text view once the widgets are made, or null.
  const Gtk::Widget* builtTextView() const;
  // Emitted once the widgets are made.
  sigc::signal<void()>& signalBuilt() { return built_; }
  // The editor's text refuses edits (a band's locked copy: no text cursor, and a note above the
  // text says why), and the room kept clear below its last line; kept for the editor until it is
  // made.
  void setReadOnly(bool readOnly);
  bool readOnly() const { return readOnly_; }
  // The note above a read-only text, once the widgets are made.
  Gtk::Box& readOnlyNote() { return body().readOnlyNote; }
  void setBottomRoom(int room);
  // The editor takes the sheet's place: the sidebar (without its unpin button) beside it when there
  // is room, no insert button, and the directive panel in place of the pop-up menu.
  void setFillsPane(bool fills);
  // The directive panel over the dimmed window, at its top right: the directive list, a pin and a
  // close button; a click on the dim, Escape, a pick, the pin or the close button closes it. Both
  // fade in and out over 180 ms.
  void showDirectivePanel(bool hasSelection);
  void closeDirectivePanel(bool fade = true);
  Gtk::Box* directivePanel() { return panel_.get(); }
  CodeEditorFindBar& findBar() { return *body().findBar; }
  // The floating insert-directive button and the pinned sidebar beside the editor.
  Gtk::Button& insertButton() { return body().insertButton; }
  InsertSidebar& sidebar() { return body().sidebar; }
  // The small progress circle at the editor's lower corner, shown while a song save runs.
  Gtk::Spinner& savingIndicator() { return body().saving; }

 protected:
  void on_show() override;

 private:
  // The pane's widgets: the sidebar (while pinned and there is room), then the editor's column:
  // the find bar, the editor with the floating insert button and the saving circle, the warning
  // row.
  struct Body {
    Gtk::Box readOnlyNote{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Image readOnlyIcon;
    Gtk::Label readOnlyTitle, readOnlyReason;
    std::unique_ptr<ChordProCodeEditor> editor;
    std::unique_ptr<CodeEditorFindBar> findBar;
    DirectiveWarningRow warnings;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL};
    Gtk::Overlay editorLayer;
    Gtk::Button insertButton;
    Gtk::Spinner saving;
    InsertSidebar sidebar;
    Gtk::Separator sidebarRule{Gtk::ORIENTATION_VERTICAL};
  };
  // The widgets, made on first use.
  Body& body();
  void buildReadOnlyNote();
  void showReadOnly();
  void build();
  void showSaving(bool busy);
  SongEditHost makeHost();
  // The directive menu for the editor's text, at `at` (global) or its default place.
  void openDirectiveMenu(bool hasSelection, std::optional<std::pair<double, double>> at);
  // The directive menu's entries for the editor's text and the song's transposition.
  std::vector<library::SnippetEntry> directiveEntries(bool hasSelection);
  void makeFind();
  // Shows the sidebar or the insert button for the pane's width and the screen's state, and fills
  // the sidebar's list for the editor's text and selection.
  void updateBody();

  core::Container& services_;
  std::shared_ptr<SongEditState> state_;
  std::unique_ptr<EditorFind> find_;
  std::unique_ptr<Body> body_;
  sigc::signal<void()> built_;
  bool readOnly_ = false;
  int bottomRoom_ = 0;
  std::string sidebarKey_;
  std::optional<std::string> bodySongId_;
  bool bodyQueued_ = false;
  bool fillsPane_ = false;
  std::unique_ptr<Gtk::EventBox> panelDim_;
  std::unique_ptr<Gtk::Box> panel_;
  std::unique_ptr<DirectiveInsertMenu> panelList_;
  widgets::OverlayLayer* panelLayer_ = nullptr;
  core::AliveToken panelLayerAlive_;
  int lastWidth_ = -1;
  core::Connections connections_;
  bool theater_ = false;
  std::optional<bool> hiddenLibraryPanel_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::editor::ui
