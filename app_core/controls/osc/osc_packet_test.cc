// OSC packets and SLIP frames: the wire examples, malformed packets, bundles and split streams.
#include "controls/osc/osc_packet.h"

#include <gtest/gtest.h>

namespace qzv::controls {
namespace {

// Checks OSC encoding and decoding against bytes written out by hand, then the SLIP framing that
// marks packet ends in a byte stream. The small builders put wire bytes together without the
// encoder, so an error in the encoder cannot hide in the expected bytes. The bundle tests take
// inner messages from encodeOscPacket and wrap them with these builders, which also lets them make
// broken bundles. Tables of named cases run through one loop and print the case name on failure.
// The SLIP tests feed chunks to a SlipDecoder and compare what takeFrames hands out.
Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
OscMessage msg(std::string address, std::vector<OscArg> args = {}) { return {std::move(address), std::move(args), std::nullopt}; }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Puts the content's size in front of it as four bytes, highest first: 256 bytes of content get
// the prefix 0, 0, 1, 0.
Bytes element(const Bytes& content) {
  auto n = static_cast<std::uint32_t>(content.size());
  return cat({bytes({int(n >> 24), int(n >> 16 & 255), int(n >> 8 & 255), int(n & 255)}), content});
}
// The 16-byte header is the marker with its zero and an eight-byte time tag, here all zeros. The
// explicit length 8 matters, because a string_view made from the literal alone would stop before
// the zero.
Bytes bundle(std::initializer_list<Bytes> elements) {
  Bytes out = cat({text(std::string_view("#bundle\0", 8)), Bytes(8, 0)});
  for (const auto& e : elements) out = cat({out, element(e)});
  return out;
}

TEST(OscPacketTest, EncodesTheWireExamples) {
  // Each part is filled up to a multiple of four: "/a" takes 4 bytes, ",i" takes 4 and the
  // big-endian integer takes 4, 12 in all.
  EXPECT_EQ(encodeOscPacket(msg("/a", {OscArg::i(1)})), bytes({0x2F, 0x61, 0, 0, 0x2C, 0x69, 0, 0, 0, 0, 0, 1}));
  // No arguments: "," and three zeros; an address of four bytes is followed by four zeros.
  EXPECT_EQ(encodeOscPacket(msg("/abc", {})), cat({text("/abc"), Bytes(4, 0), text(","), Bytes(3, 0)}));
  // The blob is a length of 5, its five bytes and three zeros. The flag T adds a letter to the
  // tags and no data, so "hi" follows the blob directly. ",bTs" already fills four bytes and still
  // gets four zeros, since a text must end with at least one.
  EXPECT_EQ(encodeOscPacket(msg("/b", {OscArg::b({1, 2, 3, 4, 5}), OscArg::flag("T"), OscArg::s("hi")})),
            cat({text("/b"), Bytes(2, 0), text(",bTs"), Bytes(4, 0), bytes({0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}),
                 text("hi"), Bytes(2, 0)}));
  // The low 32 bits of an integer; a double rounded to single precision.
  const auto round = decodeOscPacket(encodeOscPacket(msg("/n", {OscArg::i(0x1'0000'0002), OscArg::f(0.1)})));
  // Stops the test here on a wrong count, before the lines below index into the list.
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].args[0], OscArg::i(2));
  EXPECT_EQ(round[0].args[1], OscArg::f(static_cast<double>(0.1f)));

  try {
    // The valid "s" in front shows that one bad argument fails the whole message. Encoding refuses
    // "S", although the decoder reads it as "s".
    encodeOscPacket(msg("/x", {OscArg::s("a"), {"S", std::string("a")}}));
    FAIL();
  } catch (const core::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot encode OscArg type \"S\"");
  }
  // Two kinds of failure are told apart: a type that cannot be encoded gives a StateError, while a
  // known letter whose value has another kind, such as "i" with a text, gives an OscTypeError.
  EXPECT_THROW(encodeOscPacket(msg("/x", {{"", std::monostate{}}})), core::StateError);
  EXPECT_THROW(encodeOscPacket(msg("/x", {{"i", std::string("1")}})), OscTypeError);
  EXPECT_THROW(encodeOscPacket(msg("/x", {{"s", std::int64_t{1}}})), OscTypeError);
}

