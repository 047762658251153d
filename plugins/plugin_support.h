// Small helpers shared by the plug-ins.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "engine/plugin_registrar.h"

namespace qzv::plugins {

// Keeps `plugin` alive as long as the registrar's view (plug-ins live for the process).
template <class T>
T* keepWithView(QzvPluginRegistrar* registrar, std::unique_ptr<T> plugin) {
  T* raw = plugin.release();
  g_object_set_data_full(G_OBJECT(qzv_plugin_registrar_get_view(registrar)), qzv_plugin_registrar_get_name(registrar),
                         raw, [](gpointer p) { delete static_cast<T*>(p); });
  return raw;
}

// The top-level window of a view, or null.
inline GtkWindow* windowOf(QzvView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace qzv::plugins
