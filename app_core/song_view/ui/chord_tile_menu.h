// The chord tile's action menu: a secondary click on a chord over the song's lyrics offers to
// assign a fingering, remove the assigned one, or remove the chord from its line.
#pragma once

#include <gtkmm/menu.h>

#include <functional>
#include <vector>

namespace qzv::song_view {

enum class ChordTileMenuAction { assign, removeAssignment, removeChordFromSong };

// The actions offered for the callbacks given, in menu order.
std::vector<ChordTileMenuAction> chordTileMenuActions(bool assign, bool removeAssignment, bool removeChord);

// Opens the menu at (`x`, `y`) of `context` (a 1 x 1 anchor at the pointer) with one 48 px item per
// given action: "Assign…", "Remove assignment", "Remove from line". The chosen item runs its
// action; dismissing runs nothing. When no action is given nothing opens and the result is null;
// otherwise it is the menu, which goes once it has closed.
Gtk::Menu* showChordTileMenu(Gtk::Widget& context, double x, double y, std::function<void()> onAssign,
                             std::function<void()> onRemoveAssignment, std::function<void()> onRemoveChord);

}  // namespace qzv::song_view
