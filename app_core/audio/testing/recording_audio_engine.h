// A test double of the audio engine that records what it is asked, with the time of each play on
// the container's clock. Test code only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/metronome_controller.h"
#include "core/completer.h"

namespace qzv::audio::testing {

class RecordingEngine final : public AudioEngine {
 public:
  struct Play {
    std::string name;
    double volume;
    bool looping;
    std::int64_t atMs;
  };
  core::Task<void> init() override {
    if (failInit) throw AudioEngineError("no playback device");
    initialised = true;
    co_return;
  }
  void deinit() override { initialised = false; }
  bool isInitialized() const override { return initialised; }
  core::Task<SoundHandle> loadMem(std::string name, std::string bytes) override {
    if (loadGate) {
      auto gate = loadGate->future();
      co_await gate;
    }
    names[++next] = name;
    sizes[next] = bytes.size();
    co_return next;
  }
  core::Task<SoundHandle> loadFloat(std::string name, std::vector<float> samples, int, int) override {
    names[++next] = name;
    sizes[next] = samples.size();
    co_return next;
  }
  VoiceHandle play(SoundHandle sound, double volume, bool looping) override {
    if (looping && refuseLoops) throw AudioEngineError("no loops here");
    plays.push_back({names.at(sound), volume, looping, monotonicMs()});
    return ++nextVoice;
  }
  core::Task<void> stopVoice(VoiceHandle v) override {
    stopped.push_back(v);
    co_return;
  }
  core::Task<void> disposeSound(SoundHandle s) override {
    disposed.push_back(names.at(s));
    co_return;
  }
  void seek(VoiceHandle, std::chrono::microseconds p) override { seeks.push_back(p); }
  void setVolume(VoiceHandle, double) override {}

  // The one-shot plays (clicks), in order.
  std::vector<Play> clicks() const {
    std::vector<Play> out;
    for (const auto& p : plays) {
      if (!p.looping) out.push_back(p);
    }
    return out;
  }

  bool failInit = false;
  bool refuseLoops = false;  // the metronome then runs in timer mode
  // While set, loads wait until it completes (a slow engine).
  std::optional<core::Completer<void>> loadGate;
  bool initialised = false;
  SoundHandle next = 0;
  VoiceHandle nextVoice = 0;
  std::map<SoundHandle, std::string> names;
  std::map<SoundHandle, std::size_t> sizes;
  std::vector<Play> plays;
  std::vector<VoiceHandle> stopped;
  std::vector<std::string> disposed;
  std::vector<std::chrono::microseconds> seeks;
};

}  // namespace qzv::audio::testing
