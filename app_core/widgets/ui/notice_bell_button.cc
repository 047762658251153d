// The notices bell of the status bar.
#include "widgets/ui/notice_bell_button.h"

#include <cmath>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

// Turns raw button and crossing events into a click on a small icon, with the pressed and hover
// state kept in two flags that setLook() mirrors as style classes. A press sets the pressed flag,
// a release counts only while it is still set, and leaving or disabling clears it. Sizes follow
// the UI scale and are computed again at each style update.
NoticeBellButton::NoticeBellButton(bool enabled, const std::string& tooltip, std::function<void()> onTap)
    : enabled_(enabled), onTap_(std::move(onTap)) {
  set_name("notice-bell");
  get_style_context()->add_class("qzv-status-icon-button");
  set_tooltip_text(tooltip);
  setAccessible(*this, tooltip, ATK_ROLE_PUSH_BUTTON);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  bell_.set_from_icon_name("preferences-system-notifications-symbolic", Gtk::ICON_SIZE_BUTTON);
  bell_.set_halign(Gtk::ALIGN_CENTER);
  bell_.set_valign(Gtk::ALIGN_CENTER);
  add(bell_);
  setEnabled(enabled);
  resize();
}

void NoticeBellButton::setEnabled(bool enabled) {
  enabled_ = enabled;
  set_sensitive(enabled);
  if (!enabled) setLook(false, false);
}

void NoticeBellButton::resize() {
  const double scale = uiScaleOf(*this);
  // Rounded to whole pixels: at a scale of 1.25 the side is 32.5, so 33, and the icon 18.75, so
  // 19.
  const int side = static_cast<int>(std::lround(26 * scale));
  set_size_request(side, side);
  bell_.set_pixel_size(static_cast<int>(std::lround(15 * scale)));
}

void NoticeBellButton::on_style_updated() {
  Gtk::EventBox::on_style_updated();
  resize();  // the UI scale comes with the style sheet
}

void NoticeBellButton::setLook(bool pressed, bool hover) {
  pressed_ = pressed;
  hover_ = hover;
  auto style = get_style_context();
  if (pressed) style->add_class("pressed");
  else style->remove_class("pressed");
  if (hover) style->add_class("hover");
  else style->remove_class("hover");
}

bool NoticeBellButton::on_button_press_event(GdkEventButton* event) {
  // GDK sends a double click as an extra event after the normal presses; the type check keeps it
  // from counting as another press.
  if (!enabled_ || event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
  setLook(true, hover_);
  return true;
}

bool NoticeBellButton::on_button_release_event(GdkEventButton* event) {
  // Without the pressed flag, a release after the pointer had left and come back would still tap.
  if (!enabled_ || event->button != 1 || !pressed_) return false;
  // The look is reset before the action runs, so the action finds the button at rest.
  setLook(false, hover_);
  // The pointer stays grabbed during a press, so the release can arrive with coordinates outside:
  // at a side of 26, x = 25.5 is inside and x = 26 is not.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() && event->y < get_allocated_height();
  if (inside && onTap_) onTap_();
  return true;
}

bool NoticeBellButton::on_enter_notify_event(GdkEventCrossing*) {
  if (enabled_) setLook(pressed_, true);
  return false;
}

bool NoticeBellButton::on_leave_notify_event(GdkEventCrossing*) {
  if (enabled_) setLook(false, false);  // leaving cancels a press
  return false;
}

}  // namespace qzv::widgets
