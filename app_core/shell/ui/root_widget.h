// Installs the application's screen in the engine's view. The screen it replaces is destroyed,
// so that it lets go of what it registered (lifecycle and window listeners, the quit guard).
#pragma once

#include <gtkmm/widget.h>

#include "engine/engine.h"

namespace qzv::shell {

void installRootWidget(engine::Engine& engine, Gtk::Widget& widget);

}  // namespace qzv::shell
