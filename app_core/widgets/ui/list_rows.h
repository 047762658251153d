// What the rows of the side lists (set lists, bands, band songs) share: the flat icon button of a
// row's actions and the row's pointer (a press selects, a double press renames, hover shown).
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <pangomm/layout.h>

#include <functional>
#include <optional>
#include <string>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/container_children.h"

namespace qzv::widgets {

// What a button of a long list draws in place of a child label and picture (each child widget
// costs about as much to make, lay out and draw as the button itself): its text in its own font
// and colour of the moment, then a symbol of `symbolSize` pixels `gap` pixels after it (with
// `symbolFirst` before it); centred, or with `spread` from the start (a symbol after the text at
// the end). Its size is the one such children would give it. The accessible name is the caller's to
// set.
struct DrawnButtonLook {
  std::string text;
  std::string symbol;
  int symbolSize = 16;
  bool spread = false;
  bool symbolFirst = false;
  int gap = 4;
};

class DrawnButtonContent {
 public:
  DrawnButtonContent(Gtk::Button& button, DrawnButtonLook look) : button_(button), look_(std::move(look)) {}
  const DrawnButtonLook& look() const { return look_; }
  void setText(const std::string& text);
  void measure(bool horizontal, int& minimum, int& natural) const;
  void draw(const Cairo::RefPtr<Cairo::Context>& cr);
  // After a change of style; true when the font changed (the text is laid out again).
  bool restyled();

 private:
  int contentWidth() const;
  int contentHeight() const;
  void prepare() const;
  Gtk::Button& button_;
  DrawnButtonLook look_;
  mutable Glib::RefPtr<Pango::Layout> layout_;
  mutable int textWidth_ = 0, textHeight_ = 0;
  std::string font_;
};

// A button class (Gtk::Button, Gtk::MenuButton, ...) that draws its content so; a button that
// brings a child of its own (a menu button's arrow) loses it: deleted, as a child only taken out
// would stay alive (and every style context alive makes each later one's end slower). Its
// accessible is made when asked for.
template <class Base>
class DrawnContentButton : public DeferringAccessible<Base> {
 public:
  explicit DrawnContentButton(DrawnButtonLook look) : content_(*this, std::move(look)) {
    if (auto* child = this->get_child()) deleteChild(*this, *child);
  }
  DrawnButtonContent& content() { return content_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Base::get_preferred_width_vfunc(minimum, natural);
    content_.measure(true, minimum, natural);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    Base::get_preferred_height_vfunc(minimum, natural);
    content_.measure(false, minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_height_vfunc(minimum, natural);
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Base::on_draw(cr);
    content_.draw(cr);
    return false;
  }
  void on_style_updated() override {
    Base::on_style_updated();
    // A change of state (hover, pressed) only draws the content in its new colour.
    if (content_.restyled()) this->queue_resize();
  }

 private:
  DrawnButtonContent content_;
};

// How a row's icon button looks beside the plain flat button: GTK's destructive look, a style
// class of the caller's, the icon in a colour of its own, and the compact 24-pixel tile.
struct RowIconLook {
  bool destructive = false;
  std::string styleClass;
  std::optional<std::string> colour;  // a CSS colour
  bool compact = false;
};

// A flat button with a 14-pixel icon; its name is its tooltip and its accessible name.
Gtk::Button* rowIconButton(const std::string& icon, const std::string& name, const RowIconLook& look = {});

// What a row does with the pointer. A press of the first button calls `select`, a double press
// calls `rename` (none: the double press does nothing more); while `blocked` answers true neither
// happens (a rename running in the row, a deleted row). The pointer entering the row and leaving
// it (not into the row's own children) calls `hover`.
struct RowPointer {
  std::function<bool()> blocked;
  std::function<void()> select;
  std::function<void()> rename;
  std::function<void(bool)> hover;
};
void connectRowPointer(Gtk::EventBox& area, RowPointer pointer);

}  // namespace qzv::widgets