TEST(OscPacketTest, DecodesMessagesAndRejectsMalformedOnes) {
  struct Case {
    const char* name;
    Bytes packet;
    std::vector<OscMessage> expected;
  };
  // Broken data for a known tag drops the whole message: of ",ii" with one integer present, not
  // even that integer comes out. An unknown letter has no known width, so the walk ends there with
  // "?" and the "i" of ",hi" is not read. The empty blob takes its four length bytes alone, so the
  // integer 7 starts right after them.
  const Case cases[] = {
      {"empty", {}, {}},
      {"address only", cat({text("/ping"), Bytes(3, 0)}), {msg("/ping", {})}},
      {"tags without comma", cat({text("/ping"), Bytes(3, 0), text("ii"), Bytes(2, 0)}), {msg("/ping", {})}},
      {"no terminating zero", text("/ping"), {}},
      {"not an address", cat({text("ping"), Bytes(4, 0)}), {}},
      {"two ints, one present", cat({text("/a"), Bytes(2, 0), text(",ii"), Bytes(1, 0), bytes({0, 0, 0, 1})}), {}},
      {"unknown letter stops the walk", cat({text("/a"), Bytes(2, 0), text(",hi"), Bytes(1, 0), bytes({0, 0, 0, 1})}),
       {msg("/a", {OscArg::flag("?")})}},
      {"S reads as s", cat({text("/a"), Bytes(2, 0), text(",S"), Bytes(2, 0), text("xy"), Bytes(2, 0)}),
       {msg("/a", {OscArg::s("xy")})}},
      {"empty blob", cat({text("/a"), Bytes(2, 0), text(",bi"), Bytes(1, 0), bytes({0, 0, 0, 0, 0, 0, 0, 7})}),
       {msg("/a", {OscArg::b({}), OscArg::i(7)})}},
      {"blob past the end", cat({text("/a"), Bytes(2, 0), text(",b"), Bytes(2, 0), bytes({0, 0, 0, 9, 1})}), {}},
      {"negative blob", cat({text("/a"), Bytes(2, 0), text(",b"), Bytes(2, 0), bytes({0xFF, 0xFF, 0xFF, 0xFF})}), {}},
      {"bad utf-8 replaced", cat({bytes({'/', 0xFF}), Bytes(2, 0)}), {msg("/\xEF\xBF\xBD", {})}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOscPacket(c.packet), c.expected) << c.name;
}

TEST(OscPacketTest, BundlesAreFlattenedAndABadElementDropsTheRest) {
  const Bytes a = encodeOscPacket(msg("/a", {OscArg::i(1)}));
  const Bytes b = encodeOscPacket(msg("/b", {}));
  const Bytes c = encodeOscPacket(msg("/c", {}));
  EXPECT_TRUE(decodeOscPacket(text(std::string_view("#bundle\0", 8))).empty());
  EXPECT_TRUE(decodeOscPacket(bundle({})).empty());
  // The messages come out in wire order, with inner bundles opened in place: /a, /b, /c, /a.
  const auto nested = decodeOscPacket(bundle({a, bundle({b, bundle({c})}), a}));
  ASSERT_EQ(nested.size(), 4u);
  EXPECT_EQ(nested[1].address, "/b");
  EXPECT_EQ(nested[2].address, "/c");
  // A zero-sized second element stops the walk; the first element's message stays.
  Bytes zero = cat({bundle({a}), Bytes(4, 0), element(b)});
  EXPECT_EQ(decodeOscPacket(zero).size(), 1u);
  // The second element claims 256 bytes where 8 follow, so it is dropped and the first message
  // stays.
  Bytes overlong = cat({bundle({a}), bytes({0, 0, 1, 0}), b});
  EXPECT_EQ(decodeOscPacket(overlong).size(), 1u);

  // Deep nesting neither recurses without bound nor loses the shallow messages.
  Bytes deep = b;
  // Each pass adds 20 bytes, 16 of header and 4 of size, so the packet ends at 100008 bytes with
  // its message 5000 levels down.
  for (int i = 0; i < 5000; ++i) deep = bundle({deep});
  EXPECT_TRUE(decodeOscPacket(deep).empty());
  Bytes shallow = b;
  // The limit itself is still allowed: a message exactly kMaxOscBundleDepth bundles down is found.
  for (int i = 0; i < kMaxOscBundleDepth; ++i) shallow = bundle({shallow});
  EXPECT_EQ(decodeOscPacket(shallow).size(), 1u);
}

TEST(OscPacketTest, DecodedTextsAndBytesViewOneCopyOfThePacketAndOutliveIt) {
  Bytes packet = bundle({encodeOscPacket(msg("/a", {OscArg::s("first text"), OscArg::b({1, 2, 3})})),
                         encodeOscPacket(msg("/b", {OscArg::s("second")})), encodeOscPacket(msg("/c", {OscArg::i(4)}))});
  auto messages = decodeOscPacket(packet);
  // Overwrites the caller's bytes before anything is compared, so a text still viewing them would
  // read as zeros.
  std::fill(packet.begin(), packet.end(), 0);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], msg("/a", {OscArg::s("first text"), OscArg::b({1, 2, 3})}));
  ASSERT_TRUE(messages[0].packet);
  // Both messages came in one bundle, so they must point to the same copy and not to one each.
  EXPECT_EQ(messages[1].packet, messages[0].packet);

  // Arguments and messages taken out of the decoded ones keep their values after those are gone.
  OscArg moved = std::move(messages[0].args[0]);
  OscArg copied = messages[0].args[1];
  OscMessage copy = messages[1];
  OscMessage taken = std::move(messages[1]);
  // Destroys the decoded list, so the four objects taken from it must each keep alive the bytes
  // they view.
  messages.clear();
  EXPECT_EQ(moved, OscArg::s("first text"));
  EXPECT_EQ(copied, OscArg::b({1, 2, 3}));
  EXPECT_EQ(copy.args[0].textValue(), "second");
  EXPECT_EQ(taken.args[0].textValue(), "second");
  // Assignment has to take its own hold on the bytes: emptying the source right after must leave
  // the copy readable.
  copy = taken;
  taken = {};
  EXPECT_EQ(copy.text(), "OscMessage(/b s:second)");

  // Malformed UTF-8 in a text is replaced; a message without texts or bytes keeps no copy.
  const auto bad = decodeOscPacket(cat({text("/t"), Bytes(2, 0), text(",s"), Bytes(2, 0), bytes({'a', 0xFF, 0, 0})}));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].args[0].textValue(), "a\xEF\xBF\xBD");
  EXPECT_FALSE(decodeOscPacket(encodeOscPacket(msg("/c", {OscArg::i(4)})))[0].packet);
}

