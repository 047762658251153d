// Microphone capture for the tuner: the input devices of the sound server (its monitors of
// outputs are not microphones and are not listed) and a stream of signed 16-bit little-endian
// mono PCM at 44.1 kHz, delivered in chunks on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

struct InputDevice {
  std::string id;
  std::string label;
  bool operator==(const InputDevice&) const = default;
};

// The platform's capture, one stream at a time.
class MicrophoneCapture {
 public:
  using ChunkHandler = std::function<void(std::span<const std::uint8_t>)>;
  using ErrorHandler = std::function<void(const std::string&)>;
  virtual ~MicrophoneCapture() = default;
  virtual core::Task<std::vector<InputDevice>> listInputDevices() = 0;
  // Starts capturing on the device (none: the default); false when capture is not possible.
  virtual core::Task<bool> start(std::optional<std::string> deviceId, ChunkHandler onChunk, ErrorHandler onError) = 0;
  virtual void stop() = 0;
};

// Makes one capture per running analyzer: on the sound server, unless a test put another
// factory into the container.
class MicrophoneCaptureFactory {
 public:
  virtual ~MicrophoneCaptureFactory() = default;
  static std::shared_ptr<MicrophoneCaptureFactory> create(core::Container&);
  virtual std::unique_ptr<MicrophoneCapture> make();
};

std::unique_ptr<MicrophoneCapture> makePulseCapture();

}  // namespace qzv::audio
