// Accessible names, roles and descriptions of controls.
#include "widgets/ui/accessibility.h"

namespace qzv::widgets {

void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<AtkRole> role,
                   const std::string& description) {
  AtkObject* a = gtk_widget_get_accessible(widget.gobj());
  if (!a) return;
  atk_object_set_name(a, name.c_str());
  if (role) atk_object_set_role(a, *role);
  if (!description.empty()) atk_object_set_description(a, description.c_str());
}

std::string accessibleName(Gtk::Widget& widget) {
  AtkObject* a = gtk_widget_get_accessible(widget.gobj());
  const char* name = a ? atk_object_get_name(a) : nullptr;
  return name ? name : "";
}

void announce(Gtk::Widget& widget, const std::string& text) {
  AtkObject* a = gtk_widget_get_accessible(widget.gobj());
  if (!a) return;
  atk_object_set_role(a, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(a, text.c_str());
  g_signal_emit_by_name(a, "announcement", text.c_str());
}

}  // namespace qzv::widgets
