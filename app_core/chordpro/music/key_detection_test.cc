// Tests of key detection: the key a song is most likely in, estimated from the chords it uses.
#include "chordpro/music/key_detection.h"

#include <gtest/gtest.h>


namespace qzv::chordpro {
namespace {

using Chords = std::vector<std::string>;

// Checks key detection from its smallest step to its outer calls: triads from single names, keys
// from chord lists, keys from whole texts, and the cached and stored-key paths. The expected keys
// depend on the score weights and the tie rule, so changing a weight can move a result here. The
// song-key cache is shared by the tests that run in one process.
TEST(KeyDetectionTest, ChordListsToKeys) {
  struct Case {
    Chords chords;
    std::optional<std::string> key;
  };
  // The tie in the third row is 600 to 600: A major has 300 for its three chords, 200 for the
  // first and 100 for the dominant E; F# minor has 300 for the chords and 300 for the last. The Gb
  // and F# rows, like Ebm and D#m, are the same pitches in two spellings and show that the name
  // follows the chords.
  const Case cases[] = {
      {{"C", "F", "G", "C"}, "C"},
      {{"Am", "Dm", "E", "Am"}, "Am"},
      {{"A", "E7", "F#m"}, "A"},  // A major and F# minor tie; the major key wins
      {{"Am", "E", "E7"}, "Am"},
      {{"Bb", "Eb", "F"}, "Bb"},
      {{"Gm", "Cm", "D", "Gm"}, "Gm"},
      {{"Ebm", "Abm", "Bb", "Ebm"}, "Ebm"},
      {{"D#m", "G#m", "A#", "D#m"}, "D#m"},
      {{"N.C.", "*Riff", "x"}, std::nullopt},
      {{}, std::nullopt},
      {{"(Am7)", "Dm", "E7", "Am"}, "Am"},
      {{"C/G", "F/A", "G", "C"}, "C"},
      {{"Gb", "Cb", "Db", "Gb"}, "Gb"},
      {{"F#", "B", "C#", "F#"}, "F#"},
  };
  for (const Case& c : cases) {
    // The chord list is printed on failure, since the rows carry no names.
    EXPECT_EQ(detectKeyFromChords(c.chords), c.key) << testing::PrintToString(c.chords);
  }
}

// Only the start of the suffix decides, so "Cm7b5" is minor rather than diminished. "/G" has
// nothing before the slash and "N.C." starts with no note letter, so neither has a triad.
TEST(KeyDetectionTest, TriadsOfChordNames) {
  EXPECT_EQ(parseChordForKey("(Am7)"), (ChordTriad{9, TriadQuality::minor}));
  EXPECT_EQ(parseChordForKey("C/G"), (ChordTriad{0, TriadQuality::major}));
  EXPECT_EQ(parseChordForKey("Cm7b5"), (ChordTriad{0, TriadQuality::minor}));
  EXPECT_EQ(parseChordForKey("Csus4"), (ChordTriad{0, TriadQuality::major}));
  EXPECT_EQ(parseChordForKey("Bdim"), (ChordTriad{11, TriadQuality::diminished}));
  EXPECT_EQ(parseChordForKey("Eaug"), (ChordTriad{4, TriadQuality::augmented}));
  EXPECT_EQ(parseChordForKey("FM7"), (ChordTriad{5, TriadQuality::major}));
  EXPECT_EQ(parseChordForKey("FM"), (ChordTriad{5, TriadQuality::major}));
  EXPECT_EQ(parseChordForKey("/G"), std::nullopt);
  EXPECT_EQ(parseChordForKey("N.C."), std::nullopt);
}

// Songs written for the test, each in a known key.
TEST(KeyDetectionTest, RealSongs) {
  const char* folkInG =
      "{title: River Road}\n"
      "{start_of_verse}\n"
      "[G]Down by the [C]river where the [G]willows grow\n"
      "[Em]Walking that [C]road that I [D]used to know\n"
      "[G]Sun going [C]down and the [G]water's slow\n"
      "[C]Take me [D]home, take me [G]home\n"
      "{end_of_verse}\n";
  // G major shares most of these chords; the opening and closing Em and the dominant B7 lift E
  // minor well above it.
  const char* balladInEm =
      "[Em]Cold is the [C]night and the [G]stars are [D]gone\n"
      "[Em]Lanterns are [C]low but the [B7]fire burns [Em]on\n"
      "[Am]Hold on to [Em]me till the [B7]morning [Em]comes\n";
  // Sevenths count as plain major triads, so E7, A7 and B7 act as the first, fourth and fifth
  // degree of E.
  const char* bluesInE =
      "[E7]Woke up this [A7]morning, [E7]blues all around my bed\n"
      "[B7]Couldn't eat my [A7]breakfast, [E7]trouble in my [B7]head\n"
      "[E7]Woke up\n";
  const char* popInEb =
      "[Eb]Lights on the [Bb]avenue, [Cm]calling out your [Ab]name\n"
      "[Eb]Every little [Bb]heartbeat [Ab]sounds the [Bb]same\n"
      "[Eb]Home\n";
  // Bracketed chords are collected before grid chords, so the first chord is the bracketed D and
  // the last is the D that ends the grid.
  const char* gridInD =
      "[D]Intro\n"
      "{start_of_grid}\n"
      "| D . G . | A . D . |\n"
      "| Bm . G . | A . D . |\n"
      "{end_of_grid}\n";
  EXPECT_EQ(detectKeyFromChordProText(folkInG), "G");
  EXPECT_EQ(detectKeyFromChordProText(balladInEm), "Em");
  EXPECT_EQ(detectKeyFromChordProText(bluesInE), "E");
  EXPECT_EQ(detectKeyFromChordProText(popInEb), "Eb");
  EXPECT_EQ(detectKeyFromChordProText(gridInD), "D");
  EXPECT_EQ(detectKeyFromChordProText("no chords here"), std::nullopt);

  EXPECT_EQ(detectSongKey(folkInG), "G");
  EXPECT_EQ(detectSongKey(folkInG), "G");  // from the cache
  EXPECT_EQ(detectSongKey(""), std::nullopt);
}

// The closed chords G, C, D, G give G major 350 for the chords and 600 for first, last and
// dominant, 950 in all.
TEST(KeyDetectionTest, AChordNeverSpansALine) {
  // "[Am" left open must not turn the next line's "[" into part of a chord.
  EXPECT_EQ(detectKeyFromChordProText("[Am\n[G]a [C]b [D]c [G]d"), "G");
}

// E7 stands behind the grid, so the test also shows that collecting resumes once the grid section
// ends.
TEST(KeyDetectionTest, ChordNamesOfTextLeaveGridsOut) {
  const char* text = "[Am]one [F]two\n{start_of_grid}\n| C . G . |\n{end_of_grid}\n[E7]three\n";
  EXPECT_EQ(chordNamesOfText(text), (std::vector<std::string>{"Am", "F", "E7"}));
  EXPECT_TRUE(chordNamesOfText("").empty());
}

// The text is in C, so a result of "Bb" can only be the stored key.
TEST(KeyDetectionTest, DisplayKeyPrefersTheStoredKey) {
  const std::string text = "[C]a [F]b [G]c [C]d";
  EXPECT_EQ(songDisplayKey(std::string("Bb"), text), "Bb");
  EXPECT_EQ(songDisplayKey(std::string("  "), text), "  ");
  EXPECT_EQ(songDisplayKey(std::string(""), text), "C");
  EXPECT_EQ(songDisplayKey(std::nullopt, text), "C");
  EXPECT_EQ(songDisplayKey(std::nullopt, std::nullopt), std::nullopt);
}

TEST(KeyDetectionTest, CacheStaysCorrectPastItsCapacity) {
  // 4100 distinct texts exceed the 4096 entries, so the earliest ones are pushed out.
  for (int i = 0; i < 4100; ++i) {
    // The number makes each text a cache key of its own without adding a chord, so the expected
    // key stays G.
    const std::string text = "[G]x [C]y [D]z [G]w " + std::to_string(i);
    ASSERT_EQ(detectSongKey(text), "G");
  }
  // Text 0 is among those pushed out, so this call has to detect the key again and arrive at the
  // same answer.
  EXPECT_EQ(detectSongKey("[G]x [C]y [D]z [G]w 0"), "G");
}

}  // namespace
}  // namespace qzv::chordpro
