// The metronome's sounds on the audio engine: the two click samples, the looping click track and
// a track loaded ahead of a start. It counts itself as one user of the engine. Every engine
// failure here is kept inside: clicks stay silent and loop starts answer false, and the metronome
// then falls back to its timer.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_engine.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

class MetronomeSound {
 public:
  static std::shared_ptr<MetronomeSound> create(core::Container&);
  explicit MetronomeSound(AudioEngine& engine) : engine_(engine) {}
  ~MetronomeSound();

  // Main thread.
  bool ready() const { return ready_ && normal_ && accent_; }
  core::Task<void> ensureClickSamples();
  // Also from the metronome's beat thread: plays nothing while the samples are not loaded, and
  // never after `dispose` took them away.
  void playClick(bool accent, double volume);
  // With `atMs` the loop's frame 0 is heard at that monotonic ms (`monotonicMs`), however late it
  // gets to the engine.
  core::Task<bool> startLoop(std::string wav, double volume, std::optional<std::int64_t> atMs = std::nullopt);
  core::Task<bool> startPreloadedLoop(double volume, std::optional<std::int64_t> atMs = std::nullopt);
  core::Task<bool> preloadLoop(std::string wav);
  void seekLoop(std::chrono::microseconds position);
  void setLoopVolume(double volume);
  core::Task<void> stopLoop();
  core::Task<void> dispose();

  bool loopPlaying() const { return loopVoice_.has_value(); }

 private:
  core::Task<void> acquire();
  VoiceHandle playLoop(SoundHandle sound, double volume, std::optional<std::int64_t> atMs);
  AudioEngine& engine_;
  mutable std::mutex clickMutex_;  // the click samples, between the main thread and the beat thread
  std::optional<SoundHandle> normal_;
  std::optional<SoundHandle> accent_;
  bool ready_ = false;
  bool acquired_ = false;
  std::optional<SoundHandle> loopSound_;
  std::optional<VoiceHandle> loopVoice_;
  std::optional<SoundHandle> preloaded_;
  int nameCounter_ = 0;
};

MetronomeSound& metronomeSound();

}  // namespace qzv::audio
