// Mixing voices into interleaved float frames, and decoding sounds to the mixer's rate.
#include "audio/mixer.h"

#include <samplerate.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qzv::audio {
namespace {

// Turns WAV bytes into float samples, changes their rate, and mixes playing voices into an output
// buffer. Decoding and resampling are free functions that share no state with the mixer. Sounds
// and voices sit in separate lists under one mutex, and a voice holds its own reference to its
// sound. Commands edit those lists between renders; render advances each voice's position and
// drops one-shots that have reached their end.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

DecodedWav decodeWavPcm16(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    throw std::runtime_error("not a WAV file");
  }
  DecodedWav out;
  bool haveFormat = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const auto id = b.substr(at, 4);
    // The size comes from the file. The loop condition keeps body within b.size(), so the
    // subtraction in the check below cannot wrap.
    const std::size_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    if (size > b.size() - body) throw std::runtime_error("WAV chunk runs past the end");
    if (id == "fmt ") {
      if (size < 16) throw std::runtime_error("WAV format chunk too short");
      if (le16(b, body) != 1) throw std::runtime_error("WAV is not PCM");
      out.channels = le16(b, body + 2);
      out.rate = static_cast<int>(le32(b, body + 4));
      if (le16(b, body + 14) != 16) throw std::runtime_error("WAV is not 16-bit");
      // A rate above the int range turns negative in the cast and is refused here too.
      if (out.channels < 1 || out.channels > 2 || out.rate <= 0) throw std::runtime_error("WAV layout unsupported");
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) throw std::runtime_error("WAV data before its format");
      const std::size_t n = size / 2;
      out.samples.resize(n);
      // The cast to int16_t restores the sign: bytes 00 80 give -32768, so -1.0, while 32767 gives
      // just under 1.0.
      for (std::size_t i = 0; i < n; ++i) out.samples[i] = static_cast<std::int16_t>(le16(b, body + 2 * i)) / 32768.0f;
      return out;
    }
    // Chunks are padded to even length: one of size 5 moves on by 6 bytes.
    at = body + size + (size & 1);
  }
  throw std::runtime_error("WAV without data");
}

std::vector<float> resampleInterleaved(const std::vector<float>& in, int channels, int fromRate, int toRate) {
  if (fromRate == toRate || in.empty()) return in;
  const double ratio = static_cast<double>(toRate) / fromRate;
  const long framesIn = static_cast<long>(in.size() / static_cast<std::size_t>(channels));
  // Room for the expected frames plus 16 spare: 1764 frames from 44100 to 48000 give 1920 + 16.
  // The final resize trims to what was really produced.
  std::vector<float> out(static_cast<std::size_t>((framesIn * ratio + 16) * channels));
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = framesIn;
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size() / static_cast<std::size_t>(channels));
  data.src_ratio = ratio;
  if (int err = src_simple(&data, SRC_SINC_BEST_QUALITY, channels); err != 0) {
    throw std::runtime_error(std::string("resampling failed: ") + src_strerror(err));
  }
  out.resize(static_cast<std::size_t>(data.output_frames_gen * channels));
  return out;
}

std::uint32_t Mixer::addSound(std::shared_ptr<const MixerSound> sound) {
  std::lock_guard lock(mutex_);
  const auto id = nextSound_++;
  sounds_[id] = std::move(sound);
  return id;
}

bool Mixer::removeSound(std::uint32_t sound) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  std::shared_ptr<const MixerSound> gone;  // freed outside the lock
  std::lock_guard lock(mutex_);
  auto it = sounds_.find(sound);
  if (it == sounds_.end()) return false;
  gone = it->second;
  sounds_.erase(it);
  std::erase_if(voices_, [&](const Voice& v) { return v.sound == gone; });
  return true;
}

std::uint32_t Mixer::play(std::uint32_t sound, float volume, bool looping, std::optional<std::int64_t> alignAt) {
  std::lock_guard lock(mutex_);
  auto it = sounds_.find(sound);
  // Refusing empty sounds here keeps length above zero for the modulo in seek and render, and lets
  // the render loop advance.
  if (it == sounds_.end() || it->second->frames() == 0) return 0;
  const auto id = nextVoice_++;
  voices_.push_back(Voice{id, it->second, 0, std::clamp(volume, 0.0f, 1.0f), looping, alignAt});
  return id;
}

bool Mixer::stop(std::uint32_t voice) {
  std::lock_guard lock(mutex_);
  return std::erase_if(voices_, [&](const Voice& v) { return v.id == voice; }) > 0;
}

