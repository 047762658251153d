// The value sets of rows that arrive from outside.
#include "database/value_sets.h"

namespace qzv::database {
namespace {

// A given value is present; none leaves the slot absent (never null).
template <class T>
Value<T> given(const std::optional<T>& value) {
  return value ? Value<T>(*value) : Value<T>::absent();
}

}  // namespace

SetlistsCompanion newSetlistValues(const NewSetlist& in) {
  SetlistsCompanion v;
  v.id = in.id;
  v.title = in.title;
  v.description = given(in.description);
  v.eventDate = given(in.eventDate);
  v.eventLocation = given(in.eventLocation);
  v.ownerId = given(in.ownerId);
  v.syncStatus = given(in.syncStatus);
  v.version = given(in.version);
  v.createdAt = given(in.createdAt);
  v.updatedAt = given(in.updatedAt);
  return v;
}

SetlistSongsCompanion newSetlistEntryValues(const NewSetlistEntry& in) {
  SetlistSongsCompanion v;
  v.id = in.id;
  v.setlistId = in.setlistId;
  v.songId = in.songId;
  v.position = in.position;
  v.keyOverride = given(in.keyOverride);
  v.transposeSteps = given(in.transposeSteps);
  v.notes = given(in.notes);
  v.ownerId = given(in.ownerId);
  v.syncStatus = given(in.syncStatus);
  v.version = given(in.version);
  v.createdAt = given(in.createdAt);
  v.updatedAt = given(in.updatedAt);
  return v;
}

SongsCompanion newSongValues(const NewSong& in) {
  SongsCompanion v;
  v.id = in.id;
  v.title = in.title;
  v.artist = in.artist;
  v.songKey = in.songKey;
  v.chordproText = in.chordproText;
  v.album = given(in.album);
  v.tempo = given(in.tempo);
  v.capo = given(in.capo);
  v.playtime = given(in.playtime);
  v.rating = given(in.rating);
  v.notes = given(in.notes);
  v.displaySettings = given(in.displaySettings);
  v.playbackSettings = given(in.playbackSettings);
  v.transposeSteps = given(in.transposeSteps);
  v.songContentKind = given(in.songContentKind);
  v.attachmentJson = given(in.attachmentJson);
  v.ownerId = given(in.ownerId);
  v.syncStatus = given(in.syncStatus);
  v.version = given(in.version);
  v.createdAt = given(in.createdAt);
  v.updatedAt = given(in.updatedAt);
  return v;
}

}  // namespace qzv::database
