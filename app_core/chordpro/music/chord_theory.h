// The chord library's theory over the quality table: printable chord names, spelt chord tones,
// pitch classes, enharmonic spellings of roots and chord ids, and roots shifted for capo shapes.
//
// A chord id is the root, "_" and the quality id ("C#_min7"). A quality outside the table is
// carried as written and falls back to the major triad's intervals. Nothing here fails: unknown
// names give the documented fallbacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/note_spellings.h"

namespace qzv::chordpro {

// "F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb": roots whose chord tones are named from the flat list.
bool isFlatRoot(std::string_view root);

// The root followed by the quality's suffix; a quality outside the table is appended as written
// (C major gives "C", A min7 "Am7", D xyz "Dxyz").
std::string chordSuffixForQuality(std::string_view root, std::string_view quality);

// One spelt note name per interval of the quality, in interval order; empty for a root without
// pitch class.
std::vector<std::string> chordNoteNames(std::string_view root, std::string_view quality);

// The spelling of the tone `interval` semitones above the root.
std::string spellChordTone(std::string_view root, int rootPitchClass, int interval, std::string_view quality);

// The flat list's name of the pitch class for a flat root, else the sharp list's.
std::string noteNameInKey(int pitchClass, std::string_view root);

// The scale degree (1-7) of an interval; none for 1, 12, 16, 19 and above 21. In a "dim7" chord
// the interval 9 is the (diminished) seventh.
std::optional<int> scaleDegreeOfInterval(int interval, std::string_view quality);

// (root + interval) modulo 12 per interval of the quality, in order, duplicates kept; empty for a
// root without pitch class.
std::vector<int> chordPitchClasses(std::string_view root, std::string_view quality);

// The note that many semitones below the root, in the preferred spelling (C by 2 gives Bb); an
// unknown root comes back in its preferred spelling unchanged.
std::string shiftRootNote(std::string_view root, int semitones);

// The preferred spelling of a note and its enharmonic twin (core/note_spellings.h).
using core::enharmonicSpellings;
using core::preferredSpelling;
// The chord id first, then the same id under each other spelling of its root
// (Db_min7 gives Db_min7, C#_min7).
std::vector<std::string> chordIdVariants(std::string_view chordId);

// The value modulo 12, always 0..11.
constexpr int pitchClassMod(int value) { return ((value % 12) + 12) % 12; }

}  // namespace qzv::chordpro
