// The fingering being edited in the chord diagram editor and the chord finder: one immutable
// record, replaced as a whole by every interaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chords/chord_records.h"

namespace qzv::chords {

enum class ChordEditMode { create, copy, edit };

struct ChordDiagramDraft {
  ChordEditMode mode = ChordEditMode::create;
  std::string chordId;
  std::string chordName;  // root plus quality suffix
  ChordInstrument instrument = ChordInstrument::guitar;
  std::string tuningId;
  // Per string, lowest first: unset, -1 muted, 0 open, 1..5 counted from the base fret.
  std::vector<std::optional<int>> frets;
  std::vector<int> fingers;  // 0 none, 1..4
  int baseFret = 1;          // 1..20
  std::optional<std::vector<int>> barreStrings;
  std::optional<int> barreFret;  // absolute
  std::optional<std::string> sourceVoicingId;
  std::optional<int> selectedFinger;  // none: automatic

  // Every string unset: guitar 6, ukulele 4, mandolin 4, banjo 5, anything else 3.
  static ChordDiagramDraft blank(std::string chordId, std::string chordName, ChordInstrument instrument,
                                 std::string tuningId);
  // A stored voicing opened to copy or edit; fingers fitted to the number of strings.
  static ChordDiagramDraft fromVoicing(std::string chordName, const ChordVoicing& voicing, ChordEditMode mode);

  bool hasAnyString() const;
  // Every string unset, fingers 0, no barre; the same draft when that is what it already is.
  ChordDiagramDraft clear() const;
  // Automatic (none) or 1..4; other values leave the draft as it is.
  ChordDiagramDraft selectFinger(std::optional<int> finger) const;
  // Moves the window by delta frets (clamped to 1..20); the string frets stay as they are, the
  // absolute barre fret moves with the window.
  ChordDiagramDraft stepBaseFret(int delta) const;
  ChordDiagramDraft withoutBarre() const;
  // The voicing to store: unset strings stored open, user-created, sort order 999.
  ChordVoicing toVoicing(std::string id) const;

  bool operator==(const ChordDiagramDraft&) const = default;
};

// The list cut to `length` or padded with 0.
std::vector<int> fitListLength(const std::vector<int>& values, std::size_t length);

// ---- the taps of the editable fretboard. Rows count from the base fret (1..5); a string index
// outside the draft or fewer than two barre strings leave the draft as it is.

// The lowest of fingers 1..4 that no string carries; 4 when all four are in use.
int firstFreeFinger(const std::vector<int>& fingers);
// The barre's row relative to the base fret; none without a barre fret.
std::optional<int> barreRowOfDraft(const ChordDiagramDraft& draft);
// A tap on a fret cell: the string takes that row (with the selected finger, else the first free
// one), or becomes unset when it already had it. A barre string that leaves the barre's row ends
// the barre.
ChordDiagramDraft setStringFret(const ChordDiagramDraft& draft, int string, int row);
// A tap on the marker above the nut: an unset or open string becomes muted, any other open; its
// finger is cleared, and a barre over it ends.
ChordDiagramDraft toggleOpenMuted(const ChordDiagramDraft& draft, int string);
// A drag along one row: the strings (sorted) are barred at that row with the selected finger, else
// finger 1; a string fretted above the barre keeps its fret and finger.
ChordDiagramDraft layBarre(const ChordDiagramDraft& draft, std::vector<int> strings, int row);

}  // namespace qzv::chords
