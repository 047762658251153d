// Tests of transposition of chords and of whole ChordPro texts, spelt the way a musician expects in
// the new key (in F major a B-flat is "Bb", not "A#").
#include "chordpro/music/transpose.h"

#include "chordpro/directives.h"
#include "chordpro/meta_directives.h"
#include "chordpro/song_settings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qzv::chordpro {
namespace {

struct ChordCase {
  std::optional<std::string> key;
  int semitones;
  const char* chord;
  const char* expected;
};

TEST(TransposeTest, ChordsSpeltForTheTargetKey) {
  const ChordCase cases[] = {
      // no key: up prefers sharps, down flats; a note keeps its own accidental
      {std::nullopt, 1, "Bb", "B"},
      {std::nullopt, 1, "C#", "D"},
      {std::nullopt, 1, "A", "A#"},
      {std::nullopt, -1, "A", "Ab"},
      {std::nullopt, -1, "C#", "C"},
      // C up 1: Db major, flats, one letter up
      {"C", 1, "Am", "Bbm"},
      {"C", 1, "F#", "G"},
      {"C", 1, "E", "F"},
      {"C", 1, "B", "C"},
      {"C", 1, "G7/B", "Ab7/C"},
      // C down 1: B major, sharps, letter shift 6
      {"C", -1, "F", "E"},
      {"C", -1, "Bb", "A"},
      {"C", -1, "Eb", "D"},
      // Am up 3: C minor, flats
      {"Am", 3, "E7", "G7"},
      {"Am", 3, "G", "Bb"},
      {"F#", 1, "A#m", "Bm"},
      {"Bb major", 2, "Eb", "F"},
      {"G", 5, "D7", "G7"},
      {"G", 5, "F#dim", "Bdim"},
      // twelve steps keep the chord, except the four odd spellings
      {"C", 12, "Cb", "B"},
      {"C", -12, "Fb", "E"},
      {"C", 12, "B#", "C"},
      {"C", 12, "E#", "F"},
      {"C", 12, "Bbmaj7", "Bbmaj7"},
      {"Am", 2, "(Am)", "(Bm)"},
      {"C", 2, "C6/9", "D6/9"},
      {"C", 2, "*Riff", "*Riff"},
      {"C", 2, "N.C.", "N.C."},
      {"C", 2, "%", "%"},
      {"C", 0, "Cb", "Cb"},
  };
  for (const ChordCase& c : cases) {
    std::optional<std::string_view> key;
    if (c.key) key = *c.key;
    EXPECT_EQ(transposeChordText(c.chord, c.semitones, key), c.expected)
        << c.chord << " in " << c.key.value_or("-") << " by " << c.semitones;
  }
}

TEST(TransposeTest, KeySpelling) {
  EXPECT_EQ(keySpellingFor(std::nullopt, -2), (KeySpelling{true, std::nullopt}));
  EXPECT_EQ(keySpellingFor("C", 1), (KeySpelling{true, 1}));
  EXPECT_EQ(keySpellingFor("C", -1), (KeySpelling{false, 6}));
  EXPECT_EQ(keySpellingFor("Dm", 0), (KeySpelling{true, 0}));
  EXPECT_EQ(keySpellingFor("Am", 0), (KeySpelling{false, 0}));
  EXPECT_EQ(keySpellingFor("E", 2), (KeySpelling{false, 1}));   // F# major
  EXPECT_EQ(keySpellingFor("h", 2), (KeySpelling{false, std::nullopt}));
}

TEST(TransposeTest, WholeTextKeyDirectivesAndChords) {
  EXPECT_EQ(transposeChordProText("{key:Am}\n[Am]la [E7]le", 2), "{key: Bm}\n[Bm]la [F#7]le");
  EXPECT_EQ(transposeChordProText("{k: Bb major}\n[Bb]x [F]y", 2), "{k: C major}\n[C]x [G]y");
  EXPECT_EQ(transposeChordProText("{key: none}\n[C]x", 2), "{key: none}\n[D]x");
  EXPECT_EQ(transposeChordProText("[]x [*Riff] [C]", 3), "[]x [*Riff] [Eb]");
  // Annotations are text, whatever they hold: a slash, a note name, a grid cell.
  EXPECT_EQ(transposeChordProText("[*Slower/Em]x [*C/G] [*Bis] [C]", 2), "[*Slower/Em]x [*C/G] [*Bis] [D]");
  EXPECT_EQ(transposeChordProText("{key: C}\n{sog}\n| C *A |\n{eog}", 2), "{key: D}\n{sog}\n| D *A |\n{eog}");
  EXPECT_EQ(transposeChordProText("[C]x", 0), "[C]x");
  // without a key directive the detected key decides the spelling: F major uses flats
  EXPECT_EQ(transposeChordProText("[F]a [Bb]b [C]c [F]d", 5), "[Bb]a [Eb]b [F]c [Bb]d");
}

TEST(TransposeTest, ChordShapes) {
  EXPECT_EQ(transposeChordProText("{chord: [Am] base-fret 1 frets x 0 2 2 1 0}", 3),
            "{chord: [Am] base-fret 1 frets x 0 2 2 1 0}");
  EXPECT_EQ(transposeChordProText("{key: D}\n{chord: [Bm] base-fret 2 frets x 1 3 3 2 1}", -2),
            "{key: C}\n{chord: [Am] base-fret 12 frets x 1 3 3 2 1}");
  EXPECT_EQ(transposeChordProText("{key: F}\n{chord: [F] frets 1 3 3 2 1 1}", 2),
            "{key: G}\n{chord: [G] base-fret 3 frets 1 3 3 2 1 1}");
  EXPECT_EQ(transposeChordProText("{Chord : [F] Base_Fret  10 frets 1 3 3 2 1 1}", 5),
            "{Chord : [Bb] Base_Fret  15 frets 1 3 3 2 1 1}");
  EXPECT_EQ(transposeChordProText("{chord: Am frets x 0 2 2 1 0}", 2), "{chord: Am frets x 0 2 2 1 0}");
  EXPECT_EQ(transposeChordProText("{chord: [G]}", 2), "{chord: [A]}");
  EXPECT_EQ(transposeChordProText("{chord: [G] base-fret 3 frets 1 3 3 2 1 1}", -14),
            "{chord: [F] base-fret 1 frets 1 3 3 2 1 1}");
  EXPECT_EQ(transposeChordProText("{chord: [G] base-fret 3 frets 1 3 3 2 1 1}", -2'000'000'000),
            "{chord: [B] base-fret 7 frets 1 3 3 2 1 1}");
}

TEST(TransposeTest, Grids) {
  EXPECT_EQ(transposeChordProText("{key: C}\n{start_of_grid}\n|C . G .|\n|: Am . % | F G :| x2\nno bars\n{end_of_grid}\n", 2),
            "{key: D}\n{start_of_grid}\n| D . A . |\n|: Bm . % | G A :| x2\nno bars\n{end_of_grid}\n");
  EXPECT_EQ(transposeChordProText("{sog}\r\nIntro |C|\r\n{eog}", 2), "{sog}\r\nIntro | D |\r\n{eog}");
  // an unclosed grid keeps its cells; its bracketed chords still move
  EXPECT_EQ(transposeChordProText("{key: C}\n{start_of_grid}\n| C |\n[C]", 2), "{key: D}\n{start_of_grid}\n| C |\n[D]");
}

TEST(TransposeTest, CommentBlocksStayAsWritten) {
  const std::string text =
      "{start_of_comment}\n{key: E}\n[E]old chords\n{end_of_comment}\n{key: C}\n[C]new [G]chords\n";
  EXPECT_EQ(transposeChordProText(text, 2),
            "{start_of_comment}\n{key: E}\n[E]old chords\n{end_of_comment}\n{key: D}\n[D]new [A]chords\n");
  EXPECT_EQ(transposeChordProText("[C]a\n{socm}\n[C]never closed\n[G]", 2), "[D]a\n{socm}\n[C]never closed\n[G]");
}

TEST(TransposeTest, PlaceholderLookalikesInTheTextAreInert) {
  using namespace std::string_literals;
  // A text that already holds the placeholder form must neither crash nor receive another block.
  const std::string forged = "[C]x \0CMB7\0 y \0CMB0\0\n{socm}\n[C]kept\n{eocm}\n[G]z"s;
  EXPECT_EQ(transposeChordProText(forged, 2), "[D]x \0CMB7\0 y \0CMB0\0\n{socm}\n[C]kept\n{eocm}\n[A]z"s);
  const std::string noBlocks = "[C]x \0CMB0\0"s;
  EXPECT_EQ(transposeChordProText(noBlocks, 2), "[D]x \0CMB0\0"s);
}

TEST(TransposeTest, AChordNeverSpansALine) {
  // The open "[Am" must not swallow the next line's first chord.
  EXPECT_EQ(transposeChordProText("{key: C}\n[Am lost\n[G]next [C]line", 2), "{key: D}\n[Am lost\n[A]next [D]line");
  EXPECT_EQ(transposeChordProText("{key: C}\n{chord: [G]\n[C]x }", 2), "{key: D}\n{chord: [A]\n[D]x }");
}

TEST(TransposeTest, UpAndBackGivesTheOriginal) {
  const std::string song =
      "{title: Round Trip}\n{key: G}\n{start_of_verse}\n[G]One [D/A]two [Em7]three [Cadd9]four\n"
      "[Am7]five [D7sus4]six [G]seven\n{end_of_verse}\n{start_of_chorus}\n[C]Oh [G/B]oh [Am]oh [D]oh\n"
      "{end_of_chorus}\n{start_of_grid}\n| G . . . | C . D . |\n{end_of_grid}\n";
  for (int steps = -11; steps <= 11; ++steps) {
    const std::string moved = transposeChordProText(song, steps);
    EXPECT_EQ(transposeChordProText(moved, -steps), song) << steps;
  }
}

TEST(TransposeTest, EveryOccurrenceOfAChordMovesAlikePastTheRememberedOnes) {
  // Sixty different chords, each written three times in turn: more than the transposer remembers.
  const char* const roots[] = {"C", "C#", "Db", "D", "Eb", "E", "F", "F#", "Gb", "G", "Ab", "A", "Bb", "B", "(A"};
  const char* const kinds[] = {"", "m7", "sus4", "/E"};
  std::vector<std::string> chords;
  for (const char* r : roots)
    for (const char* k : kinds) chords.push_back(std::string(r) + k + (r[0] == '(' ? ")" : ""));
  std::string text = "{key: Eb}\n";
  std::string expected = "{key: F}\n";
  const KeySpelling spelling = keySpellingFor("Eb", 2);
  for (int round = 0; round < 3; ++round) {
    for (const std::string& c : chords) {
      text += "[" + c + "]la ";
      expected += "[" + transposeChordSymbol(c, 2, spelling) + "]la ";
    }
  }
  EXPECT_EQ(transposeChordProText(text, 2), expected);
}

// A text's first step is made in passes over the text, its later steps from a layout of the text
// made once: both give the same, also where chords, key directives and grids overlap.
TEST(TransposeTest, LaterStepsOfATextAgreeWithItsFirst) {
  std::vector<std::string> texts = {
      "{key: Bb}\n{sog}\r\n|: C . % | (Am) G/B :| x2\r\n{eog}\n[Dm7(b5)]x [ F# ] [( Gb )] [C/] [c] [H7] [*C] [Ab/Gb/E]",
      "{key: C}\n[A{key: D}]x [C]",           // a key directive inside a chord
      "[A {key\n: C}] [C]",                    // ... once its spacing is written as a step writes it
      "{chord: [C] {key: G}\n[C]",             // inside a {chord:} directive
      "{key: C}\n{sog}\n| C [G] |\n{eog}\n[C]",  // a chord inside a grid
      "{sog}\n| C {key: D} |\n{eog}\n[C]",     // a key directive inside a grid
      "[A{sog}]\n| C |\n{eog} [C]",            // a grid that starts inside a chord
      "{sog [C]}\n| C |\n{eog}",
      "{start_of_comment}\n[C]\n{end_of_comment}\n{key: F}\n[C]",
      "{k : E}\n[B\u266D] [Am\u2028] [E#] [Cb/Fb] [(D/F#)]\n{chord: [D] base-fret 3 frets 1 3 3 2 1 1}\n[D]",
  };
  const std::string pieces[] = {"[", "]", "{", "}", "\n", "[Am]", "[F#m7/C#]", "{key: Eb}", "{k:Dm", "{sog}", "{eog}",
                                "| C G/B |", "{chord: [F] frets 1 3 3 2 1 1}", "{socm}", "{eocm}", " x "};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 24); i < n; ++i) text += pieces[rng() % std::size(pieces)];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (const int step : {-7, -1, 1, 2, 11}) {
      transposeChordProText("x", 1);  // another text first: the next call is the text's first step
      const std::string first = transposeChordProText(text, step);
      transposeChordProText(text, step + 1);
      EXPECT_EQ(transposeChordProText(text, step), first) << testing::PrintToString(text) << " by " << step;
    }
  }
}

