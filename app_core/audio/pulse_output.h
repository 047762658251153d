// Playback of a mixer on the system's PulseAudio server: a threaded main loop of libpulse whose
// stream asks for frames, which the mixer renders on that thread.
#pragma once

#include <memory>
#include <string>

namespace qzv::audio {

class Mixer;

class PulseOutput {
 public:
  // Connects to the server (blocking: call it off the main thread) and starts a float32
  // stereo stream at the mixer's rate; throws std::runtime_error when no server or sink answers.
  PulseOutput(Mixer& mixer, std::string applicationName);
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qzv::audio
