// Wraps the whole application: while the quitting flag is on, a scrim covers the window, takes
// every input, and shows a card with a spinner and the quitting message.
#include "widgets/ui/quitting_overlay.h"

#include "widgets/ui/accessibility.h"

namespace qzv::widgets {

QuittingOverlay::QuittingOverlay(core::Notifier<bool>& quitting, std::function<std::string()> message)
    : message_(std::move(message)), card_(Gtk::ORIENTATION_HORIZONTAL, 14) {
  set_name("quitting-overlay");
  scrim_.set_name("quitting-scrim");
  scrim_.get_style_context()->add_class("qzv-scrim");
  scrim_.set_above_child(false);
  // The scrim takes every press, key and scroll so nothing below it can be used.
  scrim_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::KEY_PRESS_MASK);
  scrim_.signal_button_press_event().connect([](GdkEventButton*) { return true; });
  scrim_.signal_scroll_event().connect([](GdkEventScroll*) { return true; });
  card_.get_style_context()->add_class("qzv-quitting-card");
  card_.set_halign(Gtk::ALIGN_CENTER);
  card_.set_valign(Gtk::ALIGN_CENTER);
  card_.set_margin_start(24);
  card_.set_margin_end(24);
  card_.set_size_request(-1, -1);
  spinner_.set_size_request(18, 18);
  label_.set_line_wrap(true);
  label_.set_max_width_chars(48);
  card_.pack_start(spinner_, Gtk::PACK_SHRINK);
  card_.pack_start(label_, Gtk::PACK_SHRINK);
  scrim_.add(card_);
  card_.show_all();
  scrim_.set_no_show_all(true);
  add_overlay(scrim_);
  show(quitting.state());
  watch_ = quitting.watch([this](const bool& q) { show(q); });
}

QuittingOverlay::~QuittingOverlay() { watch_.disconnect(); }

void QuittingOverlay::refreshMessage() {
  const std::string text = message_ ? message_() : "";
  label_.set_text(text);
  setAccessible(scrim_, text);
}

void QuittingOverlay::show(bool quitting) {
  if (quitting) {
    label_.set_text(message_ ? message_() : "");
    spinner_.start();
    scrim_.show();
    announce(scrim_, label_.get_text());
  } else {
    spinner_.stop();
    scrim_.hide();
  }
}

}  // namespace qzv::widgets
