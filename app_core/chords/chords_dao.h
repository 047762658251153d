// The chord tables of the open library: chords, chord_fingerings and fingering_favorites.
//
// Light objects over the library database, made where they are used. Synced writes go through the
// change-logged write, so a table write and its outbox row commit together or not at all. Ids and
// roots are always bound parameters. Rows are never removed: deletion sets deleted_at, and saving
// the same shape again brings the deleted row back under its old id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chords/chord_definitions.h"
#include "chords/chord_records.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::chords {

using FingeringRows = std::vector<database::ChordFingeringsTableData>;
using FavouriteSet = std::set<std::string, std::less<>>;

// The tuning id of shapes imported from definition files: the standard guitar tuning's own id, so
// that the voicing lists (which ask by tuning id) show them.
inline constexpr std::string_view kImportTuningId = "guitar_standard";

// The text of the error that an edit of a shape that is not the user's own gives.
inline constexpr std::string_view kOnlyCustomEditable = "Only custom chord diagrams can be edited.";

class ChordsDao {
 public:
  explicit ChordsDao(database::LibraryDatabase& database) : database_(database) {}

  // The live chord of this root (either spelling) and quality; the preferred spelling's row wins.
  core::Task<std::optional<database::ChordsTableData>> findChordRow(std::string root, std::string quality);
  // The live shapes of the chord (any spelling of its root) on the instrument and tuning, by sort
  // order, duplicates collapsed.
  core::Task<FingeringRows> storedVoicingRows(std::string chordId, ChordInstrument instrument, std::string tuningId);
  // The row with that id, deleted or not.
  core::Task<std::optional<database::ChordFingeringsTableData>> loadChordFingering(std::string id);

  // Inserts (or, on the id, updates) a chord with its "insert" outbox entry.
  core::Task<void> insertChord(std::string id, std::string name, std::vector<std::string> notes, std::string quality,
                               std::string root);
  // The chord of this root and quality, created (root in its preferred spelling) when missing.
  core::Task<ChordRecord> ensureChordRecord(std::string quality, std::string root);

  // Batches written with insert-or-ignore: an existing row with the same id (or the same shape)
  // stays as it is. No outbox rows: seeded and imported shapes carry the same ids on every device.
  // Each gives the number of rows added.
  core::Task<std::int64_t> insertChordsOrIgnore(std::vector<database::ChordsTableCompanion> rows);
  core::Task<std::int64_t> insertFingeringsOrIgnore(std::vector<database::ChordFingeringsTableCompanion> rows);

  // Stores parsed definitions as guitar shapes in standard tuning; gives the number of new shapes.
  core::Task<int> importChordDefinitions(std::vector<ParsedChordDefinition> definitions);

  // A stored shape of the same chord, instrument and tuning with the same frets and base fret,
  // leaving out `excludedId`.
  core::Task<std::optional<ChordVoicing>> findDuplicateVoicing(ChordVoicing voicing,
                                                               std::optional<std::string> excludedId);
  // Stores the shape (bringing back a deleted twin when there is one); gives the id of its row.
  core::Task<std::string> insertCustomFingering(ChordVoicing voicing);
  // Brings back a soft-deleted row of the same shape with the voicing's other fields; its id.
  core::Task<std::optional<std::string>> reviveDeletedTwin(ChordVoicing voicing);
  // Rewrites the user's own live shape; a StateError `kOnlyCustomEditable` for any other row.
  core::Task<void> updateCustomFingering(ChordVoicing voicing);
  // Soft-deletes the row; an outbox "delete" for a row that was deleted, none for a missing id.
  core::Task<void> softDeleteFingering(std::string id);
  // Switches the favourite flag of the shape and writes its synced favourite mark.
  core::Task<void> setFingeringFavorite(std::string fingeringId, bool isFavorite);

  // Live queries, re-run after every write to chord_fingerings.
  std::shared_ptr<database::WatchedQuery<FingeringRows>> watchFingeringsFor(std::string chordId,
                                                                            ChordInstrument instrument,
                                                                            std::string tuningId);
  // A number that changes whenever a shape of the chord on the instrument and tuning changes.
  std::shared_ptr<database::WatchedQuery<std::int64_t>> fingeringsChangeToken(std::string chordId,
                                                                             ChordInstrument instrument,
                                                                             std::string tuningId);

 private:
  database::LibraryDatabase& database_;
};

class FingeringFavoritesDao {
 public:
  explicit FingeringFavoritesDao(database::LibraryDatabase& database) : database_(database) {}

  // Writes the one favourite mark of the fingering ("insert" the first time, then "update").
  core::Task<void> upsertFingeringFavorite(std::string fingeringId, bool isFavorite);
  // The fingering ids marked as favourites (deleted marks included), live; and read once.
  std::shared_ptr<database::WatchedQuery<FavouriteSet>> watchFavouriteIds();
  core::Task<FavouriteSet> favouriteIds();

 private:
  database::LibraryDatabase& database_;
};

// A live count: the integer in column "c" of the single row of `sql`, re-run after writes to
// `tables`. The SQL is the caller's constant text.
std::shared_ptr<database::WatchedQuery<std::int64_t>> watchCountQuery(database::LibraryDatabase& database,
                                                                      std::string sql, std::set<std::string> tables);
std::shared_ptr<database::WatchedQuery<std::int64_t>> watchChordCount(database::LibraryDatabase& database);
std::shared_ptr<database::WatchedQuery<std::int64_t>> watchFingeringCount(database::LibraryDatabase& database);

}  // namespace qzv::chords
