// On/off settings kept under their own preference keys: the feature toggles ("features.") and a few
// editor, export and filter switches.
#include "settings/persisted_flag.h"

#include "core/errors.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"

namespace qzv::settings {

using core::PreferenceStore;
using core::Task;

// Holds on/off settings in memory, backs them with the preference store and derives from them
// which pages are available. A flag shows its default until its spawned load brings the stored
// value or, when none is stored, the answer of a probe; a change goes to memory first and to the
// store after. `PersistedFlags` makes each flag on first request from a fixed table and keeps it.
// The probe is copied into the flag at that moment, so it has to be registered earlier.
PersistedFlag::PersistedFlag(std::string key, bool defaultValue, LegacyProbe probe)
    : key_(std::move(key)), probe_(std::move(probe)), state_(defaultValue) {
  lifetime_.spawn(load(), "PersistedFlag.load", "prefs");
}

Task<void> PersistedFlag::load() {
  try {
    auto store = co_await PreferenceStore::obtain();
    if (auto stored = store->read<bool>(key_)) {
      if (!changedBeforeLoad_) state_.set(*stored);
    } else if (probe_ && !changedBeforeLoad_) {
      const bool inUse = co_await probe_();
      // Checked again because `set` may have run while the probe was awaited; the user's change
      // then stands and the probe's answer is dropped.
      if (!changedBeforeLoad_) {
        state_.set(inUse);
        // Only a true answer is kept, so that a false one is asked again at the next start.
        if (inUse) co_await store->setBool(key_, true);
      }
    }
  } catch (...) {
    // Also reached when the probe throws or its answer cannot be written. In the latter case the
    // value already set stays.
    diagnostics::logWarning("prefs", "flag load failed", std::current_exception(), {{"key", key_}});
  }
  // Placed after the catch so that it also runs when the load fails; otherwise callers of
  // `loaded()` would wait forever.
  loadedSignal_.complete();
}

Task<bool> PersistedFlag::loaded() {
  if (!loadedSignal_.isCompleted()) co_await loadedSignal_.future();
  co_return state_.state();
}

Task<void> PersistedFlag::set(bool value) {
  if (value == state_.state()) co_return;
  // Tells a load still in progress to leave the value alone. Once the load has ended the mark has
  // no use.
  if (!loadedSignal_.isCompleted()) changedBeforeLoad_ = true;
  state_.set(value);
  try {
    auto store = co_await PreferenceStore::obtain();
    co_await store->setBool(key_, value);
  } catch (...) {
    // The new value stays in effect for this run.
    diagnostics::logWarning("prefs", "flag write failed", std::current_exception(), {{"key", key_}});
  }
}

namespace {

struct FlagDefinition {
  const char* key;
  bool defaultValue;
};

// A key needs a row here to be usable, since `flag` throws for one it cannot find. The table is
// static, so the returned pointer stays valid.
const FlagDefinition* definitionOf(std::string_view key) {
  static const FlagDefinition definitions[] = {
      {flagkeys::kOscEnabled, false},
      {flagkeys::kDmxEnabled, false},
      {flagkeys::kFootswitchEnabled, false},
      {flagkeys::kMidiEnabled, false},
      {flagkeys::kBandsEnabled, true},
      {flagkeys::kMetronomeEnabled, true},
      {flagkeys::kTunerEnabled, true},
      {flagkeys::kStickyNotesEnabled, true},
      {flagkeys::kWorkflowStatusEnabled, false},
      {flagkeys::kTagsEnabled, true},
      {flagkeys::kFlashcardsEnabled, true},
      {flagkeys::kProgressionBuilderEnabled, true},
      {flagkeys::kAutoremoveFieldDirectives, true},
      {flagkeys::kAutoremoveNoticeSuppressed, false},
      {flagkeys::kKeyPlacementTrailing, false},
      {flagkeys::kAutoDetectedKey, false},
      {flagkeys::kSeparateFiltersPerTab, false},
  };
  for (const auto& d : definitions) {
    if (key == d.key) return &d;
  }
  return nullptr;
}

}  // namespace

PersistedFlag& PersistedFlags::flag(std::string_view key) {
  if (auto it = flags_.find(key); it != flags_.end()) return *it->second;
  const auto* definition = definitionOf(key);
  if (!definition) throw core::StateError("no persisted flag with the key " + std::string(key));
  auto made = std::make_unique<PersistedFlag>(definition->key, definition->defaultValue, probes_.find(definition->key));
  // The reference is taken before the pointer moves into the map. The flag itself stays where it
  // is on the heap, so references handed out remain valid as more flags are added.
  auto& flag = *made;
  flags_.emplace(definition->key, std::move(made));
  return flag;
}

void LegacyFlagProbes::set(std::string key, PersistedFlag::LegacyProbe probe) { probes_[std::move(key)] = std::move(probe); }

PersistedFlag::LegacyProbe LegacyFlagProbes::find(std::string_view key) const {
  const auto it = probes_.find(key);
  // The empty function makes `load` skip the probe step, leaving a flag that was never stored at
  // its default.
  return it == probes_.end() ? PersistedFlag::LegacyProbe{} : it->second;
}

core::Notifier<FeatureAvailability>& PersistedFlags::availability() {
  if (availability_) return *availability_;
  // Reading a flag here creates it if needed and starts its load, so the first result may rest on
  // defaults. The watches below correct it as stored values arrive.
  auto compute = [this] {
    const bool midi = flag(flagkeys::kMidiEnabled).value();
    const bool footswitch = flag(flagkeys::kFootswitchEnabled).value();
    const bool dmx = flag(flagkeys::kDmxEnabled).value();
    const bool osc = flag(flagkeys::kOscEnabled).value();
    FeatureAvailability a;
    a.anyDeviceFeatureEnabled = midi || footswitch || dmx || osc;
    // One device feature is enough for the tab: with only dmx on, the tab and its dmx page are
    // available and the other three pages are not.
    a.devicesTabAvailable = a.anyDeviceFeatureEnabled;
    a.midiPageAvailable = midi;
    a.controlsPageAvailable = footswitch;
    a.dmxPageAvailable = dmx;
    a.oscPageAvailable = osc;
    a.bandsAvailable = flag(flagkeys::kBandsEnabled).value();
    a.stickyNotesAvailable = flag(flagkeys::kStickyNotesEnabled).value();
    a.workflowStatusAvailable = flag(flagkeys::kWorkflowStatusEnabled).value();
    return a;
  };
  // Must exist before the watches are added, because their callback writes through this pointer.
  availability_ = std::make_unique<core::Notifier<FeatureAvailability>>(compute());
  // These are the seven flags that `compute` reads. A flag read there but left out here would not
  // cause a new result when it changes.
  for (const char* key : {flagkeys::kMidiEnabled, flagkeys::kFootswitchEnabled, flagkeys::kDmxEnabled, flagkeys::kOscEnabled,
                          flagkeys::kBandsEnabled, flagkeys::kStickyNotesEnabled, flagkeys::kWorkflowStatusEnabled}) {
    flag(key).watch([this, compute](bool) { availability_->set(compute()); });
  }
  return *availability_;
}

}  // namespace qzv::settings
