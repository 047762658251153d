// MIDI messages: parsing, serialising, packet trimming and stream assembly.
#include "controls/midi/midi_message.h"

#include <cstdio>

#include "core/errors.h"

namespace qzv::controls {

namespace {

// The length of a message that starts with `status`; 0 for none known.
std::size_t lengthOf(std::uint8_t status) {
  // The range from 0xF8 up is settled first, so such a byte counts as a whole message even where
  // parseMidiMessage has no type for it, such as 0xFE.
  if (status >= 0xF8) return 1;
  if (status >= 0x80 && status < 0xF0) {
    const auto high = status >> 4;
    // Program change (0xC) and channel pressure (0xD) carry one data byte, the other channel
    // messages two: 0xC5 >> 4 is 0xC, which gives 2.
    return high == 0xC || high == 0xD ? 2 : 3;
  }
  switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6: return 1;
    default: return 0;
  }
}

}  // namespace

bool isRealtimeType(MidiMessageType t) {
  return t == MidiMessageType::clock || t == MidiMessageType::start || t == MidiMessageType::continueMsg ||
         t == MidiMessageType::stop;
}

std::string MidiMessage::text() const {
  return "MidiMessage(" + core::enumTextForm(type) + ", ch=" + std::to_string(channel) + ", d1=" +
         std::to_string(data1) + ", d2=" + (data2 ? std::to_string(*data2) : std::string("null")) + ")";
}

Bytes MidiMessage::toBytes() const {
  // Channels count from 1 here but from 0 on the wire: note on for channel 16 gives 0x90 | 15 =
  // 0x9F. Channel 0 wraps to the same nibble, since -1 & 0x0F is 15.
  const auto status = [&](int high) { return static_cast<std::uint8_t>(high << 4 | ((channel - 1) & 0x0F)); };
  // Data bytes must keep the top bit clear, or a receiver would read them as a status; 200 becomes
  // 72.
  const auto d = [](int v) { return static_cast<std::uint8_t>(v & 0x7F); };
  switch (type) {
    case MidiMessageType::clock: return {0xF8};
    case MidiMessageType::start: return {0xFA};
    case MidiMessageType::continueMsg: return {0xFB};
    case MidiMessageType::stop: return {0xFC};
    case MidiMessageType::noteOff: return {status(0x8), d(data1), d(data2.value_or(0))};
    case MidiMessageType::noteOn: return {status(0x9), d(data1), d(data2.value_or(0))};
    case MidiMessageType::controlChange: return {status(0xB), d(data1), d(data2.value_or(0))};
    case MidiMessageType::programChange: return {status(0xC), d(data1)};
    case MidiMessageType::other: break;
  }
  throw core::StateError("Cannot serialize MidiMessageType.other");
}

