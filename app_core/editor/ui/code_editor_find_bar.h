// The find bar above the code editor: a find field with previous and next buttons, the toggle of
// the replacement row, the case switch and a close button; the replacement row holds a
// replacement field, Replace and Replace all. Shift+Enter in either field finds the previous
// match, Escape closes the bar.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/togglebutton.h>

#include "editor/code_editor_find.h"

namespace qzv::editor::ui {

class CodeEditorFindBar : public Gtk::Frame {
 public:
  explicit CodeEditorFindBar(EditorFind& find);

  // Shows the bar's state (open, replacement row, case switch, the find text).
  void sync();
  // Focuses the find field with its text selected.
  void focusFindField();

  Gtk::Entry& findField() { return findField_; }
  Gtk::Entry& replaceField() { return replaceField_; }
  Gtk::Button& previousButton() { return previous_; }
  Gtk::Button& nextButton() { return next_; }
  Gtk::ToggleButton& replaceToggle() { return replaceToggle_; }
  Gtk::ToggleButton& caseSwitch() { return caseSwitch_; }
  Gtk::Button& closeButton() { return close_; }
  Gtk::Button& replaceButton() { return replace_; }
  Gtk::Button& replaceAllButton() { return replaceAll_; }

 private:
  bool onKey(GdkEventKey* event);

  EditorFind& find_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box first_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Box second_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Entry findField_;
  Gtk::Button previous_;
  Gtk::Button next_;
  Gtk::ToggleButton replaceToggle_;
  Gtk::ToggleButton caseSwitch_{"Aa"};
  Gtk::Button close_;
  Gtk::Entry replaceField_;
  Gtk::Button replace_;
  Gtk::Button replaceAll_;
  bool syncing_ = false;
};

}  // namespace qzv::editor::ui
