// Touches anywhere in the program's windows, seen before any widget handles them. GTK hands every
// GDK event to one handler; this puts an observer in front of it (the events then go on to GTK as
// usual), so a touch that a scroll view's own drag gesture claims is still seen by the observer.
#pragma once

#include <gdk/gdk.h>

#include <functional>

#include <sigc++/connection.h>

namespace qzv::song_view {

// `observer` sees every touch event (begin, update, end, cancel) of every window until the
// connection is cut. It must not consume or change the event.
sigc::connection observeWindowTouches(std::function<void(const GdkEventTouch&)> observer);

}  // namespace qzv::song_view
