// The tempo of a linked audio file: its duration, and a tempo estimated by onset-strength
// autocorrelation over at most a minute of mono samples at 11,025 per second (decoded by aubio).
// The analysis never fails towards its caller: a failure gives a result without an estimate and
// a log line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::audio {

inline constexpr int kTempoSampleRate = 11025;

struct TempoEstimate {
  double bpm = 0;
  double confidence = 0;
  std::string toString() const;  // "TempoEstimate(bpm: 120.0, confidence: 0.53)"
};

struct TempoAnalysisResult {
  std::optional<std::chrono::microseconds> duration;
  std::optional<TempoEstimate> estimate;
};

std::optional<TempoEstimate> estimateTempo(const std::vector<float>& samples);

// The window analysed for a file of `durationSeconds` (0 when unknown): start and end in seconds.
struct TempoWindow {
  double start = 0;
  double end = 0;
};
TempoWindow tempoWindow(double durationSeconds);

// The file's duration at its own rate, and `count` mono samples at 11,025 per second from `start`
// (seconds) on. Throws std::runtime_error when the file cannot be decoded.
std::optional<std::chrono::microseconds> decodedDuration(const std::filesystem::path& file);
std::vector<float> readMonoSamples(const std::filesystem::path& file, double start, std::size_t count);

// May throw.
TempoAnalysisResult analyzeTempoOfFile(const std::filesystem::path& file);

class TempoAnalyzer {
 public:
  // Decodes and estimates on a worker thread; never throws.
  core::Task<TempoAnalysisResult> analyze(std::filesystem::path file) const;
};

}  // namespace qzv::audio
