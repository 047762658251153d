// The one lighting engine of the process: built while the feature toggle "features.dmx_enabled"
// is on, following the Art-Net output settings and the fixture and scene library, torn down
// (stalled flag cleared, blackout, dispose) when the toggle goes off. A new engine's first frame
// goes out only after the old engine's blackout.
//
// Around it: the output switch of the control actions, the current set-list entry's cue, and the
// follower that plays each entry's cue when the entry becomes the active one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/control_seams.h"
#include "core/clock.h"
#include "core/app_state.h"
#include "core/completer.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "lighting/dmx_engine.h"
#include "settings/persisted_flag.h"
#include "settings/stored_settings.h"

namespace qzv::core {
class Container;
}

namespace qzv::lighting {

class DmxLibrary;

// True while the lighting output cannot deliver (a run of failed sends, a broadcast with no
// network, a destination that is no address); the banner and the lighting page show it.
using DmxOutputStalled = core::FlagHolder<struct DmxOutputStalledTag, false>;

using ProbeFactory = std::function<std::shared_ptr<artnet::ConnectivityProbe>()>;

class DmxEngineProvider {
 public:
  static std::shared_ptr<DmxEngineProvider> create(core::Container& container);
  DmxEngineProvider(settings::PersistedFlag& toggle, settings::ArtNetOutputSettingsHolder& settings,
                    DmxLibrary& library, core::Notifier<bool>& stalled, ProbeFactory makeProbe,
                    core::Clock& clock = core::clock());
  ~DmxEngineProvider();
  DmxEngineProvider(const DmxEngineProvider&) = delete;
  DmxEngineProvider& operator=(const DmxEngineProvider&) = delete;

  // The running engine, or null while the toggle is off.
  core::Notifier<std::shared_ptr<DmxEngine>>& engine() { return engine_; }
  DmxEngine* current() const { return engine_.state().get(); }
  // The running engine's sender, when it is the Art-Net output.
  artnet::ArtNetSender* sender() const { return sender_.get(); }
  // Waits until the engine follows the toggle (a build or teardown under way has ended).
  core::Task<void> settled();
  // Tears the engine down (the quit step); the toggle is not changed.
  core::Task<void> shutDown();

 private:
  void follow();
  core::Task<void> reconcile();
  void build();
  core::Task<void> teardown();
  void onSettings(const settings::ArtNetOutputSettings& next);
  void pushLibrary();

  settings::PersistedFlag& toggle_;
  settings::ArtNetOutputSettingsHolder& settings_;
  DmxLibrary& library_;
  core::Notifier<bool>& stalled_;
  ProbeFactory makeProbe_;
  core::Clock& clock_;
  core::Notifier<std::shared_ptr<DmxEngine>> engine_{nullptr};
  std::shared_ptr<artnet::ArtNetSender> sender_;
  std::shared_ptr<artnet::ConnectivityProbe> probe_;
  core::Connections engineConnections_;
  sigc::connection toggleConnection_;
  settings::ArtNetOutputSettings applied_;
  std::shared_ptr<bool> healthActive_;
  bool busy_ = false;
  bool again_ = false;
  bool shutDown_ = false;
  core::Completer<void> idle_;
  core::Lifetime lifetime_;
};

// The output switch of the control actions: on, off, or (none) the negation of the stored value.
// Nothing while the lighting feature is off.
core::Task<void> setDmxOutput(std::optional<bool> on);

// Plays the cue of the active entry of the selected set list; nothing without an engine, a set
// list or an active entry.
void applyCurrentEntryCue();

// The control actions' DMX seam over the engine provider (registered by the composition root).
class DmxControlActions : public controls::DmxControl {
 public:
  explicit DmxControlActions(core::Container& container) : container_(container) {}
  void blackout() override;
  void applyCurrentEntryCue() override;
  void setOutput(std::optional<bool> on) override;

 private:
  core::Container& container_;
};

}  // namespace qzv::lighting
