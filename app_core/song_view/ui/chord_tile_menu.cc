// The chord tile's action menu.
#include "song_view/ui/chord_tile_menu.h"

#include <glibmm/main.h>
#include <gtkmm/menuitem.h>

#include "l10n/messages/chord_editor.h"
#include "l10n/messages/paper.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

// Builds and opens a context menu whose items depend on which callbacks the caller supplies.
// chordTileMenuActions() fixes which actions appear and in what order, without touching any
// widget, and showChordTileMenu() turns that list into labelled items wired to the callbacks. With
// assign and removeChord true and removeAssignment false, the list is assign, removeChordFromSong.
std::vector<ChordTileMenuAction> chordTileMenuActions(bool assign, bool removeAssignment, bool removeChord) {
  std::vector<ChordTileMenuAction> actions;
  if (assign) actions.push_back(ChordTileMenuAction::assign);
  if (removeAssignment) actions.push_back(ChordTileMenuAction::removeAssignment);
  if (removeChord) actions.push_back(ChordTileMenuAction::removeChordFromSong);
  return actions;
}

// An empty std::function means that the action is not offered. The callbacks are copied into the
// items, so they stay valid after this call returns, for as long as the menu exists.
Gtk::Menu* showChordTileMenu(Gtk::Widget& context, double x, double y, std::function<void()> onAssign,
                             std::function<void()> onRemoveAssignment, std::function<void()> onRemoveChord) {
  const auto actions = chordTileMenuActions(bool(onAssign), bool(onRemoveAssignment), bool(onRemoveChord));
  if (actions.empty()) return nullptr;
  const auto& catalog = *widgets::catalogOf(context);
  const l10n::ChordEditorMessages chords(catalog);
  auto* menu = Gtk::make_managed<Gtk::Menu>();
  for (const ChordTileMenuAction action : actions) {
    std::string label;
    std::function<void()> run;
    switch (action) {
      case ChordTileMenuAction::assign:
        label = chords.assignEllipsis();
        run = onAssign;
        break;
      case ChordTileMenuAction::removeAssignment:
        label = l10n::PaperMessages(catalog).removeAssignmentButton();
        run = onRemoveAssignment;
        break;
      case ChordTileMenuAction::removeChordFromSong:
        label = chords.removeFromLine();
        run = onRemoveChord;
        break;
    }
    auto* item = Gtk::make_managed<Gtk::MenuItem>(label);
    item->set_size_request(-1, 48);
    widgets::setAccessible(*item, label);
    item->signal_activate().connect(std::move(run));
    menu->append(*item);
  }
  // Attaching ties the menu's life to the context widget.
  menu->attach_to_widget(context);
  // The menu goes once it has closed and the chosen item's action has run; a context destroyed
  // before takes the menu with it, and the pending removal is dropped with the menu.
  menu->signal_deactivate().connect([menu] {
    Glib::signal_idle().connect_once(sigc::track_obj([menu] { gtk_widget_destroy(GTK_WIDGET(menu->gobj())); }, *menu));
  });
  menu->show_all();
  if (auto window = context.get_window()) {
    Gdk::Rectangle anchor(static_cast<int>(x), static_cast<int>(y), 1, 1);
    // A widget without its own window draws in its parent's, so the point is shifted by the
    // widget's place there: x 5 in a widget allocated at 40 becomes 45.
    if (!context.get_has_window()) {
      const Gtk::Allocation a = context.get_allocation();
      anchor = Gdk::Rectangle(anchor.get_x() + a.get_x(), anchor.get_y() + a.get_y(), 1, 1);
    }
    widgets::popUpMenuAtRect(*menu, window, anchor, Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST);
  }
  return menu;
}

}  // namespace qzv::song_view
