// GTK sets its own handler (gtk_main_do_event) when it starts; the documented way to see events
// before it is to set a handler of one's own that passes each event on to gtk_main_do_event.
#include "song_view/sheet_viewer/ui/window_touches.h"

#include <gtk/gtk.h>

#include <sigc++/signal.h>

namespace qzv::song_view {
namespace {

sigc::signal<void(const GdkEventTouch&)>& touchSignal() {
  static sigc::signal<void(const GdkEventTouch&)> signal;
  return signal;
}

void observeThenDispatch(GdkEvent* event, gpointer) {
  switch (event->type) {
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: touchSignal().emit(event->touch); break;
    default: break;
  }
  gtk_main_do_event(event);
}

}  // namespace

sigc::connection observeWindowTouches(std::function<void(const GdkEventTouch&)> observer) {
  static const bool installed = [] {
    gdk_event_handler_set(&observeThenDispatch, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  return touchSignal().connect(std::move(observer));
}

}  // namespace qzv::song_view
