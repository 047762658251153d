// The mixer behind the audio engine: sounds held in memory at the output rate, voices that play
// them once or loop them to the sample, summed into interleaved float frames. The output thread
// renders while the main thread commands; one short lock guards the voice list.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::audio {

struct MixerSound {
  std::string name;
  int channels = 1;
  std::vector<float> samples;  // interleaved, at the mixer's rate
  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// A 16-bit PCM WAV file decoded to float; throws std::runtime_error for anything else.
struct DecodedWav {
  int channels = 1;
  int rate = 0;
  std::vector<float> samples;
};
DecodedWav decodeWavPcm16(std::string_view bytes);

// Converts interleaved float samples from one rate to another (libsamplerate, best quality).
std::vector<float> resampleInterleaved(const std::vector<float>& in, int channels, int fromRate, int toRate);

class Mixer {
 public:
  static constexpr std::int64_t kRealignMicros = 2000;
  explicit Mixer(int rate = 48000, int channels = 2) : rate_(rate), channels_(channels) {}
  int rate() const { return rate_; }
  int channels() const { return channels_; }

  std::uint32_t addSound(std::shared_ptr<const MixerSound> sound);
  // Stops its voices too.
  bool removeSound(std::uint32_t sound);
  // 0 when the sound is unknown. With `alignAt` (steady-clock microseconds) the voice's frame 0
  // falls on that instant, placed by the first render that knows when its chunk is heard; a
  // looping voice stays on that grid: when the output fell behind (an underrun) or its clock runs
  // apart from the steady clock by more than `kRealignMicros`, the next render puts it back. A seek
  // ends that.
  std::uint32_t play(std::uint32_t sound, float volume, bool looping, std::optional<std::int64_t> alignAt = std::nullopt);
  bool stop(std::uint32_t voice);
  bool seek(std::uint32_t voice, std::chrono::microseconds position);
  bool setVolume(std::uint32_t voice, float volume);
  std::size_t activeVoices() const;
  void clear();

  // Fills `frames` frames of `out` (interleaved, the mixer's channel count) with the sum of the
  // voices; voices that play once end at their last sample. `heardAtMicros`: when the first frame
  // will be heard (steady clock), which places the voices that wait for an instant.
  void render(float* out, std::size_t frames, std::optional<std::int64_t> heardAtMicros = std::nullopt);

 private:
  struct Voice {
    std::uint32_t id = 0;
    std::shared_ptr<const MixerSound> sound;
    std::size_t position = 0;  // in frames
    float volume = 1;
    bool looping = false;
    std::optional<std::int64_t> alignAt;  // steady-clock microseconds of frame 0
    bool placed = false;
  };
  int rate_;
  int channels_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<const MixerSound>> sounds_;
  std::vector<Voice> voices_;
  std::uint32_t nextSound_ = 1;
  std::uint32_t nextVoice_ = 1;
};

}  // namespace qzv::audio
