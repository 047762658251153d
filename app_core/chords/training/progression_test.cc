// Tests of the progression builder: typed chords, sections, ChordPro text, generation, editing,
// tap tempo and timed playback on a fake clock.
#include <gtest/gtest.h>

#include <chrono>

#include "chordpro/music/harmony.h"
#include "chords/training/progression.h"
#include "chords/training/progression_builder.h"
#include "chords/training/progression_generator.h"
#include "core/fake_clock.h"
#include "core/main_thread.h"
#include "core/task.h"

namespace qzv::chords {
namespace {

using namespace std::chrono_literals;

// Checks the progression code from typed text to timed sound. Text parsing and ChordPro output are
// compared as strings, the generator is run with fixed seeds, and the notifier is driven through
// its calls while its state is read back. The helpers print chords as labels joined by spaces and
// build chords for a section, so expectations read as chord names. The notifier tests share a
// fixture whose callback records what sounds and when, on a fake clock that the tests advance
// themselves.
std::string names(const std::vector<ProgressionChord>& chords) {
  std::string out;
  for (const auto& c : chords) out += (out.empty() ? "" : " ") + progressionChordLabel(c);
  return out;
}

ProgressionChord progressionChord(std::string root, std::string quality, ProgressionSection section = ProgressionSection::verse) {
  ProgressionChord c = newProgressionChord(std::move(root), std::move(quality));
  c.section = section;
  return c;
}

TEST(ProgressionTextTest, TypedChordsAndRejects) {
  // Brackets, the bar sign and the comma all count as separators, so this text gives four chords
  // and the bar sign is not reported as a reject.
  const auto parsed = parseProgressionChordText("[C] [G] | Am, F");
  EXPECT_EQ(names(parsed.items), "C G Am F");
  EXPECT_TRUE(parsed.rejects.empty());
  for (const auto& c : parsed.items) {
    EXPECT_EQ(c.beats, 4);
    EXPECT_EQ(c.section, ProgressionSection::verse);
    EXPECT_EQ(c.id.size(), 36u);
  }
  // An unreadable word is set aside and parsing goes on: G/B after it is still read, with its
  // bass.
  const auto withWord = parseProgressionChordText("C hello G/B");
  EXPECT_EQ(names(withWord.items), "C G/B");
  EXPECT_EQ(withWord.rejects, std::vector<std::string>{"hello"});
  EXPECT_TRUE(parseProgressionChordText("  \t ").items.empty());
  EXPECT_TRUE(parseProgressionChordText("").rejects.empty());
  // Only one pair of brackets is taken off a token, so the inner pair stays.
  EXPECT_EQ(splitProgressionChordTokens("[[C]]"), std::vector<std::string>{"[C]"});
}

TEST(ProgressionTextTest, ChordProByteForByte) {
  ProgressionBuilderState s;
  // The comparison goes through std::string because r is a const char*, and == on two pointers
  // would compare addresses, not text.
  for (const char* r : {"C", "G", "A", "F", "C", "G"}) s.chords.push_back(progressionChord(r, r == std::string("A") ? "minor" : "major"));
  // With verse chords only, no section directives are written. A line holds four chords, so six
  // chords break into four and two.
  EXPECT_EQ(progressionToChordPro(s, "Progression"), "{title: Progression}\n\n[C] [G] [Am] [F]\n[C] [G]\n");

  ProgressionBuilderState sections;
  // Verse and chorus chords alternate here. The export gathers them by section and keeps their
  // order within each: C and G7/B, then Fmaj7 and Am.
  sections.chords = {progressionChord("C", "major"), progressionChord("F", "maj7", ProgressionSection::chorus), progressionChord("G", "7"),
                     progressionChord("A", "minor", ProgressionSection::chorus)};
  sections.chords[2].bass = "B";
  EXPECT_EQ(progressionToChordPro(sections, "T"),
            "{title: T}\n\n{start_of_verse}\n[C] [G7/B]\n{end_of_verse}\n\n{start_of_chorus}\n[Fmaj7] "
            "[Am]\n{end_of_chorus}\n");

  // A chorus gets its directives even when it is the only section, unlike a verse on its own.
  ProgressionBuilderState chorusOnly;
  chorusOnly.chords = {progressionChord("D", "minor", ProgressionSection::chorus)};
  EXPECT_EQ(progressionToChordPro(chorusOnly, "T"), "{title: T}\n\n{start_of_chorus}\n[Dm]\n{end_of_chorus}\n");
  EXPECT_EQ(progressionToChordPro(ProgressionBuilderState{}, "T"), "{title: T}\n\n");
}

TEST(ProgressionGeneratorTest, TemplatesAndFirstTemplates) {
  EXPECT_EQ(progressionTemplates().size(), 31u);
  ProgressionRandom random(1);
  // The first pop template in C major, simple: C G Am F whatever the mood.
  const auto pop = templatesForGenre(ProgressionGenre::pop, false);
  // An assertion that ends the test, because front() on an empty list below would be undefined.
  ASSERT_EQ(pop.size(), 4u);
  ProgressionRequest request{ProgressionGenre::pop, ProgressionMood::sad, ProgressionComplexity::simple, "C", false, 0};
  std::vector<ProgressionChord> chords;
  // Builds the chords by hand from the first template, since a generated section may come from any
  // of the four. Degrees count from 1 and the scale tables from 0: degree 6 reads entry 5, which
  // gives A minor in C major.
  for (const auto& step : pop.front().steps) {
    const auto& scale = chordpro::scaleSpec(chordpro::KeyMode::major);
    const auto d = static_cast<std::size_t>(step.degree - 1);
    chords.push_back(progressionChord(std::string(chordpro::noteNameInKeySpelling(scale.steps[d], "C")),
                           colourChordQuality(std::string(scale.triads[d]), step, request, random)));
  }
  EXPECT_EQ(names(chords), "C G Am F");
  // Generated sections always come from a template of the genre and mode.
  for (int seed = 0; seed < 40; ++seed) {
    const auto blues = generateSectionChords(
        {ProgressionGenre::blues, ProgressionMood::happy, ProgressionComplexity::simple, "A", false, seed});
    // The seed decides the template, and the number of chords tells which one came out. Both forms
    // use dominant sevenths on A, D and E even at simple complexity.
    if (blues.size() == 12) EXPECT_EQ(names(blues), "A7 A7 A7 A7 D7 D7 A7 A7 E7 D7 A7 E7");
    else EXPECT_EQ(names(blues), "A7 D7 A7 E7");
  }
}

TEST(ProgressionGeneratorTest, KeysColoursAndVoiceLeading) {
  // Rock's lowered seventh as a major chord: F in G, Eb in F (a flat key).
  for (int seed = 0; seed < 30; ++seed) {
    const auto g = generateSectionChords(
        {ProgressionGenre::rock, ProgressionMood::sad, ProgressionComplexity::simple, "F", false, seed});
    // Picks out the template with the lowered seventh in second place: a major chord there that is
    // not C, the fifth of F. Degree 7 of F is E, and an offset of -1 must be spelled Eb, not D#.
    // Seeds that yield another form check nothing.
    if (g.size() == 4 && g[1].quality == "major" && g[1].root != "C") EXPECT_EQ(g[1].root, "Eb");
  }
  // A key that is no note name counts as C.
  const auto h = generateSectionChords(
      {ProgressionGenre::pop, ProgressionMood::happy, ProgressionComplexity::simple, "H", false, 5});
  EXPECT_TRUE(h.front().root == "C" || h.front().root == "A") << names(h);
  // Jazz, complex: dominants to 13 or 9, majors to maj9, minors to min9; half-diminished stays.
  ProgressionRandom random(3);
  ProgressionRequest jazz{ProgressionGenre::jazz, ProgressionMood::happy, ProgressionComplexity::complex, "C", false, 0};
  ProgressionStep step;
  // The extension of a dominant is drawn at random, so either outcome passes; the qualities below
  // each have one expected result.
  const std::string dom = colourChordQuality("7", step, jazz, random);
  EXPECT_TRUE(dom == "13" || dom == "9");
  EXPECT_EQ(colourChordQuality("maj7", step, jazz, random), "maj9");
  EXPECT_EQ(colourChordQuality("min7", step, jazz, random), "min9");
  EXPECT_EQ(colourChordQuality("halfDim7", step, jazz, random), "halfDim7");
  EXPECT_EQ(colourChordQuality("dim", step, jazz, random), "dim");
  // One chord: no substitution.
  std::vector<ProgressionChord> one{progressionChord("G", "7")};
  EXPECT_EQ(names(applyComplexSubstitutions(one, random)), "G7");
  // Voice leading keeps the mean pitch close: C (mean 51.67) then A minor (mean 60.33) moves down.
  EXPECT_EQ(voiceLeadingOctaveShifts({progressionChord("C", "major"), progressionChord("A", "minor"), progressionChord("H", "major")}),
            (std::vector<int>{0, -12, 0}));
}

// Gives each test a new builder on a fake clock. The clock is installed first because the builder
// is constructed with a reference to it.
struct BuilderFixture : ::testing::Test {
  void SetUp() override {
    clock = &core::installFakeClock();
    builder = std::make_unique<ProgressionBuilderNotifier>(
        [this](std::vector<int> notes) {
          // Stamps the notes with the fake clock's time in milliseconds, so tests can compare
          // exact start times.
          sounded.emplace_back(
              std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count(),
              std::move(notes));
        },
        *clock);
  }
  core::FakeClock* clock = nullptr;
  std::vector<std::pair<std::int64_t, std::vector<int>>> sounded;
  // Declared last and so destroyed first, while the list its callback writes to still exists.
  std::unique_ptr<ProgressionBuilderNotifier> builder;
};

TEST_F(BuilderFixture, OptionsAndSections) {
  auto& b = *builder;
  // A dark mood switches to minor as long as the user has not chosen a mode.
  b.setMood(ProgressionMood::dark);
  EXPECT_TRUE(b.state().isMinor);
  b.setKeyAndMode("E", false);
  b.setMood(ProgressionMood::sad);
  EXPECT_FALSE(b.state().isMinor);  // the user's mode stays
  // Gives up the user's choice: the key returns to C and the mode follows the current mood again,
  // here sad and therefore minor.
  b.useAutomaticKey();
  EXPECT_EQ(b.state().key, "C");
  EXPECT_TRUE(b.state().isMinor);
  EXPECT_FALSE(b.state().keySetByUser);

  b.setIncludeChorus(true);
  b.setIncludeBridge(true);
  b.generate();
  EXPECT_EQ(progressionSectionsInUse(b.state()).size(), 3u);
  EXPECT_EQ(b.state().bpm, 110);  // pop's tempo
  EXPECT_FALSE(b.state().keySetByUser);
  // A copy taken before the edit, to show that typed text replaces the verse and leaves the chorus
  // equal to what it was.
  const auto chorus = chordsOfSection(b.state(), ProgressionSection::chorus);
  b.applyChordText("D A");
  EXPECT_EQ(names(chordsOfSection(b.state(), ProgressionSection::verse)), "D A");
  EXPECT_EQ(chordsOfSection(b.state(), ProgressionSection::chorus), chorus);
  const auto before = b.generation();
  b.setIncludeBridge(false);
  EXPECT_TRUE(chordsOfSection(b.state(), ProgressionSection::bridge).empty());
  EXPECT_GT(b.generation(), before);
  // Switching the bridge on again does not bring back its chords or generate new ones.
  b.setIncludeBridge(true);
  EXPECT_TRUE(chordsOfSection(b.state(), ProgressionSection::bridge).empty());

  b.setBpm(90);
  b.setGenre(ProgressionGenre::jazz);
  // The tempo set by hand survives a generation in another genre, whereas the first generation
  // took over the genre's own.
  b.generate();
  EXPECT_EQ(b.state().bpm, 90);
}

TEST_F(BuilderFixture, EditingOperations) {
  auto& b = *builder;
  // In an empty verse the first two diatonic chords of C major are suggested and added; extended
  // complexity below makes them sevenths.
  b.suggestChords(ProgressionSection::verse);
  EXPECT_EQ(names(b.state().chords), "C Dm");
  b.clear();
  b.setComplexity(ProgressionComplexity::extended);
  b.suggestChords(ProgressionSection::verse);
  EXPECT_EQ(names(b.state().chords), "Cmaj7 Dm7");

  // All seven roots of C major are now in use, so only a secondary dominant can be suggested: G7
  // becomes the eighth chord, although the root G already occurs.
  b.applyChordText("C Dm Em F G Am Bdim");
  b.setComplexity(ProgressionComplexity::simple);
  b.suggestChords(ProgressionSection::verse);
  EXPECT_EQ(b.state().chords.size(), 8u);
  EXPECT_EQ(progressionChordLabel(b.state().chords.back()), "G7");

  b.applyChordText("C G Am");
  // A target past the end is limited to the last place, so C moves behind Am. A source index out
  // of range, as in the next move, changes nothing.
  b.moveChord(ProgressionSection::verse, 0, 99);
  EXPECT_EQ(names(b.state().chords), "G Am C");
  b.moveChord(ProgressionSection::verse, 5, 0);
  EXPECT_EQ(names(b.state().chords), "G Am C");
  const std::string id = b.state().chords[0].id;
  // Beats are held within 1 to 8: 0 becomes 1, and 12 below becomes 8.
  b.setChordBeats(id, 0);
  EXPECT_EQ(b.state().chords[0].beats, 1);
  b.setChordBeats(id, 12);
  EXPECT_EQ(b.state().chords[0].beats, 8);
  const auto all = b.state().chords;
  b.removeChord("none");
  EXPECT_EQ(b.state().chords, all);
  b.removeChord(id);
  EXPECT_EQ(names(b.state().chords), "Am C");
}

TEST_F(BuilderFixture, TapTempo) {
  auto& b = *builder;
  struct Case {
    // The tempo is 60000 divided by the gap, held within 40 to 240: 500 ms gives 120, 200 ms would
    // give 300 and is cut to 240, 1600 ms would give 37.5 and is raised to 40.
    int gapMs, taps, bpm;
  } cases[] = {{500, 2, 120}, {200, 7, 240}, {1600, 3, 40}};
  for (const auto& c : cases) {
    clock->advance(5000ms);  // a pause starts a new measurement
    for (int i = 0; i < c.taps; ++i) {
      // The clock moves only between taps, so n taps make n - 1 gaps; two taps already give a
      // tempo.
      if (i > 0) clock->advance(std::chrono::milliseconds(c.gapMs));
      b.tapTempo();
    }
    EXPECT_EQ(b.state().bpm, c.bpm) << c.gapMs;
    EXPECT_TRUE(b.state().bpmSetByUser);
  }
}

TEST_F(BuilderFixture, PlaybackStepsStopAndEdits) {
  auto& b = *builder;
  b.applyChordText("C G Am F");
  const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count();
  b.startProgression();
  core::drainMainLoop();
  EXPECT_TRUE(b.state().isPlaying);
  EXPECT_EQ(b.state().playingIndex, 0);
  // Four chords of 2400 ms take 9600 ms, so this runs past the end and playback stops by itself.
  clock->advance(10000ms);
  ASSERT_EQ(sounded.size(), 4u);
  // Each chord has four beats, and 2400 ms for four beats means 600 ms a beat, or 100 beats per
  // minute.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sounded[i].first - start, static_cast<std::int64_t>(i) * 2400);
  // MIDI notes C, E and G, with the root an octave below middle C (60).
  EXPECT_EQ(sounded[0].second, (std::vector<int>{48, 52, 55}));
  EXPECT_FALSE(b.state().isPlaying);
  EXPECT_FALSE(b.state().playingIndex);

  // Stop during the third chord: nothing more sounds.
  sounded.clear();
  b.startProgression();
  // Exactly two chord lengths, so the third chord has just begun and counts as sounded.
  clock->advance(4800ms);
  EXPECT_EQ(sounded.size(), 3u);
  b.stopPlayback();
  EXPECT_FALSE(b.state().isPlaying);
  clock->advance(10000ms);
  EXPECT_EQ(sounded.size(), 3u);

  // A tempo change applies from the next chord on; removing the last chords ends the playback.
  sounded.clear();
  const auto t0 = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count();
  b.startProgression();
  core::drainMainLoop();
  // The first chord is already sounding and keeps its 2400 ms; at 200 beats per minute the next
  // one lasts 4 * 300 = 1200 ms.
  b.setBpm(200);
  clock->advance(2400ms);
  ASSERT_EQ(sounded.size(), 2u);
  EXPECT_EQ(sounded[1].first - t0, 2400);
  // The later chord goes first: removing index 2 first would leave no index 3 to read.
  b.removeChord(b.state().chords[3].id);
  b.removeChord(b.state().chords[2].id);
  // The second chord's time is up and no third chord is left, so playback ends without another
  // sound.
  clock->advance(1200ms);
  EXPECT_EQ(sounded.size(), 2u);
  EXPECT_FALSE(b.state().isPlaying);

  // A section whose chords go away meanwhile still ends normally.
  b.applyChordText("C G Am F");
  sounded.clear();
  b.startSection(ProgressionSection::verse);
  core::drainMainLoop();
  b.removeChord(b.state().chords[3].id);
  clock->advance(20000ms);
  EXPECT_EQ(sounded.size(), 3u);
  EXPECT_FALSE(b.state().isPlaying);

  // A chord without pitch class is silent but takes its time.
  b.setBpm(100);
  b.applyChordText("C G");
  // A copy, so the changed root reaches the builder only through set().
  auto chords = b.state().chords;
  chords[0].root = "H";
  sounded.clear();
  b.set(b.state().copyWith({.chords = chords}));
  b.startProgression();
  clock->advance(2399ms);
  EXPECT_TRUE(sounded.empty());
  clock->advance(1ms);
  EXPECT_EQ(sounded.size(), 1u);
  // Lets the G run out, so no playback is under way when the fixture is torn down.
  clock->advance(5000ms);
}

}  // namespace
}  // namespace qzv::chords
