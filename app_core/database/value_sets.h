// The value sets of new rows that arrive from outside (a set-list file, a share, a received song):
// each sets the slots its caller gives and leaves every other one absent, and never carries a
// slot that such a row must not bring along (a band, an archive or delete time, a genre, a
// workflow status, a content-modified time), so that the insert and its outbox payload hold
// exactly what was received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/date_time.h"
#include "database/rows.h"
#include "database/value.h"

namespace qzv::database {

// A new set list: id and title always; the rest only when given.
struct NewSetlist {
  std::string id, title;
  std::optional<std::string> description;
  std::optional<DateTime> eventDate;
  std::optional<std::string> eventLocation, ownerId, syncStatus;
  std::optional<std::int64_t> version;
  std::optional<DateTime> createdAt, updatedAt;
};
SetlistsCompanion newSetlistValues(const NewSetlist& values);

// A new entry of a set list: id, set list, song and position always; the rest only when given.
struct NewSetlistEntry {
  std::string id, setlistId, songId;
  std::int64_t position = 0;
  std::optional<std::string> keyOverride;
  std::optional<std::int64_t> transposeSteps;
  std::optional<std::string> notes, ownerId, syncStatus;
  std::optional<std::int64_t> version;
  std::optional<DateTime> createdAt, updatedAt;
};
SetlistSongsCompanion newSetlistEntryValues(const NewSetlistEntry& values);

// A new song: id and title always; artist, key and ChordPro text as the caller fills their slots
// (absent otherwise); the rest only when given.
struct NewSong {
  std::string id, title;
  Value<std::string> artist, songKey, chordproText;
  std::optional<std::string> album;
  std::optional<std::int64_t> tempo, capo, playtime, rating;
  std::optional<std::string> notes, displaySettings, playbackSettings;
  std::optional<std::int64_t> transposeSteps;
  std::optional<std::string> songContentKind, attachmentJson, ownerId, syncStatus;
  std::optional<std::int64_t> version;
  std::optional<DateTime> createdAt, updatedAt;
};
SongsCompanion newSongValues(const NewSong& values);

}  // namespace qzv::database
