// Click samples, looping tracks and the engine use of the metronome.
#include "audio/metronome_sound.h"

#include <algorithm>

#include "audio/click_track.h"
#include "core/container.h"

namespace qzv::audio {

// Keeps the sounds as handles into the audio engine and moves each through load, play, stop and
// disposal. Loading anything first goes through `acquire`, which `dispose` later pays back with
// one release. A looping track comes either from `startLoop`, which loads it on the spot, or from
// `preloadLoop` followed by `startPreloadedLoop`; both end any earlier loop through `stopLoop`
// first. The click samples are shared with the beat thread, so their handles change only under
// `clickMutex_`.
std::shared_ptr<MetronomeSound> MetronomeSound::create(core::Container& c) {
  return std::make_shared<MetronomeSound>(c.get<AudioEngine>());
}

// Destroyed with the service container, which ends the engine and its count too; an orderly
// end goes through `dispose`.
MetronomeSound::~MetronomeSound() = default;

MetronomeSound& metronomeSound() { return core::Container::global().get<MetronomeSound>(); }

core::Task<void> MetronomeSound::acquire() {
  // Set only after the engine was acquired, so a failed attempt is not counted and the next call
  // tries again.
  if (acquired_) co_return;
  co_await acquireAudioEngine();
  acquired_ = true;
}

core::Task<void> MetronomeSound::ensureClickSamples() {
  if (ready_) co_return;
  try {
    co_await acquire();
    // Each sample is checked on its own: when the normal click loaded but the accent failed, the
    // next call loads only the accent. The mutex is taken after each load, never across a
    // `co_await`.
    if (!normal_) {
      const auto sound = co_await engine_.loadMem("metronome-click-normal.wav", clickSampleWav(1000));
      std::lock_guard lock(clickMutex_);
      normal_ = sound;
    }
    if (!accent_) {
      const auto sound = co_await engine_.loadMem("metronome-click-accent.wav", clickSampleWav(1600));
      std::lock_guard lock(clickMutex_);
      accent_ = sound;
    }
    std::lock_guard lock(clickMutex_);
    ready_ = true;
  } catch (...) {
    // Left not ready; the next call tries again.
  }
}

void MetronomeSound::playClick(bool accent, double volume) {
  // Held until `play` returns, so `dispose` cannot take a sample away between the check and its
  // use.
  std::lock_guard lock(clickMutex_);
  if (!ready()) return;
  try {
    engine_.play(accent ? *accent_ : *normal_, std::clamp(volume, 0.0, 1.0), false);
  } catch (...) {
  }
}

core::Task<bool> MetronomeSound::startLoop(std::string wav, double volume, std::optional<std::int64_t> atMs) {
  try {
    co_await acquire();
    co_await stopLoop();
    ++nameCounter_;
    const auto sound = co_await engine_.loadMem("metronome-loop-" + std::to_string(nameCounter_) + ".wav", std::move(wav));
    loopSound_ = sound;
    loopVoice_ = playLoop(sound, volume, atMs);
    co_return true;
  } catch (...) {
    loopVoice_.reset();
    loopSound_.reset();
    co_return false;
  }
}

VoiceHandle MetronomeSound::playLoop(SoundHandle sound, double volume, std::optional<std::int64_t> atMs) {
  const double v = std::clamp(volume, 0.0, 1.0);
  // `playAt` gets the start in microseconds: 1,250 ms is passed as 1,250,000.
  return atMs ? engine_.playAt(sound, v, true, *atMs * 1000) : engine_.play(sound, v, true);
}

core::Task<bool> MetronomeSound::preloadLoop(std::string wav) {
  try {
    co_await acquire();
    // At most one track is kept ahead. The old one is given up before the new one loads, so after
    // a failed load nothing is preloaded and `startPreloadedLoop` answers false.
    if (auto old = std::exchange(preloaded_, std::nullopt)) {
      try {
        co_await engine_.disposeSound(*old);
      } catch (...) {
      }
    }
    ++nameCounter_;
    preloaded_ = co_await engine_.loadMem("metronome-loop-preload-" + std::to_string(nameCounter_) + ".wav",
                                          std::move(wav));
    co_return true;
  } catch (...) {
    co_return false;
  }
}

core::Task<bool> MetronomeSound::startPreloadedLoop(double volume, std::optional<std::int64_t> atMs) {
  if (!preloaded_) co_return false;
  try {
    co_await stopLoop();
    // The track now belongs to the running loop: `stopLoop` disposes it, and another preloaded
    // start needs a new `preloadLoop`.
    const auto sound = *std::exchange(preloaded_, std::nullopt);
    loopSound_ = sound;
    loopVoice_ = playLoop(sound, volume, atMs);
    co_return true;
  } catch (...) {
    loopVoice_.reset();
    loopSound_.reset();
    co_return false;
  }
}

void MetronomeSound::seekLoop(std::chrono::microseconds position) {
  if (!loopVoice_) return;
  try {
    engine_.seek(*loopVoice_, position);
  } catch (...) {
  }
}

void MetronomeSound::setLoopVolume(double volume) {
  if (!loopVoice_) return;
  try {
    engine_.setVolume(*loopVoice_, std::clamp(volume, 0.0, 1.0));
  } catch (...) {
  }
}

core::Task<void> MetronomeSound::stopLoop() {
  // Both handles are taken out before the first wait, so a call arriving meanwhile finds nothing
  // to stop or dispose twice. The voice ends before its sound goes, and a failed stop still lets
  // the disposal run.
  const auto voice = std::exchange(loopVoice_, std::nullopt);
  const auto sound = std::exchange(loopSound_, std::nullopt);
  if (voice) {
    try {
      co_await engine_.stopVoice(*voice);
    } catch (...) {
    }
  }
  if (sound) {
    try {
      co_await engine_.disposeSound(*sound);
    } catch (...) {
    }
  }
}

core::Task<void> MetronomeSound::dispose() {
  co_await stopLoop();
  if (auto p = std::exchange(preloaded_, std::nullopt)) {
    try {
      co_await engine_.disposeSound(*p);
    } catch (...) {
    }
  }
  std::optional<SoundHandle> normal, accent;
  {
    // Once this block ends, `playClick` finds nothing ready; the disposals then wait without
    // holding the mutex.
    std::lock_guard lock(clickMutex_);
    normal = std::exchange(normal_, std::nullopt);
    accent = std::exchange(accent_, std::nullopt);
    ready_ = false;
  }
  if (engine_.isInitialized()) {
    for (auto s : {normal, accent}) {
      if (!s) continue;
      try {
        co_await engine_.disposeSound(*s);
      } catch (...) {
      }
    }
  }
  if (acquired_) {
    acquired_ = false;
    releaseAudioEngine();
  }
}

}  // namespace qzv::audio
