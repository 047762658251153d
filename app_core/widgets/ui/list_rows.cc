// The list rows' icon button and pointer handling.
#include "widgets/ui/list_rows.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <gtkmm/cssprovider.h>

#include <memory>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/symbolic_icon.h"

namespace qzv::widgets {

namespace {

// The row button draws its icon itself: a list makes one or more of these a row, and a picture
// widget inside each would double their number. It takes the room a 14-pixel picture would.
class RowIconButton : public Gtk::Button {
 public:
  explicit RowIconButton(std::string icon) : icon_(std::move(icon)) {}

 protected:
  static constexpr int kIcon = 14;
  // The room a child of the icon's size would add to the button's own (CSS minimum, padding,
  // border and margin).
  int around(bool horizontal) const {
    auto style = const_cast<RowIconButton*>(this)->get_style_context();
    const auto state = style->get_state();
    const auto padding = style->get_padding(state), border = style->get_border(state), margin = style->get_margin(state);
    return horizontal ? padding.get_left() + padding.get_right() + border.get_left() + border.get_right() +
                            margin.get_left() + margin.get_right()
                      : padding.get_top() + padding.get_bottom() + border.get_top() + border.get_bottom() +
                            margin.get_top() + margin.get_bottom();
  }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Button::get_preferred_width_vfunc(minimum, natural);
    minimum = std::max(minimum, kIcon + around(true));
    natural = std::max(natural, minimum);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    Gtk::Button::get_preferred_height_vfunc(minimum, natural);
    minimum = std::max(minimum, kIcon + around(false));
    natural = std::max(natural, minimum);
  }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_height_vfunc(minimum, natural);
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Gtk::Button::on_draw(cr);
    // The symbol in the button's colour of the moment (hover, pressed, insensitive).
    const double x = (get_allocated_width() - kIcon) / 2.0, y = (get_allocated_height() - kIcon) / 2.0;
    paintSymbolicIcon(*this, cr, icon_, kIcon, std::round(x), std::round(y));
    return false;
  }
 private:
  std::string icon_;
};

}  // namespace

Gtk::Button* rowIconButton(const std::string& icon, const std::string& name, const RowIconLook& look) {
  auto* button = Gtk::make_managed<RowIconButton>(icon);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(name);
  auto style = button->get_style_context();
  if (look.destructive) style->add_class("destructive-action");
  if (!look.styleClass.empty()) style->add_class(look.styleClass);
  std::string css;
  if (look.colour) css += "color: " + *look.colour + ";";
  if (look.compact) css += " min-width: 24px; min-height: 24px; padding: 2px;";
  if (!css.empty()) {
    // One provider per look: rows of a list share their buttons' looks, and reading the style
    // sheet again for each button costs more than the button.
    static std::map<std::string, Glib::RefPtr<Gtk::CssProvider>> providers;
    auto& provider = providers[css];
    if (!provider) {
      provider = Gtk::CssProvider::create();
      provider->load_from_data("button {" + css + " }");
    }
    style->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  setAccessible(*button, name, ATK_ROLE_PUSH_BUTTON);
  return button;
}

void connectRowPointer(Gtk::EventBox& area, RowPointer pointer) {
  auto shared = std::make_shared<RowPointer>(std::move(pointer));
  area.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  area.signal_button_press_event().connect([shared](GdkEventButton* e) {
    if (e->button != 1 || (shared->blocked && shared->blocked())) return false;
    if (e->type == GDK_2BUTTON_PRESS) {
      if (shared->rename) shared->rename();
      return true;
    }
    if (shared->select) shared->select();
    return false;
  });
  area.signal_enter_notify_event().connect([shared](GdkEventCrossing*) {
    if (shared->hover) shared->hover(true);
    return false;
  });
  area.signal_leave_notify_event().connect([shared](GdkEventCrossing* e) {
    if (e->detail == GDK_NOTIFY_INFERIOR) return false;
    if (shared->hover) shared->hover(false);
    return false;
  });
}

}  // namespace qzv::widgets
