// Transposition of chords and of whole ChordPro texts, spelt the way a musician expects in the new
// key (in F major a B-flat is "Bb", not "A#").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A {transpose: n} (or {transpositionLevel: n}) on a line of its own between lines of the song
// changes the key from there on: a modulation. The lines after it, up to the next one, sound n
// semitones from where the song is written ({transpose: 0} goes back), on top of the song's own
// transposition. One at the head or the tail of the text, with no line of the song before or after
// it, is the song's own transposition, kept in its fields.
struct Modulation {
  std::size_t lineStart = 0;  // where the directive's line starts in the text
  int steps = 0;              // -11..11
  bool operator==(const Modulation&) const = default;
};
std::vector<Modulation> modulationsOf(std::string_view text);
// A modulation's line with its bare returns ({transpose}, {transpose:}) written as {transpose: 0},
// the form a kept song text holds (the bare form is not a directive the text keeps).
std::string withExplicitReturns(std::string_view line);
// A line of the song's own content: neither blank, nor a "#" comment, nor a line of directives.
bool isSongContentLine(std::string_view line);
// Whether lines of the song stand both before `start` and after `end` (a directive there is a
// modulation, not the song's own).
bool songContentAround(std::string_view text, std::size_t start, std::size_t end);
// The text as it is played: moved by the semitones, and every part after a modulation by the
// modulation's steps as well (the text unchanged at 0 without modulations).
std::string transposeAsPlayed(std::string_view text, int semitones);

// The value of the first {key:} (or {k:}) directive, trimmed, or none.
std::optional<std::string> keyFromKeyDirective(std::string_view text);

}  // namespace qzv::chordpro
