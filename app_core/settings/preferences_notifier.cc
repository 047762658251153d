// The preferences notifier: holds the current `AppPreferences` record, loads it from the preference
// store, and changes it one field at a time through its setters.
#include "settings/preferences_notifier.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "settings/app_preferences_json.h"
#include "settings/app_preferences_store.h"
#include "settings/preference_list.h"
#include "diagnostics/log.h"

namespace qzv::settings {

using core::PreferenceStore;
using core::Task;

Task<void> saveSetlistListSort(SetlistSortField field, bool ascending) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->setString("setlist_list_sort_field", std::string(enumName(field)));
  co_await store->setBool("setlist_list_sort_ascending", ascending);
  co_await store->setBool("setlist_list_sort_ascending_" + std::string(enumName(field)), ascending);
}

Task<void> PreferencesNotifier::loadAppPreferences() {
  auto store = co_await PreferenceStore::obtain();
  auto prefs = readAppPreferences(*store);
  set(prefs);
  applyChordColorOverrides(state());

  // The one migration: an older UI scale moves to "ui_scale", in one replacement of the file.
  if (!store->containsKey("ui_scale")) {
    bool legacy = false;
    for (const char* key : kLegacyUiScaleKeys) legacy = legacy || store->containsKey(key);
    if (legacy) {
      std::vector<PreferenceStore::Change> changes{{"ui_scale", core::PreferenceValue(prefs.uiScale)}};
      for (const char* key : kLegacyUiScaleKeys) changes.emplace_back(key, std::nullopt);
      co_await store->apply(std::move(changes));
    }
  }

  diagnostics::logBasic("prefs", "loaded",
                        {{"theme", enumName(prefs.themeMode)},
                         {"locale", prefs.localeCode ? "custom" : "system"},
                         {"autosave_mode", enumName(prefs.autosaveMode)},
                         {"autosave", prefs.autoSaveSeconds}});
}

Task<void> PreferencesNotifier::replaceAllPreferences(std::string jsonText) {
  auto record = appPreferencesFromJsonText(jsonText);
  co_await replaceAllPreferences(std::move(record));
}

Task<void> PreferencesNotifier::replaceAllPreferences(AppPreferences record) {
  co_await storeAllPreferences(record);
  set(std::move(record));
  applyChordColorOverrides(state());
}

Task<void> PreferencesNotifier::storeAllPreferences(AppPreferences record) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->apply(preferenceChanges(record));
}

Task<void> PreferencesNotifier::writeKeys(std::vector<std::string> keys) {
  // The values of the record these keys were changed in, even if another change follows.
  std::vector<PreferenceStore::Change> changes;
  for (const auto& key : keys) changes.push_back(preferenceChange(state(), key));
  auto store = co_await PreferenceStore::obtain();
  for (auto& [key, value] : changes) {
    if (value) {
      co_await store->set(key, std::move(*value));
    } else {
      co_await store->remove(key);
    }
  }
}

template <class T>
Task<void> PreferencesNotifier::setPreference(T AppPreferences::*member, T value) {
  const char* key = nullptr;
  detail::FieldRules rules;
  if (!detail::withPreferenceField(member, [&](const auto& field) {
        key = field.key;
        rules = field.rules;
      })) {
    throw core::StateError("no preference field for this setter");
  }
  if (rules.guarded && state().*member == value) co_return;
  update([&](const AppPreferences& p) { return p.copyWith([&](AppPreferences& n) { n.*member = std::move(value); }); });
  co_await writeKeys({key});
  if (rules.enrolled > 0) co_await mirrorEnrolledPreference(key);
}

// The setters' field types.
Task<void> PreferencesNotifier::setSetlistSplitFraction(double v) {
  const double clamped = std::clamp(v, kSetlistSplitMin, kSetlistSplitMax);
  if (std::abs(clamped - state().setlistSplitFraction) < 0.001) co_return;
  co_await setPreference(&P::setlistSplitFraction, clamped);
}

template Task<void> PreferencesNotifier::setPreference(bool AppPreferences::*, bool);
template Task<void> PreferencesNotifier::setPreference(int AppPreferences::*, int);
template Task<void> PreferencesNotifier::setPreference(double AppPreferences::*, double);
template Task<void> PreferencesNotifier::setPreference(std::string AppPreferences::*, std::string);
template Task<void> PreferencesNotifier::setPreference(std::optional<std::string> AppPreferences::*,
                                                       std::optional<std::string>);
