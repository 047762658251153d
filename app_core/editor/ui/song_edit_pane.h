// The song screen's edit half on GTK: the ChordPro code editor bound to the edit state's buffer
// model with the row naming directives a save would drop, the row listener fed by
// the selected song's stored row, the screen's save published for the shell and the menu, the
// requests the keyboard and menus post (edit mode, undo and redo, insertions), theater mode, and
// the notices and questions of the save path.
#pragma once

#include <gtkmm/box.h>

#include <memory>
#include <vector>

#include "core/lifetime.h"
#include "editor/song_edit_state.h"
#include "editor/code_editor_find.h"
#include "editor/ui/code_editor.h"
#include "editor/ui/code_editor_find_bar.h"

namespace qzv::editor::ui {

class SongEditPane : public Gtk::Box {
 public:
  // With the program's services (tests pass their own).
  explicit SongEditPane(std::optional<SongEditServices> services = std::nullopt);
  ~SongEditPane() override;

  SongEditState& state() { return *state_; }
  ChordProCodeEditor& codeEditor() { return *editor_; }
  Gtk::TextView& textView() { return editor_->view(); }
  DirectiveWarningRow& warningRow() { return warnings_; }
  EditorFind& find() { return *find_; }
  CodeEditorFindBar& findBar() { return *findBar_; }

 private:
  SongEditHost makeHost();
  // The directive menu for the editor's text, at `at` (global) or its default place.
  void openDirectiveMenu(bool hasSelection, std::optional<std::pair<double, double>> at);
  void makeFind();

  std::shared_ptr<SongEditState> state_;
  std::unique_ptr<ChordProCodeEditor> editor_;
  std::unique_ptr<EditorFind> find_;
  std::unique_ptr<CodeEditorFindBar> findBar_;
  DirectiveWarningRow warnings_;
  std::vector<sigc::connection> connections_;
  bool theater_ = false;
  std::optional<bool> hiddenLibraryPanel_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::editor::ui
