// Display layouts and the effective display settings of the selected song.
#include "styles/display_layouts.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"

namespace qzv::styles {

namespace {

// Kept entries stay in their order. If the filter drops nothing, the given values are returned
// without building a new collection.
core::UnreadJsonValues unreadWhere(const core::UnreadJsonValues& values, const auto& keep) {
  std::vector<core::UnreadJsonValues::Entry> out;
  for (const auto& entry : values) {
    if (keep(entry.first)) out.push_back(entry);
  }
  if (out.size() == values.size()) return values;
  return core::UnreadJsonValues(std::move(out));
}

bool isOneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

const std::shared_ptr<const DisplaySettings>& builtInDisplaySettings() { return DisplaySettings::defaults(); }

// Starting from a full copy means that a field not reset here becomes part of the layout. A new
// setting that belongs to one song therefore has to be reset in this function.
DisplaySettings layoutSettingsFromDisplaySettings(const DisplaySettings& s, bool includesMusical) {
  DisplaySettings out = s;
  out.capo = 0;
  if (!includesMusical) {
    out.instrument = "guitar";
    out.tuningId = "guitar_standard";
  }
  out.chordFingeringAssignments.clear();
  out.chordFingeringAssignmentsScoped = true;
  out.layoutIncludesMusical = includesMusical;
  out.theaterLayoutId.reset();
  out.unknownKeys = {};
  // The unread entries of the fields reset above must go too, otherwise the layout would still
  // carry a song's raw value for a field that was just cleared.
  out.unreadValues = unreadWhere(s.unreadValues, [&](std::string_view key) {
    if (isOneOf(key, {"capo", "chordFingeringAssignments", "chordFingeringAssignmentsScoped", "layoutIncludesMusical",
                      "theaterLayoutId"})) {
      return false;
    }
    return includesMusical || !isOneOf(key, {"instrument", "tuningId"});
  });
  return out;
}

// The result starts as the layout and takes back what belongs to the song. `kept` names the same
// song-owned fields for the unread entries, so the field copies and this key list have to change
// together.
DisplaySettings applyDisplayLayout(const DisplaySettings& layout, const DisplaySettings& song, bool includesMusical) {
  auto kept = [&](std::string_view key) {
    if (isOneOf(key, {"capo", "chordFingeringAssignments", "chordFingeringAssignmentsScoped"})) return true;
    return !includesMusical && isOneOf(key, {"instrument", "tuningId"});
  };
  DisplaySettings out = layout;
  out.capo = song.capo;
  if (!includesMusical) {
    out.instrument = song.instrument;
    out.tuningId = song.tuningId;
  }
  out.chordFingeringAssignments = song.chordFingeringAssignments;
  out.chordFingeringAssignmentsScoped = song.chordFingeringAssignmentsScoped;
  // Without unknown keys in the song, the copy of the layout already holds the right ones.
  // Otherwise the layout's are written over the song's: a song with a=1, b=2 and a layout with b=3
  // give a=1, b=3.
  if (!song.unknownKeys.empty()) {
    auto merged = std::make_shared<core::Json>(song.unknownKeys.object());
    for (const auto& [key, value] : layout.unknownKeys.object().items()) (*merged)[key] = value;
    out.unknownKeys = core::UnknownJsonKeys(std::move(merged));
  }
  if (!song.unreadValues.empty() || !layout.unreadValues.empty()) {
    std::vector<core::UnreadJsonValues::Entry> entries;
    // Each unread entry follows the owner of its field: the layout's entries for song-owned fields
    // are dropped here, and the song's entries for other fields are dropped in the next loop.
    for (const auto& e : layout.unreadValues) {
      if (!kept(e.first)) entries.push_back(e);
    }
    for (const auto& e : song.unreadValues) {
      if (!kept(e.first)) continue;
      // Song-owned keys were already filtered from the layout's entries, so a match here can only
      // be an earlier entry of the song with the same key; the later one replaces it.
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x.first == e.first; });
      if (it != entries.end()) *it = e;
      else entries.push_back(e);
    }
    out.unreadValues = core::UnreadJsonValues(std::move(entries));
  }
  return out;
}

// A song without stored text gets the built-in instrument, tuning and fingerings under the layout.
// The capo comes from the caller even when text is stored, so an unread capo entry in that text is
// not carried over.
DisplaySettings applyLayoutToSongSettings(const DisplaySettings& layout, int capo, std::optional<std::string_view> storedText) {
  DisplaySettings own = *builtInDisplaySettings();
  own.capo = capo;
  if (storedText && !storedText->empty()) {
    const auto stored = chordpro::decodeSongDisplaySettings(storedText);
    own.instrument = stored->instrument;
    own.tuningId = stored->tuningId;
    own.chordFingeringAssignments = stored->chordFingeringAssignments;
    own.chordFingeringAssignmentsScoped = stored->chordFingeringAssignmentsScoped;
    own.unknownKeys = stored->unknownKeys;
    own.unreadValues = unreadWhere(stored->unreadValues, [](std::string_view key) {
      return isOneOf(key, {"instrument", "tuningId", "chordFingeringAssignments", "chordFingeringAssignmentsScoped"});
    });
  }
  return applyDisplayLayout(layout, own, layout.layoutIncludesMusical);
}

