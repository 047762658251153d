// The engine's view: the widget the application logic draws into. It paints its background
// colour, takes keyboard focus, starts the engine when it is realised, and emits "first-frame"
// once, after the application logic has installed its first screen and GTK has laid it out.
//
// GTK draws nothing inside a window that is not shown, so "first frame" cannot mean the first
// paint: while the window is hidden the view lays its top-level out itself (at the window's
// default size) as soon as a screen is installed, and announces the frame from there.
#pragma once

#include <gtk/gtk.h>

#include "engine/project.h"

namespace qzv::engine {
class BinaryMessenger;
class Engine;
}

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(QzvView, qzv_view, QZV, VIEW, GtkBin)

// A view on `project`; it keeps its own reference to the project.
QzvView* qzv_view_new(QzvProject* project);

void qzv_view_set_background_color(QzvView* self, const GdkRGBA* color);

// The engine, from the moment the view is realised; null before. Its messenger() is the
// application logic's end of the messenger.
qzv::engine::Engine* qzv_view_get_engine(QzvView* self);
// The native end of the engine's messenger (the launcher's and the plug-ins'); null before the
// view is realised.
qzv::engine::BinaryMessenger* qzv_view_get_messenger(QzvView* self);

// Whether the application logic has been started in this view (false before, and when it could
// not be loaded).
gboolean qzv_view_has_application(QzvView* self);

G_END_DECLS
