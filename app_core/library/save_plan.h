// The ChordPro save plan: what saving a song text means for the song's row.
//
// A song's text is the source of truth for its title, artist, album, key, capo, tempo, time
// signature, play time, transposition and the display settings its directives carry. Whenever a
// text is saved (editor, sync, band copy) `planChordProSave` reads it and gives the body to store,
// the songs update that brings every derived column in line with the text, and whether the stored
// row needs a write at all. `songRowWrites` says how the song row writer stores a plan.
//
// Also here: the small song-row operations the band sharing code uses to compare and carry the
// shared song columns. This is the song library's side of the ChordPro text: it maps between a
// song row and what its text says.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chordpro/song_settings.h"
#include "core/json/tolerant_json.h"
#include "database/rows.h"

namespace qzv::library {

struct ChordProSavePlan {
  std::string body;                         // the consumed setting directives removed, normalised
  database::SongsCompanion fullUpdate;      // every column the text determines; the others absent
  database::SongsCompanion changedUpdate;   // fullUpdate without the derived columns the row already holds
  bool needsWrite = false;                  // the stored row differs from what the text determines
  bool bodyChanged = false;                 // body differs from the stored text
  bool artistNewlySet = false;              // the text names an artist and the row's artist is empty
  std::set<chordpro::FieldDirectiveKind> strippedFieldDirectives;
};

// `stripFieldDirectives` is the user's preference that capo, play time and transposition live only
// in the song's columns.
ChordProSavePlan planChordProSave(const database::Song& row, std::string_view text, bool stripFieldDirectives);

// One write of the song row writer (`SongRepository.writeSongRow`).
struct SongRowWrite {
  database::SongsCompanion values;  // the id and the columns to change
  bool stamp = true;                // set updated_at and content_modified_at to now
  bool localOnly = false;           // no outbox entry; sync_status left as stored
  std::string origin = "user";      // the outbox entry's origin label
  bool operator==(const SongRowWrite&) const = default;
};

// How a plan is stored: a changed body as a user change of `changedUpdate`; anything else as a
// local correction of `fullUpdate`; an artist newly set without a body change is then carried to
// the other devices as a system change of the artist alone. Nothing when the plan needs no write.
std::vector<SongRowWrite> songRowWrites(const ChordProSavePlan& plan);

// The update of the playback_settings column alone, marked for sync without stamping the times.
SongRowWrite playbackSettingsColumnWrite(std::string_view songId, std::string playbackSettingsJson);

// The body of a stored song's text as the plan reads it, trimmed.
std::string songChordProBody(const database::Song& row, bool stripFieldDirectives);

// The row's value of one of the shared columns (`chordpro::sharedSongColumns`) as JSON (null for
// none and for any other name).
core::Json songFieldForColumn(const database::Song& row, std::string_view column);

// The row belongs to another account than `accountId`.
bool isSongOwnedByOther(const database::Song& row, std::optional<std::string_view> accountId);

// The update that pulls a band copy's fields into the local row: each shared column whose incoming
// value differs from the row's, with the row's id; a system change without stamping.
SongRowWrite bandCopyPullWrite(const database::Song& row, const core::Json& incomingFields);

}  // namespace qzv::library
