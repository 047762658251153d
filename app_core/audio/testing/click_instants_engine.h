// A test double of the audio engine for timer mode on the real clock: click samples load and play,
// each one-shot's instant and sound kept from whichever thread plays it; loops never start, so the
// metronome runs in timer mode. Test code only.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_engine.h"

namespace qzv::audio::testing {

class ClickInstantsEngine final : public AudioEngine {
 public:
  struct Click {
    std::chrono::steady_clock::time_point at;
    SoundHandle sound;  // 1: the normal click, 2: the accent (the order they load in)
  };
  core::Task<void> init() override { co_return; }
  void deinit() override {}
  bool isInitialized() const override { return true; }
  core::Task<SoundHandle> loadMem(std::string, std::string) override { co_return ++next_; }
  core::Task<SoundHandle> loadFloat(std::string, std::vector<float>, int, int) override { co_return ++next_; }
  VoiceHandle play(SoundHandle sound, double, bool looping) override {
    if (looping) throw AudioEngineError("no loops here");
    std::lock_guard lock(mutex_);
    clicks_.push_back({std::chrono::steady_clock::now(), sound});
    return 1;
  }
  core::Task<void> stopVoice(VoiceHandle) override { co_return; }
  core::Task<void> disposeSound(SoundHandle) override { co_return; }
  void seek(VoiceHandle, std::chrono::microseconds) override {}
  void setVolume(VoiceHandle, double) override {}
  std::vector<Click> clicks() {
    std::lock_guard lock(mutex_);
    return clicks_;
  }

 private:
  std::mutex mutex_;
  std::vector<Click> clicks_;
  SoundHandle next_ = 0;
};

}  // namespace qzv::audio::testing
