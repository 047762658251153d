// The two records that carry chords through the chord library, and their rows.
//
// `ChordRecord` is a chord as the chord screens use it; `ChordVoicing` is one concrete shape of a
// chord on an instrument: a stored fingering, a generated shape or a piano voicing. Fretted shapes
// list strings from the lowest string up; string frets count from the base fret (1 = the base fret,
// 0 open, -1 muted), while the barre fret is an absolute fret number. A piano voicing's frets hold
// MIDI note numbers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/tunings.h"
#include "core/errors.h"
#include "database/rows.h"

namespace qzv::chords {

using chordpro::ChordInstrument;
using chordpro::TuningPreset;

// Stored data of the chord tables that cannot be read (a list column that is not a JSON list of
// the right kind).
class ChordDataError : public core::Exception {
 public:
  using core::Exception::Exception;
};

struct ChordRecord {
  std::string id;       // root "_" quality
  std::string root;     // a note name
  std::string quality;  // a quality id
  std::vector<std::string> noteNames;

  // Copies id, root and quality and decodes the "notes" column. Notes that are not a JSON list of
  // texts are a fault of the stored data: the record then takes the chord's spelt tones
  // (`chordNoteNames`) and the fault is logged, so that one damaged row never fails a list.
  static ChordRecord fromRow(const database::ChordsTableData& row);
  bool operator==(const ChordRecord&) const = default;
};

struct ChordVoicing {
  std::string id;
  std::string chordId;
  ChordInstrument instrument = ChordInstrument::guitar;
  std::string tuningId;
  std::vector<int> frets;
  std::vector<int> fingers;
  int baseFret = 1;
  std::optional<std::vector<int>> barreStrings;
  std::optional<int> barreFret;
  std::optional<std::string> bassNote;
  bool isFavorite = false;
  bool isUserCreated = false;
  int sortOrder = 0;

  // A generated shape: fingers from `assignFingers`, the barre from `detectBarre`, the seeded id.
  static ChordVoicing fromShape(int baseFret, std::string chordId, ChordInstrument instrument, std::vector<int> frets,
                                const TuningPreset& tuning);
  bool operator==(const ChordVoicing&) const = default;
  std::string toString() const;
};

// The instrument of a stored name; guitar for a name the library does not know.
ChordInstrument instrumentFromStoredName(std::string_view name);

// A compact JSON list of integers ("[-1,0,2]"): the stored form of positions, fingers and barre
// strings. The unique key of the fingerings table compares these texts, so every writer uses it.
std::string intListJson(std::span<const int> values);
// The integers of a stored JSON list; throws `ChordDataError` for anything else.
std::vector<int> intListFromJson(std::string_view text);

// A stored row as a voicing; throws `ChordDataError` when positions, fingers or barre strings are
// not JSON lists of integers.
ChordVoicing voicingFromFingeringRow(const database::ChordFingeringsTableData& row);
// The readable rows as voicings, in order; a row that cannot be read is left out and logged on
// "chord" (a synced row from another build never fails the whole list).
std::vector<ChordVoicing> voicingsFromFingeringRows(std::span<const database::ChordFingeringsTableData> rows);

// The insert value set of a voicing's row: everything but the favourite and user-created flags
// (their column defaults apply); deleted_at null.
database::ChordFingeringsTableCompanion fingeringRowValues(const ChordVoicing& voicing);

// Finger per string: 1 for every string on the lowest pressed fret, 2 on the next, 3, then 4 for
// that and every higher fret; open and muted strings 0.
std::vector<int> assignFingers(std::span<const int> frets);

struct Barre {
  std::vector<int> strings;
  int fret = 0;  // absolute
  bool operator==(const Barre&) const = default;
};
// The first pressed fret (from the lowest string up) held by two or more strings, or none.
std::optional<Barre> detectBarre(std::span<const int> frets, int baseFret);

// The stable id of a generated, seeded or imported shape: a SHA-256 digest of its fields written
// like a UUID (no version bits); the same shape gets the same id on every device.
std::string seededRowId(std::string_view chordId, std::string_view instrumentName, std::string_view tuningId,
                        std::span<const int> frets, std::span<const int> fingers, int baseFret,
                        const std::optional<std::vector<int>>& barreStrings, std::optional<int> barreFret,
                        const std::optional<std::string>& bassNote);

// Stored rows that show the same shape (instrument, tuning, positions text, base fret) kept once,
// in the place of the first; a later favourite replaces an earlier row that is not one.
std::vector<database::ChordFingeringsTableData> collapseDuplicateFingeringRows(
    std::vector<database::ChordFingeringsTableData> rows);

}  // namespace qzv::chords
