// Test helper: walks the accessibility (ATK) tree below a widget and lists every operable control
// without a name: buttons, toggles, check boxes, radio buttons, entries, sliders, spin buttons,
// combo boxes and tabs. Display tests of screens call `expectEveryControlNamed`.
#pragma once

#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace qzv::widgets::testing {

struct AuditEntry {
  std::string role;  // ATK role name
  std::string name;
  std::string path;  // roles from the root, for the failure message
  bool operable = false;
};

// Every node of the tree below the widget (the widget's own node first).
std::vector<AuditEntry> accessibleTree(Gtk::Widget& root);
// The operable controls without a name.
std::vector<AuditEntry> unnamedControls(Gtk::Widget& root);
// Fails the current test, listing each unnamed control.
void expectEveryControlNamed(Gtk::Widget& root);
// The widgets below `root` (itself included) with this accessible name, in tree order.
std::vector<Gtk::Widget*> widgetsNamed(Gtk::Widget& root, const std::string& name);

}  // namespace qzv::widgets::testing