TEST(TransposeTest, KeyFromKeyDirective) {
  EXPECT_EQ(keyFromKeyDirective("x\n{K : F#m }\n{key: A}"), "F#m");
  EXPECT_EQ(keyFromKeyDirective("{keyboard: A}"), std::nullopt);
  EXPECT_EQ(keyFromKeyDirective("no key"), std::nullopt);
}

}  // namespace
}  // namespace qzv::chordpro

namespace qzv::chordpro {
namespace {

// Texts of random pieces (brackets, braces, directives, NULs, lone bytes, line breaks) never
// break transposition, and what a comment block holds comes out exactly as it went in.
TEST(TransposeTest, AnyTextIsSafe) {
  const std::string pieces[] = {"[", "]", "{", "}", "\n", "\r\n", "[Am]", "[C#m7/G#]", "[(Bb)]", "{key: F}", "{k:Dm}",
                                "{sog}", "{eog}", "| C . |", "{chord: [F] base-fret 3 frets 1 3 3 2 1 1}",
                                std::string("\0", 1), std::string("\0CMB0\0", 6), "\xF0\x9F\x8E\xB8", "\xC3", "x", " ", "%",
                                "{start_of_grid}", "{end_of_grid}", "{socm}", "{eocm}", "{start_of_comment: c}"};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    for (const int step : {-11, -5, 1, 6, 12}) {
      const std::string out = transposeChordProText(text, step);
      // a closed comment block survives byte for byte
      const std::size_t open = text.find("{socm}");
      const std::size_t close = open == std::string::npos ? std::string::npos : text.find("{eocm}", open);
      if (close != std::string::npos && text.find("{start_of_comment") == std::string::npos) {
        const std::string block = text.substr(open, close + 6 - open);
        EXPECT_NE(out.find(block), std::string::npos) << testing::PrintToString(text);
      }
    }
  }
}

// "Keys and Capo": a middle part played three semitones up. Each part sounds as it is played, on
// top of the song's own transposition; the song's fields and their edits leave the middle part's
// directive alone, while a transposition at the head (or the tail) stays the song's.
TEST(Modulation, EachPartIsTransposedByWhatIsInForceThere) {
  const std::string text =
      "{title: Keys and Capo}\n{key: D}\n[D]First part [A]here\n{transpose: 3}\n[D]Middle part [A]here\n"
      "{transpose: 0}\n[D]Last part [A]here\n";
  ASSERT_EQ(modulationsOf(text).size(), 2u);
  EXPECT_EQ(modulationsOf(text)[0].steps, 3);
  const std::string played = transposeAsPlayed(text, 0);
  EXPECT_NE(played.find("[D]First part [A]here"), std::string::npos) << played;
  EXPECT_NE(played.find("[F]Middle part [C]here"), std::string::npos) << played;
  EXPECT_NE(played.find("[D]Last part [A]here"), std::string::npos) << played;
  const std::string up = transposeAsPlayed(text, 2);
  EXPECT_NE(up.find("{key: E}"), std::string::npos) << up;
  EXPECT_NE(up.find("[E]First part [B]here"), std::string::npos) << up;
  EXPECT_NE(up.find("[G]Middle part [D]here"), std::string::npos) << up;
  EXPECT_NE(up.find("[E]Last part [B]here"), std::string::npos) << up;

  // Not the song's transposition: read, written and removed without touching it.
  const auto settings = parseSongSettingDirectives(text);
  EXPECT_EQ(settings.transposeSteps, std::nullopt);
  EXPECT_NE(settings.body.find("{transpose: 3}"), std::string::npos);
  const std::string reset = setMetaDirective(text, "transpose", std::nullopt);
  EXPECT_EQ(reset, text);
  const std::string moved = setMetaDirective(text, "transpose", "2");
  EXPECT_TRUE(moved.starts_with("{transpose: 2}\n")) << moved;
  EXPECT_NE(moved.find("{transpose: 3}"), std::string::npos) << moved;
  EXPECT_EQ(parseSongSettingDirectives(moved).transposeSteps, 2);
  EXPECT_EQ(setMetaDirective(moved, "transpose", std::nullopt), text);

  // At the head or the tail it is the song's, as before.
  for (const std::string& song : {std::string("{transpose: 3}\n[D]Only part\n"), std::string("[D]Only part\n{transpose: 3}\n")}) {
    EXPECT_TRUE(modulationsOf(song).empty()) << song;
    EXPECT_EQ(parseSongSettingDirectives(song).transposeSteps, 3) << song;
    EXPECT_EQ(transposeAsPlayed(song, 0), song);
  }
}

// "Keys and Capo" as it came from another program: the middle part goes back with a bare
// {transpose}. The last part is played as written again, in the text as stored (which keeps the
// return in its explicit form) as much as in the file.
TEST(Modulation, ABareTransposeGoesBackToTheSongsOwnKey) {
  for (const std::string back : {"{transpose}", "{transpose:}", "{Transpose }", "{transpositionLevel}"}) {
    const std::string text = "{title: Keys and Capo}\n{key: D}\n[D]First part [A]here\n{transpose: 3}\n"
                             "[D]Middle part [A]here\n" + back + "\n[D]Last part [A]here\n";
    ASSERT_EQ(modulationsOf(text).size(), 2u) << back;
    EXPECT_EQ(modulationsOf(text)[1].steps, 0) << back;
    const std::string played = transposeAsPlayed(text, 0);
    EXPECT_NE(played.find("[F]Middle part [C]here"), std::string::npos) << played;
    EXPECT_NE(played.find("[D]Last part [A]here"), std::string::npos) << played;
    EXPECT_NE(transposeAsPlayed(text, 2).find("[E]Last part [B]here"), std::string::npos) << back;

    const auto settings = parseSongSettingDirectives(text);
    EXPECT_EQ(settings.transposeSteps, std::nullopt) << back;
    const std::string stored = normalizeChordProLines(settings.body);
    EXPECT_NE(stored.find("\n{transpose: 0}\n[D]Last part"), std::string::npos) << stored;
    EXPECT_NE(transposeAsPlayed(stored, 0).find("[D]Last part [A]here"), std::string::npos) << stored;
  }
}

}  // namespace
}  // namespace qzv::chordpro