TEST(OscPacketTest, TextForms) {
  // The value 2 is there to show that a whole float keeps its ".0", which tells it from the
  // integer form "1". A blob shows its byte count and not its bytes.
  OscMessage m = msg("/a", {OscArg::i(1), OscArg::f(0.5), OscArg::f(2), OscArg::s("x"), OscArg::b({1, 2, 3}), OscArg::flag("T")});
  EXPECT_EQ(m.text(), "OscMessage(/a i:1 f:0.5 f:2.0 s:x b[3B] T)");
  EXPECT_EQ(msg("/p").text(), "OscMessage(/p)");
}

TEST(SlipTest, FramesAcrossChunks) {
  // 0xC0 marks a frame's ends, so inside the content it becomes 0xDB 0xDC, and 0xDB itself becomes
  // 0xDB 0xDD.
  EXPECT_EQ(slipEncodeFrame(bytes({1, 0xC0, 0xDB, 2})), bytes({0xC0, 1, 0xDB, 0xDC, 0xDB, 0xDD, 2, 0xC0}));
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"empty frames are skipped", {bytes({0xC0, 0xC0, 'A', 'B', 0xC0})}, {bytes({'A', 'B'})}},
      {"escaped end", {bytes({'A', 0xDB, 0xDC, 'B', 0xC0})}, {bytes({'A', 0xC0, 'B'})}},
      {"escape split over chunks", {bytes({'A', 0xDB}), bytes({0xDD, 0xC0})}, {bytes({'A', 0xDB})}},
      {"two frames in one chunk", {bytes({0xC0, 1, 0xC0, 0xC0, 2, 0xC0})}, {bytes({1}), bytes({2})}},
      {"tail waits for its end", {bytes({1, 0xC0, 2, 3})}, {bytes({1})}},
      {"other escaped byte kept", {bytes({0xDB, 'x', 0xC0})}, {bytes({'x'})}},
  };
  for (const auto& c : cases) {
    // A fresh decoder for each case, because an unfinished tail such as {2, 3} would otherwise run
    // into the next case's first frame.
    SlipDecoder d;
    for (const auto& chunk : c.chunks) d.feed(chunk);
    EXPECT_EQ(d.takeFrames(), c.frames) << c.name;
    // Taking the frames also removes them, so a second call finds none.
    EXPECT_TRUE(d.takeFrames().empty());
  }
  // Every split of an encoded packet gives the same frame.
  const Bytes packet = encodeOscPacket(msg("/x", {OscArg::b({0xC0, 0xDB, 0xC0})}));
  const Bytes frame = slipEncodeFrame(packet);
  // Both end positions are included, where one of the chunks is empty. The three blob bytes are
  // all escaped, so some cuts fall between 0xDB and the byte that completes it.
  for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
    SlipDecoder d;
    d.feed(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
    d.feed(Bytes(frame.begin() + static_cast<long>(cut), frame.end()));
    EXPECT_EQ(d.takeFrames(), std::vector<Bytes>{packet}) << cut;
  }
}

TEST(SlipTest, AnOverlongFrameIsDroppedUpToItsEnd) {
  // With a limit of 8, twenty bytes without an end are too many. The next 0xC0 closes the bad
  // frame, and "ok" after it is read as usual.
  SlipDecoder d(8);
  d.feed(Bytes(20, 'x'));
  d.feed(bytes({0xC0, 'o', 'k', 0xC0}));
  EXPECT_EQ(d.takeFrames(), std::vector<Bytes>{bytes({'o', 'k'})});
  // One overlong frame counts once, however many of its bytes were over the limit.
  EXPECT_EQ(d.droppedFrames(), 1u);
}

}  // namespace
}  // namespace qzv::controls
