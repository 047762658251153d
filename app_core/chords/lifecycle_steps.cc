// The chord library's part in the start-up.
#include "chords/lifecycle_steps.h"

#include "chords/custom_tunings_notifier.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/task.h"
#include "settings/library_bound.h"
#include "settings/synced_preferences_watcher.h"

namespace qzv::chords {

namespace {
// Registers one start-up step that starts the two listeners of synced settings. The preferences
// holder is fetched inside the step, while the tunings listener runs as a separate task that first
// waits for the custom tunings to load.
core::Task<void> startPulledTuningsListener(core::Container& c) {
  co_await c.get<CustomTuningsNotifier>().loaded();
  c.get<PulledCustomTuningsHolder>().get();
}
}  // namespace

void registerStartupSteps(core::StartupSteps& steps) {
  steps.add({"synced settings listeners", core::startup_order::syncedSettingsListeners,
             [](core::StartupContext&) -> core::Task<void> {
               auto& c = core::Container::global();
               c.get<settings::SyncedPreferencesHolder>().get();
               // Spawned rather than awaited, so the step ends even if the tunings are still
               // loading.
               core::spawn(startPulledTuningsListener(c), "pulled custom tunings listener", "custom_tunings");
               co_return;
             }});
}

}  // namespace qzv::chords
