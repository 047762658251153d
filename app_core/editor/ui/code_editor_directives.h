// The directive list of the code editor as a standing control: the rows of the directive menu
// (group headers, snippets, the song's chords, the apply-transposition entry with its hint) in a
// scrolled list, shown in the sidebar pinned beside the editor.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <vector>

#include "library/snippet_menu.h"

namespace qzv::editor::ui {

class DirectiveList : public Gtk::ScrolledWindow {
 public:
  DirectiveList();
  // Shows the entries; choosing one runs its action after the next frame, then `picked`.
  void setEntries(std::vector<library::SnippetEntry> entries);
  std::function<void()> picked = [] {};
  // The row buttons, for tests and the accessibility tree.
  const std::vector<Gtk::Button*>& buttons() const { return buttons_; }

 private:
  Gtk::ListBox list_;
  std::vector<library::SnippetEntry> entries_;
  std::vector<Gtk::Button*> buttons_;
};

// The sidebar beside the editor: a header with the unpin button and the directive list.
class DirectiveSidebar : public Gtk::Box {
 public:
  DirectiveSidebar();
  DirectiveList& list() { return list_; }
  Gtk::Button& unpinButton() { return unpin_; }

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label title_;
  Gtk::Button unpin_;
  DirectiveList list_;
};

}  // namespace qzv::editor::ui
