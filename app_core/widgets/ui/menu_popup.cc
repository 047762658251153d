// Opening a menu with the event that asked for it (see the header).
#include "widgets/ui/menu_popup.h"

#include <gtk/gtk.h>

namespace qzv::widgets {

namespace {

// The event being handled, else a key press of the display's keyboard on `window`; freed by the
// caller.
GdkEvent* triggerEvent(GdkWindow* window) {
  if (GdkEvent* current = gtk_get_current_event()) return current;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  if (window) event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.time = gtk_get_current_event_time();
  GdkDisplay* display = window ? gdk_window_get_display(window) : gdk_display_get_default();
  if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr)
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  return event;
}

}  // namespace

void popUpMenuAtWidget(Gtk::Menu& menu, Gtk::Widget& anchor, Gdk::Gravity widgetAnchor, Gdk::Gravity menuAnchor) {
  GdkEvent* trigger = triggerEvent(gtk_widget_get_window(anchor.gobj()));
  gtk_menu_popup_at_widget(menu.gobj(), anchor.gobj(), static_cast<GdkGravity>(widgetAnchor),
                           static_cast<GdkGravity>(menuAnchor), trigger);
  gdk_event_free(trigger);
}

void popUpMenuAtRect(Gtk::Menu& menu, const Glib::RefPtr<Gdk::Window>& window, const Gdk::Rectangle& rect,
                     Gdk::Gravity rectAnchor, Gdk::Gravity menuAnchor) {
  GdkEvent* trigger = triggerEvent(window ? window->gobj() : nullptr);
  gtk_menu_popup_at_rect(menu.gobj(), window ? window->gobj() : nullptr, rect.gobj(), static_cast<GdkGravity>(rectAnchor),
                         static_cast<GdkGravity>(menuAnchor), trigger);
  gdk_event_free(trigger);
}

}  // namespace qzv::widgets
