// The tuner's catalogue, the tuning in use, and its stored settings.
#include "audio/tuner/tuner_settings.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

// Each row maps a song's chord tuning to a tuner target. Where the tuner has no tuning with the
// same strings, the instrument's default is expected, even if a tuning of similar name exists.
TEST(TunerCatalogTest, TunerTargetOfASongsChordTuning) {
  struct Case {
    const char* instrument;
    const char* tuning;
    Instrument expected;
    const char* expectedTuning;
  } cases[] = {
      {"guitar", "guitar_drop_c", Instrument::guitar, "guitar_standard_low_c"},
      {"guitar", "guitar_full_step_down", Instrument::guitar, "guitar_standard"},
      {"guitar", "guitar_nashville", Instrument::guitar, "guitar_standard"},
      {"guitar", "guitar_open_b", Instrument::guitar, "guitar_standard"},
      {"guitar", "guitar_open_g", Instrument::guitar, "guitar_open_g"},
      // The tuner's open A (E A C# E A E) sounds other strings than the chord tuning (E A E A C# E).
      {"guitar", "guitar_open_a", Instrument::guitar, "guitar_standard"},
      {"ukulele", "ukulele_d_tuning", Instrument::ukulele, "ukulele_standard"},
      {"ukulele", "ukulele_open_c", Instrument::ukulele, "ukulele_standard"},
      {"ukulele", "ukulele_low_g", Instrument::ukulele, "ukulele_low_g"},
      {"ukulele", "ukulele_baritone", Instrument::ukulele, "ukulele_baritone"},
      {"banjo", "banjo_c", Instrument::banjo5, "banjo5_open_g"},
      {"banjo", "banjo_open_g", Instrument::banjo5, "banjo5_open_g"},
      {"banjo", "banjo_double_c", Instrument::banjo5, "banjo5_double_c"},
      // The tuner's open D has an F# fifth string; the chord tuning's is A.
      {"banjo", "banjo_d", Instrument::banjo5, "banjo5_open_g"},
      {"mandolin", "mandolin_mandola", Instrument::mandolin, "mandolin_standard"},
      {"mandolin", "mandolin_octave", Instrument::mandolin, "mandolin_standard"},
      {"piano", "piano", Instrument::allNotes, "chromatic"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tunerTargetForChordTuning(c.instrument, c.tuning), (TunerTarget{c.expected, c.expectedTuning}))
        << c.tuning;
  }
  // This maps ids only and does not compare strings. That is why banjo_d gives the open D here but
  // the open G in the table above.
  EXPECT_EQ(canonicalTuningId("banjo_d"), "banjo5_open_d");
  // An id the tuner shares with the chord tunings comes back unchanged.
  EXPECT_EQ(canonicalTuningId("guitar_open_g"), "guitar_open_g");
  EXPECT_EQ(findTunerTuning("saz_baglama_duzeni")->strings.front().midi, 45);
}

TEST(TunerCatalogTest, EightyTuningsForTwentyFiveInstrumentsAndTheChromaticMode) {
  // Pins the size of the catalogue, so adding or removing a tuning means changing this number.
  EXPECT_EQ(allTunerTunings().size(), 80u);
  for (const auto& t : allTunerTunings()) {
    for (const auto& s : t.strings) EXPECT_GT(s.midi, 0) << t.id << " " << s.name;
  }
  // MIDI numbers count twelve to the octave with C4 at 60, so E2 is 12 * 3 + 4 = 40.
  EXPECT_EQ(midiForNoteName("E2"), 40);
  EXPECT_EQ(midiForNoteName("Eb2"), 39);
  // The text after the octave is ignored: G4 is 12 * 5 + 7 = 67.
  EXPECT_EQ(midiForNoteName("G4 (5th)"), 67);
  EXPECT_EQ(tuningsForInstrument(Instrument::allNotes).size(), 1u);
  // The order within an instrument matters: its standard tuning is expected first.
  EXPECT_EQ(tuningsForInstrument(Instrument::guitar).front()->id, "guitar_standard");
  // Strings are listed in playing order, not by pitch: the ukulele's first is its high G.
  EXPECT_EQ(tuningsForInstrument(Instrument::ukulele).front()->strings.front().name, "G4");

  // A known tuning of the wrong instrument and an unknown id take different paths in
  // currentTunerTuning(), but both end at the instrument's default.
  EXPECT_EQ(currentTunerTuning({.instrument = Instrument::bass5, .tuningId = "guitar_drop_d"}).id, "bass5_standard");
  EXPECT_EQ(currentTunerTuning({.instrument = Instrument::cello, .tuningId = "no_such"}).id, "cello_standard");
}

