// Art-Net ArtDmx datagrams (protocol version 14): the 530-byte packet that carries one 512-slot
// DMX frame to one Art-Net universe, the per-universe sequence numbers, and the destination text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qzv::lighting::artnet {

inline constexpr std::size_t kDmxFrameSize = 512;
inline constexpr std::size_t kArtDmxSize = 530;
inline constexpr std::int64_t kMaxArtNetUniverse = 32767;
inline constexpr std::uint16_t kDefaultArtNetPort = 6454;
inline constexpr std::string_view kLimitedBroadcast = "255.255.255.255";

using ArtDmxDatagram = std::array<std::uint8_t, kArtDmxSize>;

// The datagram of `frame` (exactly 512 bytes) for `universe` (0..32767, the 15-bit port-address);
// only the low 8 bits of `sequence` are written. Fails with std::invalid_argument
// "ArtDmx payload must be exactly 512 bytes (got N)" (checked first) or
// "Art-Net universe out of range: N".
ArtDmxDatagram encodeArtDmx(std::span<const std::uint8_t> frame, int sequence, std::int64_t universe);

// The sequence numbers per universe: 1, 2, ..., 255, 1, ...; never 0.
class ArtNetSequences {
 public:
  int next(std::int64_t universe);
  void clear() { last_.clear(); }

 private:
  std::map<std::int64_t, int> last_;
};

// The canonical text of a literal IPv4 or IPv6 address; anything else logs
// "invalid destination ip, output held" and gives none: the output then sends nothing rather than
// broadcasting to whatever network the machine is on.
std::optional<std::string> parseArtNetDestination(std::string_view text);

}  // namespace qzv::lighting::artnet
