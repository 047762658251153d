// GTK sets its own handler (gtk_main_do_event) when it starts; the documented way to see events
// before it is to set a handler of one's own that passes each event on to gtk_main_do_event.
#include "widgets/ui/window_events.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <set>

#include <sigc++/signal.h>

namespace qzv::widgets {
namespace {

sigc::signal<void(const GdkEventTouch&)>& touchSignal() {
  static sigc::signal<void(const GdkEventTouch&)> signal;
  return signal;
}

// The windows whose close requests pass their modal dialogs.
std::set<GtkWindow*>& closingWindows() {
  static std::set<GtkWindow*> windows;
  return windows;
}

// The widget that holds the input of `window`'s group, when it belongs to another window.
GtkWidget* foreignGrab(GtkWindow* window) {
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
  if (!grab || gtk_widget_get_toplevel(grab) == GTK_WIDGET(window)) return nullptr;
  return grab;
}

constexpr int kCloseChecks = 20;        // the dialogs get a second to close
constexpr guint kCloseCheckMs = 50;

struct PendingClose {
  GtkWindow* window;
  int checks = 0;
};

gboolean closeWhenFree(gpointer data) {
  auto* pending = static_cast<PendingClose*>(data);
  if (!closingWindows().contains(pending->window)) {
    delete pending;
    return G_SOURCE_REMOVE;
  }
  if (!foreignGrab(pending->window)) {
    gtk_window_close(pending->window);
    delete pending;
    return G_SOURCE_REMOVE;
  }
  if (++pending->checks >= kCloseChecks) {
    delete pending;  // a dialog stayed open: the window stays too
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// A close request for one of the windows above while another window holds its input: asks the
// modal windows over it to close, then repeats the request once they are gone. Whether the event
// was taken here.
bool closeUnderModalDialog(GdkEvent* event) {
  GtkWidget* target = gtk_get_event_widget(event);
  if (!target || !GTK_IS_WINDOW(target)) return false;
  auto* window = GTK_WINDOW(target);
  if (!closingWindows().contains(window) || !foreignGrab(window)) return false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    auto* other = GTK_WINDOW(l->data);
    if (other == window || !gtk_window_get_modal(other) || !gtk_widget_get_visible(GTK_WIDGET(other))) continue;
    if (gtk_window_get_group(other) != gtk_window_get_group(window)) continue;
    gtk_window_close(other);
  }
  g_list_free(toplevels);
  g_timeout_add(kCloseCheckMs, &closeWhenFree, new PendingClose{window});
  return true;
}

bool valueControlsPassTheWheel = false;

// Whether the keyboard focus of the control's window is the control or lies inside it (a drop-down's
// focus is its inner button).
bool holdsFocus(GtkWidget* control) {
  GtkWidget* top = gtk_widget_get_toplevel(control);
  GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  return focus && (focus == control || gtk_widget_is_ancestor(focus, control));
}

// A wheel turn over an unfocused value control inside a scroll view goes to the view. Whether the
// event was taken here.
bool scrollPastValueControl(GdkEvent* event) {
  if (!valueControlsPassTheWheel) return false;
  GtkWidget* control = nullptr;
  for (GtkWidget* w = gtk_get_event_widget(event); w; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_SCROLLED_WINDOW(w)) {
      if (!control || holdsFocus(control)) return false;
      gtk_widget_event(w, event);
      return true;
    }
    const bool valueControl = GTK_IS_COMBO_BOX(w) || GTK_IS_SPIN_BUTTON(w) || (GTK_IS_RANGE(w) && !GTK_IS_SCROLLBAR(w));
    if (!control && valueControl) control = w;
  }
  return false;
}

void observeThenDispatch(GdkEvent* event, gpointer) {
  switch (event->type) {
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: touchSignal().emit(event->touch); break;
    case GDK_DELETE:
      if (closeUnderModalDialog(event)) return;
      break;
    case GDK_SCROLL:
      if (scrollPastValueControl(event)) return;
      break;
    default: break;
  }
  gtk_main_do_event(event);
}

void installHandler() {
  static const bool installed = [] {
    gdk_event_handler_set(&observeThenDispatch, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

sigc::connection observeWindowTouches(std::function<void(const GdkEventTouch&)> observer) {
  installHandler();
  return touchSignal().connect(std::move(observer));
}

void scrollViewsPastUnfocusedValueControls() {
  installHandler();
  valueControlsPassTheWheel = true;
}

void closeThroughModalDialogs(Gtk::Window& window) {
  installHandler();
  GtkWindow* w = window.gobj();
  if (!closingWindows().insert(w).second) return;
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     closingWindows().erase(GTK_WINDOW(widget));
                   }),
                   nullptr);
}

}  // namespace qzv::widgets
