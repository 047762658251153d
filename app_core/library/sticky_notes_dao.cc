// The change-logged writes and the reads of both sticky-note tables.
#include "library/sticky_notes_dao.h"

#include <stdexcept>

#include "core/uuid.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::library {

using database::Connection;
using database::DateTime;
using database::Where;

namespace {

namespace songNoteTable = database::tables::song_sticky_notes;
namespace setlistNoteTable = database::tables::setlist_sticky_notes;

// The value set as written: pending, version and row number absent; a song note never carries
// owner_id. Refuses a value set without an id before anything is written.
template <class Values>
std::string markNotePending(Values& v) {
  if (!v.id.present() || !v.id.value()) throw std::invalid_argument("sticky note write without an id");
  v.syncStatus = std::string("pending");
  v.version = Values{}.version;
  v.rowid = Values{}.rowid;
  if constexpr (std::is_same_v<Values, SongStickyNotesCompanion>) v.ownerId = Values{}.ownerId;
  return *v.id.value();
}

template <class Values>
void insertNoteOn(Connection& db, std::string_view table, Values v) {
  const std::string id = markNotePending(v);
  database::OutboxEntry entry{std::string(table), id, "insert", database::changePayload(v), std::nullopt, "user"};
  auto write = [&v](Connection& c) { database::insert(c, v); };
  database::ChangeLogDao::runLogged(entry, write, db);
}

template <class Values>
void updateNoteOn(Connection& db, std::string_view table, std::string_view idColumn, Values v, DateTime now) {
  const std::string id = markNotePending(v);
  v.updatedAt = now;
  const std::string payload = database::changePayload(v);
  Values columns = v;
  columns.id = Values{}.id;
  database::OutboxEntry entry{std::string(table), id, "update", payload, database::changedFieldNames(payload),
                              "user"};
  auto write = [&](Connection& c) { database::update(c, columns, Where::equals(idColumn, id)); };
  database::ChangeLogDao::runLogged(entry, write, db);
}

template <class Values>
void softDeleteNoteOn(Connection& db, std::string_view table, std::string_view idColumn, const std::string& id,
                  DateTime now) {
  Values v;
  v.updatedAt = now;
  v.deletedAt = now;
  v.syncStatus = std::string("pending");
  database::OutboxEntry entry{std::string(table), id, "delete", database::idPayload(id), std::nullopt, "user"};
  auto write = [&](Connection& c) { database::update(c, v, Where::equals(idColumn, id)); };
  database::ChangeLogDao::runLogged(entry, write, db);
}

}  // namespace

double duplicateOffset(double position, double extent) {
  return std::clamp(position + 0.03, 0.0, std::max(0.0, 1.0 - extent));
}

void StickyNotesDao::insertSongStickyNoteOn(Connection& db, SongStickyNotesCompanion values) {
  insertNoteOn(db, songNoteTable::kTable, std::move(values));
}
void StickyNotesDao::insertSetlistStickyNoteOn(Connection& db, SetlistStickyNotesCompanion values) {
  insertNoteOn(db, setlistNoteTable::kTable, std::move(values));
}
void StickyNotesDao::updateSongStickyNoteOn(Connection& db, SongStickyNotesCompanion values, DateTime now) {
  updateNoteOn(db, songNoteTable::kTable, songNoteTable::kId, std::move(values), now);
}
void StickyNotesDao::updateSetlistStickyNoteOn(Connection& db, SetlistStickyNotesCompanion values, DateTime now) {
  updateNoteOn(db, setlistNoteTable::kTable, setlistNoteTable::kId, std::move(values), now);
}
void StickyNotesDao::deleteSongStickyNoteOn(Connection& db, const std::string& id, DateTime now) {
  softDeleteNoteOn<SongStickyNotesCompanion>(db, songNoteTable::kTable, songNoteTable::kId, id, now);
}
void StickyNotesDao::deleteSetlistStickyNoteOn(Connection& db, const std::string& id, DateTime now) {
  softDeleteNoteOn<SetlistStickyNotesCompanion>(db, setlistNoteTable::kTable, setlistNoteTable::kId, id, now);
}

