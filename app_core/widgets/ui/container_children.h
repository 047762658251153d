// Taking children out of a container for good. GTK's remove() leaves a child made with
// Gtk::manage (or one GTK made, once C++ has read it) alive and unparented, with its timers, watches
// and signal connections still running: a screen that replaces children deletes them here. And a
// no-show-all container shown with what it holds.
#pragma once

#include <gtkmm/container.h>

namespace qzv::widgets {

// Takes `child` out of `container` and deletes it.
void deleteChild(Gtk::Container& container, Gtk::Widget& child);

// Takes every child out of `container` and deletes each: for a container whose children were made
// for it alone (managed, or made with new and owned by the container).
void deleteChildren(Gtk::Container& container);

// Shows `widget` with everything inside it. show_all() does nothing at all on a widget marked
// no-show-all (one its owner shows only when it has something to show), so such a widget, once its
// owner decides to show it, is shown here: itself, and each child with show_all(). A no-show-all
// widget inside it stays with its own owner's decision.
void showWithContents(Gtk::Widget& widget);

}  // namespace qzv::widgets
