// Reading and writing the stored print options, and the notifier that holds them for the run.
#include "printing/output/print_preferences.h"

#include <algorithm>

#include "core/report.h"

namespace qzv::printing {

using settings::PrintSettings;

// Maps print settings to single preferences and keeps the live settings in step with them. A table
// of accessors covers the flags, texts and real numbers, while four index or integer options are
// handled by name on both the read and the write path. The notifier starts a background load when
// constructed. Until that load ends, changed keys are collected in changedBeforeLoad_, and the
// load skips them so that stored values can't overwrite newer ones.
const std::array<std::string_view, 31> kStoredPrintOptionKeys{
    "showTitle",          "showArtist",        "showKeyCapo",         "showMeta",
    "showHeaderSeparator", "showSectionHeaders", "showChords",         "showLyrics",
    "printMonochrome",    "showChordDiagramFrame", "chordDiagramPosition", "showHeaderFooter",
    "headerText",         "footerText",        "paperSize",           "borderInsetLeft",
    "borderInsetRight",   "borderInsetTop",    "borderInsetBottom",   "includeCoverPage",
    "coverIncludeEventInfo", "includeTableOfContents", "tocShowArtist", "tocShowKey",
    "tocDottedLeader",    "tocLinked",         "tocColumnCount",      "includeAlphabeticalIndex",
    "songOrder",          "newPagePerSong",    "evenPageRule"};

namespace {

// One stored option: its key and how it is read into and taken from the record.
struct Option {
  // Serves both as the JSON key and, after prefKey, as the preference name.
  std::string_view key;
  // The macros below set exactly one of the three accessors. Each returns the member's address, so
  // the same function serves for reading and for writing.
  bool* (*flag)(PrintSettings&) = nullptr;
  std::string* (*text)(PrintSettings&) = nullptr;
  double* (*real)(PrintSettings&) = nullptr;
};

// The key is the member's name turned into text, so the two can't drift apart. Renaming a member
// therefore changes the key its value is stored under.
#define QZV_FLAG(name) Option{#name, [](PrintSettings& p) { return &p.name; }, nullptr, nullptr}
#define QZV_TEXT(name) Option{#name, nullptr, [](PrintSettings& p) { return &p.name; }, nullptr}
#define QZV_REAL(name) Option{#name, nullptr, nullptr, [](PrintSettings& p) { return &p.name; }}

// Holds 27 of the 31 stored options; chordDiagramPosition, paperSize, tocColumnCount and songOrder
// are handled by name. A new option of these kinds needs an entry here and in
// kStoredPrintOptionKeys: with only the entry here it is read but not written, with only the key
// it is written as a default-constructed value.
const Option kOptions[] = {
    QZV_FLAG(showTitle),          QZV_FLAG(showArtist),         QZV_FLAG(showKeyCapo),
    QZV_FLAG(showMeta),           QZV_FLAG(showHeaderSeparator), QZV_FLAG(showSectionHeaders),
    QZV_FLAG(showChords),         QZV_FLAG(showLyrics),         QZV_FLAG(printMonochrome),
    QZV_FLAG(showChordDiagramFrame), QZV_FLAG(showHeaderFooter), QZV_TEXT(headerText),
    QZV_TEXT(footerText),         QZV_REAL(borderInsetLeft),    QZV_REAL(borderInsetRight),
    QZV_REAL(borderInsetTop),     QZV_REAL(borderInsetBottom),  QZV_FLAG(includeCoverPage),
    QZV_FLAG(coverIncludeEventInfo), QZV_FLAG(includeTableOfContents), QZV_FLAG(tocShowArtist),
    QZV_FLAG(tocShowKey),         QZV_FLAG(tocDottedLeader),    QZV_FLAG(tocLinked),
    QZV_FLAG(includeAlphabeticalIndex), QZV_FLAG(newPagePerSong), QZV_FLAG(evenPageRule)};

#undef QZV_FLAG
#undef QZV_TEXT
#undef QZV_REAL

std::string prefKey(std::string_view key) { return std::string(kPrintPreferencePrefix) + std::string(key); }

// Accepts 0 to count - 1. With count 4, index 3 is cast, while -1, 4 and a missing value give the
// fallback. The check must precede the cast, since the stored number may match no enumerator.
template <class E>
E enumFromIndex(std::optional<std::int64_t> index, E fallback, int count) {
  return index && *index >= 0 && *index < count ? static_cast<E>(*index) : fallback;
}

}  // namespace

// A key that is absent or of the wrong type gets the default of a fresh PrintSettings, not the
// value passed in. The passed-in value survives just for keys in keep and for options that are not
// stored.
PrintSettings readPrintPreferences(const core::PreferenceStore& store, PrintSettings out,
                                   const std::set<std::string, std::less<>>& keep) {
  auto skip = [&](std::string_view key) { return keep.count(key) != 0; };
  const PrintSettings defaults;
  for (const Option& o : kOptions) {
    if (skip(o.key)) continue;
    const std::string key = prefKey(o.key);
    // The accessors take a non-const reference, so the defaults are read through a copy.
    PrintSettings copy = defaults;
    if (o.flag) *o.flag(out) = store.read<bool>(key).value_or(*o.flag(copy));
    if (o.text) *o.text(out) = store.read<std::string>(key).value_or(*o.text(copy));
    if (o.real) *o.real(out) = store.read<double>(key).value_or(*o.real(copy));
  }
  if (!skip("chordDiagramPosition")) {
    // Ten positions, indexes 0 to 9; a stored 12 reads as off.
    out.chordDiagramPosition = enumFromIndex(store.read<std::int64_t>(prefKey("chordDiagramPosition")),
                                             settings::ChordDiagramPosition::off, 10);
  }
  if (!skip("paperSize")) {
    const auto index = store.read<std::int64_t>(prefKey("paperSize"));
    out.paperSize = settings::paperSizeFromIndex(index ? std::optional<long long>(*index) : std::nullopt);
  }
  if (!skip("tocColumnCount")) {
    // Clamped rather than replaced by a default: 5 becomes 2 and 0 becomes 1. Clamping in 64 bits
    // before narrowing keeps a huge stored number from wrapping into the range.
    out.tocColumnCount =
        static_cast<int>(std::clamp<std::int64_t>(store.read<std::int64_t>(prefKey("tocColumnCount")).value_or(1), 1, 2));
  }
  if (!skip("songOrder")) {
    out.songOrder = enumFromIndex(store.read<std::int64_t>(prefKey("songOrder")), settings::TamberloOrder::setlist, 4);
  }
  return out;
}

// The result has one pair per key in a fixed order, which lets update compare two records position
// by position.
std::vector<std::pair<std::string, core::PreferenceValue>> storedPrintOptions(const PrintSettings& settings) {
  PrintSettings copy = settings;
  std::vector<std::pair<std::string, core::PreferenceValue>> out;
  for (std::string_view key : kStoredPrintOptionKeys) {
    core::PreferenceValue value;
    // Enumerations are stored as their numeric value, so reordering the enumerators would change
    // what existing preferences mean.
    if (key == "chordDiagramPosition") value = static_cast<std::int64_t>(copy.chordDiagramPosition);
    else if (key == "paperSize") value = static_cast<std::int64_t>(copy.paperSize);
    else if (key == "tocColumnCount") value = static_cast<std::int64_t>(copy.tocColumnCount);
    else if (key == "songOrder") value = static_cast<std::int64_t>(copy.songOrder);
    else {
      for (const Option& o : kOptions) {
        if (o.key != key) continue;
        if (o.flag) value = *o.flag(copy);
        if (o.text) value = *o.text(copy);
        if (o.real) value = *o.real(copy);
      }
    }
    out.emplace_back(std::string(key), std::move(value));
  }
  return out;
}

core::Task<void> writePrintPreference(core::PreferenceStore& store, std::string key, core::PreferenceValue value) {
  if (std::holds_alternative<std::vector<std::string>>(value)) co_return;
  co_await store.set(prefKey(key), std::move(value));
}

PrintSettingsNotifier::PrintSettingsNotifier(StoreSource source)
    : core::Notifier<PrintSettings>(PrintSettings{}.copyWith(
          [](PrintSettings& p) { p.paperSize = settings::defaultPaperSizeForRegion(); })),
      source_(std::move(source)) {
  // Started in the body, once all members the load touches have been constructed.
  lifetime_.spawn(load(), "load print preferences", "print");
}

core::Task<std::shared_ptr<core::PreferenceStore>> PrintSettingsNotifier::store() {
  if (source_) co_return co_await source_();
  co_return co_await core::PreferenceStore::obtain();
}

// Runs once per notifier. A failure is reported and leaves the current state as it is, yet the
// steps after the catch still run, so whoever awaits loaded() is released either way.
core::Task<void> PrintSettingsNotifier::load() {
  try {
    auto prefs = co_await store();
    set(readPrintPreferences(*prefs, state(), changedBeforeLoad_));
  } catch (...) {
    core::ignoreFailure("print", "print preferences could not be read");
  }
  // Set before completing, so code resumed by loaded_ already sees the load as finished and later
  // changes are no longer collected.
  loadDone_ = true;
  changedBeforeLoad_.clear();
  loaded_.complete();
}

core::Task<void> PrintSettingsNotifier::loaded() {
  if (loadDone_) co_return;
  co_await loaded_.future();
}

core::Task<void> PrintSettingsNotifier::update(PrintSettings next) {
  // Must be taken before the new settings replace state(), or no difference would be found.
  const auto before = storedPrintOptions(state());
  const auto after = storedPrintOptions(next);
  set(std::move(next));
  std::vector<std::pair<std::string, core::PreferenceValue>> changed;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (before[i].second != after[i].second) {
      changed.push_back(after[i]);
      // Recorded before the first co_await, so a load waiting for the same store finds the key
      // when it resumes.
      if (!loadDone_) changedBeforeLoad_.insert(after[i].first);
    }
  }
  if (changed.empty()) co_return;
  auto prefs = co_await store();
  for (auto& [key, value] : changed) co_await writePrintPreference(*prefs, key, value);
}

core::Task<void> PrintSettingsNotifier::applyAll(PrintSettings next) {
  // Built before next is moved from; the writes below use this list.
  const auto options = storedPrintOptions(next);
  if (!loadDone_) {
    // Protects all stored options from a running load, including those whose value stays the same.
    for (const auto& [key, value] : options) changedBeforeLoad_.insert(key);
  }
  set(std::move(next));
  auto prefs = co_await store();
  for (const auto& [key, value] : options) co_await writePrintPreference(*prefs, key, value);
}

core::Task<void> PrintSettingsNotifier::reset() {
  auto prefs = co_await store();
  std::vector<core::PreferenceStore::Change> removals;
  for (const std::string& key : prefs->keys()) {
    // rfind with position 0 matches only at the start, so this is a prefix test. It doesn't
    // consult kStoredPrintOptionKeys.
    if (key.rfind(kPrintPreferencePrefix, 0) == 0) removals.emplace_back(key, std::nullopt);
  }
  set(PrintSettings{}.copyWith([](PrintSettings& p) { p.paperSize = settings::defaultPaperSizeForRegion(); }));
  if (!removals.empty()) co_await prefs->apply(std::move(removals));
}

}  // namespace qzv::printing