// Gives each test its own temporary home before the store is opened. The tests use this store to
// plant values and to read back what the notifiers wrote.
class TunerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::installTempHome();
    store = core::runUntilComplete(core::PreferenceStore::obtain());
  }
  std::shared_ptr<core::PreferenceStore> store;
};

TEST_F(TunerSettingsTest, StoredValuesAreReadToleratingEveryMismatch) {
  // The values are planted before tunerSettings() is called, because the notifier starts reading
  // as soon as it is constructed.
  core::runUntilComplete(store->setString("tuner.instrument", "bass5"));
  core::runUntilComplete(store->setString("tuner.tuning_id", "guitar_drop_d"));
  // Names are matched with their case, so "Strobe" is unknown and the needle is used.
  core::runUntilComplete(store->setString("tuner.mode", "Strobe"));
  core::runUntilComplete(store->setDouble("tuner.a4_hz", 500));
  auto& s = tunerSettings();
  core::runUntilComplete(s.loaded());
  // Each field falls back on its own: the valid instrument survives, the guitar tuning gives way
  // to the bass's default, and 500 is clamped to 466.
  EXPECT_EQ(s.state(), (TunerSettings{Instrument::bass5, "bass5_standard", TunerMode::classicNeedle, 466}));
}

TEST_F(TunerSettingsTest, CapitalisedInstrumentAndLowA4FallBack) {
  core::runUntilComplete(store->setString("tuner.instrument", "Guitar"));
  core::runUntilComplete(store->setDouble("tuner.a4_hz", 400));
  auto& s = tunerSettings();
  core::runUntilComplete(s.loaded());
  EXPECT_EQ(s.state().instrument, Instrument::guitar);
  // An A4 out of range goes to the nearer limit, not back to 440.
  EXPECT_EQ(s.state().a4Hz, 415);
}

TEST_F(TunerSettingsTest, SettersStoreAllFourKeysAndAChoiceMadeDuringTheLoadWins) {
  core::runUntilComplete(store->setString("tuner.instrument", "violin"));
  auto& s = tunerSettings();  // the load has started and not finished
  // Runs before the load can publish, so the stored violin is read but discarded.
  s.setInstrument(Instrument::allNotes);
  // loaded() completes even when the load publishes nothing.
  core::runUntilComplete(s.loaded());
  EXPECT_EQ(s.state().instrument, Instrument::allNotes);
  EXPECT_EQ(s.state().tuningId, "chromatic");
  s.setInstrument(Instrument::guitar);
  EXPECT_EQ(s.state().tuningId, "guitar_standard");

  // Only 0.04 from the current 440, so it is dropped and the store keeps the 440 written along
  // with the instrument.
  s.setA4(440.04);
  // Setters start their save without waiting for it. The short sleep lets the loop carry it out
  // before the store is read.
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(store->read<double>("tuner.a4_hz"), 440.0);
  s.setA4(440.1);
  s.setMode(TunerMode::strobe);
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(store->read<double>("tuner.a4_hz"), 440.1);
  EXPECT_EQ(store->read<std::string>("tuner.mode"), "strobe");
  // Changing the mode or A4 writes the instrument again, with its current value.
  EXPECT_EQ(store->read<std::string>("tuner.instrument"), "guitar");

  // From a song: published, not stored.
  s.selectTunerInstrument(Instrument::ukulele, "ukulele_low_g");
  EXPECT_EQ(s.state().tuningId, "ukulele_low_g");
  s.selectTunerInstrument(Instrument::ukulele, "guitar_standard");
  EXPECT_EQ(s.state().tuningId, "ukulele_standard");
  // Gives a save the time to happen, so that finding the guitar still stored shows none was
  // started.
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(store->read<std::string>("tuner.instrument"), "guitar");
}

TEST_F(TunerSettingsTest, TheSystemDefaultMicrophoneRemovesTheKey) {
  auto& d = tunerInputDevice();
  core::runUntilComplete(d.loaded());
  d.select("mic-1");
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(store->read<std::string>("tuner.input_device_id"), "mic-1");
  // Choosing the default deletes the stored id and leaves no blank value behind, so the next load
  // finds none.
  d.select(std::nullopt);
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(store->containsKey("tuner.input_device_id"));
}

}  // namespace
}  // namespace qzv::audio
