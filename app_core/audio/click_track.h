// The metronome's sounds as exact bytes: the decaying sine clicks (1,000 Hz, 1,600 Hz for the
// accent) and the click track, a whole number of bars whose length is as close as possible to a
// whole number of samples, so that a looped track keeps the beat from drifting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzv::audio {

inline constexpr int kClickTrackRate = 48000;
inline constexpr int kClickSampleRate = 44100;

// `count` samples at 48 kHz of a sine at `frequency` decaying over `decay` samples.
std::vector<std::int16_t> clickTone(int count, double frequency, double decay);
// One 40 ms click at 44.1 kHz as a WAV file.
std::string clickSampleWav(double frequency);
// The bars (1..8) whose length at 48 kHz is closest to whole samples.
int loopBarCount(int bpm, int beatsPerBar);

struct ClickTrack {
  std::string wav;
};
ClickTrack buildClickTrack(bool accent, int bpm, int beatsPerBar);

// A 16-bit mono PCM WAV file (44-byte header) at the given rate.
std::string encodeWavPcm16Mono(const std::vector<std::int16_t>& samples, int sampleRate = kClickTrackRate);

}  // namespace qzv::audio
