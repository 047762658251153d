// A connection to the PulseAudio server on a threaded main loop of its own. Connecting blocks:
// make one off the main thread. Lock its loop around every call into libpulse.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>
#include <vector>

#include "audio/tuner/microphone.h"

namespace qzv::audio {

class PulseConnection {
 public:
  // Throws std::runtime_error when no server answers.
  explicit PulseConnection(const char* name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string lastError() const;

  // The server's inputs, without the monitors of its outputs.
  std::vector<InputDevice> sources();

  // Stops `stream`'s callbacks, disconnects and releases it, and sets it to null (nothing when null).
  void closeStream(pa_stream*& stream);

 private:
  void close();
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace qzv::audio
