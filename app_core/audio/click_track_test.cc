// The click track's exact bytes: loop length, beat placement, accents and the WAV header.
#include "audio/click_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qzv::audio {
namespace {

// Reads numbers and samples straight out of the generated WAV bytes and compares them with values
// worked out by hand. Pitch is checked by counting sign changes, which tells the accent from the
// normal click without comparing whole waveforms. The samples are taken to start right after the
// 44-byte header.
std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
std::int16_t sampleAt(const std::string& wav, std::size_t i) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                   (static_cast<unsigned char>(wav[45 + 2 * i]) << 8));
}
// Zero crossings in the first 10 ms after `start`: twice the frequency / 100.
int crossings(const std::string& wav, std::size_t start) {
  int n = 0;
  // 480 samples are 10 ms at 48 kHz, so 1,600 Hz has 16 periods and 32 crossings there.
  for (std::size_t i = start + 1; i < start + 480; ++i) {
    if ((sampleAt(wav, i - 1) < 0) != (sampleAt(wav, i) < 0)) ++n;
  }
  return n;
}

TEST(ClickTrackTest, LoopLengthIsTheBarCountClosestToWholeSamples) {
  EXPECT_EQ(loopBarCount(120, 4), 1);
  // One bar is 82,285.71 samples; seven bars are exactly 576,000, which ends the search.
  EXPECT_EQ(loopBarCount(140, 4), 7);
  EXPECT_EQ(loopBarCount(130, 4), 5);
  EXPECT_EQ(loopBarCount(97, 4), 8);
}

TEST(ClickTrackTest, OneBarAt120BpmIsTwoSecondsWithTheAccentOnTheFirstBeat) {
  const auto track = buildClickTrack(true, 120, 4);
  // Four beats of 24,000 samples at two bytes each make 192,000 bytes.
  ASSERT_EQ(track.wav.size(), 44u + 192000u);
  EXPECT_EQ(track.wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(track.wav, 4), 192036u);
  EXPECT_EQ(track.wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(track.wav, 24), 48000u);
  EXPECT_EQ(u32(track.wav, 28), 96000u);
  EXPECT_EQ(u32(track.wav, 40), 192000u);
  // Clicks start at 0, 24,000, 48,000 and 72,000 with silence before each.
  for (std::size_t at : {24000u, 48000u, 72000u}) {
    EXPECT_EQ(sampleAt(track.wav, at - 1), 0) << at;
    // A sine starts at zero, so a click's first sample is silent and the next one is the first to
    // show it.
    EXPECT_EQ(sampleAt(track.wav, at), 0) << at;
    EXPECT_NE(sampleAt(track.wav, at + 1), 0) << at;
  }
  EXPECT_NEAR(crossings(track.wav, 0), 32, 1);      // 1,600 Hz
  EXPECT_NEAR(crossings(track.wav, 24000), 20, 1);  // 1,000 Hz
  const auto plain = buildClickTrack(false, 120, 4);
  EXPECT_NEAR(crossings(plain.wav, 0), 20, 1);
}

TEST(ClickTrackTest, TheClickShapesAreExact) {
  const auto tone = clickTone(1920, 1000, 576);
  EXPECT_EQ(tone[0], 0);
  EXPECT_EQ(tone[1], 3629);
  EXPECT_EQ(tone[2], 7184);
  EXPECT_EQ(tone[3], 10603);
  // The peak falls on sample 12, a quarter period in, where the decay has already brought 27,852
  // down to 27,278.
  EXPECT_EQ(*std::max_element(tone.begin(), tone.end()), 27278);
  EXPECT_EQ(clickSampleWav(1000).size(), 44u + 3528u);
  EXPECT_EQ(u32(clickSampleWav(1000), 24), 44100u);
  // 130 BPM: five bars of twenty beats.
  EXPECT_EQ(buildClickTrack(true, 130, 4).wav.size(), 44u + 2u * 443077u);
  // 300 BPM: 38,400 samples, clicks apart.
  EXPECT_EQ(buildClickTrack(true, 300, 4).wav.size(), 44u + 2u * 38400u);
}

}  // namespace
}  // namespace qzv::audio
