// Installs the application's screen in the engine's view.
#include "shell/ui/root_widget.h"

#include <gtk/gtk.h>

namespace qzv::shell {

void installRootWidget(engine::Engine& engine, Gtk::Widget& widget) {
  GtkWidget* view = engine.view();
  GtkWidget* previous = view && GTK_IS_BIN(view) ? gtk_bin_get_child(GTK_BIN(view)) : nullptr;
  Gtk::Widget* old = previous && previous != GTK_WIDGET(widget.gobj()) ? Glib::wrap(previous) : nullptr;
  widget.show();
  engine.setRootWidget(GTK_WIDGET(widget.gobj()));
  delete old;  // a screen taken out of its container would otherwise live on
}

}  // namespace qzv::shell
