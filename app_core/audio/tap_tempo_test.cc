// Tap tempo: series, the median filter and the limits; and the panel's operations on the
// metronome (typed tempo, meter, accent, volume, the flash signal on every beat).
#include "audio/tap_tempo.h"

#include <gtest/gtest.h>

#include "audio/metronome_controller.h"
#include "audio/testing/recording_audio_engine.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "settings/preferences_notifier.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;

// Checks the tempo arithmetic on made-up instants, then drives the metronome controller with a
// fake clock and a recording engine. The series helper builds its input through appendTapInstant,
// so the pause and length rules act on it too. The fixture puts its doubles in place before a test
// body asks for the controller, and settle lets pending work finish before results are read.
std::vector<TapInstant> series(std::initializer_list<int> ms) {
  std::vector<TapInstant> taps;
  for (int m : ms) taps = appendTapInstant(taps, TapInstant(std::chrono::milliseconds(1000000 + m)));
  return taps;
}

TEST(TapTempoTest, MedianFilteredMeanOfTheIntervals) {
  EXPECT_EQ(tempoFromTaps(series({0, 500, 1000, 1500})), 120);
  EXPECT_EQ(tempoFromTaps(series({0, 500, 1000, 1250, 1750})), 120);
  // 100 ms would be 600 BPM; the upper limit makes it 300.
  EXPECT_EQ(tempoFromTaps(series({0, 100})), 300);
  EXPECT_EQ(series({0, 3000}).size(), 1u);  // a new series, not 20 BPM
  EXPECT_EQ(tempoFromTaps(series({0, 3000})), std::nullopt);
  // The last pause is 2001 ms, one more than a series allows.
  EXPECT_EQ(series({0, 500, 1000, 1500, 3501}).size(), 1u);
  EXPECT_EQ(series({0, 100, 200, 300, 400, 500, 600, 700, 800, 900}).size(), 8u);
}

class MetronomePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    core::installTempHome();
    engine = std::make_shared<testing::RecordingEngine>();
    core::Container::global().override<AudioEngine>(engine);
  }
  void settle() {
    core::drainMainLoop();
    core::runUntilComplete(metronomeController().idle());
  }
  core::FakeClock* clock = nullptr;
  std::shared_ptr<testing::RecordingEngine> engine;
};

TEST_F(MetronomePanelTest, TapsSetTheTempoAndStoreItAsTheLastOne) {
  auto& m = metronomeController();
  settle();
  for (int i = 0; i < 4; ++i) {
    m.tapTempo();
    settle();
    // The clock stays put after the fourth tap, which leaves three intervals of 400 ms: 60000 /
    // 400 = 150.
    if (i < 3) clock->advance(400ms);
  }
  EXPECT_EQ(m.state().bpm, 150);
  settle();
  EXPECT_EQ(core::Container::global().get<settings::PreferencesNotifier>().state().metronomeLastBpm, 150);
  clock->advance(2001ms);
  m.tapTempo();
  // The late tap starts a series of one, which gives no tempo, so the earlier one stays.
  EXPECT_EQ(m.state().bpm, 150);
  EXPECT_EQ(m.state().taps.size(), 1u);
}

TEST_F(MetronomePanelTest, TypedTempoMeterAccentAndVolume) {
  auto& m = metronomeController();
  settle();
  m.setPanelBpm(20);
  EXPECT_EQ(m.state().bpm, 30);
  m.setMeter(0, 4);
  EXPECT_EQ(m.state().beatsPerBar, 4);
  m.setMeter(3, 4);
  EXPECT_EQ(playbackTransport().state().settings.metronomeTimeSignatureNumerator, 3);
  m.setAccent(std::nullopt);
  EXPECT_FALSE(m.state().accent);
  EXPECT_FALSE(playbackTransport().state().settings.metronomeAccentEnabled);
  // No song: nothing to save.
  EXPECT_FALSE(m.songTempoDiffers());
  m.setCurrentSong(MetronomeSong{"s", 96});
  m.setPanelBpm(100);
  // The song has 96 and the panel now has 100.
  EXPECT_TRUE(m.songTempoDiffers());
  m.setVolume(0.3);
  settle();
  EXPECT_EQ(core::Container::global().get<settings::PreferencesNotifier>().state().metronomeVolume, 0.3);
}

TEST_F(MetronomePanelTest, EveryBeatIsToldEvenWithOneBeatPerBar) {
  auto& m = metronomeController();
  settle();
  m.setMeter(1, 4);
  std::vector<int> beats;
  sigc::connection c = m.beatSounded().connect([&](int b) { beats.push_back(b); });
  m.setEnabled(true);
  settle();
  clock->advance(2000ms);
  // Both ends of the 2000 ms count: five beats, 500 ms apart. With one beat per bar the index
  // stays 0, so a signal sent only when the index changes would fail here.
  EXPECT_EQ(beats, (std::vector<int>{0, 0, 0, 0, 0}));
  // The handler refers to the local vector, so it is disconnected before that goes out of scope.
  c.disconnect();
}

}  // namespace
}  // namespace qzv::audio
