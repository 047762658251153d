// The application logic's entry point, run by the engine on the main loop once its view has been
// realised (see engine/app_entry.h for the contract).
//
// gtkmm is brought up on the launcher's GTK here (GTK itself is initialised already), so that the
// application's widgets are gtkmm widgets placed into the engine's view.
#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/main.h>

#include <exception>

#include "engine/app_entry.h"

namespace {

// The first screen, until the application's root screen takes its place: an empty root in the
// view's colours, so that the window appears.
void showFirstScreen(qzv::engine::Engine& engine) {
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  root->show();
  engine.setRootWidget(GTK_WIDGET(root->gobj()));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void qzv_app_main(QzvEngineHandle* handle, int,
                                                                    const char* const*) {
  try {
    Gtk::Main::init_gtkmm_internals();
    showFirstScreen(qzv::engine::fromHandle(handle));
  } catch (const std::exception& e) {
    g_critical("application logic failed to start: %s", e.what());
  } catch (...) {
    g_critical("application logic failed to start");
  }
}
