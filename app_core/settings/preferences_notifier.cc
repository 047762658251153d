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

namespace {
// The preference key of a field.
template <auto Member>
std::string preferenceKeyOf() {
  return detail::fieldOf<Member>().key;
}
}  // namespace

// Stores the direction twice: once for the sort in use and once under a key of the field's own.
// Sorting by title, for example, also writes "setlist_list_sort_ascending_title", so each field
// can keep its own direction.
Task<void> saveSetlistListSort(SetlistSortField field, bool ascending) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->setString("setlist_list_sort_field", std::string(enumName(field)));
  co_await store->setBool("setlist_list_sort_ascending", ascending);
  co_await store->setBool("setlist_list_sort_ascending_" + std::string(enumName(field)), ascending);
}

Task<void> PreferencesNotifier::loadAppPreferences() {
  auto store = co_await PreferenceStore::obtain();
  auto prefs = readAppPreferences(*store);
  // The qualified name is needed because this class's own set() template hides the base's. The
  // record is published before the migration below, so watchers do not wait for that write.
  Notifier::set(prefs);
  applyChordColorOverrides(state());

  // The one migration: an older UI scale moves to "ui_scale", in one replacement of the file.
  if (!store->containsKey("ui_scale")) {
    // Reached only while "ui_scale" is absent. If an older key exists, the value just read is
    // written and the older keys are removed through the same apply(); the next load then finds
    // "ui_scale" and skips this.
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

// Parses before anything is written, so a text whose parsing throws leaves both the store and the
// current record as they were.
Task<void> PreferencesNotifier::replaceAllPreferences(std::string jsonText) {
  auto record = appPreferencesFromJsonText(jsonText);
  co_await replaceAllPreferences(std::move(record));
}

// Writes first and publishes afterwards, the reverse of the single-field setters: if the write
// throws, watchers never see the new record.
Task<void> PreferencesNotifier::replaceAllPreferences(AppPreferences record) {
  co_await storeAllPreferences(record);
  Notifier::set(std::move(record));
  applyChordColorOverrides(state());
}

Task<void> PreferencesNotifier::storeAllPreferences(AppPreferences record) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->apply(preferenceChanges(record));
}

// Writes the changes one after another, unlike storeAllPreferences, which hands over the whole
// list at once. If one throws, the earlier ones are already stored. The list is taken by value so
// that it lives in the coroutine's frame across the awaits.
Task<void> PreferencesNotifier::writeChanges(std::vector<PreferenceStore::Change> changes) {
  auto store = co_await PreferenceStore::obtain();
  for (auto& [key, value] : changes) {
    if (value) {
      co_await store->set(key, std::move(*value));
    } else {
      // A change without a value means that the key is to be absent.
      co_await store->remove(key);
    }
  }
}

// The values of the record the fields were changed in, taken now, even if another change follows.
template <auto... Members>
Task<void> PreferencesNotifier::writeFields() {
  // This function is no coroutine, so state() is read during the call itself and not when the
  // returned task gets to run.
  return writeChanges({preferenceChange(state(), detail::fieldOf<Members>())...});
}

// The common path of a single-field change: limit, compare, publish, write, then mirror if the
// field is enrolled. Watchers see the value before it is stored, and a write that throws skips the
// mirror. The field is held by reference across awaits, so it must be an element of
// kPreferenceList, which lives as long as the program. Enrolled places count from 1: chordNotation
// has 3 and is found at index 2.
template <class T>
Task<void> PreferencesNotifier::setPreference(const detail::PreferenceField<T>& field, T value) {
  // A default record, built once, that supplies the value used when a floating number is NaN.
  static const AppPreferences initial;
  value = detail::withinLimits(field, std::move(value), initial.*field.member);
  if (field.rules.guarded && state().*field.member == value) co_return;
  const auto member = field.member;
  update([&](const AppPreferences& p) { return p.copyWith([&](AppPreferences& n) { n.*member = std::move(value); }); });
  // The value was moved into the record above, so the change is built from the state and not from
  // `value`.
  co_await writeChanges({preferenceChange(state(), field)});
  // The registry holds the enrolled fields at their places.
  if (field.rules.enrolled > 0) co_await mirrorEnrolledPreference(enrolledPreferenceRegistry()[field.rules.enrolled - 1]);
}

// The type is deduced from the member alone, and the value then converts to it; an int passed for
// a double field therefore compiles.
template <class T>
Task<void> PreferencesNotifier::set(T AppPreferences::*member, std::type_identity_t<T> value) {
  // Keeping a pointer is sound because the field found lies in the constant list, not in a
  // temporary.
  const detail::PreferenceField<T>* found = nullptr;
  detail::withPreferenceField(member, [&](const auto& field) { found = &field; });
  if (!found) throw core::StateError("no preference field for this member");
  // Keeps callers from bypassing a field's extra rule: setting chordCapo here would leave
  // chordCapoFollowsSong on, so it throws with "chord_capo" in the message.
  if (found->rules.ownSetter) throw core::StateError(std::string(found->key) + " changes through its own operation");
  co_await setPreference(*found, std::move(value));
}

// The field types of the generic setter.
#define QZV_SETTABLE_PREFERENCE_TYPES(X) \
  X(bool)                                \
  X(int)                                 \
  X(double)                              \
  X(std::string)                         \
  X(std::optional<std::string>)          \
  X(ChordNotation)                       \
  X(ChordProDirectiveStyle)              \
  X(StickyNotePinMode)                   \
  X(TheaterAdvanceMode)                  \
  X(AutosaveMode)                        \
  X(ThemeMode)
// Every field type of the record, for the field watches.
using GridScales = decltype(AppPreferences::chordGridScalesByInstrument);
// A field of a type missing here still compiles where preferenceField is called from another
// source file, but fails to link, as the template's body is only in this one. The settable types
// are a separate list because the colours, the string list and the grid scales change only through
// named operations.
#define QZV_PREFERENCE_TYPES(X)       \
  QZV_SETTABLE_PREFERENCE_TYPES(X)    \
  X(std::optional<ArgbColor>)         \
  X(std::vector<std::string>)         \
  X(GridScales)

#define QZV_INSTANTIATE_SET(T) \
  template Task<void> PreferencesNotifier::set(T AppPreferences::*, std::type_identity_t<T>);
QZV_SETTABLE_PREFERENCE_TYPES(QZV_INSTANTIATE_SET)
#undef QZV_INSTANTIATE_SET

template <class T>
PreferenceFieldSet preferenceField(T AppPreferences::*member) {
  // The field's position becomes its place in the set: sidebarWidth is 0, sidebarDividerFraction
  // 1. changedPreferenceFields numbers them by the same walk, so the two always agree.
  std::optional<PreferenceFieldSet> found;
  detail::forEachIndexedPreferenceField([&](const auto& field, std::size_t index) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::Type, T>) {
      if (!found && field.member == member) found = PreferenceFieldSet::at(index);
    }
  });
  if (!found) throw core::StateError("no preference field for this member");
  return *found;
}
#define QZV_INSTANTIATE_FIELD(T) template PreferenceFieldSet preferenceField(T AppPreferences::*);
QZV_PREFERENCE_TYPES(QZV_INSTANTIATE_FIELD)
#undef QZV_INSTANTIATE_FIELD
#undef QZV_PREFERENCE_TYPES
#undef QZV_SETTABLE_PREFERENCE_TYPES

