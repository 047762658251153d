// The control surfaces' start-up and quit steps.
#include "controls/lifecycle_steps.h"

#include "controls/app_events.h"
#include "controls/control_mappings.h"
#include "controls/footswitch.h"
#include "controls/midi/midi_control_listener.h"
#include "controls/osc/osc_input_controller.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "engine/keys.h"
#include "library/song_list_seams.h"
#include "settings/persisted_flag.h"

namespace qzv::controls {

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown) {
  registerFeatureProbes();
  startup.add({"start the control surfaces", core::startup_order::controlSurfaces, [](core::StartupContext&) -> core::Task<void> {
                 auto& c = core::Container::global();
                 c.get<AppEventWatcher>();
                 c.get<FootswitchController>();
                 c.get<MidiControlListener>();
                 c.get<OscInputController>();
                 co_return;
               }});
  shutdown.add({"control_surfaces", core::quit_order::controlSurfaces,
                []() -> core::Task<void> {
                  auto& c = core::Container::global();
                  c.get<MidiService>().dispose();
                  co_await oscTransport().dispose();
                },
                std::chrono::milliseconds(2000)});
}

namespace {
class FootswitchKeyClaims : public library::SongListKeyClaims {
 public:
  bool claimsKey(std::uint16_t keycode, bool ctrl, bool shift, bool alt, bool meta) override {
    auto& c = core::Container::global();
    if (!c.get<settings::PersistedFlags>().flag(settings::flagkeys::kFootswitchEnabled).value()) return false;
    return c.get<FootswitchController>().matchesKeyEvent(
        {engine::physicalKeyForKeycode(keycode), KeyPhase::down, ctrl, shift, alt, meta});
  }
};
}  // namespace

std::shared_ptr<library::SongListKeyClaims> footswitchKeyClaims() { return std::make_shared<FootswitchKeyClaims>(); }

}  // namespace qzv::controls
