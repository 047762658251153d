// A tooltip shown after a delay of its own (GTK 3 gives all its tooltips one fixed delay): a small
// popup under the widget once the pointer has rested on it that long; leaving the widget or
// pressing it hides it. The text is also the widget's accessible description. The widget needs a
// window of its own for the pointer's crossings (a button, an event box).
#pragma once

#include "core/connections.h"

#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <chrono>
#include <string>

namespace qzv::widgets {

class DelayedTooltip {
 public:
  // Attaches a tooltip to `widget` (replacing one attached before); it lives as long as the widget.
  static DelayedTooltip& attach(Gtk::Widget& widget, const std::string& text, std::chrono::milliseconds delay);
  // The tooltip attached to `widget`, or none.
  static DelayedTooltip* of(const Gtk::Widget& widget);

  const std::string& text() const { return text_; }
  std::chrono::milliseconds delay() const { return delay_; }
  bool shown() const { return popup_.get_visible(); }
  // What the pointer does: entering starts the delay, leaving or a press hides the tooltip.
  void enter();
  void leave();

  ~DelayedTooltip();

 private:
  DelayedTooltip(Gtk::Widget& widget, std::string text, std::chrono::milliseconds delay);
  void show();
  Gtk::Widget& widget_;
  std::string text_;
  std::chrono::milliseconds delay_;
  Gtk::Window popup_{Gtk::WINDOW_POPUP};
  Gtk::Label label_;
  sigc::connection timer_;
  core::Connections watches_;
};

}  // namespace qzv::widgets
