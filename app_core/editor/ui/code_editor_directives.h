// The directive insert menu as a standing control: one button per group of the directive menu
// (the song's chords with the chord bracket, sections, metadata, the transposition), each opening
// its items beside it; and the sidebar that shows it pinned beside the editor.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/snippet_menu.h"

namespace qzv::editor::ui {

class DirectiveInsertMenu : public Gtk::ScrolledWindow {
 public:
  DirectiveInsertMenu();
  ~DirectiveInsertMenu() override;
  // Shows the entries, a group button per header; choosing an item runs `picked` at once and the
  // item's action after the next frame.
  void setEntries(std::vector<library::SnippetEntry> entries);
  std::function<void()> picked = [] {};
  const std::vector<Gtk::MenuButton*>& groups() const { return groups_; }
  // The items of a group's menu.
  std::vector<Gtk::MenuItem*> itemsOf(Gtk::MenuButton& group) const;

 private:
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 2};
  std::vector<Gtk::MenuButton*> groups_;
  std::vector<std::unique_ptr<Gtk::Menu>> menus_;
};

// The header text of the directive panel and the insert sidebar: the small title style, wrapping
// onto at most two lines; what does not fit on them is cut off, without an ellipsis.
class MenuHeaderText : public Gtk::ScrolledWindow {
 public:
  explicit MenuHeaderText(const std::string& text);
  Gtk::Label& label() { return label_; }

 protected:
  // As high as the text takes at the width it gets, up to two lines: a scrolled window asks for
  // its child's height at the child's natural width (one line), so a title that wraps in a narrow
  // card lost its second line.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  Gtk::Label label_;
  int twoLines_ = 0;
};
MenuHeaderText* menuHeaderText(const std::string& text);

// The sidebar beside the editor: a header with the unpin button and the insert menu.
class InsertSidebar : public Gtk::Box {
 public:
  InsertSidebar();
  DirectiveInsertMenu& list() { return list_; }
  Gtk::Button& unpinButton() { return unpin_; }

 protected:
  // Always the sidebar's width: the editor beside it takes the rest of the pane.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button unpin_;
  DirectiveInsertMenu list_;
};

}  // namespace qzv::editor::ui
