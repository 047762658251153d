// Tooltips with a delay of their own.
#include "widgets/ui/delayed_tooltip.h"

#include <glibmm/main.h>

#include "widgets/ui/accessibility.h"

namespace qzv::widgets {

namespace {
constexpr const char* kTooltipKey = "qzv-delayed-tooltip";
}

DelayedTooltip& DelayedTooltip::attach(Gtk::Widget& widget, const std::string& text, std::chrono::milliseconds delay) {
  auto* tooltip = new DelayedTooltip(widget, text, delay);
  widget.set_data(kTooltipKey, tooltip, [](void* data) { delete static_cast<DelayedTooltip*>(data); });
  return *tooltip;
}

DelayedTooltip* DelayedTooltip::of(const Gtk::Widget& widget) {
  return static_cast<DelayedTooltip*>(const_cast<Gtk::Widget&>(widget).get_data(kTooltipKey));
}

DelayedTooltip::DelayedTooltip(Gtk::Widget& widget, std::string text, std::chrono::milliseconds delay)
    : widget_(widget), text_(std::move(text)), delay_(delay) {
  popup_.set_type_hint(Gdk::WINDOW_TYPE_HINT_TOOLTIP);
  popup_.get_style_context()->add_class("tooltip");
  popup_.get_style_context()->add_class("background");
  label_.set_text(text_);
  label_.set_line_wrap(true);
  label_.set_max_width_chars(48);
  label_.set_margin_start(6);
  label_.set_margin_end(6);
  label_.set_margin_top(4);
  label_.set_margin_bottom(4);
  popup_.add(label_);
  label_.show();
  if (auto accessible = widget.get_accessible()) accessible->set_description(text_);
  widget.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
  watches_.push_back(widget.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    enter();
    return false;
  }));
  watches_.push_back(widget.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    leave();
    return false;
  }));
  watches_.push_back(widget.signal_button_press_event().connect([this](GdkEventButton*) {
    leave();
    return false;
  }, false));
  watches_.push_back(widget.signal_unmap().connect([this] { leave(); }));
}

DelayedTooltip::~DelayedTooltip() {
  timer_.disconnect();
}

void DelayedTooltip::enter() {
  if (timer_.connected() || shown() || text_.empty()) return;
  timer_ = Glib::signal_timeout().connect(
      [this] {
        show();
        return false;
      },
      static_cast<unsigned>(delay_.count()));
}

void DelayedTooltip::leave() {
  timer_.disconnect();
  popup_.hide();
}

void DelayedTooltip::show() {
  auto* top = dynamic_cast<Gtk::Window*>(widget_.get_toplevel());
  if (!top || !top->get_window() || !widget_.get_mapped()) return;
  int x = 0, y = 0, originX = 0, originY = 0;
  if (!widget_.translate_coordinates(*top, 0, 0, x, y)) return;
  top->get_window()->get_origin(originX, originY);
  popup_.set_transient_for(*top);
  popup_.move(originX + x, originY + y + widget_.get_allocated_height() + 4);
  popup_.show();
}

}  // namespace qzv::widgets