template Task<void> PreferencesNotifier::setPreference(ChordNotation AppPreferences::*, ChordNotation);
template Task<void> PreferencesNotifier::setPreference(ChordProDirectiveStyle AppPreferences::*, ChordProDirectiveStyle);
template Task<void> PreferencesNotifier::setPreference(StickyNotePinMode AppPreferences::*, StickyNotePinMode);
template Task<void> PreferencesNotifier::setPreference(TheaterAdvanceMode AppPreferences::*, TheaterAdvanceMode);
template Task<void> PreferencesNotifier::setPreference(AutosaveMode AppPreferences::*, AutosaveMode);
template Task<void> PreferencesNotifier::setPreference(ThemeMode AppPreferences::*, ThemeMode);

Task<void> PreferencesNotifier::mirrorEnrolledPreference(std::string key) {
  const auto prefs = snapshot();
  co_await core::Container::global().get<EnrolledPreferenceMirror>().mirror(*prefs, std::move(key));
}

Task<void> PreferencesNotifier::setUiScale(double value) {
  return setPreference(&AppPreferences::uiScale, snapUiScale(value));
}

Task<void> PreferencesNotifier::setDefaultSongInstrumentAndTuning(std::string instrument, std::string tuningId) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.defaultSongInstrument = std::move(instrument);
      n.defaultSongTuningId = std::move(tuningId);
    });
  });
  co_await writeKeys({"default_song_instrument", "default_song_tuning_id"});
}

Task<void> PreferencesNotifier::setFormatSections(std::optional<std::string> open, std::vector<std::string> locked) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.formatOpenSection = std::move(open);
      n.formatLockedSections = std::move(locked);
    });
  });
  co_await writeKeys({"format_open_section", "format_locked_sections"});
}

Task<void> PreferencesNotifier::setChordCapo(int value) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.chordCapo = value;
      n.chordCapoFollowsSong = false;
    });
  });
  co_await writeKeys({"chord_capo", "chord_capo_follows_song"});
}

Task<void> PreferencesNotifier::setChordSelectionLevel(ChordSelectionLevel level) {
  static constexpr int counts[] = {24, 50, 200};
  return setChordCount(counts[static_cast<int>(level)]);
}

Task<void> PreferencesNotifier::setSidebarWidth(double value) {
  const double width = std::isnan(value) ? state().sidebarWidth : std::clamp(value, kSidebarWidthMin, kSidebarWidthMax);
  if (std::abs(width - state().sidebarWidth) < 0.5) co_return;
  co_await setPreference(&AppPreferences::sidebarWidth, width);
}

Task<void> PreferencesNotifier::setChordGridScaleForInstrument(std::string instrumentName, double scale) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) { n.chordGridScalesByInstrument[std::move(instrumentName)] = scale; });
  });
  co_await writeKeys({"chord_grid_scales_by_instrument_json"});
}

Task<void> PreferencesNotifier::setChordColors(ChordColors colors, bool reset) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      if (reset) {
        n.clearChordColors();
        return;
      }
      if (colors.rootLight) n.chordColorRootLight = colors.rootLight;
      if (colors.rootDark) n.chordColorRootDark = colors.rootDark;
      if (colors.bassLight) n.chordColorBassLight = colors.bassLight;
      if (colors.bassDark) n.chordColorBassDark = colors.bassDark;
      if (colors.dotLight) n.chordColorDotLight = colors.dotLight;
      if (colors.dotDark) n.chordColorDotDark = colors.dotDark;
    });
  });
  applyChordColorOverrides(state());
  co_await writeKeys({"chord_color_root_light", "chord_color_root_dark", "chord_color_bass_light",
                      "chord_color_bass_dark", "chord_color_dot_light", "chord_color_dot_dark"});
}

Task<void> PreferencesNotifier::applySyncedPreferences(std::vector<SyncedPreferenceRow> rows) {
  if (rows.empty()) co_return;
  auto store = co_await PreferenceStore::obtain();
  AppPreferences next = state();
  bool changed = false;
  for (auto& row : rows) {
    const auto* enrolled = findEnrolledPreference(row.key);
    if (!enrolled || !row.value) continue;
    if (enrolled->serialise(next) == *row.value) continue;
    AppPreferences applied = co_await enrolled->apply(next, *store, std::move(*row.value));
    if (applied == next) continue;
    next = std::move(applied);
    changed = true;
  }
  if (!changed) co_return;
  set(std::move(next));
  applyChordColorOverrides(state());
}

}  // namespace qzv::settings
