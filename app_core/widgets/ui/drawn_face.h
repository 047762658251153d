// The base of a windowless widget that draws a list row's static parts itself (a long list makes
// and draws many rows, and one drawn widget costs less than the boxes, labels and pictures it
// replaces): a size that depends on neither the width nor the height, and the text colour and the
// muted colour of its style, read again on every change of style. Its accessible is made when asked
// for.
#pragma once

#include <gtkmm/stylecontext.h>
#include <gtkmm/widget.h>

#include "widgets/ui/accessibility.h"

namespace qzv::widgets {

class DrawnFace : public DeferringAccessible<Gtk::Widget> {
 public:
  DrawnFace() { set_has_window(false); }

 protected:
  const Gdk::RGBA& textColour() const { return textColour_; }
  const Gdk::RGBA& mutedColour() const { return mutedColour_; }
  // Called after a change of style, with the style context saved and the muted class added (read
  // more of the muted look here).
  virtual void readMutedStyle(const Glib::RefPtr<Gtk::StyleContext>&) {}
  // Called after the colours were read again.
  virtual void restyled() {}

  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_height_vfunc(minimum, natural);
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void on_style_updated() override {
    Gtk::Widget::on_style_updated();
    // Saving and restoring the context raises this again.
    if (restyling_) return;
    restyling_ = true;
    auto style = get_style_context();
    textColour_ = style->get_color(style->get_state());
    style->context_save();
    style->add_class("qzv-muted");
    mutedColour_ = style->get_color(style->get_state());
    readMutedStyle(style);
    style->context_restore();
    restyling_ = false;
    restyled();
  }

 private:
  Gdk::RGBA textColour_{"black"}, mutedColour_{"gray"};
  bool restyling_ = false;
};

}  // namespace qzv::widgets
