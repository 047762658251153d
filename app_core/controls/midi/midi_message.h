// MIDI 1.0 messages as control surfaces use them: note off and on, control change, program change
// and the realtime clock, start, continue and stop. Parsing reads the first message of some bytes;
// serialising gives the bytes of one message. The stream assembler cuts a device's byte stream into
// whole messages (running status, system exclusive, realtime bytes between the bytes of another
// message).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/enum_list.h"

namespace qzv::controls {

using Bytes = std::vector<std::uint8_t>;

#define QZV_MIDI_MESSAGE_TYPE(X)                                                                                      \
  X(noteOff, "noteOff") X(noteOn, "noteOn") X(controlChange, "controlChange") X(programChange, "programChange")       \
  X(clock, "clock") X(start, "start") X(continueMsg, "continueMsg") X(stop, "stop") X(other, "other")
enum class MidiMessageType { QZV_MIDI_MESSAGE_TYPE(QZV_ENUM_MEMBER) };
enum class MidiPortKind { input, output };

}  // namespace qzv::controls

namespace qzv::core {
QZV_ENUM_NAMES(controls::MidiMessageType, "MidiMessageType", QZV_MIDI_MESSAGE_TYPE)
}  // namespace qzv::core
#undef QZV_MIDI_MESSAGE_TYPE

namespace qzv::controls {

bool isRealtimeType(MidiMessageType type);

struct MidiMessage {
  MidiMessageType type = MidiMessageType::other;
  // 1 to 16 for channel messages, 0 for realtime ones.
  int channel = 1;
  int data1 = 0;
  std::optional<int> data2;
  // The device a received message came from.
  std::optional<std::string> deviceId;
  bool operator==(const MidiMessage&) const = default;

  // "MidiMessage(MidiMessageType.noteOn, ch=1, d1=60, d2=100)".
  std::string text() const;
  // Throws core::StateError for `other`.
  Bytes toBytes() const;
};

std::optional<MidiMessage> parseMidiMessage(const std::uint8_t* data, std::size_t size);
inline std::optional<MidiMessage> parseMidiMessage(const Bytes& b) { return parseMidiMessage(b.data(), b.size()); }
// Cuts trailing zero bytes after one whole message.
Bytes trimMidiPacket(Bytes packet);
// "90 3c 7f".
std::string midiBytesHex(const Bytes& bytes);

struct MidiPort {
  std::string id;  // "in:" or "out:" and the device id
  std::string name;
  bool operator==(const MidiPort&) const = default;
};
// The device id and kind of a port id; none for anything else.
std::optional<std::pair<std::string, MidiPortKind>> parseMidiPortId(std::string_view portId);

// Cuts a device's byte stream into whole messages: running status, system common and exclusive
// messages (a system-exclusive message longer than `maxSysEx` is dropped), realtime bytes as
// messages of their own wherever they come.
class MidiStreamAssembler {
 public:
  explicit MidiStreamAssembler(std::size_t maxSysEx = 4096) : maxSysEx_(maxSysEx) {}
  // Each whole message goes to `out`, in order.
  template <class Out>
  void feed(const std::uint8_t* data, std::size_t size, Out&& out) {
    for (std::size_t i = 0; i < size; ++i) {
      if (auto m = take(data[i])) out(*m);
    }
  }

 private:
  std::optional<Bytes> take(std::uint8_t byte);
  std::size_t maxSysEx_;
  std::uint8_t status_ = 0;  // running status (0: none)
  std::size_t expected_ = 0;
  Bytes message_;
  bool sysEx_ = false;
  bool sysExOverflow_ = false;
};

}  // namespace qzv::controls
