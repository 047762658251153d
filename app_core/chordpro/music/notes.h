// Note names and chord notations.
//
// Pitch classes are integers 0 to 11 with C = 0. Roots are written A to G with an optional "#" or
// "b"; everything here is a pure function of its arguments or a constant table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/enum_list.h"

namespace qzv::chordpro {

inline constexpr std::array<std::string_view, 12> sharpNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                     "F#", "G",  "G#", "A",  "A#", "B"};
inline constexpr std::array<std::string_view, 12> flatNoteNames = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};

// The 17 root spellings, two-character names first: the first entry a text starts with is its root.
inline constexpr std::array<std::string_view, 17> noteNamesLongestFirst = {
    "C#", "Db", "D#", "Eb", "F#", "Gb", "G#", "Ab", "A#", "Bb", "C", "D", "E", "F", "G", "A", "B"};

// The pitch class of an exactly written note name ("C", "C#", "Db", ... including "B#", "Cb",
// "E#", "Fb"), or -1.
int pitchClassOfNoteName(std::string_view name);

// A chord or key text split into its root and the rest: "^([A-G][#b]?)(.*)$", where the rest holds
// no line break.
struct NoteNameMatch {
  std::string_view root;
  std::string_view rest;
};
struct NoteNamePattern {
  std::optional<NoteNameMatch> match(std::string_view text) const;
};
inline constexpr NoteNamePattern noteNamePattern{};

// The root of a chord or key text as written (after trimming), or none.
std::optional<std::string> keyOfChordName(std::string_view text);

// The shortest way from one key's root to the other's, -5..+6 (a tritone is +6); 0 when either has
// no root.
int keyDistanceSemitones(std::string_view fromKey, std::string_view toKey);

// "(Am7)" gives ("Am7", true); anything that is not one non-empty parenthesised text comes back
// unchanged (untrimmed) with false.
std::pair<std::string, bool> splitParenthesized(std::string_view text);
// The same as a view of `text`.
std::pair<std::string_view, bool> splitParenthesizedView(std::string_view text);

#define QZV_CHORD_NOTATION(X) X(western, "western") X(german, "german") X(latin, "latin")
enum class ChordNotation { QZV_CHORD_NOTATION(QZV_ENUM_MEMBER) };
std::string_view chordNotationName(ChordNotation notation);
// The stored member name; a missing or unknown name reads as western.
ChordNotation chordNotationFromName(std::optional<std::string_view> name);

// A root spelling in the notation ("Bb" gives "B" in German, "Sib" in Latin), or none.
std::optional<std::string> notationNoteName(std::string_view name, ChordNotation notation);
// The text with its leading root renamed for the notation; unchanged when it has none.
std::string renameChordRoot(std::string_view text, ChordNotation notation);
// A chord name as the user reads it in the notation ("Bb7/F" in German gives "B7/F").
std::string formatChordForNotation(std::string_view chord, ChordNotation notation);
// Every "69" written as "6/9".
std::string spellSixNine(std::string_view text);
// "♭" to "b" and "♯" to "#".
std::string normalizeAccidentalGlyphs(std::string_view text);

// 12 gives "₁₂".
std::string toSubscriptDigits(long long n);
// The name, followed by the subscript of n when n is 2 or more ("C₂").
std::string chordSubscriptSuffix(std::string_view name, long long n);

}  // namespace qzv::chordpro

namespace qzv::core {
QZV_ENUM_NAMES(chordpro::ChordNotation, "ChordNotation", QZV_CHORD_NOTATION)
}  // namespace qzv::core
#undef QZV_CHORD_NOTATION