bool Mixer::seek(std::uint32_t voice, std::chrono::microseconds position) {
  std::lock_guard lock(mutex_);
  for (auto& v : voices_) {
    if (v.id != voice) continue;
    const auto frames = v.sound->frames();
    // Negative positions count as 0 and fractions of a frame are cut: 42 us at 48000 Hz is 2.016,
    // so frame 2.
    auto target = static_cast<std::size_t>(std::max<long long>(0, position.count()) * rate_ / 1000000);
    v.position = v.looping ? target % frames : std::min(target, frames);
    // Without this, a later render would move the voice back to its instant.
    v.alignAt.reset();
    return true;
  }
  return false;
}

bool Mixer::setVolume(std::uint32_t voice, float volume) {
  std::lock_guard lock(mutex_);
  for (auto& v : voices_) {
    if (v.id == voice) {
      v.volume = std::clamp(volume, 0.0f, 1.0f);
      return true;
    }
  }
  return false;
}

std::size_t Mixer::activeVoices() const {
  std::lock_guard lock(mutex_);
  return voices_.size();
}

void Mixer::clear() {
  std::lock_guard lock(mutex_);
  // The id counters keep running, so ids handed out before a clear do not match sounds or voices
  // added later.
  voices_.clear();
  sounds_.clear();
}

void Mixer::render(float* out, std::size_t frames, std::optional<std::int64_t> heardAtMicros) {
  const auto outChannels = static_cast<std::size_t>(channels_);
  // Voices are added with +=, so the buffer must start at silence.
  std::fill(out, out + frames * outChannels, 0.0f);
  std::lock_guard lock(mutex_);
  for (auto& v : voices_) {
    const auto& s = *v.sound;
    const std::size_t length = s.frames();
    const auto inChannels = static_cast<std::size_t>(s.channels);
    const float* src = s.samples.data();
    std::size_t done = 0;
    if (v.alignAt && heardAtMicros) {
      // Frame 0 due `late` frames before this chunk is heard (negative: that many into it, or later).
      const auto late = static_cast<long long>(
          std::llround(static_cast<double>(*heardAtMicros - *v.alignAt) * rate_ / 1000000.0));
      if (!v.placed) {
        // The instant lies beyond this chunk, so the voice stays unplaced and keeps alignAt for a
        // later render.
        if (late < 0 && static_cast<std::size_t>(-late) >= frames) continue;
        if (late < 0) {
          // At 1000 Hz, heard at 7000 us and due at 10000 us, late is -3: three silent frames,
          // then frame 0.
          done = static_cast<std::size_t>(-late);
          v.position = 0;
        } else {
          const auto ahead = static_cast<std::size_t>(late);
          // A late one-shot skips what it missed; if that is its whole length, it is removed at
          // the end of this render.
          v.position = v.looping ? ahead % length : std::min(ahead, length);
        }
        v.placed = true;
      } else if (v.looping && late >= 0) {
        const auto want = static_cast<std::size_t>(late) % length;
        const auto apart = want > v.position ? want - v.position : v.position - want;
        const auto tolerance = static_cast<std::size_t>(kRealignMicros * rate_ / 1000000);
        // Distance is taken the shorter way round the loop: in 10 frames, 9 and 0 are 1 apart, not
        // 9. At 48000 Hz the tolerance is 96 frames, and small drift is left alone because a jump
        // breaks the waveform.
        if (std::min(apart, length - apart) > tolerance) v.position = want;
      }
    } else if (v.alignAt) {
      v.placed = true;  // no hearing time: it plays on as it is
    }
    // A placed one-shot needs no more alignment; a loop keeps alignAt so later renders can check
    // it.
    if (!v.looping && v.placed) v.alignAt.reset();
    // Each pass copies up to the chunk's end or the sound's end. A 5-frame loop at position 4
    // fills 4 frames in two passes: 1, then 3 from the start.
    while (done < frames && v.position < length) {
      const std::size_t n = std::min(frames - done, length - v.position);
      float* dst = out + done * outChannels;
      const float* from = src + v.position * inChannels;
      if (inChannels == 1) {
        for (std::size_t i = 0; i < n; ++i) {
          const float x = from[i] * v.volume;
          for (std::size_t c = 0; c < outChannels; ++c) dst[i * outChannels + c] += x;
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t c = 0; c < outChannels; ++c) {
            // Output channels beyond the source's last one repeat that last channel.
            dst[i * outChannels + c] += from[i * inChannels + std::min(c, inChannels - 1)] * v.volume;
          }
        }
      }
      done += n;
      v.position += n;
      if (v.position >= length && v.looping) v.position = 0;
    }
  }
  // Erasing waits until the loop over voices_ is done, since it would invalidate the references in
  // use there.
  std::erase_if(voices_, [](const Voice& v) { return !v.looping && v.position >= v.sound->frames(); });
}

}  // namespace qzv::audio
