// The ChordPro save plan and the song-row writes and reads around it.
#include "library/save_plan.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "chordpro/parser.h"
#include "chordpro/records/display_settings.h"
#include "chordpro/records/playback_settings.h"
#include "chordpro/sealed_text.h"
#include "chordpro/song_fields.h"
#include "chordpro/text_util.h"
#include "diagnostics/log.h"
#include "library/song_row_text.h"

namespace qzv::library {

namespace {

using chordpro::BodyDirectives;
using chordpro::PlaybackSettings;
using chordpro::SettingsFromTextFlags;
using chordpro::SongSettingDirectives;
using chordpro::SplitSongText;
using database::Song;
using database::SongsCompanion;
using database::Value;

template <class T>
void absentIfUnchanged(Value<T>& slot, const std::optional<T>& current) {
  if (slot.present() && slot.value() == current) slot = Value<T>::absent();
}
template <class T>
void absentIfUnchanged(Value<T>& slot, const T& current) {
  absentIfUnchanged(slot, std::optional<T>(current));
}

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Seconds as a duration, saturating where microseconds cannot hold them.
std::chrono::microseconds secondsAsDuration(std::int64_t seconds) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  return std::chrono::seconds(std::clamp(seconds, -limit, limit));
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
  const auto timeSignature = chordpro::parseTimeSignature(meta.value("time"));
  std::optional<std::int64_t> transposition;
  if (d.transposeSteps) transposition = std::clamp<std::int64_t>(*d.transposeSteps, -commands::kTransposeSteps, commands::kTransposeSteps);

  // 3. Playback settings: play time and time signature.
  PlaybackSettings playback = chordpro::playbackSettingsFromJsonText(row.playbackSettings);
  if (d.playtimeSeconds) playback = playback.copyWith({.playbackDuration = secondsAsDuration(*d.playtimeSeconds)});
  if (timeSignature) {
    playback = playback.copyWith(
        {.metronomeTimeSignatureNumerator = timeSignature->first, .metronomeTimeSignatureDenominator = timeSignature->second});
  }
  const bool playbackChanged = d.playtimeSeconds || timeSignature;

  // 4. A sealed value left behind by end-to-end encryption. Only the real encrypted form counts: a
  // plain name such as "Harbour Lights Quartet" is the user's text and stays.
  const bool clearArtist = !artist && !row.artist.empty() && chordpro::looksLikeCiphertext(row.artist);
  const bool albumLooksSealed = !album && row.album && !row.album->empty() && chordpro::looksLikeCiphertext(*row.album);

  // 5. Settings the stored text had and the new one lacks.
  SettingsFromTextFlags removed = d.removedSince(tempo, row.chordproText, split.storedDisplaySettings.get());
  if (strip) {
    removed.capoRemoved = false;
    removed.tempoRemoved = false;
    removed.transposeRemoved = false;
  }

  // 6. The full update.
  const std::string stored = orEmpty(row.chordproText);
  const std::optional<std::string> displayJson =
      d.displaySettings ? std::optional<std::string>(chordpro::encodeDisplaySettings(*d.displaySettings)) : std::nullopt;
  const std::optional<std::string> playbackJson =
      playbackChanged ? std::optional<std::string>(chordpro::encodePlaybackSettings(playback)) : std::nullopt;

  SongsCompanion full;
  full.id = row.id;
  full.syncStatus = std::string("pending");
  if (split.body != stored) full.chordproText = split.body;
  if (title) full.title = *title;
  if (artist) {
    full.artist = *artist;
  } else if (clearArtist) {
    full.artist = std::string();
  }
  if (album) {
    full.album = *album;
  } else if (row.album && !row.album->empty()) {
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
                           {{"existing_title", chordpro::describeTextForLog(row.title)},
                            {"existing_artist", chordpro::describeTextForLog(row.artist)},
                            {"parsedTitle", title.has_value() && !title->empty()},
                            {"parsedArtist", artist.has_value() && !artist->empty()},
                            {"needsWrite", needsWrite}});

  ChordProSavePlan plan;
  plan.bodyChanged = split.body != stored;
  plan.artistNewlySet = artist.has_value() && row.artist.empty();
  plan.body = std::move(split.body);
  plan.fullUpdate = std::move(full);
  plan.changedUpdate = std::move(changed);
  plan.needsWrite = needsWrite;
  plan.strippedFieldDirectives = d.strippedFieldDirectives;
  return plan;
}

std::vector<SongRowWrite> songRowWrites(const ChordProSavePlan& plan) {
  if (!plan.needsWrite) return {};
  std::vector<SongRowWrite> writes;
  if (plan.bodyChanged) {
    writes.push_back({plan.changedUpdate, true, false, "user"});
    return writes;
  }
  writes.push_back({plan.fullUpdate, true, true, "user"});
  if (plan.artistNewlySet) {
    SongsCompanion artist;
    artist.id = plan.fullUpdate.id;
    artist.artist = plan.fullUpdate.artist;
    writes.push_back({std::move(artist), false, false, "system"});
  }
  return writes;
}

SongRowWrite playbackSettingsColumnWrite(std::string_view songId, std::string playbackSettingsJson) {
  SongsCompanion values;
  values.id = std::string(songId);
  values.playbackSettings = std::move(playbackSettingsJson);
  return {std::move(values), false, false, "user"};
}

std::string songChordProBody(const Song& row, bool strip) {
  return chordpro::trim(parseSongTextWithSettings(row, orEmpty(row.chordproText), strip).body);
}

core::Json songFieldForColumn(const Song& row, std::string_view column) {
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

bool isSongOwnedByOther(const Song& row, std::optional<std::string_view> accountId) {
  return row.ownerId && (!accountId || *row.ownerId != *accountId);
}

SongRowWrite bandCopyPullWrite(const Song& row, const core::Json& incoming) {
  SongsCompanion values;
  values.id = row.id;
  auto differs = [&](std::string_view column) { return chordpro::bandCopyField(incoming, column) != songFieldForColumn(row, column); };
  if (differs("title")) values.title = chordpro::bandCopyTextField(incoming, "title").value_or("");
  if (differs("artist")) values.artist = chordpro::bandCopyTextField(incoming, "artist").value_or("");
  if (differs("album")) values.album = chordpro::bandCopyTextField(incoming, "album");
  if (differs("chordpro_text")) values.chordproText = chordpro::bandCopyTextField(incoming, "chordpro_text");
  if (differs("tempo")) values.tempo = chordpro::bandCopyIntegerField(incoming, "tempo");
  if (differs("song_key")) values.songKey = chordpro::bandCopyTextField(incoming, "song_key");
  if (differs("capo")) values.capo = chordpro::bandCopyIntegerField(incoming, "capo");
  return {std::move(values), false, false, "system"};
}

}  // namespace qzv::library
