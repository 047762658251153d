// Taking children out of a container for good. GTK's remove() leaves a child made with
// Gtk::manage (or one GTK made, once C++ has read it) alive and unparented, with its timers, watches
// and signal connections still running: a screen that replaces children deletes them here.
#pragma once

#include <gtkmm/container.h>

namespace qzv::widgets {

// Takes `child` out of `container` and deletes it.
void deleteChild(Gtk::Container& container, Gtk::Widget& child);

// Takes every child out of `container` and deletes each: for a container whose children were made
// for it alone (managed, or made with new and owned by the container).
void deleteChildren(Gtk::Container& container);

}  // namespace qzv::widgets
