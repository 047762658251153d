// The chord finder: scores and order of candidates, and the notes a finder state picks.
#include "chords/chord_finder.h"

#include <gtest/gtest.h>

namespace qzv::chords {
namespace {

TEST(ChordFinder, ScoresAndOrder) {
  struct Case {
    std::vector<int> notes;
    std::optional<int> bass;
    std::string first;
  };
  const Case cases[] = {
      {{60, 64, 67}, std::nullopt, "C (exact, 1006)"},
      {{0, 4, 7}, 4, "C/E (exact, 1014)"},
      {{0, 4, 7}, 0, "C (exact, 1066)"},
      {{-12, 4}, std::nullopt, "C (missingTones, 614)"},
      {{9, 0, 4, 7}, std::nullopt, "C6 (exact, 1004)"},
  };
  for (const Case& c : cases) {
    const auto matches = findChordMatches(c.notes, c.bass);
    ASSERT_FALSE(matches.empty()) << c.first;
    EXPECT_EQ(matches.front().toString(), c.first);
  }
  // One distinct note is not enough.
  EXPECT_TRUE(findChordMatches({60}).empty());
  EXPECT_TRUE(findChordMatches({60, 72}).empty());
}

TEST(ChordFinder, AtMostEightSortedByScoreThenNameLengthThenName) {
  const auto matches = findChordMatches({0, 4});
  ASSERT_EQ(matches.size(), 8u);
  for (std::size_t i = 1; i < matches.size(); ++i) {
    const ChordMatch& a = matches[i - 1];
    const ChordMatch& b = matches[i];
    ASSERT_GE(a.score, b.score);
    if (a.score == b.score) {
      const std::string x = slashChordName(a), y = slashChordName(b);
      EXPECT_TRUE(x.size() < y.size() || (x.size() == y.size() && x <= y)) << x << " " << y;
    }
  }
  // Missing-tone candidates come before partial ones.
  EXPECT_EQ(matches.front().kind, ChordMatchKind::missingTones);
  for (const ChordMatch& m : matches) EXPECT_GE(m.score, 250);
}

TEST(ChordFinder, NotesFromTheFretboardAndThePiano) {
  // Guitar C major, open position; the muted low E and an unset string sound nothing.
  ChordFinderState s = ChordFinderState::open(ChordInstrument::guitar, "guitar_standard");
  s.draft = setStringFret(s.draft, 1, 3);
  s.draft = setStringFret(s.draft, 2, 2);
  s.draft = toggleOpenMuted(toggleOpenMuted(s.draft, 3), 3);  // unset -> muted -> open
  s.draft = setStringFret(s.draft, 4, 1);
  s.draft = toggleOpenMuted(s.draft, 0);
  FinderNotes notes = chordFinderNotes(s);
  EXPECT_EQ(notes.notes, (std::vector<int>{0, 4, 7, 0}));
  EXPECT_EQ(notes.bass, 0);
  EXPECT_EQ(findChordMatches(notes.notes, notes.bass).front().toString(), "C (exact, 1066)");

  // DADGAD with every string open: D, A, D, G, A, D; the bass is the low D.
  ChordFinderState d = ChordFinderState::open(ChordInstrument::guitar, "guitar_dadgad");
  for (int i = 0; i < 6; ++i) d.draft = toggleOpenMuted(toggleOpenMuted(d.draft, i), i);
  EXPECT_EQ(chordFinderNotes(d), (FinderNotes{{2, 9, 2, 7, 9, 2}, 2}));
  EXPECT_EQ(slashChordName(findChordMatches(chordFinderNotes(d).notes, 2).front()), "Dsus4");

  // Piano chips: dropping the bass clears it; the bass must be picked.
  ChordFinderState p = ChordFinderState::open(ChordInstrument::piano, "piano");
  p = p.togglePitchClass(0).togglePitchClass(4).togglePitchClass(7).toggleBass(4);
  EXPECT_EQ(chordFinderNotes(p), (FinderNotes{{0, 4, 7}, 4}));
  EXPECT_EQ(p.toggleBass(4).bassPitchClass, std::nullopt);
  EXPECT_EQ(p.toggleBass(2).bassPitchClass, 4);
  EXPECT_EQ(p.togglePitchClass(4).bassPitchClass, std::nullopt);
  EXPECT_TRUE(p.cleared().pickedPitchClasses.empty());
}

}  // namespace
}  // namespace qzv::chords