std::vector<SongStickyNote> StickyNotesDao::liveSongNotesOn(Connection& db, const std::string& songId) {
  return database::select<SongStickyNote>(db, database::conditions::liveNotesOfSong(songId),
                                          database::conditions::kStackOrder);
}
std::vector<SetlistStickyNote> StickyNotesDao::liveSetlistNotesOn(Connection& db, const std::string& setlistId) {
  return database::select<SetlistStickyNote>(db, database::conditions::liveNotesOfSetlist(setlistId),
                                             database::conditions::kStackOrder);
}
std::optional<SetlistStickyNote> StickyNotesDao::setlistNoteOn(Connection& db, const std::string& id) {
  auto rows = database::select<SetlistStickyNote>(db, Where::equals(setlistNoteTable::kId, id));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

core::Task<std::string> StickyNotesDao::addSongStickyNote(std::string songId) {
  SongStickyNotesCompanion v;
  const DateTime now = DateTime::now();
  v.id = core::newUuid();
  v.songId = songId;
  v.createdAt = now;
  v.updatedAt = now;
  v.posDx = 0.05;
  v.posDy = 0.05;
  co_await database_.transaction([v](Connection& db) { insertSongStickyNoteOn(db, v); });
  co_return *v.id.value();
}

core::Task<std::string> StickyNotesDao::duplicateSongStickyNote(SongStickyNote source) {
  const std::string id = core::newUuid();
  const DateTime now = DateTime::now();
  co_await database_.transaction([&](Connection& db) {
    // The copy is made from the row as stored now, so that texts saved just before are in it.
    auto stored = database::select<SongStickyNote>(db, Where::equals(songNoteTable::kId, source.id));
    const SongStickyNote& from = stored.empty() ? source : stored.front();
    auto v = duplicateNoteValues<SongStickyNotesCompanion>(from, id, now);
    v.songId = from.songId;
    insertSongStickyNoteOn(db, v);
  });
  co_return id;
}

core::Task<void> StickyNotesDao::saveSongStickyNoteEdits(std::string noteId, std::string songId,
                                                         SongStickyNotesCompanion edits) {
  edits.id = std::move(noteId);
  edits.songId = std::move(songId);
  edits.zIndex = SongStickyNotesCompanion{}.zIndex;
  co_await updateNote(std::move(edits));
}

core::Task<void> StickyNotesDao::updateNote(SongStickyNotesCompanion values) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([&](Connection& db) { updateSongStickyNoteOn(db, values, now); });
}

core::Task<void> StickyNotesDao::bringToFront(std::string noteId, std::string songId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([&](Connection& db) {
    SongStickyNotesCompanion v;
    v.id = noteId;
    v.zIndex = frontZIndex(liveSongNotesOn(db, songId));
    updateSongStickyNoteOn(db, v, now);
  });
}

core::Task<void> StickyNotesDao::deleteNote(std::string noteId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([&](Connection& db) { deleteSongStickyNoteOn(db, noteId, now); });
}

core::Task<std::vector<SongStickyNote>> StickyNotesDao::liveSongNotes(std::string songId) {
  co_return co_await database_.run([&](Connection& db) { return liveSongNotesOn(db, songId); });
}
core::Task<std::vector<SetlistStickyNote>> StickyNotesDao::liveSetlistNotes(std::string setlistId) {
  co_return co_await database_.run([&](Connection& db) { return liveSetlistNotesOn(db, setlistId); });
}

std::shared_ptr<database::WatchedQuery<std::vector<SongStickyNote>>> StickyNotesDao::songStickyNotesOf(
    std::string songId) {
  return database_.watch<std::vector<SongStickyNote>>(
      {std::string(songNoteTable::kTable)}, [songId](Connection& db) { return liveSongNotesOn(db, songId); });
}
std::shared_ptr<database::WatchedQuery<std::vector<SetlistStickyNote>>> StickyNotesDao::setlistStickyNotesOf(
    std::string setlistId) {
  return database_.watch<std::vector<SetlistStickyNote>>(
      {std::string(setlistNoteTable::kTable)}, [setlistId](Connection& db) { return liveSetlistNotesOn(db, setlistId); });
}

}  // namespace qzv::library
