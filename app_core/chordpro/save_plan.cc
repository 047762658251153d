/*
 * Turns edited ChordPro text into column updates for a stored song, and does the same for a band's
 * copy, which is held as a JSON map of columns. planChordProSave reads the text against the row
 * and returns a plan with a full and a reduced update; songRowWrites then picks from that plan the
 * writes to carry out. For band copies, bandCopyFieldsFromText derives the columns from a text,
 * rebaseBandCopyFields first combines that text with an incoming one, and bandCopyPullWrite goes
 * the other way, from the map to the row. The functions only return values and leave the database
 * write to the caller.
 */
#include "chordpro/save_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "chordpro/directives.h"
#include "chordpro/meta_directives.h"
#include "chordpro/parser.h"
#include "chordpro/records/display_settings.h"
#include "chordpro/records/playback_settings.h"
#include "chordpro/sealed_text.h"
#include "chordpro/text_util.h"
#include "diagnostics/log.h"

namespace qzv::chordpro {

namespace {

using database::Song;
using database::SongsCompanion;
using database::Value;

// The directives of a body, read the way the parsed song's metadata is looked up.
struct BodyDirectives {
  // Only the metadata is filled in. The ParsedSong is there so that firstPresentMeta and meta can
  // be used on it without parsing the whole body.
  ParsedSong song;
  explicit BodyDirectives(std::string_view body) { song.metadata = readMetaDirectives(body); }
  std::optional<std::string> first(std::initializer_list<std::string_view> names) const { return firstPresentMeta(song, names); }
  std::optional<std::int64_t> tempo() const {
    const std::string* value = song.meta("tempo");
    long long tempo = 0;
    // A tempo that is missing and one that is not an integer give the same result, none, so
    // callers treat an unreadable tempo as if the directive were not there.
    if (!value || !parseInteger(trimView(*value), tempo)) return std::nullopt;
    return tempo;
  }
};

template <class T>
void absentIfUnchanged(Value<T>& slot, const std::optional<T>& current) {
  // Equal values turn the slot absent, which leaves the column out of the update. With 120 in the
  // row and {tempo: 120} in the text, the tempo is dropped; a slot that is already absent stays
  // so.
  if (slot.present() && slot.value() == current) slot = Value<T>::absent();
}
template <class T>
void absentIfUnchanged(Value<T>& slot, const T& current) {
  absentIfUnchanged(slot, std::optional<T>(current));
}

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Seconds as a duration, saturating where microseconds cannot hold them.
std::chrono::microseconds secondsAsDuration(std::int64_t seconds) {
  // The limit is 9,223,372,036,854 seconds. Clamping has to happen before the conversion, because
  // multiplying a larger count by 1,000,000 would overflow the signed 64-bit value.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  return std::chrono::seconds(std::clamp(seconds, -limit, limit));
}

std::optional<std::int64_t> jsonInteger(const core::Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
  if (value.is_number_float()) {
    // Fractions are cut toward zero: 120.9 gives 120 and -3.7 gives -3.
    const double d = std::trunc(value.get<double>());
    // The bounds are 2 to the power of 63 as a double. Casting a value at or beyond them, an
    // infinity or NaN to an integer would be undefined behaviour, so these give none.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

const core::Json& fieldOf(const core::Json& map, std::string_view key) {
  // The function returns a reference, so the null for a missing key or a map that is not an object
  // must outlive the call. Otherwise the result points into the map, which must stay alive and
  // unchanged while it is used.
  static const core::Json null;
  if (!map.is_object()) return null;
  const auto it = map.find(std::string(key));
  return it == map.end() ? null : *it;
}

std::optional<std::string> jsonText(const core::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

ChordProSavePlan planChordProSave(const Song& row, std::string_view text, bool strip) {
  // 1. The text's setting directives over the row's display settings.
  SplitSongText split = parseSongTextWithSettings(row, text, strip);
  const SongSettingDirectives& d = split.directives;

  // 2. What the body's directives name.
  const BodyDirectives meta(split.body);
  const auto title = meta.first({"title", "t"});
  const auto artist = meta.first({"artist", "a", "art", "composer", "author", "au", "subtitle", "st"});
  const auto album = meta.first({"album", "al"});
  const auto tempo = meta.tempo();
  const std::string* timeValue = meta.song.meta("time");
  const auto timeSignature = parseTimeSignature(timeValue ? std::optional<std::string_view>(*timeValue) : std::nullopt);
  std::optional<std::int64_t> transposition;
  // Steps outside one octave are limited, not wrapped: 14 becomes 11, not 2.
  if (d.transposeSteps) transposition = std::clamp<std::int64_t>(*d.transposeSteps, -11, 11);

  // 3. Playback settings: play time and time signature.
  PlaybackSettings playback = playbackSettingsFromJsonText(row.playbackSettings);
  // Working on a copy of the stored record keeps the linked audio, the lead time and unknown keys;
  // starting from the defaults would wipe them on every save with a play time in the text.
  if (d.playtimeSeconds) playback = playback.copyWith({.playbackDuration = secondsAsDuration(*d.playtimeSeconds)});
  if (timeSignature) {
    playback = playback.copyWith(
        {.metronomeTimeSignatureNumerator = timeSignature->first, .metronomeTimeSignatureDenominator = timeSignature->second});
  }
  // This says that the text names a play time or time signature, not that either differs from the
  // row. When it names neither, the column is not re-encoded and its stored text stays untouched.
  const bool playbackChanged = d.playtimeSeconds || timeSignature;

  // 4. A sealed value left behind by end-to-end encryption. Only the real encrypted form counts: a
  // plain name such as "Harbour Lights Quartet" is the user's text and stays.
  const bool clearArtist = !artist && !row.artist.empty() && looksLikeCiphertext(row.artist);
  const bool albumLooksSealed = !album && row.album && !row.album->empty() && looksLikeCiphertext(*row.album);

  // 5. Settings the stored text had and the new one lacks.
  SettingsFromTextFlags removed = d.removedSince(tempo, row.chordproText, split.storedDisplaySettings.get());
  // With strip set, a missing capo, tempo or transpose directive does not count as removed by the
  // user. Without this reset, the branches below would write 0 or null over the values in the row.
  // The key's flag is left as it is, so a key that is gone still clears its column.
  if (strip) {
    removed.capoRemoved = false;
    removed.tempoRemoved = false;
    removed.transposeRemoved = false;
  }

  // 6. The full update.
  const std::string stored = orEmpty(row.chordproText);
  const std::optional<std::string> displayJson =
      d.displaySettings ? std::optional<std::string>(encodeDisplaySettings(*d.displaySettings)) : std::nullopt;
  const std::optional<std::string> playbackJson =
      playbackChanged ? std::optional<std::string>(encodePlaybackSettings(playback)) : std::nullopt;

  SongsCompanion full;
  full.id = row.id;
  full.syncStatus = std::string("pending");
  if (split.body != stored) full.chordproText = split.body;
  if (title) full.title = *title;
  // Three outcomes are possible: the name from the text, an empty string in place of a sealed
  // value, or an untouched column. A readable artist therefore survives a text that names none.
  if (artist) {
    full.artist = *artist;
  } else if (clearArtist) {
    full.artist = std::string();
  }
  if (album) {
    full.album = *album;
  } else if (row.album && !row.album->empty()) {
    // The album is stricter than the artist: without an album directive, whatever the row holds is
    // cleared. Assigning nullopt sets the column to null, which is not the same as leaving the
    // slot absent.
    full.album = std::nullopt;
  }
  if (d.key) {
    full.songKey = *d.key;
  } else if (removed.keyRemoved) {
    full.songKey = std::nullopt;
  }
  if (tempo) {
    full.tempo = *tempo;
  } else if (removed.tempoRemoved) {
    full.tempo = std::nullopt;
  }
  if (d.capo) {
    full.capo = *d.capo;
  } else if (removed.capoRemoved) {
    // A removed capo or transposition becomes 0, while a removed key or tempo becomes null.
    full.capo = std::int64_t{0};
  }
  if (d.playtimeSeconds) full.playtime = *d.playtimeSeconds;
  if (transposition) {
    full.transposeSteps = *transposition;
  } else if (removed.transposeRemoved) {
    full.transposeSteps = std::int64_t{0};
  }
  if (playbackJson) full.playbackSettings = *playbackJson;
  if (displayJson) full.displaySettings = *displayJson;

  // 7. The changed update.
  SongsCompanion changed = full;
  // The id, the pending status and the body are not compared here. The first two must stay in
  // every update, and the body was only set above if it differs from the stored text.
  absentIfUnchanged(changed.title, row.title);
  absentIfUnchanged(changed.artist, row.artist);
  absentIfUnchanged(changed.album, row.album);
  absentIfUnchanged(changed.songKey, row.songKey);
  absentIfUnchanged(changed.capo, row.capo);
  absentIfUnchanged(changed.tempo, row.tempo);
  absentIfUnchanged(changed.transposeSteps, row.transposeSteps);
  absentIfUnchanged(changed.playtime, row.playtime);
  absentIfUnchanged(changed.playbackSettings, row.playbackSettings);
  absentIfUnchanged(changed.displaySettings, row.displaySettings);

  // 8. Whether the row needs a write at all.
  const bool needsWrite = clearArtist || albumLooksSealed || split.body != stored ||
                          (transposition && *transposition != row.transposeSteps) ||
                          (d.playtimeSeconds && d.playtimeSeconds != row.playtime) ||
                          (displayJson && *displayJson != orEmpty(row.displaySettings)) ||
                          (playbackJson && *playbackJson != orEmpty(row.playbackSettings)) ||
                          (title && *title != row.title) || (artist && *artist != row.artist) ||
                          (album && *album != orEmpty(row.album)) || (!album && !orEmpty(row.album).empty()) ||
                          (d.key && *d.key != orEmpty(row.songKey)) || (d.capo && d.capo != row.capo) ||
                          (tempo && tempo != row.tempo);

  // Never the texts themselves: their size class and whether they look sealed.
  diagnostics::logAdvanced("chordpro_plan", "fromExisting",
                           {{"existing_title", describeTextForLog(row.title)},
                            {"existing_artist", describeTextForLog(row.artist)},
                            {"parsedTitle", title.has_value() && !title->empty()},
                            {"parsedArtist", artist.has_value() && !artist->empty()},
                            {"needsWrite", needsWrite}});

  ChordProSavePlan plan;
  // This has to be worked out before split.body is moved into the plan below, since the comparison
  // needs the text.
  plan.bodyChanged = split.body != stored;
  plan.artistNewlySet = artist.has_value() && row.artist.empty();
  plan.body = std::move(split.body);
  plan.fullUpdate = std::move(full);
  plan.changedUpdate = std::move(changed);
  plan.needsWrite = needsWrite;
  plan.strippedFieldDirectives = d.strippedFieldDirectives;
  return plan;
}

// A changed body leads to a single write with only the changed columns. If the body is the same
// but some column is out of step, the full update is written instead, so columns that already
// match are written again.
std::vector<SongRowWrite> songRowWrites(const ChordProSavePlan& plan) {
  if (!plan.needsWrite) return {};
  std::vector<SongRowWrite> writes;
  if (plan.bodyChanged) {
    writes.push_back({plan.changedUpdate, true, false, "user"});
    return writes;
  }
  writes.push_back({plan.fullUpdate, true, true, "user"});
  // When the row had no artist and the text names one, a second write with just the id and artist
  // follows, marked "system" instead of "user". It is reached only when the body itself did not
  // change.
  if (plan.artistNewlySet) {
    SongsCompanion artist;
    artist.id = plan.fullUpdate.id;
    artist.artist = plan.fullUpdate.artist;
    writes.push_back({std::move(artist), false, false, "system"});
  }
  return writes;
}

// Unlike a save plan's update, this sets no sync status; the id and this one column are all it
// carries.
SongRowWrite playbackSettingsColumnWrite(std::string_view songId, std::string playbackSettingsJson) {
  SongsCompanion values;
  values.id = std::string(songId);
  values.playbackSettings = std::move(playbackSettingsJson);
  return {std::move(values), false, false, "user"};
}

std::string songChordProBody(const Song& row, bool strip) {
  return trim(parseSongTextWithSettings(row, orEmpty(row.chordproText), strip).body);
}

core::Json songFieldForColumn(const Song& row, std::string_view column) {
  // An empty column becomes JSON null, the same value fieldOf gives for a missing key.
  // bandCopyPullWrite relies on this, so that "no value" on both sides compares as equal.
  auto optional = [](const auto& v) -> core::Json { return v ? core::Json(*v) : core::Json(); };
  if (column == "title") return row.title;
  if (column == "artist") return row.artist;
  if (column == "album") return optional(row.album);
  if (column == "chordpro_text") return optional(row.chordproText);
  if (column == "tempo") return optional(row.tempo);
  if (column == "song_key") return optional(row.songKey);
  if (column == "capo") return optional(row.capo);
  return core::Json();
}

// The overlay wins, but the base decides the order of the keys it has, and keys found only in the
// overlay follow. Base {"a":1,"b":2} with overlay {"b":3,"c":4} gives {"a":1,"b":3,"c":4}. Without
// a base the overlay is returned as it is, and a base that is not an object counts as empty.
core::Json overlayJsonMap(const core::Json& overlay, const core::Json* base) {
  if (!base) return overlay;
  core::Json out = core::Json::object();
  if (base->is_object()) {
    for (const auto& [key, value] : base->items()) out[key] = overlay.contains(key) ? overlay[key] : value;
  }
  if (overlay.is_object()) {
    for (const auto& [key, value] : overlay.items()) {
      if (!out.contains(key)) out[key] = value;
    }
  }
  return out;
}

bool isSongOwnedByOther(const Song& row, std::optional<std::string_view> accountId) {
  // A song without an owner belongs to nobody else, so the answer is false. With an owner but no
  // account signed in, it is true.
  return row.ownerId && (!accountId || *row.ownerId != *accountId);
}

SongRowWrite bandCopyPullWrite(const Song& row, const core::Json& incoming) {
  SongsCompanion values;
  values.id = row.id;
  // A key missing from the incoming map reads as null and so differs from any value in the row.
  // The map must therefore hold all seven columns, or those left out are cleared: title and artist
  // to an empty string, the others to null.
  auto differs = [&](std::string_view column) { return fieldOf(incoming, column) != songFieldForColumn(row, column); };
  if (differs("title")) values.title = jsonText(fieldOf(incoming, "title")).value_or("");
  if (differs("artist")) values.artist = jsonText(fieldOf(incoming, "artist")).value_or("");
  if (differs("album")) values.album = jsonText(fieldOf(incoming, "album"));
  if (differs("chordpro_text")) values.chordproText = jsonText(fieldOf(incoming, "chordpro_text"));
  if (differs("tempo")) values.tempo = jsonInteger(fieldOf(incoming, "tempo"));
  if (differs("song_key")) values.songKey = jsonText(fieldOf(incoming, "song_key"));
  if (differs("capo")) values.capo = jsonInteger(fieldOf(incoming, "capo"));
  return {std::move(values), false, false, "system"};
}

BandCopyText bandCopyFieldsFromText(std::string_view text, bool strip) {
  BandCopyText out;
  out.directives = parseSongSettingDirectives(text, {.stripFieldDirectives = strip});
  // The metadata is read from the normalized body, which is also what goes into "chordpro_text",
  // so the fields describe exactly the text stored with them.
  out.body = normalizeChordProLines(out.directives.body);
  const BodyDirectives meta(out.body);
  out.tempo = meta.tempo();
  out.fields = core::Json::object();
  out.fields["chordpro_text"] = out.body;
  // A directive the text lacks leaves its key out instead of setting null, so these fields alone
  // never clear a column. Clearing comes from removedSettingFields, which rebaseBandCopyFields
  // adds.
  if (const auto title = meta.first({"title", "t"})) out.fields["title"] = *title;
  if (const auto artist = meta.first({"artist", "a", "composer", "author"})) out.fields["artist"] = *artist;
  if (const auto album = meta.first({"album", "al"})) out.fields["album"] = *album;
  if (out.directives.key) out.fields["song_key"] = *out.directives.key;
  if (out.directives.capo) out.fields["capo"] = *out.directives.capo;
  if (out.tempo) out.fields["tempo"] = *out.tempo;
  return out;
}

RebasedBandCopy rebaseBandCopyFields(std::string_view localText, std::optional<std::string_view> baseText,
                                     const core::Json& incomingFields, bool strip) {
  const std::optional<std::string> incomingText = jsonText(fieldOf(incomingFields, "chordpro_text"));
  std::string text(localText);
  // Combining needs both the base and the incoming text. If either is missing, the local text is
  // used unchanged.
  if (baseText && incomingText) {
    const std::string incoming = strip ? stripSongSettingDirectives(*incomingText, true) : *incomingText;
    text = applyMetaDirectiveChanges(*baseText, localText, incoming);
  }
  BandCopyText copy = bandCopyFieldsFromText(text, strip);
  RebasedBandCopy out;
  out.fields = std::move(copy.fields);
  // Removal is judged against the incoming text, not the base, and is skipped with strip set,
  // where absent setting directives do not mean that the user removed them.
  if (!strip) {
    const SettingsFromTextFlags removed = copy.directives.removedSince(
        copy.tempo, incomingText ? std::optional<std::string_view>(*incomingText) : std::nullopt);
    const core::Json extra = removedSettingFields(removed);
    for (const auto& [key, value] : extra.items()) out.fields[key] = value;
  }
  // Left unset when the text came out the same, which tells the caller that the local text can
  // stay.
  if (text != localText) out.rebasedText = std::move(text);
  return out;
}

// The values match those planChordProSave writes for a removed setting: null for key and tempo, 0
// for capo. A removed transposition adds no field.
core::Json removedSettingFields(const SettingsFromTextFlags& flags) {
  core::Json out = core::Json::object();
  if (flags.keyRemoved) out["song_key"] = nullptr;
  if (flags.capoRemoved) out["capo"] = 0;
  if (flags.tempoRemoved) out["tempo"] = nullptr;
  return out;
}

}  // namespace qzv::chordpro
