// The song screen's edit half on GTK: a text view bound to the edit state's buffer model (offsets
// converted between the view's characters and the model's UTF-16 units), the row listener fed by
// the selected song's stored row, the screen's save published for the shell and the menu, the
// requests the keyboard and menus post (edit mode, undo and redo, insertions), theater mode, and
// the notices and questions of the save path.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <memory>
#include <vector>

#include "core/lifetime.h"
#include "editor/song_edit_state.h"

namespace qzv::editor::ui {

// Character offset of the view to UTF-16 units of the model, and back.
int utf16FromCharOffset(std::string_view text, int charOffset);
int charOffsetFromUtf16(std::string_view text, int units);

class SongEditPane : public Gtk::Box {
 public:
  // With the program's services (tests pass their own).
  explicit SongEditPane(std::optional<SongEditServices> services = std::nullopt);
  ~SongEditPane() override;

  SongEditState& state() { return *state_; }
  Gtk::TextView& textView() { return view_; }

 private:
  SongEditHost makeHost();
  void viewToModel();
  void modelToView();
  bool onKey(GdkEventKey* event);

  Gtk::ScrolledWindow scroll_;
  Gtk::TextView view_;
  std::shared_ptr<SongEditState> state_;
  std::vector<sigc::connection> connections_;
  bool applyingModel_ = false;
  bool applyingView_ = false;
  bool theater_ = false;
  std::optional<bool> hiddenLibraryPanel_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::editor::ui
