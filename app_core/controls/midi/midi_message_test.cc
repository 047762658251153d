// MIDI messages: parsing, serialising and trimming by the rules and against python3-mido as the
// byte oracle, port ids, and the stream assembler of the ALSA backend.
#include "controls/midi/midi_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/errors.h"

namespace qzv::controls {
namespace {

using T = MidiMessageType;

// Leaves deviceId unset, as parseMidiMessage does, so that whole messages can be compared with ==.
MidiMessage midiMsg(T type, int channel, int d1, std::optional<int> d2) { return {type, channel, d1, d2, std::nullopt}; }

// Pins both the accepted forms and the refusals: messages cut short, a leading data byte, and
// statuses with no type here must all give none.
TEST(MidiMessageTest, ParsesTheFirstMessage) {
  struct Case {
    Bytes bytes;
    std::optional<MidiMessage> expected;
  };
  // The rows cover the edges of the mapping: velocity 0 turns a note on into a note off, low
  // nibble 0xF is channel 16, and data bytes with the top bit set are masked, so BC FF reads as 60
  // and 127. Realtime rows expect channel 0 and no second data value.
  const Case cases[] = {
      {{0x90, 0x3C, 0x00}, midiMsg(T::noteOff, 1, 60, 0)},
      {{0x9F, 0x3C, 0x40}, midiMsg(T::noteOn, 16, 60, 64)},
      {{0x80, 0xBC, 0xFF}, midiMsg(T::noteOff, 1, 60, 127)},
      {{0xB2, 0x07, 0x64}, midiMsg(T::controlChange, 3, 7, 100)},
      {{0xC5, 0x07}, midiMsg(T::programChange, 6, 7, std::nullopt)},
      {{0xC5}, std::nullopt},
      {{0x90, 0x3C}, std::nullopt},
      {{0xFA}, midiMsg(T::start, 0, 0, std::nullopt)},
      {{0xFB}, midiMsg(T::continueMsg, 0, 0, std::nullopt)},
      {{0xFC}, midiMsg(T::stop, 0, 0, std::nullopt)},
      {{0xF8}, midiMsg(T::clock, 0, 0, std::nullopt)},
      {{0xFF}, std::nullopt},
      {{0x3C, 0x7F}, std::nullopt},
      {{0xF0, 0x01, 0xF7}, std::nullopt},
      {{0xA0, 0x3C, 0x40}, std::nullopt},
      {{0xD0, 0x40}, std::nullopt},
      {{0xE0, 0x00, 0x40}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMidiMessage(c.bytes), c.expected) << midiBytesHex(c.bytes);
  EXPECT_EQ(midiMsg(T::noteOn, 1, 60, 100).text(), "MidiMessage(MidiMessageType.noteOn, ch=1, d1=60, d2=100)");
}

TEST(MidiMessageTest, SerialisesAndTrims) {
  // A missing velocity is written as 0, which keeps the message three bytes long.
  EXPECT_EQ(midiMsg(T::noteOn, 16, 60, std::nullopt).toBytes(), (Bytes{0x9F, 0x3C, 0x00}));
  // Out-of-range values are folded rather than refused: channel 0 gives nibble 15, and 200 & 0x7F
  // is 72, or 0x48.
  EXPECT_EQ(midiMsg(T::noteOn, 0, 200, 1).toBytes(), (Bytes{0x9F, 0x48, 0x01}));
  // A program change has one data byte, so the second value given here must not appear in the
  // output.
  EXPECT_EQ(midiMsg(T::programChange, 2, 5, 127).toBytes(), (Bytes{0xC1, 0x05}));
  EXPECT_EQ(midiMsg(T::start, 9, 1, 2).toBytes(), (Bytes{0xFA}));
  try {
    (void)midiMsg(T::other, 1, 0, 0).toBytes();
    // Reached only if toBytes returns without throwing, which would let an unsendable message
    // through unnoticed.
    FAIL();
  } catch (const core::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot serialize MidiMessageType.other");
  }
  EXPECT_EQ(trimMidiPacket({0xB0, 0x40, 0x7F, 0x00, 0x00}), (Bytes{0xB0, 0x40, 0x7F}));
  // The byte after the first three is 0x80, the start of a second message, so even the final zero
  // must stay.
  EXPECT_EQ(trimMidiPacket({0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}).size(), 6u);
  EXPECT_EQ(trimMidiPacket({0xF8, 0x00}), (Bytes{0xF8}));
  // With no leading status there is no length to trim to, and the zero may be real data.
  EXPECT_EQ(trimMidiPacket({0x3C, 0x00}).size(), 2u);
  EXPECT_EQ(midiBytesHex({0x90, 0x03, 0x7F}), "90 03 7f");
}

TEST(MidiMessageTest, PortIds) {
  EXPECT_EQ(parseMidiPortId("in:hw:1,0"), (std::pair<std::string, MidiPortKind>{"hw:1,0", MidiPortKind::input}));
  EXPECT_EQ(parseMidiPortId("out:x"), (std::pair<std::string, MidiPortKind>{"x", MidiPortKind::output}));
  // The part before the colon must match exactly: "hw1" and the empty string have no colon, ":in"
  // has an empty kind, and "inx" merely begins like a known one.
  for (const char* bad : {"hw1", ":in", "inx:1", ""}) EXPECT_EQ(parseMidiPortId(bad), std::nullopt) << bad;
}

// The python3-mido answers for the same messages, where it is installed.
TEST(MidiMessageTest, BytesAgreeWithMido) {
  if (!std::filesystem::exists("/usr/lib/python3/dist-packages/mido")) GTEST_SKIP() << "python3-mido is not installed";
  // The script prints one line of lower-case hex per message, the format of midiBytesHex. Its
  // channels count from 0, so channel=15 there pairs with channel 16 here.
  const char* script =
      "/usr/bin/python3 -c \"import mido\n"
      "for m in [mido.Message('note_on', channel=15, note=60, velocity=64), mido.Message('note_off', channel=0, note=1, velocity=2),"
      " mido.Message('control_change', channel=2, control=7, value=100), mido.Message('program_change', channel=5, program=7),"
      " mido.Message('clock'), mido.Message('start'), mido.Message('continue'), mido.Message('stop')]:\n"
      "  print(' '.join('%02x' % b for b in m.bytes()))\"";
  FILE* pipe = popen(script, "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  // The exit status is checked before any line is compared, so a failing script shows up as such
  // and not as a byte mismatch.
  ASSERT_EQ(pclose(pipe), 0);
  // The order must follow the list in the script, because the lines are paired by position.
  const MidiMessage ours[] = {midiMsg(T::noteOn, 16, 60, 64),        midiMsg(T::noteOff, 1, 1, 2),
                              midiMsg(T::controlChange, 3, 7, 100),  midiMsg(T::programChange, 6, 7, std::nullopt),
                              midiMsg(T::clock, 0, 0, std::nullopt), midiMsg(T::start, 0, 0, std::nullopt),
                              midiMsg(T::continueMsg, 0, 0, std::nullopt), midiMsg(T::stop, 0, 0, std::nullopt)};
  std::istringstream lines(out);
  std::string line;
  for (const auto& m : ours) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(midiBytesHex(m.toBytes()), line);
    // The round trip holds because the note on has a nonzero velocity; with 0 it would come back
    // as a note off.
    EXPECT_EQ(parseMidiMessage(m.toBytes()), m);
  }
}

TEST(MidiStreamAssemblerTest, CutsAStreamIntoWholeMessages) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> messages;
  };
  // Each inner list of chunks stands for separate reads, so the split rows prove that a partial
  // message survives between calls to feed. In the realtime row F8 comes out before the note that
  // it interrupts. In the system common row F3 clears the running status, so the trailing 3C 7F
  // yields nothing.
  const Case cases[] = {
      {"running status", {{0x90, 0x3C, 0x7F, 0x3E, 0x70}}, {{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x70}}},
      {"split over reads", {{0xB0}, {0x07}, {0x64, 0xC1, 0x05}}, {{0xB0, 0x07, 0x64}, {0xC1, 0x05}}},
      {"realtime inside a message", {{0x90, 0x3C, 0xF8, 0x7F}}, {{0xF8}, {0x90, 0x3C, 0x7F}}},
      {"system exclusive", {{0xF0, 0x7E, 0x01}, {0x02, 0xF7, 0xFA}}, {{0xF0, 0x7E, 0x01, 0x02, 0xF7}, {0xFA}}},
      {"data without status", {{0x3C, 0x40, 0xC0, 0x01}}, {{0xC0, 0x01}}},
      {"system common clears running status", {{0x90, 0x3C, 0x7F, 0xF3, 0x01, 0x3C, 0x7F}}, {{0x90, 0x3C, 0x7F}, {0xF3, 0x01}}},
      {"status ends an open sysex", {{0xF0, 0x01, 0xFC, 0x02, 0xB0, 0x01, 0x02}}, {{0xFC}, {0xB0, 0x01, 0x02}}},
  };
  for (const auto& c : cases) {
    // A new assembler for each row keeps running status and half-built messages from leaking into
    // the next one.
    MidiStreamAssembler a;
    std::vector<Bytes> got;
    for (const auto& chunk : c.chunks) a.feed(chunk.data(), chunk.size(), [&](const Bytes& m) { got.push_back(m); });
    EXPECT_EQ(got, c.messages) << c.name;
  }
  // An overlong system-exclusive message is dropped whole; what follows it is kept.
  MidiStreamAssembler small(4);
  std::vector<Bytes> got;
  // With a limit of 4, F0 1 2 3 fills the buffer, 4 sets the overflow flag and empties it, and 5
  // and 6 are skipped. F7 then closes the message without output, and FC passes as a message of
  // its own.
  const Bytes stream{0xF0, 1, 2, 3, 4, 5, 6, 0xF7, 0xFC};
  small.feed(stream.data(), stream.size(), [&](const Bytes& m) { got.push_back(m); });
  EXPECT_EQ(got, std::vector<Bytes>{{0xFC}});
}

}  // namespace
}  // namespace qzv::controls
