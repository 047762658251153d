// The status bar's sync button: the sync icon, turning while a cycle runs (or the cycle's progress
// ring while it counts its work), the problem icon in the error colour when the last sync failed or
// the library key is locked; its tooltip and accessible name say which, with the shortcut. A
// press syncs, or opens the unlock prompt while the key is locked and nothing runs.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

#include "core/connections.h"
#include "core/container.h"
#include "settings/state_holders.h"
#include "widgets/ui/progress_ring.h"

namespace qzv::l10n {
class AppLocalizations;
}
namespace qzv::commands {
class CommandRegistry;
}

namespace qzv::cloud::ui {

// What the button shows for a sync state.
struct SyncStatusLook {
  enum class Kind { idle, running, failed, locked };
  Kind kind = Kind::idle;
  std::string icon;         // a symbolic icon name
  bool errorColour = false;
  std::string tooltip;      // also the accessible name
  std::optional<double> progress;  // the cycle's counted progress (0..1) while it runs
  bool spinning = false;
  bool operator==(const SyncStatusLook&) const = default;
};
SyncStatusLook syncStatusLook(const settings::SyncState& state, const l10n::AppLocalizations& catalog,
                              bool reducedMotion);

// The icon, turned about its centre by the animation while it spins.
class SyncStatusIcon : public Gtk::DrawingArea {
 public:
  explicit SyncStatusIcon(int size);
  ~SyncStatusIcon() override;
  void show(const std::string& icon, std::optional<std::uint32_t> colour, bool spinning);
  bool spinning() const { return spinning_; }
  double angle() const { return angle_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void updateTick();
  std::string icon_;
  std::optional<std::uint32_t> colour_;
  bool spinning_ = false;
  double angle_ = 0;
  guint tick_ = 0;
  gint64 start_ = 0;
};

class SyncStatusButton : public Gtk::Button {
 public:
  explicit SyncStatusButton(core::Container& services);
  ~SyncStatusButton() override;
  const SyncStatusLook& look() const { return look_; }
  SyncStatusIcon& icon() { return icon_; }
  widgets::ProgressRingWithPercent& ring() { return ring_; }
  void update();

 private:
  core::Container& services_;
  int size_;
  SyncStatusIcon icon_;
  widgets::ProgressRingWithPercent ring_;
  SyncStatusLook look_;
  core::Connections watches_;
};

// The "Sync now" command of the keys and the menu bar: a manual sync request.
void registerSyncCommands(core::Container& services, commands::CommandRegistry& registry);

}  // namespace qzv::cloud::ui
