// libFuzzer target over what control surfaces read from outside: the first byte chooses the OSC
// packet decoder, the SLIP stream decoder or the MIDI stream assembler and message parser (the
// rest split into chunks by its bits); the input must neither crash nor grow memory or stack
// without bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "controls/midi/midi_message.h"
#include "controls/osc/osc_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::controls;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  switch (mode % 3) {
    case 0: {
      for (const auto& m : decodeOscPacket(data, size)) {
        (void)m.text();
        // What decodes encodes again, unless it carries the decoder's unknown-type marker.
        try {
          (void)encodeOscPacket(m);
        } catch (const qzv::core::StateError&) {
        }
      }
      break;
    }
    case 1: {
      SlipDecoder decoder(4096);
      const std::size_t step = 1 + (mode >> 2);
      for (std::size_t at = 0; at < size; at += step) decoder.feed(data + at, std::min(step, size - at));
      for (const auto& frame : decoder.takeFrames()) (void)decodeOscPacket(frame);
      break;
    }
    case 2: {
      MidiStreamAssembler assembler(256);
      const std::size_t step = 1 + (mode >> 2);
      for (std::size_t at = 0; at < size; at += step) {
        assembler.feed(data + at, std::min(step, size - at), [](const Bytes& m) {
          (void)trimMidiPacket(m);
          if (auto parsed = parseMidiMessage(m)) (void)parsed->toBytes();
        });
      }
      (void)parseMidiMessage(data, size);
      break;
    }
  }
  return 0;
}
