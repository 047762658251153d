// Click synthesis and the looped click track.
#include "audio/click_track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qzv::audio {
namespace {

// Renders decaying sine clicks as 16-bit samples and wraps them in WAV bytes. For a track,
// `loopBarCount` first picks how many bars to render, then `buildClickTrack` sizes a silent file
// from that and mixes prepared clicks into it. Samples and header fields are written low byte
// first, as WAV requires. Sums and products pass through a clamp, so loud values flatten instead
// of wrapping round.
std::int16_t clamp16(double v) {
  return static_cast<std::int16_t>(std::clamp<long long>(std::llround(v), -32768, 32767));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::vector<std::int16_t> clickTone(int count, double frequency, double decay) {
  // A negative count gives an empty tone.
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(count, 0)));
  const double step = frequency * 2 * std::numbers::pi / kClickTrackRate;
  for (int j = 0; j < count; ++j) out[j] = clamp16(std::sin(step * j) * std::exp(-j / decay) * 0.85 * 32767);
  return out;
}

std::string clickSampleWav(double frequency) {
  // 40 ms at 44,100 Hz is 1,764 samples, and the decay of 529.2 samples is 12 ms, the same times
  // as the track's 1,920 and 576 at 48,000 Hz.
  constexpr int kCount = 1764;
  std::vector<std::int16_t> samples(kCount);
  const double step = frequency * 2 * std::numbers::pi / kClickSampleRate;
  for (int j = 0; j < kCount; ++j) samples[j] = clamp16(std::sin(step * j) * std::exp(-j / 529.2) * 0.85 * 32767);
  return encodeWavPcm16Mono(samples, kClickSampleRate);
}

int loopBarCount(int bpm, int beats) {
  double best = std::numeric_limits<double>::infinity();
  int result = 1;
  for (int j = 1; j <= 8; ++j) {
    // 2,880,000 is the number of samples in a minute at 48 kHz. At 130 BPM in four, one bar is
    // 88,615.38 samples, off by 0.38, while five bars are 443,076.92, off by only 0.08.
    const double exact = static_cast<double>(static_cast<long long>(beats) * 2880000LL * j) / bpm;
    const double deviation = std::abs(exact - static_cast<double>(std::llround(exact)));
    // The small margin keeps the shorter loop on a tie: eight bars at 130 BPM are off as little as
    // five, and five stays.
    if (deviation < best - 1e-9) {
      result = j;
      best = deviation;
    }
    if (best < 1e-9) break;
  }
  return result;
}

ClickTrack buildClickTrack(bool accent, int bpm, int beats) {
  // Keeps the divisions by `bpm` and the remainder by `beats` away from zero.
  bpm = std::max(bpm, 1);
  beats = std::max(beats, 1);
  const int bars = loopBarCount(bpm, beats);
  const long long count = static_cast<long long>(beats) * bars;
  // Rounded once for the whole loop, not per beat, so the error does not grow with the number of
  // beats.
  const auto total = static_cast<long long>(std::llround(static_cast<double>(count) * 2880000.0 / bpm));
  static const auto normal = clickTone(1920, 1000, 576);
  static const auto accented = clickTone(1920, 1600, 576);
  // The file is written in place: a silent track with the clicks added where they fall, so a
  // long slow loop costs one clearing pass and the clicks themselves.
  ClickTrack track{encodeWavPcm16Mono({})};
  const auto dataBytes = static_cast<std::uint32_t>(total * 2);
  track.wav.resize(44 + static_cast<std::size_t>(dataBytes), '\0');
  auto put32At = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) track.wav[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The empty file's header holds zero sizes. Both are patched: the RIFF size, which leaves out
  // its own first 8 bytes, and the data size.
  put32At(4, dataBytes + 36);
  put32At(40, dataBytes);
  auto* data = reinterpret_cast<unsigned char*>(track.wav.data() + 44);
  auto sampleAt = [&](long long i) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
  };
  for (long long j = 0; j < count; ++j) {
    // Computed from the loop's start for each beat, so rounding errors do not add up.
    long long pos = std::llround(static_cast<double>(j) * 2880000.0 / bpm);
    if (pos >= total) pos = total - 1;
    const auto& click = accent && j % beats == 0 ? accented : normal;
    // A click running past the end is cut, not carried over to the start.
    const long long n = std::min<long long>(1920, total - pos);
    for (long long i = 0; i < n; ++i) {
      // Clicks overlap above 1,500 BPM, where beats are under 1,920 samples apart. The sum is made
      // as an int and clamped before it is narrowed.
      const auto v = static_cast<std::uint16_t>(
          static_cast<std::int16_t>(std::clamp(sampleAt(pos + i) + click[static_cast<std::size_t>(i)], -32768, 32767)));
      data[2 * (pos + i)] = static_cast<unsigned char>(v & 0xff);
      data[2 * (pos + i) + 1] = static_cast<unsigned char>(v >> 8);
    }
  }
  return track;
}

std::string encodeWavPcm16Mono(const std::vector<std::int16_t>& samples, int sampleRate) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  put32(out, dataBytes + 36);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(sampleRate));
  put32(out, static_cast<std::uint32_t>(sampleRate * 2));
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, dataBytes);
  for (auto s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace qzv::audio
