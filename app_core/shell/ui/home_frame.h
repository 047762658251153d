// The home window's frame: what start-up shows once everything below the root screen is ready.
// It carries the root screen's duties towards the window and the lifecycle (geometry saves,
// keyboard re-synchronisation, lifecycle reactions, the quit guard), takes its colours from the
// theme the preferences choose, and covers its content with the quitting overlay while the
// application quits.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <sigc++/connection.h>

#include "core/lifetime.h"
#include "engine/engine.h"
#include "l10n/ui/localization_root.h"
#include "shell/window_manager.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/quitting_overlay.h"
#include "widgets/ui/theme_service.h"

namespace qzv::shell {

class HomeFrame : public Gtk::Overlay, public WindowListener {
 public:
  explicit HomeFrame(engine::Engine& engine);
  ~HomeFrame() override;

  void onWindowResize() override;
  void onWindowMove() override;
  void onWindowMaximize() override;
  void onWindowUnmaximize() override;
  void onWindowFocus() override;
  void onWindowRestore() override;

  bool veilShown() const { return quitting_.scrimShown(); }
  widgets::OverlayLayer& overlayLayer() { return layer_; }

 private:
  void saveGeometry();
  // Reads the frame's texts from the catalog again.
  void relabel();

  engine::Engine& engine_;
  widgets::QuittingOverlay quitting_;
  widgets::OverlayLayer layer_;
  widgets::UiScaleScope scale_;
  Gtk::Box content_;
  engine::ListenerId lifecycleListener_ = 0;
  sigc::connection uiScale_;
  // The main root's catalog: the language preference, else the system's languages.
  l10n::ui::LocalizationRoot localization_{*this, [this] { relabel(); }};
  core::Lifetime lifetime_;
};

}  // namespace qzv::shell