// Later steps override earlier ones: stored settings or the default layout, then the theater
// layout, then a pending record, and last the capo.
std::shared_ptr<const DisplaySettings> effectiveDisplaySettings(const EffectiveDisplayInputs& in) {
  std::shared_ptr<const DisplaySettings> base;
  if (in.hasSong && in.storedSettings && !in.storedSettings->empty()) {
    base = chordpro::decodeSongDisplaySettings(*in.storedSettings);
  } else {
    const DisplaySettings& d = in.defaultLayout ? *in.defaultLayout : *builtInDisplaySettings();
    // The seed plays the part of the song for a row without settings. Its instrument and tuning
    // show only if the default layout does not include the musical keys.
    DisplaySettings seed = *builtInDisplaySettings();
    seed.capo = in.hasSong ? in.rowCapo.value_or(0) : 0;
    seed.instrument = in.defaultSongInstrument;
    seed.tuningId = in.defaultSongTuningId;
    base = std::make_shared<const DisplaySettings>(applyDisplayLayout(d, seed, d.layoutIncludesMusical));
  }
  if (in.theaterMode) {
    // A theater layout named in the settings themselves wins over the preference and applies even
    // when `useTheaterLayout` is off. An id that is not among the layouts leaves the base
    // unchanged.
    std::optional<std::string> id = base->theaterLayoutId;
    if (!id && in.useTheaterLayout) id = in.theaterLayoutIdPreference;
    if (id) {
      for (const auto& [layoutId, json] : in.layouts) {
        if (layoutId != *id) continue;
        const auto theater = chordpro::decodeSongDisplaySettings(json);
        base = std::make_shared<const DisplaySettings>(applyDisplayLayout(*theater, *base, theater->layoutIncludesMusical));
        break;
      }
    }
  }
  std::shared_ptr<const DisplaySettings> result = base;
  // The pending record replaces the whole result, including an applied theater layout.
  if (in.pending && in.pending->settings && in.hasSong && in.pending->songId == in.songId) result = in.pending->settings;
  // The selected song's capo comes before the row's, and 0 is used when neither is set. With 4
  // selected and 2 in the row, 4 is shown even if the record says otherwise.
  const int capo = in.selectedSongCapo ? *in.selectedSongCapo : (in.hasSong ? in.rowCapo.value_or(0) : 0);
  // Records are shared and constant, so a different capo needs a copy; an equal one lets the
  // existing record pass through.
  if (result->capo != capo) result = std::make_shared<const DisplaySettings>(result->copyWith({.capo = capo}));
  return result;
}

std::shared_ptr<const DisplaySettings> EffectiveDisplaySettings::get(const EffectiveDisplayInputs& in) {
  std::string key = in.hasSong ? "1" : "0";
  auto add = [&](std::string_view part) {
    // The separator keeps neighboring parts apart, so "ab" with "c" and "a" with "bc" give
    // different keys.
    key += '\x1f';
    key += part;
  };
  add(in.songId);
  // The placeholder for a missing text keeps it distinct from an empty one.
  add(in.storedSettings.value_or("\x01"));
  add(in.rowCapo ? std::to_string(*in.rowCapo) : "-");
  add(std::to_string(reinterpret_cast<std::uintptr_t>(in.defaultLayout.get())));
  add(in.defaultSongInstrument);
  add(in.defaultSongTuningId);
  add(in.theaterMode ? "t" : "f");
  add(in.useTheaterLayout ? "t" : "f");
  add(in.theaterLayoutIdPreference.value_or("\x01"));
  // The computation reads the layouts only in theater mode, so outside it an edited layout does
  // not force a new record. An input newly read by `effectiveDisplaySettings` has to be added to
  // this key, or a stale record would be returned.
  if (in.theaterMode) {
    for (const auto& [id, json] : in.layouts) {
      add(id);
      add(json);
    }
  }
  add(in.pending ? in.pending->songId + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(in.pending->settings.get()))
                 : "-");
  add(in.selectedSongCapo ? std::to_string(*in.selectedSongCapo) : "-");
  // Before the first call `last_` is null, so the settings are computed whatever the key is.
  if (last_ && lastKey_ == key) return last_;
  lastKey_ = std::move(key);
  last_ = effectiveDisplaySettings(in);
  return last_;
}

// The text "[G]la [ C ]mi [G]" gives G and C: names are trimmed before the duplicate check, and a
// repeated chord keeps its first place.
std::vector<std::string> songChordNames(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = text.find('[', pos)) != std::string_view::npos) {
    const std::size_t close = text.find(']', pos + 1);
    // A bracket that is not closed ends the scan, and the names found so far are returned.
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(pos + 1, close - pos - 1);
    // The position moves past the closing bracket before a name can be skipped, so the loop also
    // advances over entries that are not added.
    pos = close + 1;
    std::string name = chordpro::trim(inner);
    // Annotations ("[*Bis]") are no chords.
    if (name.empty() || name.front() == '*' || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace qzv::styles
