// The tuner's live reading: the analyzer cuts the microphone's PCM stream into 4,096-byte blocks,
// analyses only the newest one (older audio that piled up during an analysis is dropped), and
// the reading notifier turns each analysis into the reading the displays draw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/tuner/microphone.h"
#include "audio/tuner/pitch_detection.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::audio {

class TunerSettingsNotifier;
class TunerInputDeviceNotifier;

class TunerAnalyzer {
 public:
  using Callback = std::function<void(const std::optional<PitchAnalysis>&)>;
  // Told the error's text when the microphone cannot be listed, opened or read.
  using FailureCallback = std::function<void(const std::string&)>;
  TunerAnalyzer(std::unique_ptr<MicrophoneCapture> capture, Callback onAnalysis, FailureCallback onFailure = {});
  ~TunerAnalyzer();

  // Opens the microphone: the stored device when it is listed, else the system default.
  core::Task<void> start(std::optional<std::string> deviceId);
  // Starts it without waiting; the start ends with the analyzer.
  void begin(std::optional<std::string> deviceId) { lifetime_.spawn(start(std::move(deviceId)), "tuner start", "tuner"); }
  void onChunk(std::span<const std::uint8_t> bytes);
  void dispose();

  std::size_t analyses() const { return analyses_; }
  const std::optional<std::string>& chosenDevice() const { return chosen_; }

 private:
  void analyze(std::vector<std::uint8_t> block);
  void fail(const std::string& error);
  std::unique_ptr<MicrophoneCapture> capture_;
  Callback onAnalysis_;
  FailureCallback onFailure_;
  std::vector<std::uint8_t> pending_;
  bool busy_ = false;
  bool disposed_ = false;
  std::size_t chunks_ = 0;
  std::size_t analyses_ = 0;
  std::optional<std::string> chosen_;
  std::unique_ptr<PitchAnalyzer> pitch_;
  core::Lifetime lifetime_;
};

// Exists while a screen watches the tuner; a change of input device starts a fresh analyzer.
class TunerReadingNotifier : public core::Notifier<TunerReading> {
 public:
  TunerReadingNotifier(TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device,
                       MicrophoneCaptureFactory& factory);
  ~TunerReadingNotifier() override;

  void onAnalysis(const std::optional<PitchAnalysis>& result);
  TunerAnalyzer* analyzer() const { return analyzer_.get(); }
  // The error's text while the microphone of the running analyzer failed (none while it works).
  core::Notifier<std::optional<std::string>>& inputFailure() { return failure_; }
  const core::Notifier<std::optional<std::string>>& inputFailure() const { return failure_; }

 private:
  void restart();
  TunerSettingsNotifier& settings_;
  TunerInputDeviceNotifier& device_;
  MicrophoneCaptureFactory& factory_;
  std::unique_ptr<TunerAnalyzer> analyzer_;
  core::Notifier<std::optional<std::string>> failure_;
  sigc::connection deviceWatch_;
};

}  // namespace qzv::audio
