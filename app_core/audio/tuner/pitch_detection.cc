// YIN pitch detection and the tuner reading rules.
#include "audio/tuner/pitch_detection.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace qzv::audio {

// Decodes PCM blocks into pitch estimates and folds each one into the running tuner reading.
// PitchAnalyzer::analyze fills samples_, measures the level and passes the samples to its
// detector, which runs yinDetectPitch over its own difference_ buffer. Both buffers are
// overwritten by each call, so an analyzer serves one call at a time. nextTunerReading keeps no
// state: smoothing, hold and settling work only if the caller hands back the last published
// reading.
PitchEstimate yinDetectPitch(std::span<const double> x, std::vector<double>& d) {
  const std::size_t w = d.size();
  // The largest index read is (w - 1) + (w - 1), hence 2 * w - 1 samples. An empty d wraps this to
  // the largest size_t and throws before d[0] is touched.
  if (x.size() < 2 * w - 1) throw std::invalid_argument("yinDetectPitch: block too short");
  d[0] = 0;
  for (std::size_t tau = 1; tau < w; ++tau) {
    double sum = 0;
    const double* a = x.data();
    const double* b = x.data() + tau;
    for (std::size_t j = 0; j < w; ++j) {
      const double diff = a[j] - b[j];
      sum += diff * diff;
    }
    d[tau] = sum;
  }
  d[0] = 1;
  double running = 0;
  for (std::size_t tau = 1; tau < w; ++tau) {
    // Raw d[tau] must join the sum before it is overwritten. In silence the sum stays 0 and each
    // lag gets 1, so none passes the threshold.
    running += d[tau];
    d[tau] = running == 0 ? 1 : d[tau] * static_cast<double>(tau) / running;
  }
  long tau = -1;
  double probability = 0;
  // The first dip wins, not the deepest, because multiples of the period dip too and would read
  // octaves low. Lags end at w - 1 = 1023, about 43.1 Hz.
  for (std::size_t t = 2; t < w; ++t) {
    if (d[t] < 0.2) {
      while (t + 1 < w && d[t + 1] < d[t]) ++t;
      tau = static_cast<long>(t);
      probability = 1 - d[t];
      break;
    }
  }
  if (tau < 0) return PitchEstimate{-1, 0, false};
  const std::size_t t = static_cast<std::size_t>(tau);
  const std::size_t x0 = t >= 1 ? t - 1 : t;
  const std::size_t x2 = t + 1 < w ? t + 1 : t;
  double refined;
  if (x0 == t) {
    refined = d[t] <= d[x2] ? static_cast<double>(t) : static_cast<double>(x2);
  } else if (x2 == t) {
    refined = d[t] <= d[x0] ? static_cast<double>(t) : static_cast<double>(x0);
  } else {
    // Vertex of the parabola through three points: 0.10, 0.02, 0.06 shift t by -0.04 / -0.24,
    // about +0.17. Whole lags are too coarse: 440 Hz has a period of 100.23 samples, and lag 100
    // alone reads 441 Hz.
    const double s0 = d[x0], s1 = d[t], s2 = d[x2];
    const double denom = 2 * (2 * s1 - s2 - s0);
    refined = denom == 0 ? static_cast<double>(t) : static_cast<double>(t) + (s2 - s0) / denom;
  }
  return PitchEstimate{kTunerSampleRate / refined, probability, true};
}

PitchEstimate PitchDetector::detect(std::span<const double> samples) {
  if (samples.size() < kTunerBlockSamples) throw std::invalid_argument("PitchDetector: fewer than 2048 samples");
  return yinDetectPitch(samples, difference_);
}

std::optional<PitchAnalysis> PitchAnalyzer::analyze(std::span<const std::uint8_t> bytes) {
  // An odd last byte is dropped. The level covers all n samples, the pitch only the first 2,047.
  const std::size_t n = bytes.size() / 2;
  if (n < kTunerBlockSamples) return std::nullopt;
  samples_.resize(n);
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                             (static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8));
    samples_[i] = v / 32768.0;
    squares += samples_[i] * samples_[i];
  }
  const auto estimate = detector_.detect(samples_);
  return PitchAnalysis{estimate.frequency, estimate.probability, std::sqrt(squares / static_cast<double>(n)),
                       estimate.pitched};
}

double targetFrequency(int midi, double a4) { return a4 * std::pow(2.0, (midi - 69) / 12.0); }

double centsBetween(double f, double g) { return 1200.0 * std::log2(f / g); }

int midiForFrequency(double f, double a4) { return static_cast<int>(std::lround(12.0 * std::log2(f / a4) + 69)); }

