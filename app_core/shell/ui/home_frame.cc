#include "shell/ui/home_frame.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "l10n/messages/setlist_panel.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/keyboard_state.h"
#include "shell/lifecycle.h"
#include "shell/shutdown.h"
#include "shell/shutdown_steps.h"
#include "shell/window_geometry.h"

namespace qzv::shell {

namespace {

core::Task<bool> quitThroughCoordinator() { co_return co_await orderlyQuit(shutdownCoordinator()); }

}  // namespace

HomeFrame::HomeFrame(engine::Engine& engine)
    : engine_(engine), content_(Gtk::ORIENTATION_VERTICAL) {
  set_name("home-frame");
  content_.set_hexpand(true);
  content_.set_vexpand(true);
  add(content_);

  // The quitting veil over everything, catching input while the application saves and closes.
  auto css = Gtk::CssProvider::create();
  css->load_from_data("#quitting-veil { background-color: rgba(0, 0, 0, 0.55); }");
  veil_.set_name("quitting-veil");
  veil_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  spinner_.set_size_request(48, 48);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  veil_.add(spinner_);
  veil_.set_no_show_all(true);
  add_overlay(veil_);
  content_.show();
  relabel();
  showVeil(isAppQuitting());
  quitting_ = appQuitting().watch([this](const bool& quitting) { showVeil(quitting); });

  lifecycleListener_ = engine_.addLifecycleListener([](engine::LifecycleState state) { onAppLifecycleChanged(state); });
  lifetime_.spawn(windowManager().addListener(this), "home frame window listener", "lifecycle");
  exitState().quitGuard = quitThroughCoordinator;
  shutdownCoordinator().closeDatabase = []() -> std::optional<std::function<core::Task<void>()>> {
    auto close = core::Container::global().get<core::ShutdownSteps>().libraryClose();
    if (!close) return std::nullopt;
    return close;
  };
}

HomeFrame::~HomeFrame() {
  quitting_.disconnect();
  engine_.removeLifecycleListener(lifecycleListener_);
  windowManager().removeListener(this);
  exitState().quitGuard = nullptr;
  shutdownCoordinator().closeDatabase = nullptr;
}

void HomeFrame::showVeil(bool quitting) {
  veil_.set_visible(quitting);
  spinner_.set_visible(quitting);
  if (quitting) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
}

void HomeFrame::relabel() {
  l10n::SetlistPanelMessages l10n{l10n::AppLocalizations::of(*this)};
  spinner_.get_accessible()->set_name(std::string(l10n.closingAppSavingWork()));
}

void HomeFrame::saveGeometry() {
  runGuardedTask("save window geometry", WindowGeometryService::save(), "lifecycle");
}

void HomeFrame::onWindowResize() { saveGeometry(); }
void HomeFrame::onWindowMove() { saveGeometry(); }
void HomeFrame::onWindowMaximize() { saveGeometry(); }
void HomeFrame::onWindowUnmaximize() { saveGeometry(); }
void HomeFrame::onWindowFocus() { runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle"); }
void HomeFrame::onWindowRestore() { runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle"); }

}  // namespace qzv::shell