static_assert(detail::kPreferenceCount <= 64, "a field set holds at most 64 fields");

PreferenceFieldSet changedPreferenceFields(const AppPreferences& before, const AppPreferences& after) {
  PreferenceFieldSet changed;
  detail::forEachIndexedPreferenceField([&](const auto& field, std::size_t index) {
    if (!(before.*field.member == after.*field.member)) changed = changed | PreferenceFieldSet::at(index);
  });
  return changed;
}

// All field watches share one watch of the whole record, connected by the first call. It works out
// once per change which fields differ, and each slot is called only if its own fields are among
// them. Connecting does not call the slot, so a caller that needs the present value reads it
// itself.
sigc::connection PreferencesNotifier::watch(PreferenceFieldSet fields, Slot slot) {
  if (!fieldsWatch_.connected()) {
    // Seeded before connecting, so that the first change is compared with the present record and
    // not with a default one.
    told_ = state();
    fieldsWatch_ = Notifier::watch([this](const AppPreferences& next) {
      const auto changed = changedPreferenceFields(told_, next);
      // Updated before the slots run: if one of them changes a preference, the nested comparison
      // starts from this record and does not report the same fields again.
      told_ = next;
      fieldsChanged_.emit(next, changed);
    });
  }
  return fieldsChanged_.connect([fields, slot = std::move(slot)](const AppPreferences& next, PreferenceFieldSet changed) {
    if (changed.intersects(fields)) slot(next);
  });
}

Task<void> PreferencesNotifier::setSetlistSplitFraction(double v) {
  const double clamped = std::clamp(v, kSetlistSplitMin, kSetlistSplitMax);
  // Compares after clamping, so tiny moves and pushes beyond an end cost no write: at 0.9, a
  // request for 0.95 becomes 0.9 and is dropped.
  if (std::abs(clamped - state().setlistSplitFraction) < 0.001) co_return;
  co_await setPreference(detail::fieldOf<&P::setlistSplitFraction>(), clamped);
}

// Only turns following on; setChordCapo turns it off. The stored capo number is left as it is.
Task<void> PreferencesNotifier::setChordCapoFollowsSong() {
  return setPreference(detail::fieldOf<&P::chordCapoFollowsSong>(), true);
}

Task<void> PreferencesNotifier::mirrorEnrolledPreference(const EnrolledPreference& enrolled) {
  // The local keeps this snapshot for the whole await, even if another change replaces the state
  // meanwhile.
  const auto prefs = snapshot();
  co_await core::Container::global().get<EnrolledPreferenceMirror>().mirror(*prefs, enrolled);
}