std::string noteName(int midi) {
  static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int pc = ((midi % 12) + 12) % 12;
  // Rounds down for negative numbers too: -1 gives B in octave -2.
  const int octave = (midi >= 0 ? midi / 12 : (midi - 11) / 12) - 1;
  return std::string(kNames[pc]) + std::to_string(octave);
}

TunerNote noteForFrequency(double f, double a4) {
  const int m = midiForFrequency(f, a4);
  return TunerNote{noteName(m), m};
}

double foldOctaves(double f, double target) {
  if (f <= 0 || target <= 0) return f;
  // Two octaves at most: 880 against 110 stops at 220, still 1200 cents off, and so fails the
  // 80-cent cap.
  for (int i = 0; i < 2; ++i) {
    const double c = centsBetween(f, target);
    if (c > 600) {
      f /= 2;
    } else if (c < -600) {
      f *= 2;
    } else {
      break;
    }
  }
  return f;
}

std::optional<TunerNote> nearestTuningString(std::span<const TunerNote> strings, double a4, double f) {
  if (f <= 0 || strings.empty()) return std::nullopt;
  const TunerNote* best = nullptr;
  double bestFolded = 0, bestRaw = 0;
  for (const auto& s : strings) {
    const double g = targetFrequency(s.midi, a4);
    const double folded = std::abs(centsBetween(foldOctaves(f, g), g));
    const double raw = std::abs(centsBetween(f, g));
    // Folded distances within 1 cent count as a tie, which the unfolded distance decides; a full
    // tie keeps the earlier string.
    if (!best || folded < bestFolded - 1 || (std::abs(folded - bestFolded) <= 1 && raw < bestRaw)) {
      best = &s;
      bestFolded = folded;
      bestRaw = raw;
    }
  }
  if (bestFolded > 80) return std::nullopt;
  return *best;
}

std::optional<TunerReading> nextTunerReading(const TunerReading& p, const std::optional<PitchAnalysis>& result,
                                             double a4, const TunerTuning* tuning) {
  const bool valid = result && result->pitched && result->frequency > 0 && result->rms >= 0.01 &&
                     result->confidence >= 0.7;
  const double t = valid ? 1.0 : 0.0;
  // Rises fast, decays slowly: one valid analysis lifts 0 to 0.7, then each invalid one multiplies
  // by 0.82, so the 14th falls below 0.05 and clears.
  const double k = t > p.level ? 0.7 : 0.18;
  const double level = p.level * (1 - k) + t * k;
  if (valid) {
    double f = result->frequency;
    std::optional<TunerNote> note;
    if (!tuning || tuning->instrument == Instrument::allNotes) {
      note = noteForFrequency(f, a4);
    } else {
      note = nearestTuningString(tuning->strings, a4, f);
      if (note) f = foldOctaves(f, targetFrequency(note->midi, a4));
    }
    const bool sameNote = (note ? std::optional<int>(note->midi) : std::nullopt) ==
                          (p.note ? std::optional<int>(p.note->midi) : std::nullopt);
    // A note change skips smoothing, which would otherwise report pitches between the two notes.
    if (p.frequencyHz && sameNote) f = 0.7 * *p.frequencyHz + 0.3 * f;
    TunerReading r;
    r.frequencyHz = f;
    if (note) r.cents = centsBetween(f, targetFrequency(note->midi, a4));
    r.confidence = result->confidence;
    r.note = note;
    r.level = level;
    // Settling: a reading qualifies while it stays on the same note and its frequency moved by
    // less than 1 %; three in a row (or a stable predecessor) make it stable.
    const bool steady = note && sameNote && p.frequencyHz && std::abs(f - *p.frequencyHz) < 0.01 * *p.frequencyHz;
    if (!note) {
      r.settledCount = 0;
    } else if (!sameNote || !p.frequencyHz) {
      r.settledCount = 1;
    } else if (steady) {
      // f is already smoothed, so the 1 % limit admits a raw step of about 3.3 %.
      r.settledCount = p.stable ? kStableReadings : p.settledCount + 1;
    } else {
      r.settledCount = 1;
    }
    r.stable = r.settledCount >= kStableReadings;
    return r;
  }
  if (level >= 0.05) {
    // Note and frequency survive a short dropout, so smoothing resumes, but settling starts over.
    TunerReading r = p;
    r.stable = false;
    r.settledCount = 0;
    r.level = level;
    return r;
  }
  if (!p.note && !p.frequencyHz && p.level == 0) return std::nullopt;
  return TunerReading{};
}

}  // namespace qzv::audio
