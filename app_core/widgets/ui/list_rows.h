// What the rows of the side lists (set lists, bands, band songs) share: the flat icon button of a
// row's actions and the row's pointer (a press selects, a double press renames, hover shown).
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>

#include <functional>
#include <optional>
#include <string>

namespace qzv::widgets {

// How a row's icon button looks beside the plain flat button: GTK's destructive look, a style
// class of the caller's, the icon in a colour of its own, and the compact 24-pixel tile.
struct RowIconLook {
  bool destructive = false;
  std::string styleClass;
  std::optional<std::string> colour;  // a CSS colour
  bool compact = false;
};

// A flat button with a 14-pixel icon; its name is its tooltip and its accessible name.
Gtk::Button* rowIconButton(const std::string& icon, const std::string& name, const RowIconLook& look = {});

// What a row does with the pointer. A press of the first button calls `select`, a double press
// calls `rename` (none: the double press does nothing more); while `blocked` answers true neither
// happens (a rename running in the row, a deleted row). The pointer entering the row and leaving
// it (not into the row's own children) calls `hover`.
struct RowPointer {
  std::function<bool()> blocked;
  std::function<void()> select;
  std::function<void()> rename;
  std::function<void(bool)> hover;
};
void connectRowPointer(Gtk::EventBox& area, RowPointer pointer);

}  // namespace qzv::widgets
