// The print options remembered across runs: one preference per option under "print_" and its JSON
// key (31 options; column count, scales, orientation and cover texts are not stored), held by
// `PrintSettingsNotifier` for the whole run.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/completer.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "settings/print_settings.h"

namespace qzv::printing {

inline constexpr std::string_view kPrintPreferencePrefix = "print_";
// The JSON keys of the stored options, in the order they are written.
extern const std::array<std::string_view, 31> kStoredPrintOptionKeys;

// The stored options read over `base` (the options not stored keep base's values); values of the
// wrong type or out of range fall back as the options' checks say. Keys in `keep` are not read.
settings::PrintSettings readPrintPreferences(const core::PreferenceStore& store, settings::PrintSettings base,
                                             const std::set<std::string, std::less<>>& keep = {});

// Stores `value` under "print_" + key with the type it has: bool, integer, text or double. Any
// other type (a list) stores nothing.
core::Task<void> writePrintPreference(core::PreferenceStore& store, std::string key, core::PreferenceValue value);

// The stored options of a record as (JSON key, value), in the order of kStoredPrintOptionKeys.
std::vector<std::pair<std::string, core::PreferenceValue>> storedPrintOptions(const settings::PrintSettings& settings);

// The print settings the song print dialog edits. Starts with the defaults (the region's paper)
// and loads the stored options in the background; an option changed before the load ends keeps
// the new value.
class PrintSettingsNotifier : private core::Notifier<settings::PrintSettings> {
 public:
  using StoreSource = std::function<core::Task<std::shared_ptr<core::PreferenceStore>>()>;
  // `store` defaults to the process's preference store.
  explicit PrintSettingsNotifier(StoreSource store = {});
  static std::shared_ptr<PrintSettingsNotifier> create(core::Container&) { return std::make_shared<PrintSettingsNotifier>(); }

  using core::Notifier<settings::PrintSettings>::state;
  using core::Notifier<settings::PrintSettings>::snapshot;
  using core::Notifier<settings::PrintSettings>::watch;

  // Completes when the stored options have been applied (or could not be read).
  core::Task<void> loaded();
  // Replaces the settings and writes each stored option that changed.
  core::Task<void> update(settings::PrintSettings next);
  // A named layout applied: replaces the settings and writes all 31 stored options, changed or not.
  core::Task<void> applyAll(settings::PrintSettings next);
  // Removes every "print_" preference and goes back to the defaults with the region's paper.
  core::Task<void> reset();

 private:
  core::Task<void> load();
  core::Task<std::shared_ptr<core::PreferenceStore>> store();

  StoreSource source_;
  std::set<std::string, std::less<>> changedBeforeLoad_;
  bool loadDone_ = false;
  core::Completer<void> loaded_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::printing
