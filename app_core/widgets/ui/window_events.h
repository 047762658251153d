// Events of the program's windows seen before GTK dispatches them. GTK hands every GDK event to one
// handler; this file owns the program's single handler in front of it, so everything that must see
// an event before any widget does goes through here.
#pragma once

#include <gdk/gdk.h>

#include <functional>

#include <sigc++/connection.h>

namespace Gtk {
class Window;
}

namespace qzv::widgets {

// `observer` sees every touch event (begin, update, end, cancel) of every window until the
// connection is cut, also a touch that a scroll view's own drag gesture claims. It must not consume
// or change the event.
sigc::connection observeWindowTouches(std::function<void(const GdkEventTouch&)> observer);

// A close request for `window` from the window system (its close button, a keyboard shortcut of the
// desktop) reaches it also while one of the program's modal dialogs holds the input, which GTK would
// otherwise drop: the modal windows are asked to close first, then the window's request goes on as
// if no dialog had been open. A dialog that stays open (it asks a question first) keeps the window
// open. Until `window` is destroyed.
void closeThroughModalDialogs(Gtk::Window& window);

// From now on, the wheel over a drop-down, a slider or a spin button that lies in a scroll view and
// does not hold the keyboard focus scrolls the view instead of changing the control's value: a
// user scrolling a panel past its controls changes none of them on the way (GTK turns a drop-down
// or a slider under the pointer by the wheel). A control the user has put the focus in takes the
// wheel as before. For every window of the program.
void scrollViewsPastUnfocusedValueControls();

}  // namespace qzv::widgets
