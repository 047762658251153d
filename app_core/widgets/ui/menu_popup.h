// Opening a menu with the event that asked for it. GTK takes the pointer and the keyboard for a
// menu with the device of its trigger event: the event being handled when a press opens the menu;
// when the menu opens without one (a screen reader's press action, a key binding that runs later),
// a key press of the display's keyboard made for it, so the menu takes the keys as after a key.
#pragma once

#include <gdkmm/rectangle.h>
#include <gdkmm/window.h>
#include <gtkmm/menu.h>

namespace qzv::widgets {

void popUpMenuAtWidget(Gtk::Menu& menu, Gtk::Widget& anchor, Gdk::Gravity widgetAnchor, Gdk::Gravity menuAnchor);
void popUpMenuAtRect(Gtk::Menu& menu, const Glib::RefPtr<Gdk::Window>& window, const Gdk::Rectangle& rect,
                     Gdk::Gravity rectAnchor, Gdk::Gravity menuAnchor);

}  // namespace qzv::widgets
