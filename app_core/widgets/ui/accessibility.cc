// Accessible names, roles and descriptions of controls.
#include "widgets/ui/accessibility.h"

#include <gtk/gtk-a11y.h>
#include <gtkmm/settings.h>

#include "widgets/ui/symbolic_icon.h"

namespace qzv::widgets {

void DeferredAccessible::accessibleMade(AtkObject* accessible) {
  if (made_ || !accessible) return;
  made_ = true;
  if (name_) atk_object_set_name(accessible, name_->c_str());
  if (role_) atk_object_set_role(accessible, *role_);
  if (description_) atk_object_set_description(accessible, description_->c_str());
  name_.reset();
  description_.reset();
}

void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<AtkRole> role,
                   const std::string& description) {
  if (auto* deferred = dynamic_cast<DeferredAccessible*>(&widget); deferred && !deferred->made_) {
    deferred->name_ = name;
    if (role) deferred->role_ = role;
    if (!description.empty()) deferred->description_ = description;
    return;
  }
  AtkObject* a = gtk_widget_get_accessible(widget.gobj());
  if (!a) return;
  atk_object_set_name(a, name.c_str());
  if (role) atk_object_set_role(a, *role);
  if (!description.empty()) atk_object_set_description(a, description.c_str());
}

void setAccessibleValue(Gtk::Widget& widget, const std::string& value) {
  if (auto* deferred = dynamic_cast<DeferredAccessible*>(&widget); deferred && !deferred->made_) {
    deferred->description_ = value;
    return;
  }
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

// GTK's accessible of a notebook page, told that its page was taken out, lets go of its parent,
// and the accessibility bridge then reads the page's states, for which the accessible asks the
// notebook for the tab of the page that is no longer there (a critical warning). With the tabs
// hidden it asks for none. The notebooks marked by `quietPageRemoval` hide their tabs for each
// page taken out, by whatever path (a page taken out, a page's widget destroyed by its owner, the
// notebook destroyed): a hook on the signal runs before every handler of it, the accessible's
// included, however late the accessible was made; the tabs show again after the last handler.
constexpr const char* kQuietRemoval = "qzv-quiet-page-removal";
constexpr const char* kTabsHiddenForRemoval = "qzv-tabs-hidden-for-removal";

gboolean hideTabsBeforePageRemoved(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n == 0 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_NOTEBOOK(object) || !g_object_get_data(object, kQuietRemoval)) return TRUE;
  if (gtk_notebook_get_show_tabs(GTK_NOTEBOOK(object))) {
    g_object_set_data(object, kTabsHiddenForRemoval, GINT_TO_POINTER(1));
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(object), FALSE);
  }
  return TRUE;
}

void showTabsAfterPageRemoved(GtkNotebook* notebook, GtkWidget*, guint, gpointer) {
  if (!g_object_get_data(G_OBJECT(notebook), kTabsHiddenForRemoval)) return;
  g_object_set_data(G_OBJECT(notebook), kTabsHiddenForRemoval, nullptr);
  if (!gtk_widget_in_destruction(GTK_WIDGET(notebook))) gtk_notebook_set_show_tabs(notebook, TRUE);
}

// A notebook being destroyed keeps its tabs hidden while its pages go.
void hideTabsOnDestroy(GtkWidget* widget, gpointer) { gtk_notebook_set_show_tabs(GTK_NOTEBOOK(widget), FALSE); }

}  // namespace

void quietPageRemoval(Gtk::Notebook& notebook) {
  static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("page-removed", GTK_TYPE_NOTEBOOK), 0,
                                                        hideTabsBeforePageRemoved, nullptr, nullptr);
  static_cast<void>(hook);
  GObject* object = G_OBJECT(notebook.gobj());
  if (g_object_get_data(object, kQuietRemoval)) return;
  g_object_set_data(object, kQuietRemoval, GINT_TO_POINTER(1));
  g_signal_connect_after(object, "page-removed", G_CALLBACK(showTabsAfterPageRemoved), nullptr);
  g_signal_connect(object, "destroy", G_CALLBACK(hideTabsOnDestroy), nullptr);
}

void removeNotebookPages(Gtk::Notebook& notebook) {
  if (notebook.get_n_pages() == 0) return;
  const bool tabs = notebook.get_show_tabs();
  notebook.set_show_tabs(false);
  while (notebook.get_n_pages() > 0) notebook.remove_page(-1);
  notebook.set_show_tabs(tabs);
}

namespace {

constexpr const char* kGivesUpLinks = "qzv-gives-up-links";

// A label's link accessible let go by its label (its text changed, or the label destroyed) is told
// gone: GTK drops it without a word.
gboolean tellLetGoLinkGone(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 2 || !G_VALUE_HOLDS_OBJECT(&params[0]) || !G_VALUE_HOLDS_POINTER(&params[1])) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  const auto* values = static_cast<const AtkPropertyValues*>(g_value_get_pointer(&params[1]));
  if (!ATK_IS_OBJECT(object) || !values || g_strcmp0(values->property_name, "accessible-parent") != 0) return TRUE;
  AtkObject* link = ATK_OBJECT(object);
  if (atk_object_get_role(link) != ATK_ROLE_LINK || atk_object_get_parent(link)) return TRUE;
  atk_object_notify_state_change(link, ATK_STATE_DEFUNCT, TRUE);
  return TRUE;
}

// Runs before GTK's own part of the destruction, which takes the accessible from the label: the
// links go while the label is whole.
void giveUpLinksOnDestroy(GtkWidget* widget, gpointer) { gtk_label_set_text(GTK_LABEL(widget), ""); }

void beforeLinkedTextChanges(Gtk::Label& label) {
  static const gulong hook = [] {
    g_type_class_unref(g_type_class_ref(ATK_TYPE_OBJECT));
    return g_signal_add_emission_hook(g_signal_lookup("property-change", ATK_TYPE_OBJECT), 0, tellLetGoLinkGone,
                                      nullptr, nullptr);
  }();
  static_cast<void>(hook);
  GObject* object = G_OBJECT(label.gobj());
  if (g_object_get_data(object, kGivesUpLinks)) return;
  g_object_set_data(object, kGivesUpLinks, GINT_TO_POINTER(1));
  g_signal_connect(object, "destroy", G_CALLBACK(giveUpLinksOnDestroy), nullptr);
}

}  // namespace

void setLinkedMarkup(Gtk::Label& label, const std::string& markup) {
  beforeLinkedTextChanges(label);
  label.set_markup(markup);
}

void setLinkedText(Gtk::Label& label, const std::string& text) {
  beforeLinkedTextChanges(label);
  label.set_text(text);
}

TabFace::TabFace(std::string iconName, const std::string& name, int size)
    : Gtk::Label(name), iconName_(std::move(iconName)), size_(size) {
  set_tooltip_text(name);
}

bool TabFace::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int scale = get_scale_factor();
  const int size = std::clamp(std::min(get_allocated_width() - 1, get_allocated_height()), 1, size_);
  // The label's colour of the moment, on the device's pixels.
  paintSymbolicIcon(cr, iconName_, size * scale, (get_allocated_width() - size) / 2.0,
                    (get_allocated_height() - size) / 2.0, get_style_context()->get_color(get_state_flags()),
                    1.0 / scale);
  return true;
}

bool isReducedMotion() {
  auto settings = Gtk::Settings::get_default();
  return settings && !settings->property_gtk_enable_animations().get_value();
}

}  // namespace qzv::widgets
