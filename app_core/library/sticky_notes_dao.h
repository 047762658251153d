// The data access of both sticky-note tables: song notes (song_sticky_notes) and set-list notes
// (setlist_sticky_notes). Every write is change-logged: the row write and its outbox row in one
// transaction, the row marked "pending". The primitives on a connection are what the set-list
// controller's checked writes run inside their own transactions; the song-note operations (add,
// duplicate, save edits, bring to front, delete) run each in a transaction of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {

using database::SetlistStickyNote;
using database::SetlistStickyNotesCompanion;
using database::SongStickyNote;
using database::SongStickyNotesCompanion;

// A duplicated note's place on one axis: 0.03 further, kept within 0 and 1 - extent.
double duplicateOffset(double position, double extent);

// The value set of a copy of `source` (the same owner, texts, fonts, sizes, colours and flags of
// bold and italic, shifted by `duplicateOffset`), with `id` and `now` as created and updated time;
// locked, hidden and z_index are left to their defaults. Font families are copied only when set.
template <class Values, class Row>
Values duplicateNoteValues(const Row& source, std::string id, database::DateTime now);

class StickyNotesDao {
 public:
  explicit StickyNotesDao(database::LibraryDatabase& database) : database_(database) {}

  // ---- primitives on the database thread, inside the caller's transaction
  // Inserts the value set marked pending (version absent; a song note without owner_id). Throws
  // std::invalid_argument when the value set has no id.
  static void insertSongStickyNoteOn(database::Connection& db, SongStickyNotesCompanion values);
  static void insertSetlistStickyNoteOn(database::Connection& db, SetlistStickyNotesCompanion values);
  // Writes the present columns into the row with the value set's id, marked pending with
  // updated_at = `now`. An id without a row writes nothing and queues nothing.
  static void updateSongStickyNoteOn(database::Connection& db, SongStickyNotesCompanion values,
                                     database::DateTime now);
  static void updateSetlistStickyNoteOn(database::Connection& db, SetlistStickyNotesCompanion values,
                                        database::DateTime now);
  // Soft delete: updated_at = deleted_at = `now`, pending; the outbox payload is {"id": id}.
  static void deleteSongStickyNoteOn(database::Connection& db, const std::string& id, database::DateTime now);
  static void deleteSetlistStickyNoteOn(database::Connection& db, const std::string& id, database::DateTime now);
  // The live notes (deleted_at null, hidden ones included) of a song or a set list, by z_index.
  static std::vector<SongStickyNote> liveSongNotesOn(database::Connection& db, const std::string& songId);
  static std::vector<SetlistStickyNote> liveSetlistNotesOn(database::Connection& db, const std::string& setlistId);
  // One row by id (deleted or not), or none.
  static std::optional<SetlistStickyNote> setlistNoteOn(database::Connection& db, const std::string& id);

  // ---- song notes, each one transaction
  // A note with the column defaults at 0.05 / 0.05; gives its id.
  core::Task<std::string> addSongStickyNote(std::string songId);
  core::Task<std::string> createSongStickyNote(std::string songId) { return addSongStickyNote(std::move(songId)); }
  core::Task<std::string> duplicateSongStickyNote(SongStickyNote source);
  // Writes the present columns of `edits` (its z_index is ignored) into the note, with the song id.
  core::Task<void> saveSongStickyNoteEdits(std::string noteId, std::string songId, SongStickyNotesCompanion edits);
  // The update primitive in a transaction of its own: the value set must hold the id.
  core::Task<void> updateNote(SongStickyNotesCompanion values);
  core::Task<void> updateSongStickyNote(SongStickyNotesCompanion values) { return updateNote(std::move(values)); }
  // z_index = 1 + the largest z_index of the song's live notes (0 when none is above 0).
  core::Task<void> bringToFront(std::string noteId, std::string songId);
  core::Task<void> bringSongStickyNoteToFront(std::string noteId, std::string songId) {
    return bringToFront(std::move(noteId), std::move(songId));
  }
  core::Task<void> deleteNote(std::string noteId);

  // ---- reads
  core::Task<std::vector<SongStickyNote>> liveSongNotes(std::string songId);
  core::Task<std::vector<SetlistStickyNote>> liveSetlistNotes(std::string setlistId);
  // Live queries, re-run after every committed change of their table.
  std::shared_ptr<database::WatchedQuery<std::vector<SongStickyNote>>> songStickyNotesOf(std::string songId);
  std::shared_ptr<database::WatchedQuery<std::vector<SetlistStickyNote>>> setlistStickyNotesOf(std::string setlistId);

 private:
  database::LibraryDatabase& database_;
};

// The z_index that puts a note in front of these: 1 + max(0, their largest z_index).
template <class Row>
std::int64_t frontZIndex(const std::vector<Row>& notes) {
  std::int64_t top = 0;
  for (const auto& n : notes) top = std::max(top, n.zIndex);
  return top + 1;
}

// ---- templates

template <class Values, class Row>
Values duplicateNoteValues(const Row& source, std::string id, database::DateTime now) {
  Values v;
  v.id = std::move(id);
  v.createdAt = now;
  v.updatedAt = now;
  v.content = source.content;
  v.title = source.title;
  if (source.titleFontFamily) v.titleFontFamily = *source.titleFontFamily;
  v.titleFontSize = source.titleFontSize;
  v.titleFontColor = source.titleFontColor;
  v.titleBold = source.titleBold;
  v.titleItalic = source.titleItalic;
  v.contentBold = source.contentBold;
  v.contentItalic = source.contentItalic;
  v.widthFrac = source.widthFrac;
  v.heightFrac = source.heightFrac;
  if (source.fontFamily) v.fontFamily = *source.fontFamily;
  v.fontSize = source.fontSize;
  v.fontColor = source.fontColor;
  v.paperColor = source.paperColor;
  v.posDx = duplicateOffset(source.posDx, source.widthFrac);
  v.posDy = duplicateOffset(source.posDy, source.heightFrac);
  return v;
}

}  // namespace qzv::library
