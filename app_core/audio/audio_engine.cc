// The mixer engine on the sound server, and the counted use of the process's engine.
#include "audio/audio_engine.h"

#include <mutex>

#include "audio/mixer.h"
#include "audio/pulse_output.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/product.h"
#include "core/report.h"
#include "core/worker.h"

namespace qzv::audio {
namespace {

// Converts WAV or float data into mixer sounds on a worker and plays them as voices through one
// output. Whether that output exists is the engine's running state: calls on sounds and voices
// throw AudioEngineError without it. Below the class, `acquireAudioEngine` and
// `releaseAudioEngine` share a count kept in the service container. The first acquire spawns
// `init`, later ones wait for the same result, and the last release calls `deinit`, which also
// clears the mixer.
class MixerAudioEngine final : public AudioEngine {
 public:
  ~MixerAudioEngine() override { deinit(); }

  core::Task<void> init() override {
    if (output_) co_return;
    // The worker gets its own shared pointer, so the mixer stays alive even if the engine goes
    // while the output is being opened.
    auto mixer = mixer_;
    auto output = co_await core::onWorker([mixer] {
      try {
        return std::make_shared<PulseOutput>(*mixer, std::string(core::kProductName));
      } catch (const std::exception& e) {
        throw AudioEngineError(e.what());
      }
    });
    // Set only after the output was built, so a failed start leaves `isInitialized` false.
    output_ = std::move(output);
  }
  // The output is dropped before the mixer is emptied. The mixer object itself stays, and a later
  // `init` uses it again.
  void deinit() override {
    output_.reset();
    mixer_->clear();
  }
  bool isInitialized() const override { return output_ != nullptr; }

  core::Task<SoundHandle> loadMem(std::string name, std::string wavBytes) override {
    requireInit();
    const int rate = mixer_->rate();
    auto sound = co_await core::onWorker([name = std::move(name), bytes = std::move(wavBytes), rate] {
      try {
        auto wav = decodeWavPcm16(bytes);
        auto s = std::make_shared<MixerSound>();
        s->name = name;
        s->channels = wav.channels;
        s->samples = resampleInterleaved(wav.samples, wav.channels, wav.rate, rate);
        return std::shared_ptr<const MixerSound>(std::move(s));
      } catch (const std::exception& e) {
        throw AudioEngineError(e.what());
      }
    });
    // Checked a second time because the engine may have been stopped during the conversion; the
    // sound would otherwise land in a mixer that was already cleared.
    requireInit();
    co_return mixer_->addSound(std::move(sound));
  }

  core::Task<SoundHandle> loadFloat(std::string name, std::vector<float> samples, int channels, int rate) override {
    requireInit();
    // Refused before any work is handed over: one or two channels and a positive rate.
    if (channels < 1 || channels > 2 || rate <= 0) throw AudioEngineError("invalid parameter");
    const int to = mixer_->rate();
    auto sound = co_await core::onWorker([name = std::move(name), samples = std::move(samples), channels, rate, to] {
      auto s = std::make_shared<MixerSound>();
      s->name = name;
      s->channels = channels;
      s->samples = resampleInterleaved(samples, channels, rate, to);
      return std::shared_ptr<const MixerSound>(std::move(s));
    });
    requireInit();
    co_return mixer_->addSound(std::move(sound));
  }

  VoiceHandle play(SoundHandle sound, double volume, bool looping) override {
    requireInit();
    const auto voice = mixer_->play(sound, static_cast<float>(volume), looping);
    if (!voice) throw AudioEngineError("sound not found");
    return voice;
  }
  core::Task<void> stopVoice(VoiceHandle voice) override {
    requireInit();
    if (!mixer_->stop(voice)) throw AudioEngineError("voice not found");
    co_return;
  }
  core::Task<void> disposeSound(SoundHandle sound) override {
    requireInit();
    if (!mixer_->removeSound(sound)) throw AudioEngineError("sound not found");
    co_return;
  }
  void seek(VoiceHandle voice, std::chrono::microseconds position) override {
    requireInit();
    if (!mixer_->seek(voice, position)) throw AudioEngineError("voice not found");
  }
  VoiceHandle playAt(SoundHandle sound, double volume, bool looping, std::int64_t atMicros) override {
    requireInit();
    // The output renders on the steady clock: the process's clock is the same one in the program.
    const auto shift = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count() -
                       std::chrono::duration_cast<std::chrono::microseconds>(core::clock().now().time_since_epoch())
                           .count();
    // The shift moves the due time from the process's clock to the steady clock. With the steady
    // clock at 5,000,000 and the process's at 2,000,000 it is 3,000,000, so a due time of
    // 2,100,000 becomes 5,100,000.
    const auto voice = mixer_->play(sound, static_cast<float>(volume), looping, atMicros + shift);
    if (voice == 0) throw AudioEngineError("sound not found");
    return voice;
  }
  void setVolume(VoiceHandle voice, double volume) override {
    requireInit();
    if (!mixer_->setVolume(voice, static_cast<float>(volume))) throw AudioEngineError("voice not found");
  }