// Reads one message from the start of the bytes and ignores what follows it. Gives none for empty
// input, a leading data byte, a message cut short and the kinds that have no type here; deviceId
// is left for the caller to fill.
std::optional<MidiMessage> parseMidiMessage(const std::uint8_t* b, std::size_t n) {
  if (n == 0 || b[0] < 0x80) return std::nullopt;
  const std::uint8_t s = b[0];
  MidiMessage m;
  m.channel = (s & 0x0F) + 1;
  switch (s >> 4) {
    case 0x8:
    case 0x9:
    case 0xB:
      if (n < 3) return std::nullopt;
      m.data1 = b[1] & 0x7F;
      m.data2 = b[2] & 0x7F;
      // A note on with velocity 0 is a note off by MIDI convention, so 90 3C 00 becomes noteOff
      // and callers need not test the velocity.
      m.type = (s >> 4) == 0xB ? MidiMessageType::controlChange
               : (s >> 4) == 0x9 && *m.data2 > 0 ? MidiMessageType::noteOn
                                                 : MidiMessageType::noteOff;
      return m;
    case 0xC:
      if (n < 2) return std::nullopt;
      m.type = MidiMessageType::programChange;
      m.data1 = b[1] & 0x7F;
      return m;
    case 0xF:
      // Here the low nibble selects the message rather than a channel, so the channel computed
      // above is replaced by 0.
      m.channel = 0;
      m.data1 = 0;
      switch (s) {
        case 0xF8: m.type = MidiMessageType::clock; return m;
        case 0xFA: m.type = MidiMessageType::start; return m;
        case 0xFB: m.type = MidiMessageType::continueMsg; return m;
        case 0xFC: m.type = MidiMessageType::stop; return m;
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

Bytes trimMidiPacket(Bytes p) {
  if (p.empty()) return p;
  const std::uint8_t s = p[0];
  std::size_t expected = 0;
  if (s >= 0xF8) {
    expected = 1;
  } else if (s >= 0x80 && s <= 0xEF) {
    expected = lengthOf(s);
  } else {
    // System messages below 0xF8 and packets that start with a data byte stay as they are, because
    // no fixed length is taken for them here.
    return p;
  }
  if (p.size() <= expected) return p;
  // One nonzero byte past the expected length may belong to a second message, so the packet is
  // then kept whole: B0 40 7F 00 00 is cut to three bytes, 90 3C 7F 80 3C 00 keeps all six.
  for (std::size_t i = expected; i < p.size(); ++i) {
    if (p[i] != 0) return p;
  }
  p.resize(expected);
  return p;
}

std::string midiBytesHex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (auto b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::optional<std::pair<std::string, MidiPortKind>> parseMidiPortId(std::string_view id) {
  // Only the first colon splits, because device ids may hold colons themselves: "in:hw:1,0" gives
  // "hw:1,0".
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto kind = id.substr(0, colon);
  if (kind == "in") return std::pair{std::string(id.substr(colon + 1)), MidiPortKind::input};
  if (kind == "out") return std::pair{std::string(id.substr(colon + 1)), MidiPortKind::output};
  return std::nullopt;
}

std::optional<Bytes> MidiStreamAssembler::take(std::uint8_t byte) {
  if (byte >= 0xF8) return Bytes{byte};  // realtime: never interrupts what is being assembled
  if (byte == 0xF0) {
    status_ = 0;
    sysEx_ = true;
    sysExOverflow_ = false;
    message_ = {byte};
    return std::nullopt;
  }
  // While a system-exclusive message is open, data bytes collect in message_ until 0xF7 closes it.
  if (sysEx_) {
    if (byte == 0xF7) {
      sysEx_ = false;
      if (sysExOverflow_) {
        message_.clear();
        return std::nullopt;
      }
      message_.push_back(byte);
      return std::exchange(message_, {});
    }
    if (byte >= 0x80) {
      // Another status ends an unterminated system-exclusive message, which is dropped.
      sysEx_ = false;
      message_.clear();
    } else {
      // The limit counts the leading 0xF0. Once it is passed the buffer stays empty, and the flag
      // keeps later bytes out until the message ends.
      if (message_.size() >= maxSysEx_) {
        sysExOverflow_ = true;
        message_.clear();
      } else if (!sysExOverflow_) {
        message_.push_back(byte);
      }
      return std::nullopt;
    }
  }
  if (byte >= 0x80) {
    expected_ = lengthOf(byte);
    message_ = {byte};
    // Channel messages set the running status; system common messages clear it.
    status_ = byte < 0xF0 ? byte : 0;
    if (expected_ == 0) {
      message_.clear();
      return std::nullopt;
    }
  } else {
    // Running status: a data byte after a finished message starts a new one with the remembered
    // status, so 90 3C 7F 3E 70 yields 90 3C 7F and then 90 3E 70.
    if (message_.empty()) {
      if (!status_) return std::nullopt;  // a data byte with no status: dropped
      message_ = {status_};
      expected_ = lengthOf(status_);
    }
    message_.push_back(byte);
  }
  if (message_.size() < expected_) return std::nullopt;
  // The exchange leaves message_ empty, which is how the next data byte knows that it starts a new
  // message.
  return std::exchange(message_, {});
}

}  // namespace qzv::controls
