// Tests of note names and chord notations.
#include "chordpro/music/notes.h"

#include <gtest/gtest.h>

namespace qzv::chordpro {
namespace {

// Pins down the note-name functions by example: pitch classes, roots and distances, parentheses,
// the three notations, stored notation names and subscripts. Much of it is edge cases, where a
// text is nearly a note name or has no root, and the expected result there is a fallback rather
// than an error.
TEST(NotesTest, PitchClassesOfExactNamesOnly) {
  EXPECT_EQ(pitchClassOfNoteName("C"), 0);
  EXPECT_EQ(pitchClassOfNoteName("B#"), 0);
  EXPECT_EQ(pitchClassOfNoteName("Cb"), 11);
  EXPECT_EQ(pitchClassOfNoteName("E#"), 5);
  EXPECT_EQ(pitchClassOfNoteName("Fb"), 4);
  EXPECT_EQ(pitchClassOfNoteName("Ab"), 8);
  // Each fails for its own reason: lower case, a German name, a leading blank, a glyph of three
  // bytes, a double accidental, no text, and a second character that is no accidental.
  for (const char* bad : {"c", "H", " C", "C\u266F", "C##", "", "Cm"}) {
    EXPECT_EQ(pitchClassOfNoteName(bad), -1) << bad;
  }
}

TEST(NotesTest, RootsAndDistances) {
  EXPECT_EQ(keyOfChordName("  F#m7 "), "F#");
  EXPECT_EQ(keyOfChordName("Bbsus4"), "Bb");
  EXPECT_EQ(keyOfChordName("am"), std::nullopt);
  EXPECT_EQ(keyOfChordName(""), std::nullopt);
  EXPECT_EQ(keyOfChordName("C\nG"), std::nullopt);  // the rest holds no line break

  EXPECT_EQ(keyDistanceSemitones("C", "F#"), 6);
  // A tritone is +6 both ways, so swapping the keys does not always flip the sign.
  EXPECT_EQ(keyDistanceSemitones("F#", "C"), 6);
  EXPECT_EQ(keyDistanceSemitones("C", "G"), -5);
  EXPECT_EQ(keyDistanceSemitones("C", "Bb"), -2);
  // Only the roots count: A to C is 3, although A minor and C major share a signature.
  EXPECT_EQ(keyDistanceSemitones("Am", "C"), 3);
  // "H" is no root here, so the distance falls back to 0.
  EXPECT_EQ(keyDistanceSemitones("C", "H"), 0);
}

// Blank insides do not count as wrapped, and the text then comes back as given. Only the outer
// characters are looked at, which is why "(C)(D)" loses its first and last one.
TEST(NotesTest, SplitParenthesized) {
  EXPECT_EQ(splitParenthesized(" (Am7) "), std::make_pair(std::string("Am7"), true));
  EXPECT_EQ(splitParenthesized("()"), std::make_pair(std::string("()"), false));
  EXPECT_EQ(splitParenthesized("( )"), std::make_pair(std::string("( )"), false));
  EXPECT_EQ(splitParenthesized("(C)(D)"), std::make_pair(std::string("C)(D"), true));
  EXPECT_EQ(splitParenthesized("x"), std::make_pair(std::string("x"), false));
}

TEST(NotesTest, ChordsInEveryNotation) {
  struct Case {
    const char* chord;
    ChordNotation notation;
    const char* shown;
  };
  // German "Cb" stays as it is: "C" is the root that fits and keeps its name, and the "b" follows
  // as rest. "C69" changes in western as well, since the 6/9 spelling is applied in every
  // notation.
  const Case cases[] = {
      {"Bb7/F", ChordNotation::german, "B7/F"},   {"B", ChordNotation::german, "H"},
      {"Ebm", ChordNotation::german, "Esm"},      {"F#m", ChordNotation::german, "Fism"},
      {"Cb", ChordNotation::german, "Cb"},        {"Ab/C", ChordNotation::german, "As/C"},
      {"F#m", ChordNotation::latin, "Fa#m"},      {"(Cmaj7)", ChordNotation::latin, "(Domaj7)"},
      {"Bb", ChordNotation::latin, "Sib"},        {"G/B", ChordNotation::latin, "Sol/Si"},
      {"C69", ChordNotation::western, "C6/9"},    {"C69", ChordNotation::german, "C6/9"},
      {"Bb7/F", ChordNotation::western, "Bb7/F"}, {"", ChordNotation::german, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatChordForNotation(c.chord, c.notation), c.shown) << c.chord << " " << chordNotationName(c.notation);
  }
  for (const ChordNotation n : {ChordNotation::western, ChordNotation::german, ChordNotation::latin}) {
    // "N" is no note letter, so there is no root to rename.
    EXPECT_EQ(formatChordForNotation("N.C.", n), "N.C.");
  }
}

TEST(NotesTest, NotationNamesStoredByMember) {
  EXPECT_EQ(chordNotationFromName("german"), ChordNotation::german);
  EXPECT_EQ(chordNotationFromName("latin"), ChordNotation::latin);
  // Names are compared with their case, and one that does not match falls back to western.
  EXPECT_EQ(chordNotationFromName("Latin"), ChordNotation::western);
  EXPECT_EQ(chordNotationFromName(std::nullopt), ChordNotation::western);
}

// A count of 0 or 1 adds no subscript. In larger numbers each digit is converted by itself, so 12
// becomes two subscript characters.
TEST(NotesTest, GlyphsAndSubscripts) {
  EXPECT_EQ(normalizeAccidentalGlyphs("B\u266D7/F\u266F"), "Bb7/F#");
  EXPECT_EQ(chordSubscriptSuffix("C", 0), "C");
  EXPECT_EQ(chordSubscriptSuffix("C", 1), "C");
  EXPECT_EQ(chordSubscriptSuffix("C", 2), "C\u2082");
  EXPECT_EQ(chordSubscriptSuffix("Am", 12), "Am\u2081\u2082");
  EXPECT_EQ(toSubscriptDigits(-3), "-\u2083");
}

}  // namespace
}  // namespace qzv::chordpro
