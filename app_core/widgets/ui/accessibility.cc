// Accessible names, roles and descriptions of controls.
#include "widgets/ui/accessibility.h"

#include <gdkmm/general.h>
#include <gtk/gtk-a11y.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>

namespace qzv::widgets {

void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<AtkRole> role,
                   const std::string& description) {
  AtkObject* a = gtk_widget_get_accessible(widget.gobj());
  if (!a) return;
  atk_object_set_name(a, name.c_str());
  if (role) atk_object_set_role(a, *role);
  if (!description.empty()) atk_object_set_description(a, description.c_str());
}

void setAccessibleValue(Gtk::Widget& widget, const std::string& value) {
  if (AtkObject* a = gtk_widget_get_accessible(widget.gobj())) atk_object_set_description(a, value.c_str());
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

void drawnPartExtents(Gtk::Widget& widget, const Gdk::Rectangle& area, gint* x, gint* y, gint* width, gint* height,
                      AtkCoordType coords) {
  gint wx = G_MININT, wy = G_MININT, ww = 0, wh = 0;
  if (AtkObject* a = gtk_widget_get_accessible(widget.gobj()); a && ATK_IS_COMPONENT(a))
    atk_component_get_extents(ATK_COMPONENT(a), &wx, &wy, &ww, &wh, coords);
  const bool placed = wx != G_MININT && wy != G_MININT;
  if (x) *x = placed ? wx + area.get_x() : G_MININT;
  if (y) *y = placed ? wy + area.get_y() : G_MININT;
  if (width) *width = area.get_width();
  if (height) *height = area.get_height();
}

namespace {

// A notebook's tabs hidden before its pages are destroyed with it (the pages' accessibles then ask
// for no tab).
void hideTabsOnDestroy(GtkWidget* widget, gpointer) { gtk_notebook_set_show_tabs(GTK_NOTEBOOK(widget), FALSE); }

}  // namespace

void quietPageRemoval(Gtk::Notebook& notebook) {
  g_signal_connect(notebook.gobj(), "destroy", G_CALLBACK(hideTabsOnDestroy), nullptr);
}

void removeNotebookPages(Gtk::Notebook& notebook) {
  if (notebook.get_n_pages() == 0) return;
  const bool tabs = notebook.get_show_tabs();
  notebook.set_show_tabs(false);
  while (notebook.get_n_pages() > 0) notebook.remove_page(-1);
  notebook.set_show_tabs(tabs);
}

TabFace::TabFace(std::string iconName, const std::string& name, int size)
    : Gtk::Label(name), iconName_(std::move(iconName)), size_(size) {
  set_tooltip_text(name);
}

bool TabFace::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int scale = get_scale_factor();
  const int size = std::clamp(std::min(get_allocated_width() - 1, get_allocated_height()), 1, size_);
  auto theme = Gtk::IconTheme::get_for_screen(get_screen());
  Gtk::IconInfo info = theme->lookup_icon(iconName_, size, scale, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return true;
  GError* error = nullptr;
  GdkPixbuf* loaded =
      gtk_icon_info_load_symbolic_for_context(info.gobj(), get_style_context()->gobj(), nullptr, &error);
  if (error) g_error_free(error);
  auto pixbuf = Glib::wrap(loaded);
  if (!pixbuf) return true;
  cr->save();
  cr->translate((get_allocated_width() - size) / 2.0, (get_allocated_height() - size) / 2.0);
  cr->scale(1.0 / scale, 1.0 / scale);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

namespace {

// The accessible of an `AccessibleRegion`: a container's, with the region's states added.
struct RegionAccessible {
  GtkContainerAccessible parent;
};
struct RegionAccessibleClass {
  GtkContainerAccessibleClass parentClass;
};
AtkObjectClass* regionAccessibleParent = nullptr;

AtkStateSet* regionRefStateSet(AtkObject* object) {
  AtkStateSet* states = regionAccessibleParent->ref_state_set(object);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  auto* base = widget ? Glib::ObjectBase::_get_current_wrapper(reinterpret_cast<GObject*>(widget)) : nullptr;
  auto* region = dynamic_cast<AccessibleRegion*>(base);
  if (!region) return states;
  const RegionSemantics& s = region->semantics();
  if (s.toggle) {
    atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
    if (s.toggled) atk_state_set_add_state(states, ATK_STATE_CHECKED);
    if (!s.enabled) {
      atk_state_set_remove_state(states, ATK_STATE_ENABLED);
      atk_state_set_remove_state(states, ATK_STATE_SENSITIVE);
    }
  }
  if (s.selected) {
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    atk_state_set_add_state(states, ATK_STATE_SELECTED);
  }
  return states;
}

void regionAccessibleClassInit(gpointer klass, gpointer) {
  regionAccessibleParent = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
  ATK_OBJECT_CLASS(klass)->ref_state_set = regionRefStateSet;
}

GType regionAccessibleType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_CONTAINER_ACCESSIBLE, "QzvAccessibleRegionAccessible", sizeof(RegionAccessibleClass),
      regionAccessibleClassInit, sizeof(RegionAccessible), nullptr, GTypeFlags(0));
  return type;
}

AtkRole roleOf(const RegionSemantics& s) {
  if (s.toggle) return ATK_ROLE_TOGGLE_BUTTON;
  if (s.button) return ATK_ROLE_PUSH_BUTTON;
  if (s.header) return ATK_ROLE_HEADING;
  return ATK_ROLE_PANEL;
}

}  // namespace

AccessibleRegion::AccessibleRegion(Gtk::Widget& child, RegionSemantics semantics)
    : semantics_(std::move(semantics)) {
  set_name("accessible-region");
  // Before the accessible is first asked for: every region's node carries the region's states.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), regionAccessibleType());
  add(child);
  apply();
  child.show();
}

void AccessibleRegion::setSemantics(RegionSemantics semantics) {
  if (semantics == semantics_) return;
  const RegionSemantics before = semantics_;
  semantics_ = std::move(semantics);
  apply();
  AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  if (before.toggled != semantics_.toggled || before.toggle != semantics_.toggle) {
    atk_object_notify_state_change(a, ATK_STATE_CHECKED, semantics_.toggle && semantics_.toggled);
  }
  if (before.selected != semantics_.selected) atk_object_notify_state_change(a, ATK_STATE_SELECTED, semantics_.selected);
}

void AccessibleRegion::apply() {
  std::string description = semantics_.value;
  setAccessible(*this, semantics_.label, roleOf(semantics_), description);
  if (description.empty()) atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(gobj())), "");
}

bool isReducedMotion() {
  auto settings = Gtk::Settings::get_default();
  return settings && !settings->property_gtk_enable_animations().get_value();
}

}  // namespace qzv::widgets
