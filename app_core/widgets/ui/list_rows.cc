// The list rows' icon button and pointer handling.
#include "widgets/ui/list_rows.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>

#include <memory>

#include "widgets/ui/accessibility.h"

namespace qzv::widgets {

Gtk::Button* rowIconButton(const std::string& icon, const std::string& name, const RowIconLook& look) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(14);
  button->add(*image);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(name);
  auto style = button->get_style_context();
  if (look.destructive) style->add_class("destructive-action");
  if (!look.styleClass.empty()) style->add_class(look.styleClass);
  std::string css;
  if (look.colour) css += "color: " + *look.colour + ";";
  if (look.compact) css += " min-width: 24px; min-height: 24px; padding: 2px;";
  if (!css.empty()) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("button {" + css + " }");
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
