// ArtDmx datagrams, sequence numbers and destination texts.
#include "lighting/artnet/art_dmx.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qzv::lighting::artnet {
namespace {

// Checks the packet bytes, the error texts and their order, the numbering per universe and the
// accepted destinations. errorOf encodes a zeroed frame of the given size and hands back the
// exception's text, so one comparison covers both the failure and its wording; an empty result
// means nothing was thrown.
std::string errorOf(std::size_t size, std::int64_t universe) {
  std::vector<std::uint8_t> frame(size);
  try {
    encodeArtDmx(frame, 1, universe);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ArtDmx, Datagram) {
  std::vector<std::uint8_t> frame(kDmxFrameSize);
  frame[0] = 11;
  frame[511] = 22;
  // Both numbers need more than one byte: the sequence must be cut to 0xFF, and the universe must
  // split into 0x34 and 0x12.
  const auto d = encodeArtDmx(frame, 0x1FF, 0x1234);
  const std::uint8_t header[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14, 0xFF, 0, 0x34, 0x12, 2, 0};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), d.begin()));
  // The first and last slots land at 18 and 18 + 511 = 529, so the payload fills the packet to its
  // end.
  EXPECT_EQ(d[18], 11);
  EXPECT_EQ(d[529], 22);

  struct Case {
    std::int64_t universe;
    std::uint8_t subUni, net;
  };
  // The two ends of the range, and 256, the first universe that needs the high byte.
  for (const Case c : {Case{0, 0, 0}, Case{32767, 0xFF, 0x7F}, Case{256, 0, 1}}) {
    const auto x = encodeArtDmx(frame, 1, c.universe);
    EXPECT_EQ(x[14], c.subUni) << c.universe;
    EXPECT_EQ(x[15], c.net) << c.universe;
  }
}

TEST(ArtDmx, Errors) {
  EXPECT_EQ(errorOf(511, 0), "ArtDmx payload must be exactly 512 bytes (got 511)");
  EXPECT_EQ(errorOf(513, 99999), "ArtDmx payload must be exactly 512 bytes (got 513)");  // length first
  EXPECT_EQ(errorOf(512, 32768), "Art-Net universe out of range: 32768");
  EXPECT_EQ(errorOf(512, -1), "Art-Net universe out of range: -1");
}

TEST(ArtDmx, SequencesRunFromOneTo255PerUniverse) {
  ArtNetSequences s;
  EXPECT_EQ(s.next(0), 1);
  EXPECT_EQ(s.next(1), 1);
  for (int i = 2; i <= 255; ++i) EXPECT_EQ(s.next(0), i);
  EXPECT_EQ(s.next(0), 1);
  // Universe 1 continues from its own 1, although universe 0 has wrapped around in between.
  EXPECT_EQ(s.next(1), 2);
  s.clear();
  EXPECT_EQ(s.next(1), 1);
}

TEST(ArtDmx, Destinations) {
  EXPECT_EQ(parseArtNetDestination("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(parseArtNetDestination("::1"), "::1");
  EXPECT_EQ(parseArtNetDestination("2.0.0.10"), "2.0.0.10");
  // Broadcast is accepted when it is written out.
  EXPECT_EQ(parseArtNetDestination("255.255.255.255"), kLimitedBroadcast);
  // No address is no destination: never the broadcast in its place.
  for (auto bad : {"", "host.example", "300.1.1.1", " 127.0.0.1"}) EXPECT_EQ(parseArtNetDestination(bad), std::nullopt);
}

}  // namespace
}  // namespace qzv::lighting::artnet
