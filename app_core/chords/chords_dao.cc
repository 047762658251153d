// The chord tables of the open library: chords, chord_fingerings and fingering_favorites.
#include "chords/chords_dao.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "chordpro/music/chord_theory.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/date_time.h"
#include "database/writes.h"

namespace qzv::chords {

using database::ChordFingeringsTableCompanion;
using database::ChordFingeringsTableData;
using database::ChordsTableCompanion;
using database::ChordsTableData;
using database::Connection;
using database::SqlValue;
using database::Where;
using Json = nlohmann::ordered_json;

namespace {

// Reads and writes chord shapes, chords and favourite marks through database jobs that the
// coroutines await. Lookups of a chord's shapes share one filter, so the one-off reads, the live
// list and the change token see the same rows. User edits go through the change-logged write,
// while imports use plain insert-or-ignore batches. Saving a custom shape first tries to revive a
// deleted row of the same shape and inserts only when there is none. The table names below serve
// both as outbox targets and as the tables that watched queries listen to, so they must match the
// names in the SQL.
constexpr const char* kChords = "chords";
constexpr const char* kFingerings = "chord_fingerings";
constexpr const char* kFavourites = "fingering_favorites";

Where byId(std::string_view id) { return Where::equals("id", SqlValue(id)); }

// Matches chord_id against each id that chordIdVariants gives, so a shape stored under C#_major is
// also found when Db_major is asked for. Instrument and tuning must match exactly, and
// soft-deleted rows drop out.
Where shapesOf(std::string_view chordId, ChordInstrument instrument, std::string_view tuningId) {
  const auto variants = chordpro::chordIdVariants(chordId);
  return Where::in("chord_id", std::vector<SqlValue>(variants.begin(), variants.end())) &&
         Where::equals("instrument", SqlValue(chordpro::chordInstrumentName(instrument))) &&
         Where::equals("tuning_id", SqlValue(tuningId)) && database::conditions::live();
}

// Sorting happens in the SQL, before duplicates are collapsed, so the collapse works on rows
// already in display order.
FingeringRows liveShapes(Connection& c, std::string_view chordId, ChordInstrument instrument,
                         std::string_view tuningId) {
  return collapseDuplicateFingeringRows(
      database::select<ChordFingeringsTableData>(c, shapesOf(chordId, instrument, tuningId), "\"sort_order\" ASC"));
}

// The outbox payloads of the shape writes carry the row's identity and, for edits, its shape:
// the slots set here are the payload's keys.
ChordFingeringsTableCompanion fingeringIdentity(const ChordVoicing& v) {
  return ChordFingeringsTableCompanion{.id = v.id,
                                       .chordId = v.chordId,
                                       .instrument = std::string(chordpro::chordInstrumentName(v.instrument)),
                                       .tuningId = v.tuningId};
}

// Every column of the voicing's row (the custom shapes' writes), deleted_at null.
ChordFingeringsTableCompanion allFingeringValues(const ChordVoicing& v) {
  // The two flags are added here because the import path calls fingeringRowValues directly and
  // leaves them out.
  ChordFingeringsTableCompanion values = fingeringRowValues(v);
  values.isFavorite = v.isFavorite;
  values.isUserCreated = v.isUserCreated;
  return values;
}

}  // namespace

core::Task<std::optional<ChordsTableData>> ChordsDao::findChordRow(std::string root, std::string quality) {
  co_return co_await database_.run([root, quality](Connection& c) {
    // The query can bring a row for either spelling of the root; pickChord needs the root to
    // choose between them.
    return database::pickChord(database::select<ChordsTableData>(c, database::conditions::chordLookup(root, quality)),
                               root);
  });
}

core::Task<FingeringRows> ChordsDao::storedVoicingRows(std::string chordId, ChordInstrument instrument,
                                                       std::string tuningId) {
  co_return co_await database_.run(
      [chordId, instrument, tuningId](Connection& c) { return liveShapes(c, chordId, instrument, tuningId); });
}

core::Task<std::optional<ChordFingeringsTableData>> ChordsDao::loadChordFingering(std::string id) {
  co_return co_await database_.run([id](Connection& c) -> std::optional<ChordFingeringsTableData> {
    auto rows = database::select<ChordFingeringsTableData>(c, byId(id), {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

// The payload and the table write are built from the same values, so the outbox entry cannot
// differ from the row. Notes are stored as JSON text; an empty list becomes [] and not null.
core::Task<void> ChordsDao::insertChord(std::string id, std::string name, std::vector<std::string> notes,
                                        std::string quality, std::string root) {
  auto values = database::newChordValues(id, root, quality, name, Json(notes).dump());
  co_await database::ChangeLogDao(database_).loggedWrite(kChords, id, "insert", database::changePayload(values),
                                             [values](Connection& c) { database::upsert(c, values); });
}

// The root is respelled before the lookup and before the id is built, so both spellings lead to
// one row: A# with major gives Bb_major, and a later call with Bb finds that row and writes
// nothing. A row that already exists keeps its own id.
core::Task<ChordRecord> ChordsDao::ensureChordRecord(std::string quality, std::string root) {
  const std::string preferred = chordpro::preferredSpelling(root);
  if (auto row = co_await findChordRow(preferred, quality)) co_return ChordRecord::fromRow(*row);
  ChordRecord record{preferred + "_" + quality, preferred, quality, chordpro::chordNoteNames(preferred, quality)};
  co_await insertChord(record.id, chordpro::chordSuffixForQuality(preferred, quality), record.noteNames, quality,
                       preferred);
  co_return record;
}

// One transaction covers the batch, so an error part way through leaves none of its rows behind.
core::Task<std::int64_t> ChordsDao::insertChordsOrIgnore(std::vector<ChordsTableCompanion> rows) {
  co_return co_await database_.transaction([rows = std::move(rows)](Connection& c) {
    // The count comes from the connection's running total of changes, read before and after the
    // loop. Ignored rows do not raise it: five rows of which two exist already give 3.
    const std::int64_t before = database::ChangeLogDao::totalChanges(c);
    for (const auto& row : rows) database::insert(c, row, database::InsertMode::orIgnore);
    return database::ChangeLogDao::totalChanges(c) - before;
  });
}

core::Task<std::int64_t> ChordsDao::insertFingeringsOrIgnore(std::vector<ChordFingeringsTableCompanion> rows) {
  co_return co_await database_.transaction([rows = std::move(rows)](Connection& c) {
    const std::int64_t before = database::ChangeLogDao::totalChanges(c);
    for (const auto& row : rows) database::insert(c, row, database::InsertMode::orIgnore);
    return database::ChangeLogDao::totalChanges(c) - before;
  });
}

// Works one chord at a time: find or create its row, load its stored shapes, then insert the
// definitions whose shape is not there yet. Running the same definitions again therefore gives 0.
// Each chord's batch is its own transaction, so chords handled before an error stay stored.
core::Task<int> ChordsDao::importChordDefinitions(std::vector<ParsedChordDefinition> definitions) {
  // Groups by root and quality, in the order first seen.
  std::vector<std::vector<const ParsedChordDefinition*>> groups;
  std::unordered_map<std::string, std::size_t> groupOf;
  for (const auto& def : definitions) {
    const auto [it, added] = groupOf.try_emplace(def.root + "|" + def.quality, groups.size());
    if (added) groups.emplace_back();
    // The groups point into the definitions parameter, which lives in the coroutine's frame across
    // the awaits; the vector must not be changed while the groups are in use.
    groups[it->second].push_back(&def);
  }
  // Two shapes count as the same when frets and base fret agree; fingers play no part. Frets
  // 3,2,0,0,0,1 at base fret 1 give the key 3:2:0:0:0:1|1. The separators keep 1,11 apart from
  // 11,1.
  auto shapeKey = [](const std::vector<int>& frets, int baseFret) {
    std::string key;
    for (std::size_t i = 0; i < frets.size(); ++i) key += (i ? ":" : "") + std::to_string(frets[i]);
    return key + "|" + std::to_string(baseFret);
  };
  int made = 0;
  for (const auto& group : groups) {
    const ParsedChordDefinition& first = *group.front();
    auto row = co_await findChordRow(first.root, first.quality);
    if (!row) {
      // A new chord keeps the root spelling of the definition, unlike ensureChordRecord, and
      // starts with an empty note list.
      co_await insertChord(first.root + "_" + first.quality, first.name, {}, first.quality, first.root);
      // The row is read back because the shapes below take their chord id from it, whether it was
      // found or just created.
      row = co_await findChordRow(first.root, first.quality);
      if (!row) continue;
    }
    const auto stored = co_await storedVoicingRows(row->id, ChordInstrument::guitar, std::string(kImportTuningId));
    std::unordered_set<std::string> keys;
    for (const auto& voicing : voicingsFromFingeringRows(stored)) keys.insert(shapeKey(voicing.frets, voicing.baseFret));
    // New shapes are numbered after the stored ones: with two stored, the first new one gets 2.
    int sortOrder = static_cast<int>(stored.size());
    std::vector<ChordFingeringsTableCompanion> batch;
    for (const ParsedChordDefinition* def : group) {
      // The insert both tests and records the key, so a definition is skipped when it is already
      // stored and also when it repeats an earlier one in this group.
      if (!keys.insert(shapeKey(def->frets, def->baseFret)).second) continue;
      ChordVoicing v;
      // The id is derived from the chord and the shape, not random, so the same definition gives
      // the same id wherever it is imported.
      v.id = seededRowId(row->id, "guitar", kImportTuningId, def->frets, def->fingers, def->baseFret, std::nullopt,
                         std::nullopt, std::nullopt);
      v.chordId = row->id;
      v.instrument = ChordInstrument::guitar;
      v.tuningId = kImportTuningId;
      v.frets = def->frets;
      v.fingers = def->fingers;
      v.baseFret = def->baseFret;
      v.sortOrder = sortOrder++;
      batch.push_back(fingeringRowValues(v));
      ++made;
    }
    if (!batch.empty()) co_await insertFingeringsOrIgnore(std::move(batch));
  }
  co_return made;
}

// Compares frets and base fret only, so the same grip with other fingers still counts as a
// duplicate. When an existing shape is edited, its own id goes in excludedId; otherwise an
// unchanged shape would be reported as a duplicate of itself.
core::Task<std::optional<ChordVoicing>> ChordsDao::findDuplicateVoicing(ChordVoicing voicing,
                                                                        std::optional<std::string> excludedId) {
  const auto rows = co_await storedVoicingRows(voicing.chordId, voicing.instrument, voicing.tuningId);
  for (const auto& stored : voicingsFromFingeringRows(rows)) {
    if (excludedId && stored.id == *excludedId) continue;
    if (stored.frets == voicing.frets && stored.baseFret == voicing.baseFret) co_return stored;
  }
  co_return std::nullopt;
}

// Runs in two steps: look for a deleted row of the same shape, then update it with the voicing's
// other fields. The chord id must match exactly here, with no other spellings tried, and frets are
// compared as stored JSON text, so intListJson must write them in the form the rows hold.
core::Task<std::optional<std::string>> ChordsDao::reviveDeletedTwin(ChordVoicing voicing) {
  const auto twin = co_await database_.run([voicing](Connection& c) -> std::optional<std::string> {
    const auto rows = database::select<ChordFingeringsTableData>(
        c,
        Where::equals("chord_id", SqlValue(voicing.chordId)) &&
            Where::equals("instrument", SqlValue(chordpro::chordInstrumentName(voicing.instrument))) &&
            Where::equals("tuning_id", SqlValue(voicing.tuningId)) &&
            Where::equals("positions", SqlValue(intListJson(voicing.frets))) &&
            Where::equals("base_fret", SqlValue(std::int64_t{voicing.baseFret})) &&
            Where{"\"deleted_at\" IS NOT NULL", {}},
        {}, 1);
    if (rows.empty()) return std::nullopt;
    return rows.front().id;
  });
  if (!twin) co_return std::nullopt;

  ChordFingeringsTableCompanion values = allFingeringValues(voicing);
  // Absent leaves a column out of the update, whereas nullopt would write null. The id and the
  // columns the twin was matched on already hold the right values. deleted_at is not made absent:
  // its null is what brings the row back.
  values.id = database::Value<std::string>::absent();
  values.chordId = database::Value<std::string>::absent();
  values.instrument = database::Value<std::string>::absent();
  values.tuningId = database::Value<std::string>::absent();
  values.positions = database::Value<std::string>::absent();
  values.updatedAt = database::DateTime::now();
  values.syncStatus = std::string("pending");
  auto write = [values, id = *twin](Connection& c) {
    // The deleted condition is repeated because the lookup was a separate database job; a row that
    // has become live in between is left alone.
    database::update(c, values, byId(id) && Where{"\"deleted_at\" IS NOT NULL", {}});
  };
  if (voicing.isUserCreated) {
    ChordVoicing revived = voicing;
    revived.id = *twin;
    ChordFingeringsTableCompanion payload = fingeringIdentity(revived);
    payload.isUserCreated = voicing.isUserCreated;
    // Set to nullopt and not left absent, so the payload carries "deleted_at":null and tells the
    // receiver that the row is live again.
    payload.deletedAt = std::nullopt;
    co_await database::ChangeLogDao(database_).loggedWrite(kFingerings, *twin, "update",
                                                           database::changePayload(payload), write,
                                               database::FieldNames{"fingers", "base_fret", "barre_strings",
                                                                    "barre_fret", "bass_note", "is_favorite",
                                                                    "is_user_created", "sort_order", "deleted_at"});
  } else {
    // Shapes that are not the user's own are revived without an outbox entry.
    co_await database_.transaction(write);
  }
  co_return twin;
}

// The returned id can differ from the one passed in, so callers must go on with the result: saving
// a shape as u3 when its deleted twin is u1 gives u1. Revival comes first so that the old row and
// its id are used again and no second row of the shape is made.
core::Task<std::string> ChordsDao::insertCustomFingering(ChordVoicing voicing) {
  if (auto revived = co_await reviveDeletedTwin(voicing)) co_return *revived;
  const auto values = allFingeringValues(voicing);
  auto write = [values](Connection& c) { database::upsert(c, values); };
  if (voicing.isUserCreated) {
    ChordFingeringsTableCompanion payload = fingeringIdentity(voicing);
    payload.isUserCreated = true;
    co_await database::ChangeLogDao(database_).loggedWrite(kFingerings, voicing.id, "insert",
                                                           database::changePayload(payload), write);
  } else {
    co_await database_.transaction(write);
  }
  co_return voicing.id;
}

// The flag set on the voicing only shapes the values written. Whether the edit is allowed depends
// on the stored row, which the update's condition checks, so passing in a built-in shape cannot
// turn it into a custom one.
core::Task<void> ChordsDao::updateCustomFingering(ChordVoicing voicing) {
  voicing.isUserCreated = true;
  ChordFingeringsTableCompanion values = allFingeringValues(voicing);
  values.id = database::Value<std::string>::absent();
  // allFingeringValues carries a null deleted_at; leaving it out keeps an edit from touching the
  // deletion state.
  values.deletedAt = database::Value<database::DateTime>::absent();
  values.updatedAt = database::DateTime::now();
  values.syncStatus = std::string("pending");
  ChordFingeringsTableCompanion payload = fingeringIdentity(voicing);
  payload.positions = values.positions;
  payload.baseFret = values.baseFret;
  payload.barreStrings = values.barreStrings;
  payload.barreFret = values.barreFret;
  payload.isUserCreated = true;
  const std::int64_t changed = co_await database::ChangeLogDao(database_).loggedWrite(
      kFingerings, voicing.id, "update", database::changePayload(payload),
      [values, id = voicing.id](Connection& c) {
        // The number of updated rows is returned through loggedWrite and is the sole sign that the
        // row qualified.
        return database::update(c, values,
                                byId(id) && Where::equals("is_user_created", SqlValue::ofBool(true)) &&
                                    database::conditions::live());
      },
      database::FieldNames{"chord_id", "instrument", "tuning_id", "positions", "fingers", "base_fret",
                           "barre_strings", "barre_fret", "bass_note", "is_favorite", "is_user_created",
                           "sort_order"});
  // Zero covers a missing id, a deleted row and a built-in shape alike; the caller gets the same
  // error for each.
  if (changed == 0) throw core::StateError(std::string(kOnlyCustomEditable));
}

core::Task<void> ChordsDao::softDeleteFingering(std::string id) {
  // One reading of the clock serves both columns, so the deletion time and the update time agree
  // exactly.
  const auto now = database::DateTime::now();
  ChordFingeringsTableCompanion values;
  values.updatedAt = now;
  values.deletedAt = now;
  values.syncStatus = std::string("pending");
  const std::string payload = database::changePayload(ChordFingeringsTableCompanion{.id = id});
  co_await database::ChangeLogDao(database_).loggedWrite(kFingerings, id, "delete", payload,
                                             [values, id](Connection& c) {
                                               // Matching live rows only makes a second delete a
                                               // no-op: the first deletion time stays and no
                                               // further outbox entry is written.
                                               database::update(c, values, byId(id) && database::conditions::live());
                                             });
}

// The flag on the shape row is written without an outbox entry; the mark in the favourites table
// is what gets synced. An id with no shape updates no row in the first step but still gets its
// mark in the second.
core::Task<void> ChordsDao::setFingeringFavorite(std::string fingeringId, bool isFavorite) {
  ChordFingeringsTableCompanion values;
  values.isFavorite = isFavorite;
  values.updatedAt = database::DateTime::now();
  co_await database_.run([values, fingeringId](Connection& c) { database::update(c, values, byId(fingeringId)); });
  co_await FingeringFavoritesDao(database_).upsertFingeringFavorite(std::move(fingeringId), isFavorite);
}

std::shared_ptr<database::WatchedQuery<FingeringRows>> ChordsDao::watchFingeringsFor(std::string chordId,
                                                                                    ChordInstrument instrument,
                                                                                    std::string tuningId) {
  // The arguments are captured by value and the object itself is not captured, so the query can go
  // on running after this light DAO is gone.
  return database_.watch<FingeringRows>({kFingerings}, [chordId, instrument, tuningId](Connection& c) {
    return liveShapes(c, chordId, instrument, tuningId);
  });
}

// Folds the rows into one number, starting from the row count, so no shapes at all give 0. Order
// matters to the result, so a reordering shows up too. String hashes need only agree within one
// run of the program: compare tokens while it runs, but do not store them.
std::shared_ptr<database::WatchedQuery<std::int64_t>> ChordsDao::fingeringsChangeToken(std::string chordId,
                                                                                      ChordInstrument instrument,
                                                                                      std::string tuningId) {
  return database_.watch<std::int64_t>({kFingerings}, [chordId, instrument, tuningId](Connection& c) {
    const auto rows = liveShapes(c, chordId, instrument, tuningId);
    std::uint64_t token = rows.size();
    // The arithmetic is unsigned, so overflow wraps round as intended; the shifted part is taken
    // from the token's value before this step.
    auto mix = [&token](std::uint64_t value) { token = (token ^ value) * 0x100000001b3ULL + (token >> 29); };
    const std::hash<std::string> text;
    for (const auto& row : rows) {
      mix(text(row.id));
      mix(text(row.positions));
      mix(text(row.fingers));
      mix(static_cast<std::uint64_t>(row.baseFret));
      mix(row.isFavorite);
      mix(row.isUserCreated);
      mix(static_cast<std::uint64_t>(row.sortOrder));
      // Columns that are not mixed in, such as the barre and bass ones, show through this time,
      // which edits and revivals renew.
      mix(static_cast<std::uint64_t>(row.updatedAt.millisSinceEpoch()));
      mix(row.deletedAt ? static_cast<std::uint64_t>(row.deletedAt->millisSinceEpoch()) : 0);
    }
    return static_cast<std::int64_t>(token);
  });
}

// Looks up the mark by fingering id and reuses its row id, so switching a favourite on and off
// rewrites one row. Switching off keeps the row with a false flag, which makes the next switch an
// "update" again.
core::Task<void> FingeringFavoritesDao::upsertFingeringFavorite(std::string fingeringId, bool isFavorite) {
  const auto existing = co_await database_.run([fingeringId](Connection& c) -> std::optional<std::string> {
    const auto rows = database::select<database::FingeringFavoriteData>(
        c, Where::equals("fingering_id", SqlValue(fingeringId)), {}, 1);
    if (rows.empty()) return std::nullopt;
    return rows.front().id;
  });
  const std::string id = existing.value_or(core::newUuid());
  database::FingeringFavoritesCompanion values;
  values.id = id;
  values.fingeringId = fingeringId;
  values.isFavorite = isFavorite;
  values.updatedAt = database::DateTime::now();
  values.syncStatus = std::string("pending");
  co_await database::ChangeLogDao(database_).loggedWrite(kFavourites, id, existing ? "update" : "insert",
                                                         database::changePayload(values),
                                             [values](Connection& c) { database::upsert(c, values); });
}

namespace {

// Shared by the live query and the single read, so both apply the same condition; the set merges
// repeated fingering ids.
FavouriteSet readFavouriteIds(Connection& c) {
  FavouriteSet ids;
  for (auto& row : database::select<database::FingeringFavoriteData>(c, database::conditions::favouriteFingerings())) {
    ids.insert(std::move(row.fingeringId));
  }
  return ids;
}

}  // namespace

std::shared_ptr<database::WatchedQuery<FavouriteSet>> FingeringFavoritesDao::watchFavouriteIds() {
  return database_.watch<FavouriteSet>({kFavourites}, readFavouriteIds);
}

core::Task<FavouriteSet> FingeringFavoritesDao::favouriteIds() { co_return co_await database_.run(readFavouriteIds); }

// The tables argument must name each table the SQL reads, since writes to others do not trigger a
// re-run. With no row, or no column called c, the count is 0.
std::shared_ptr<database::WatchedQuery<std::int64_t>> watchCountQuery(database::LibraryDatabase& database,
                                                                      std::string sql, std::set<std::string> tables) {
  return database.watch<std::int64_t>(std::move(tables), [sql](Connection& c) -> std::int64_t {
    database::Statement& statement = c.cached(sql);
    std::int64_t count = 0;
    while (statement.step()) {
      for (int column = 0; column < statement.columnCount(); ++column) {
        if (statement.columnName(column) == "c") count = statement.columnInt(column);
      }
    }
    // The statement is kept in the connection's cache, so it is reset to be ready for the next
    // run.
    statement.reset();
    return count;
  });
}

std::shared_ptr<database::WatchedQuery<std::int64_t>> watchChordCount(database::LibraryDatabase& database) {
  return watchCountQuery(database, "SELECT COUNT(*) AS c FROM chords WHERE deleted_at IS NULL", {kChords});
}

std::shared_ptr<database::WatchedQuery<std::int64_t>> watchFingeringCount(database::LibraryDatabase& database) {
  return watchCountQuery(database, "SELECT COUNT(*) AS c FROM chord_fingerings WHERE deleted_at IS NULL",
                         {kFingerings});
}

}  // namespace qzv::chords
