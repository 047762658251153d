// The plug-in registry: the view hands each platform plug-in a registrar under the plug-in's
// name, through which the plug-in reaches the engine's messenger and the view (and so the window).
#pragma once

#include <gtk/gtk.h>

#include "engine/view.h"

namespace qzv::engine {
class BinaryMessenger;
}

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(QzvPluginRegistrar, qzv_plugin_registrar, QZV, PLUGIN_REGISTRAR, GObject)

// A new registrar for the plug-in `name` (the caller releases it). The view must be realised.
QzvPluginRegistrar* qzv_plugin_registry_get_registrar_for_plugin(QzvView* registry, const gchar* name);

const gchar* qzv_plugin_registrar_get_name(QzvPluginRegistrar* registrar);
qzv::engine::BinaryMessenger* qzv_plugin_registrar_get_messenger(QzvPluginRegistrar* registrar);
QzvView* qzv_plugin_registrar_get_view(QzvPluginRegistrar* registrar);

// The names of the plug-ins registered so far, in order (null-terminated, owned by the view).
const gchar* const* qzv_plugin_registry_get_plugin_names(QzvView* registry);

G_END_DECLS
