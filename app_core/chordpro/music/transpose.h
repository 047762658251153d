// Transposition of chords and of whole ChordPro texts, spelt the way a musician expects in the new
// key (in F major a B-flat is "Bb", not "A#").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzv::chordpro {

// The spelling decision for one target key, made once per transposition.
struct KeySpelling {
  bool preferFlats = false;           // notes without an accidental of their own are spelt with flats
  std::optional<int> letterShift;     // letters (C D E F G A B, cyclic) from the old root to the new
  bool operator==(const KeySpelling&) const = default;
};

// `keyText` is the key before transposition (none when the song has none). Semitones are any
// integer, positive up, negative down.
KeySpelling keySpellingFor(std::optional<std::string_view> keyText, int semitones);

std::string transposeNoteName(std::string_view note, int semitones, const KeySpelling& spelling);
// A chord name moved by the semitones: "(Am)", slash chords and the bass are handled; texts that
// are not chords ("N.C.", "*Riff", "%") pass unchanged.
std::string transposeChordSymbol(std::string_view chord, int semitones, const KeySpelling& spelling);
// One chord for display; unchanged when semitones is 0.
std::string transposeChordText(std::string_view chord, int semitones, std::optional<std::string_view> keyText);

// A whole song text moved by the semitones: chords, the key directive, chord grids and the shapes
// of {chord:} definitions; comment blocks are left exactly as written.
std::string transposeChordProText(std::string_view text, int semitones);

// The value of the first {key:} (or {k:}) directive, trimmed, or none.
std::optional<std::string> keyFromKeyDirective(std::string_view text);

}  // namespace qzv::chordpro
