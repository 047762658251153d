// Tests of the harmony tables: picker labels, diatonic chords, substitutions and chord MIDI notes.
#include "chordpro/music/harmony.h"

#include <gtest/gtest.h>

namespace qzv::chordpro {
namespace {

TEST(HarmonyTest, QualityLabelsAndChoices) {
  const auto keys = chordQualityKeys();
  ASSERT_EQ(keys.size(), 61u);
  EXPECT_EQ(keys.front(), "major");
  EXPECT_EQ(keys[1], "minor");
  EXPECT_EQ(keys[2], "5");
  EXPECT_EQ(keys[3], "6");
  EXPECT_EQ(keys.back(), "min13b5");
  EXPECT_EQ(qualityButtonLabel("major"), "maj");
  EXPECT_EQ(qualityButtonLabel("minor"), "m");
  EXPECT_EQ(qualityButtonLabel("halfDim7"), "ø7");
  // An unknown key gets the same label as "major", while its display name below is the key itself.
  EXPECT_EQ(qualityButtonLabel("nonsense"), "maj");
  EXPECT_EQ(qualityDisplayName("nonsense"), "nonsense");
  EXPECT_EQ(qualityDisplayName("5"), "Power (5)");
  EXPECT_EQ(qualityDisplayName("min7#5"), "Minor 7 ♯5");
  EXPECT_EQ(qualityDisplayName("MinMaj7"), "MinMaj7");  // keys compare exactly
  EXPECT_EQ(chordNoteChoices.front(), "C");
  EXPECT_EQ(chordNoteChoices.back(), "B");
  // German notation writes B flat as B, so this result is a renamed root and not a lost
  // accidental.
  EXPECT_EQ(chordNameInNotation("Bb", ChordNotation::german), "B");
  EXPECT_EQ(chordNameInNotation("Bb", ChordNotation::western), "Bb");
  EXPECT_EQ(chordNameInNotation("Bb", ChordNotation::latin), "Sib");
  EXPECT_EQ(chordNameInNotation("X", ChordNotation::latin), "X");
}

// Writes root:quality:numeral and a space after each chord, which is why the expected texts end in
// a space.
std::string spell(const std::vector<DiatonicChord>& chords) {
  std::string out;
  for (const auto& c : chords) out += c.root + ":" + c.quality + ":" + c.numeral + " ";
  return out;
}

TEST(HarmonyTest, DiatonicChords) {
  struct Case {
    const char* key;
    KeyMode mode;
    bool sevenths;
    const char* expected;
  } cases[] = {
      {"C", KeyMode::major, false, "C:major:I D:minor:ii E:minor:iii F:major:IV G:major:V A:minor:vi B:dim:vii° "},
      {"A", KeyMode::minor, true,
       "A:min7:i B:halfDim7:ii° C:maj7:III D:min7:iv E:min7:v F:maj7:VI G:7:VII "},
      // D is no flat key: the sixth degree is A#.
      {"D", KeyMode::minor, false, "D:minor:i E:dim:ii° F:major:III G:minor:iv A:minor:v A#:major:VI C:major:VII "},
      {"Bb", KeyMode::major, false,
       "Bb:major:I C:minor:ii D:minor:iii Eb:major:IV F:major:V G:minor:vi A:dim:vii° "},
      {"C", KeyMode::major, true, "C:maj7:I D:min7:ii E:min7:iii F:maj7:IV G:7:V A:min7:vi B:halfDim7:vii° "},
  };
  for (const auto& c : cases) EXPECT_EQ(spell(diatonicChords(c.key, c.mode, c.sevenths)), c.expected) << c.key;
  // H is the German name of B and is not read as a key here.
  EXPECT_TRUE(diatonicTriads("H", KeyMode::major).empty());
  for (const char* q : {"minor", "min7", "dim", "halfDim7", "dim7"}) EXPECT_TRUE(isMinorQuality(q)) << q;
  for (const char* q : {"7", "sus4", "aug", "major"}) EXPECT_FALSE(isMinorQuality(q)) << q;
}

// The reason is written as its enum number, so a right chord given for the wrong reason also
// fails.
std::string spell(const std::vector<ChordSubstitution>& subs) {
  std::string out;
  for (const auto& s : subs) out += s.root + ":" + s.quality + ":" + std::to_string(static_cast<int>(s.reason)) + " ";
  return out;
}

TEST(HarmonyTest, Substitutions) {
  using R = SubstitutionReason;
  // Builds the expected number from the enumerator, so reordering the enum does not break the
  // expectations.
  auto r = [](R reason) { return std::to_string(static_cast<int>(reason)); };
  // The order is part of the contract: relative minor first (0 + 9 is A), the added tones next,
  // then parallel minor and the secondary dominant G7.
  EXPECT_EQ(spell(chordSubstitutions("C", "major")),
            "A:minor:" + r(R::relativeMinor) + " C:maj7:" + r(R::majorSeventh) + " C:6:" + r(R::addSixth) +
                " C:add9:" + r(R::addNinth) + " C:minor:" + r(R::parallelMinor) + " G:7:" + r(R::secondaryDominant) +
                " ");
  EXPECT_EQ(spell(chordSubstitutions("A", "minor")),
            "C:major:" + r(R::relativeMajor) + " A:min7:" + r(R::addSeventh) + " A:min6:" + r(R::addSixth) +
                " A:madd9:" + r(R::addNinth) + " A:major:" + r(R::parallelMajor) + " E:7:" +
                r(R::secondaryDominant) + " ");
  // The tritone partner wraps round the octave: 7 + 6 = 13, then 1, which is C#.
  EXPECT_EQ(spell(chordSubstitutions("G", "7")), "C#:7:" + r(R::tritoneSub) + " G:9:" + r(R::dominantNine) +
                                                     " G:13:" + r(R::dominantThirteen) + " D:7:" +
                                                     r(R::secondaryDominant) + " ");
  // A chord never suggests itself.
  EXPECT_EQ(spell(chordSubstitutions("G", "9")), "C#:7:" + r(R::tritoneSub) + " G:13:" + r(R::dominantThirteen) +
                                                     " D:7:" + r(R::secondaryDominant) + " ");
  // With no third to judge by, sus4 is offered both parallel triads and nothing else.
  EXPECT_EQ(spell(chordSubstitutions("D", "sus4")),
            "D:major:" + r(R::parallelMajor) + " D:minor:" + r(R::parallelMinor) + " ");
  // A diminished chord takes the minor path, with 11 + 3 = 14 giving D, but gets no added tones
  // because its quality is not "minor".
  EXPECT_EQ(spell(chordSubstitutions("B", "dim")),
            "D:major:" + r(R::relativeMajor) + " B:major:" + r(R::parallelMajor) + " F#:7:" +
                r(R::secondaryDominant) + " ");
  // Checks the spelling at both ends of the list: 3 + 9 wraps to C, and 3 + 7 = 10 is Bb, not A#.
  const auto eb = chordSubstitutions("Eb", "major");
  EXPECT_EQ(eb.front().root, "C");
  EXPECT_EQ(eb.back().root, "Bb");
  // 8 + 6 = 14 wraps to 2, so the tritone partner of Ab7 is on D.
  EXPECT_EQ(chordSubstitutions("Ab", "7").front().root, "D");
  EXPECT_TRUE(chordSubstitutions("H", "major").empty());
}

TEST(HarmonyTest, ChordMidiNotes) {
  EXPECT_EQ(chordMidiNotes("C", "major", std::nullopt), (std::vector<int>{48, 52, 55}));
  // The bass comes first and lies an octave lower: 36 + 4 = 40, while the chord's own E stays at
  // 52.
  EXPECT_EQ(chordMidiNotes("C", "major", std::string("E")), (std::vector<int>{40, 48, 52, 55}));
  EXPECT_EQ(chordMidiNotes("C", "major", std::nullopt, 12), (std::vector<int>{60, 64, 67}));
  EXPECT_EQ(chordMidiNotes("C", "nonsense", std::nullopt), (std::vector<int>{48, 52, 55}));
  EXPECT_EQ(chordMidiNotes("C", "add9", std::nullopt), (std::vector<int>{48, 52, 55, 62}));  // a ninth, not a second
  // An unreadable bass costs only the bass note; an unreadable root, below, empties the whole
  // result.
  EXPECT_EQ(chordMidiNotes("C", "major", std::string("H")), (std::vector<int>{48, 52, 55}));
  EXPECT_TRUE(chordMidiNotes("H", "major", std::nullopt).empty());
}

}  // namespace
}  // namespace qzv::chordpro
