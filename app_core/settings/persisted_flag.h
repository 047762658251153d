// On/off settings kept under their own preference keys: the feature toggles ("features.") and a
// few editor, export and filter switches.
//
// A flag shows its default at once and loads its stored value in the background; `loaded()`
// waits for that. `set` changes the value at once and then writes it. A flag never fails its
// callers: a failed load leaves the value as it is, a failed write is logged and the new value
// stays for the run. A change made while the load is still running wins over the stored value.
//
//   auto& flags = core::Container::global().get<PersistedFlags>();
//   if (co_await flags.flag(flagkeys::kTagsEnabled).loaded()) ...
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::settings {

namespace flagkeys {
inline constexpr const char* kOscEnabled = "features.osc_enabled";
inline constexpr const char* kDmxEnabled = "features.dmx_enabled";
inline constexpr const char* kFootswitchEnabled = "features.footswitch_enabled";
inline constexpr const char* kMidiEnabled = "features.midi_enabled";
inline constexpr const char* kBandsEnabled = "features.bands_enabled";
inline constexpr const char* kMetronomeEnabled = "features.metronome_enabled";
inline constexpr const char* kTunerEnabled = "features.tuner_enabled";
inline constexpr const char* kStickyNotesEnabled = "features.sticky_notes_enabled";
inline constexpr const char* kWorkflowStatusEnabled = "features.workflow_status_enabled";
inline constexpr const char* kTagsEnabled = "features.tags_enabled";
inline constexpr const char* kFlashcardsEnabled = "features.flashcards_enabled";
inline constexpr const char* kProgressionBuilderEnabled = "features.progression_builder_enabled";
inline constexpr const char* kAutoremoveFieldDirectives = "editor.autoremove_field_directives";
inline constexpr const char* kAutoremoveNoticeSuppressed = "editor.autoremove_notice_suppressed";
inline constexpr const char* kKeyPlacementTrailing = "export.key_placement_trailing";
inline constexpr const char* kAutoDetectedKey = "export.auto_detected_key";
inline constexpr const char* kSeparateFiltersPerTab = "filters.separate_per_tab";
}  // namespace flagkeys

class PersistedFlag {
 public:
  // Answers the first value of a flag that was never stored; true is then stored.
  using LegacyProbe = std::function<core::Task<bool>()>;

  // Starts the load at once (not awaited).
  PersistedFlag(std::string key, bool defaultValue = true, LegacyProbe probe = {});
  PersistedFlag(const PersistedFlag&) = delete;
  PersistedFlag& operator=(const PersistedFlag&) = delete;

  const std::string& key() const { return key_; }
  bool value() const { return state_.state(); }
  sigc::connection watch(core::Notifier<bool>::Slot slot) { return state_.watch(std::move(slot)); }
  // Waits until the load has ended, then gives the value.
  core::Task<bool> loaded();
  // Changes the value at once and writes it; equal values do nothing.
  core::Task<void> set(bool value);

 private:
  core::Task<void> load();

  std::string key_;
  LegacyProbe probe_;
  core::Notifier<bool> state_;
  core::Completer<void> loadedSignal_;
  bool changedBeforeLoad_ = false;
  core::Lifetime lifetime_;
};

// What the navigation shows, derived from the feature toggles.
struct FeatureAvailability {
  bool anyDeviceFeatureEnabled = false;
  bool devicesTabAvailable = false;
  bool midiPageAvailable = false;
  bool controlsPageAvailable = false;
  bool dmxPageAvailable = false;
  bool oscPageAvailable = false;
  bool bandsAvailable = true;
  bool stickyNotesAvailable = true;
  bool workflowStatusAvailable = false;
  bool operator==(const FeatureAvailability&) const = default;
};

// The probes that answer a flag's first value from the older settings of the subsystem that owns
// them (the footswitch and MIDI switches and mappings), registered by that subsystem before the
// flag is first used.
class LegacyFlagProbes {
 public:
  void set(std::string key, PersistedFlag::LegacyProbe probe);
  PersistedFlag::LegacyProbe find(std::string_view key) const;

 private:
  std::map<std::string, PersistedFlag::LegacyProbe, std::less<>> probes_;
};

// The application's flags, each created on first use and kept for the life of the process.
class PersistedFlags {
 public:
  PersistedFlags() = default;
  // The probes of flags not yet created.
  LegacyFlagProbes& legacyProbes() { return probes_; }
  // The flag with one of the keys of `flagkeys`; another key throws `core::StateError`.
  PersistedFlag& flag(std::string_view key);
  // Recomputed whenever one of the flags it reads changes.
  core::Notifier<FeatureAvailability>& availability();

 private:
  std::map<std::string, std::unique_ptr<PersistedFlag>, std::less<>> flags_;
  std::unique_ptr<core::Notifier<FeatureAvailability>> availability_;
  LegacyFlagProbes probes_;
};

}  // namespace qzv::settings