 private:
  void requireInit() const {
    if (!output_) throw AudioEngineError("not initialised");
  }
  std::shared_ptr<Mixer> mixer_ = std::make_shared<Mixer>();
  // Null while the engine is stopped; `requireInit` and `isInitialized` both rest on this.
  std::shared_ptr<PulseOutput> output_;
};

struct EngineUse {
  int users = 0;
  // Empty before the first acquire, after a failed initialisation and after the last release.
  std::optional<core::Completer<void>> pending;  // the initialisation every first acquire shares
  bool initDone = false;
};

// Kept in the service container, so that it goes with the engine it counts.
EngineUse& use() { return core::Container::global().get<EngineUse>(); }

}  // namespace

std::shared_ptr<AudioEngine> AudioEngine::create(core::Container&) { return std::make_shared<MixerAudioEngine>(); }

VoiceHandle AudioEngine::playAt(SoundHandle sound, double volume, bool looping, std::int64_t atMicros) {
  const auto voice = play(sound, volume, looping);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(core::clock().now().time_since_epoch()).count();
  // With now at 1,250,000 and a due time of 1,000,000 the voice is moved 250,000 microseconds in.
  // A due time still ahead leaves it playing from the start.
  if (now > atMicros) seek(voice, std::chrono::microseconds(now - atMicros));
  return voice;
}

AudioEngine& audioEngine() { return core::Container::global().get<AudioEngine>(); }

core::Task<void> acquireAudioEngine() {
  auto& u = use();
  auto& engine = audioEngine();
  // Counted before the wait, so another user's release cannot bring the count to zero while this
  // one is still waiting.
  ++u.users;
  try {
    if (engine.isInitialized() && u.pending && u.initDone) co_return;
    // The engine runs but was not started through this count. It is stopped first, as `init`
    // returns at once when an output exists.
    if (engine.isInitialized() && !u.pending) {
      try {
        engine.deinit();
      } catch (...) {
        core::ignoreFailure("audio", "deinitialising an engine left running");
      }
    }
    // The first acquire starts the initialisation; every acquire until it ends waits for it.
    std::optional<core::Task<void>> future;
    if (u.pending) {
      future.emplace(u.pending->future());
    } else {
      u.pending.emplace();
      u.initDone = false;
      // Taken before the spawn, because a failing initialisation empties `pending`.
      future.emplace(u.pending->future());
      core::spawn(
          [](AudioEngine& e, core::Completer<void> done) -> core::Task<void> {
            try {
              co_await e.init();
              // Set before the waiters are completed, so that one resuming already finds it true.
              use().initDone = true;
              done.complete();
            } catch (...) {
              // Emptied before the error is delivered, so a waiter that tries again starts a new
              // initialisation. `done` is the task's own copy and still reaches the waiters.
              use().pending.reset();
              done.completeError(std::current_exception());
            }
          }(engine, *u.pending),
          "audio engine init", "audio");
    }
    co_await *future;
  } catch (...) {
    // Every waiter takes back its own count: three acquires sharing one failed start go from 3 to
    // 0.
    --use().users;
    throw;
  }
}

void releaseAudioEngine() {
  auto& u = use();
  // A release without a matching acquire is ignored, which keeps the count from going negative.
  if (u.users <= 0) return;
  if (--u.users > 0) return;
  // Cleared before the engine is stopped. Should `deinit` throw, the next acquire finds no
  // `pending` and stops the leftover engine itself.
  u.pending.reset();
  u.initDone = false;
  try {
    auto& engine = audioEngine();
    if (engine.isInitialized()) engine.deinit();
  } catch (...) {
    core::ignoreFailure("audio", "deinitialising the audio engine");
  }
}

int audioEngineUsers() { return use().users; }

}  // namespace qzv::audio
