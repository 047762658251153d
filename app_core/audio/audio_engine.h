// The low-latency audio engine shared by the metronome, the sound-font synth, the tempo analysis
// and the chord previews: sounds loaded from memory under a name, played as voices (once or as a
// sample-exact loop) with per-voice volume and absolute seeking. Users count themselves in with
// `acquireAudioEngine` and out with `releaseAudioEngine`; the engine runs from the first acquire
// to the last release, and concurrent first acquires share one initialisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

// Any failure of the engine (not initialised, bad sound data, no output device, unknown handle).
class AudioEngineError : public core::Exception {
 public:
  explicit AudioEngineError(const std::string& message) : core::Exception("AudioEngineError: " + message) {}
};

using SoundHandle = std::uint32_t;
using VoiceHandle = std::uint32_t;

class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  // The process's engine (the mixer on the system's sound server unless a test put another).
  static std::shared_ptr<AudioEngine> create(core::Container&);

  virtual core::Task<void> init() = 0;
  virtual void deinit() = 0;
  virtual bool isInitialized() const = 0;
  // A WAV file (16-bit PCM, mono or stereo, any rate: converted to the engine's rate on load).
  virtual core::Task<SoundHandle> loadMem(std::string name, std::string wavBytes) = 0;
  // Float samples, interleaved, at `rate`.
  virtual core::Task<SoundHandle> loadFloat(std::string name, std::vector<float> samples, int channels, int rate) = 0;
  virtual VoiceHandle play(SoundHandle sound, double volume, bool looping) = 0;
  virtual core::Task<void> stopVoice(VoiceHandle voice) = 0;
  virtual core::Task<void> disposeSound(SoundHandle sound) = 0;
  virtual void seek(VoiceHandle voice, std::chrono::microseconds position) = 0;
  // Plays a sound so that its frame 0 is heard at `atMicros`, microseconds on the process's
  // monotonic clock (`core::clock()`), the output's latency included: a voice due later stays
  // silent until then, one due earlier plays from as far into the sound. The default plays it now,
  // sought by the time already passed.
  virtual VoiceHandle playAt(SoundHandle sound, double volume, bool looping, std::int64_t atMicros);
  virtual void setVolume(VoiceHandle voice, double volume) = 0;
};

AudioEngine& audioEngine();

// Counts a user in; completes when the engine runs. A failed initialisation is not counted, so
// the next acquire tries again.
core::Task<void> acquireAudioEngine();
// Counts a user out; the last one stops the engine.
void releaseAudioEngine();
// Users counted in (for tests).
int audioEngineUsers();

}  // namespace qzv::audio
