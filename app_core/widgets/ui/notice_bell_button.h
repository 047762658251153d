// The bell of the notices in the status bar: a square of 26 (times the UI scale) with rounded
// corners holding a bell outline of 15, in the status bar's icon-button look (hover and pressed
// backgrounds). Enabled, a press shows it pressed, a release over it runs the tap action and leaving
// it cancels the press; disabled, it reacts to nothing. Its owner shows it only while there are
// notices and puts its unread badge over it.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>

#include <functional>
#include <string>

namespace qzv::widgets {

class NoticeBellButton : public Gtk::EventBox {
 public:
  NoticeBellButton(bool enabled, const std::string& tooltip, std::function<void()> onTap);
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  bool pressedLook() const { return pressed_; }
  bool hoverLook() const { return hover_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  void on_style_updated() override;

 private:
  void setLook(bool pressed, bool hover);
  void resize();
  bool enabled_;
  bool pressed_ = false, hover_ = false;
  std::function<void()> onTap_;
  Gtk::Image bell_;
};

}  // namespace qzv::widgets
