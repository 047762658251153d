// Widgets a screen has replaced, hidden at once and deleted once the frame that shows what replaced
// them is drawn: taking apart a list of rows costs as much as making one, and the new rows need
// not wait for it.
#pragma once

#include <gtk/gtk.h>
#include <glibmm/main.h>
#include <gtkmm/container.h>

#include <utility>
#include <vector>

#include "widgets/ui/container_children.h"

namespace qzv::bands::ui {

class RetiredWidgets {
 public:
  RetiredWidgets() = default;
  RetiredWidgets(const RetiredWidgets&) = delete;
  RetiredWidgets& operator=(const RetiredWidgets&) = delete;
  // The owner calls disposeAll() while the parents still exist; this only drops the signals.
  ~RetiredWidgets() { stopWaiting(); }

  // `widget` (a child of `parent`, made with new) leaves the screen now and is deleted after the
  // next frame; at once when `parent` is not on screen (no frame comes).
  void retire(Gtk::Container& parent, Gtk::Widget* widget) {
    if (!widget) return;
    GdkFrameClock* clock = parent.get_mapped() ? gtk_widget_get_frame_clock(GTK_WIDGET(parent.gobj())) : nullptr;
    if (!clock) {
      widgets::deleteChild(parent, *widget);
      return;
    }
    widget->hide();
    held_.emplace_back(&parent, widget);
    if (clock_ || idle_.connected()) return;
    clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    afterPaint_ = g_signal_connect_swapped(clock_, "after-paint", G_CALLBACK(+[](RetiredWidgets* self) {
                                             self->stopWaitingForPaint();
                                             self->idle_ = Glib::signal_idle().connect([self] {
                                               self->disposeAll();
                                               return false;
                                             });
                                           }),
                                           this);
  }

  // Deletes every widget still held.
  void disposeAll() {
    stopWaiting();
    for (auto& [parent, widget] : std::exchange(held_, {})) widgets::deleteChild(*parent, *widget);
  }

  std::size_t held() const { return held_.size(); }

 private:
  void stopWaitingForPaint() {
    if (!clock_) return;
    // A window that went before the owner took its frame clock's handlers with it (the clock is
    // disposed with its window; the reference held here keeps only the object).
    if (g_signal_handler_is_connected(clock_, afterPaint_)) g_signal_handler_disconnect(clock_, afterPaint_);
    g_object_unref(clock_);
    clock_ = nullptr;
  }
  void stopWaiting() {
    stopWaitingForPaint();
    idle_.disconnect();
  }

  std::vector<std::pair<Gtk::Container*, Gtk::Widget*>> held_;
  GdkFrameClock* clock_ = nullptr;
  gulong afterPaint_ = 0;
  sigc::connection idle_;
};

}  // namespace qzv::bands::ui
