// The catalog of a screen tree: a root widget holds it, and `AppLocalizations::of` finds it from
// any widget below (through popovers and dialogs to the widget or window they belong to).
#include "l10n/ui/localization_root.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "l10n/providers.h"

namespace qzv::l10n {

namespace {

constexpr const char* kKey = "qzv-l10n-catalog";

using Held = std::shared_ptr<const AppLocalizations>;

const Held* heldBy(GtkWidget* w) {
  while (w) {
    if (auto* held = static_cast<const Held*>(g_object_get_data(G_OBJECT(w), kKey))) return held;
    // A popover or menu belongs to the widget it points at (its parent is the window); a
    // dialog to the window it is transient for.
    GtkWidget* up = nullptr;
    if (GTK_IS_POPOVER(w)) up = gtk_popover_get_relative_to(GTK_POPOVER(w));
    if (!up && GTK_IS_MENU(w)) up = gtk_menu_get_attach_widget(GTK_MENU(w));
    if (!up) up = gtk_widget_get_parent(w);
    if (!up && GTK_IS_WINDOW(w)) up = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(w)));
    w = up;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const AppLocalizations> AppLocalizations::sharedOf(const Gtk::Widget& widget) {
  const Held* held = heldBy(const_cast<GtkWidget*>(widget.gobj()));
  if (!held || !*held) throw std::logic_error("AppLocalizations.of: no catalog above this widget");
  return *held;
}

const AppLocalizations& AppLocalizations::of(const Gtk::Widget& widget) { return *sharedOf(widget); }

namespace ui {

void installLocalizations(Gtk::Widget& root, std::shared_ptr<const AppLocalizations> catalog) {
  g_object_set_data_full(G_OBJECT(root.gobj()), kKey, new Held(std::move(catalog)),
                         [](gpointer p) { delete static_cast<Held*>(p); });
}

LocalizationRoot::LocalizationRoot(Gtk::Widget& root, std::function<void()> rebuild) {
  auto& provider = appLocalizationsProvider();
  installLocalizations(root, provider.state());
  watch_ = provider.watch([&root, rebuild = std::move(rebuild)](const Held& catalog) {
    installLocalizations(root, catalog);
    if (rebuild) rebuild();
  });
}

LocalizationRoot::~LocalizationRoot() { watch_.disconnect(); }

}  // namespace ui
}  // namespace qzv::l10n