Task<void> PreferencesNotifier::setUiScale(double value) {
  return setPreference(detail::fieldOf<&P::uiScale>(), snapUiScale(value));
}

Task<void> PreferencesNotifier::setDefaultSongInstrumentAndTuning(std::string instrument, std::string tuningId) {
  // Both fields change in one update, so no watcher sees the new instrument with the old tuning.
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.defaultSongInstrument = std::move(instrument);
      n.defaultSongTuningId = std::move(tuningId);
    });
  });
  co_await writeFields<&P::defaultSongInstrument, &P::defaultSongTuningId>();
}

Task<void> PreferencesNotifier::setFormatSections(std::optional<std::string> open, std::vector<std::string> locked) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.formatOpenSection = std::move(open);
      n.formatLockedSections = std::move(locked);
    });
  });
  co_await writeFields<&P::formatOpenSection, &P::formatLockedSections>();
}

Task<void> PreferencesNotifier::setChordCapo(int value) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.chordCapo = value;
      n.chordCapoFollowsSong = false;
    });
  });
  co_await writeFields<&P::chordCapo, &P::chordCapoFollowsSong>();
}

Task<void> PreferencesNotifier::setChordSelectionLevel(ChordSelectionLevel level) {
  // Indexed by the declaration order of ChordSelectionLevel: basic 24, standard 50, advanced 200.
  // Reordering the enumeration would silently change the counts.
  static constexpr int counts[] = {24, 50, 200};
  return set(&P::chordCount, counts[static_cast<int>(level)]);
}

Task<void> PreferencesNotifier::setSidebarWidth(double value) {
  // NaN turns into the current width, so the difference is 0 and the next line returns. The
  // comparison is with the last accepted width, so small steps add up: from 200, a move to 200.4
  // is dropped but one to 200.6 is taken.
  const double width = std::isnan(value) ? state().sidebarWidth : std::clamp(value, kSidebarWidthMin, kSidebarWidthMax);
  if (std::abs(width - state().sidebarWidth) < 0.5) co_return;
  co_await setPreference(detail::fieldOf<&P::sidebarWidth>(), width);
}

Task<void> PreferencesNotifier::setChordGridScaleForInstrument(std::string instrumentName, double scale) {
  update([&](const AppPreferences& p) {
    // Adds or replaces one entry and keeps the others. The scale is taken as given, without
    // limits.
    return p.copyWith([&](AppPreferences& n) { n.chordGridScalesByInstrument[std::move(instrumentName)] = scale; });
  });
  co_await writeFields<&P::chordGridScalesByInstrument>();
}

Task<void> PreferencesNotifier::setChordColors(ChordColors colors, bool reset) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      // A reset wins over any colours passed along. The return leaves only this lambda, so the
      // overrides and the write below still follow.
      if (reset) {
        n.clearChordColors();
        return;
      }
      // An empty colour means "leave as it is", so a single colour cannot be cleared this way,
      // only all six by a reset.
      if (colors.rootLight) n.chordColorRootLight = colors.rootLight;
      if (colors.rootDark) n.chordColorRootDark = colors.rootDark;
      if (colors.bassLight) n.chordColorBassLight = colors.bassLight;
      if (colors.bassDark) n.chordColorBassDark = colors.bassDark;
      if (colors.dotLight) n.chordColorDotLight = colors.dotLight;
      if (colors.dotDark) n.chordColorDotDark = colors.dotDark;
    });
  });
  applyChordColorOverrides(state());
  co_await writeFields<&P::chordColorRootLight, &P::chordColorRootDark, &P::chordColorBassLight, &P::chordColorBassDark, &P::chordColorDotLight, &P::chordColorDotDark>();
}

// Applies the rows in turn to a working copy, so a later row builds on the earlier ones, and
// publishes once at the end, so watchers get one change for the whole batch. It does not go
// through setPreference, so the rows are not handed to the mirror from here.
Task<void> PreferencesNotifier::applySyncedPreferences(std::vector<SyncedPreferenceRow> rows) {
  if (rows.empty()) co_return;
  auto store = co_await PreferenceStore::obtain();
  AppPreferences next = state();
  bool changed = false;
  for (auto& row : rows) {
    const auto* enrolled = findEnrolledPreference(row.key);
    if (!enrolled || !row.value) continue;
    // Compares text forms first, so a row that matches the current value is dropped before its
    // value is moved from and apply() is awaited.
    if (enrolled->serialise(next) == *row.value) continue;
    AppPreferences applied = co_await enrolled->apply(next, *store, std::move(*row.value));
    // A different text can still yield an equal record; such a row does not count as a change.
    if (applied == next) continue;
    next = std::move(applied);
    changed = true;
  }
  if (!changed) co_return;
  Notifier::set(std::move(next));
  applyChordColorOverrides(state());
}

}  // namespace qzv::settings
