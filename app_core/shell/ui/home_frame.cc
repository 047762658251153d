// The home window's frame: what start-up shows once everything below the root screen is ready.
#include "shell/ui/home_frame.h"

#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "l10n/messages/setlist_panel.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/catalog.h"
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
    : engine_(engine),
      quitting_(appQuitting(),
                [this] {
                  // The text is passed as a function because the catalog member is declared after
                  // the overlay and does not exist yet here; relabel() can then have it read
                  // again.
                  return std::string(
                      l10n::SetlistPanelMessages(*widgets::catalogOf(*this)).closingAppSavingWork());
                }),
      content_(Gtk::ORIENTATION_VERTICAL) {
  set_name("home-frame");
  // The theme the preferences choose, as the screen's one style sheet, and their UI scale.
  auto& theme = widgets::themeService();
  theme.followPreferences(core::Container::global());
  theme.installOnScreen();
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  // A stored scale of zero or less counts as 1.0, while 1.25 is taken as it is. The watch below
  // handles later changes.
  scale_.setScale(prefs.state().uiScale > 0 ? prefs.state().uiScale : 1.0);
  uiScale_ = prefs.watch([this](const settings::AppPreferences& p) { scale_.setScale(p.uiScale > 0 ? p.uiScale : 1.0); });
  content_.set_hexpand(true);
  content_.set_vexpand(true);
  // The overlay layer lies outside the scale scope, and the quitting overlay wraps both, so it can
  // cover open overlays as well as the content.
  scale_.add(content_);
  layer_.add(scale_);
  quitting_.add(layer_);
  add(quitting_);
  quitting_.show_all();
  relabel();

  lifecycleListener_ = engine_.addLifecycleListener([](engine::LifecycleState state) { onAppLifecycleChanged(state); });
  lifetime_.spawn(windowManager().addListener(this), "home frame window listener", "lifecycle");
  exitState().quitGuard = quitThroughCoordinator;
  // The close step is looked up when the coordinator asks for it; an empty one becomes nullopt,
  // telling the caller that there is nothing to close.
  shutdownCoordinator().closeDatabase = []() -> std::optional<std::function<core::Task<void>()>> {
    auto close = core::Container::global().get<core::ShutdownSteps>().libraryClose();
    if (!close) return std::nullopt;
    return close;
  };
}

// The scale watch and the window listener point at this frame, so both are undone here, while the
// members they use still exist.
HomeFrame::~HomeFrame() {
  uiScale_.disconnect();
  engine_.removeLifecycleListener(lifecycleListener_);
  windowManager().removeListener(this);
  exitState().quitGuard = nullptr;
  shutdownCoordinator().closeDatabase = nullptr;
}

void HomeFrame::relabel() { quitting_.refreshMessage(); }

void HomeFrame::saveGeometry() {
  runGuardedTask("save window geometry", WindowGeometryService::save(), "lifecycle");
}

void HomeFrame::onWindowResize() { saveGeometry(); }
void HomeFrame::onWindowMove() { saveGeometry(); }
void HomeFrame::onWindowMaximize() { saveGeometry(); }
void HomeFrame::onWindowUnmaximize() { saveGeometry(); }
// Key releases made while another window has the focus do not arrive here, so the key state is
// synchronised on return.
void HomeFrame::onWindowFocus() { runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle"); }
void HomeFrame::onWindowRestore() { runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle"); }

}  // namespace qzv::shell
