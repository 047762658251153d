// Pitch detection for the tuner: the YIN estimate of one 2,048-sample block, the block's level,
// note and string matching with octave folding, and the rule that turns each analysis into the
// next tuner reading (smoothing, hold and clear, and when a reading counts as settled).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/tuner/tuner_catalog.h"

namespace qzv::audio {

inline constexpr int kTunerSampleRate = 44100;
inline constexpr std::size_t kTunerBlockSamples = 2048;
inline constexpr std::size_t kTunerBlockBytes = kTunerBlockSamples * 2;

struct PitchEstimate {
  double frequency = -1;  // Hz; -1 when no period was found
  double probability = 0;
  bool pitched = false;
};

struct PitchAnalysis {
  double frequency = -1;
  double confidence = 0;
  double rms = 0;
  bool pitched = false;
};

// The YIN step over the first 2,047 samples, with threshold 0.2 at 44.1 kHz. `difference` holds
// 1,024 values and is reused from call to call.
PitchEstimate yinDetectPitch(std::span<const double> samples, std::vector<double>& difference);

// One detector per analyzer: its difference buffer is allocated once.
class PitchDetector {
 public:
  PitchDetector() : difference_(kTunerBlockSamples / 2) {}
  // Throws std::invalid_argument for fewer than 2,048 samples.
  PitchEstimate detect(std::span<const double> samples);

 private:
  std::vector<double> difference_;
};

class PitchAnalyzer {
 public:
  // Signed 16-bit little-endian mono PCM; none for fewer than 2,048 samples.
  std::optional<PitchAnalysis> analyze(std::span<const std::uint8_t> bytes);

 private:
  PitchDetector detector_;
  std::vector<double> samples_;
};

struct TunerReading {
  std::optional<double> frequencyHz;
  std::optional<double> cents;
  double confidence = 0;
  std::optional<TunerNote> note;
  bool stable = false;
  double level = 0;
  // Qualifying readings in a row on this note (3 makes the reading stable).
  int settledCount = 0;
  bool operator==(const TunerReading&) const = default;
  bool isEmpty() const { return !frequencyHz && !note && level == 0; }
};

inline constexpr int kStableReadings = 3;

// A4 x 2^((m - 69) / 12).
double targetFrequency(int midi, double a4);
double centsBetween(double f, double g);
int midiForFrequency(double f, double a4);
std::string noteName(int midi);
TunerNote noteForFrequency(double f, double a4);
double foldOctaves(double f, double target);
// The string of the tuning the sound belongs to (octaves folded), none beyond 80 cents.
std::optional<TunerNote> nearestTuningString(std::span<const TunerNote> strings, double a4, double f);

// The reading after one analysis (none: nothing is published). `tuning` is null in chromatic mode.
std::optional<TunerReading> nextTunerReading(const TunerReading& previous, const std::optional<PitchAnalysis>& result,
                                             double a4, const TunerTuning* tuning);

}  // namespace qzv::audio
