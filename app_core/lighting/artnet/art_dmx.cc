// ArtDmx encoding, sequence numbers and destination parsing.
#include "lighting/artnet/art_dmx.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

#include "diagnostics/log.h"

namespace qzv::lighting::artnet {

// Builds the packet byte by byte, numbers packets per universe and normalises destination text. A
// sender takes a number from ArtNetSequences, passes it to encodeArtDmx with the frame, and sends
// to an address that parseArtNetDestination accepted.
ArtDmxDatagram encodeArtDmx(std::span<const std::uint8_t> frame, int sequence, std::int64_t universe) {
  if (frame.size() != kDmxFrameSize)
    throw std::invalid_argument("ArtDmx payload must be exactly 512 bytes (got " + std::to_string(frame.size()) + ")");
  if (universe < 0 || universe > kMaxArtNetUniverse)
    throw std::invalid_argument("Art-Net universe out of range: " + std::to_string(universe));
  ArtDmxDatagram out{};
  // The identifier with its closing zero, the opcode 0x5000 low byte first, then version 14 high
  // byte first.
  constexpr std::uint8_t kHeader[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14};
  std::copy(std::begin(kHeader), std::end(kHeader), out.begin());
  out[12] = static_cast<std::uint8_t>(sequence & 0xFF);
  out[13] = 0;
  // The universe goes low byte first: 0x1234 gives 0x34, then 0x12.
  out[14] = static_cast<std::uint8_t>(universe & 0xFF);
  out[15] = static_cast<std::uint8_t>((universe >> 8) & 0x7F);
  // The length goes high byte first, unlike the universe: 0x0200 is 512.
  out[16] = 0x02;
  out[17] = 0x00;
  std::copy(frame.begin(), frame.end(), out.begin() + 18);
  return out;
}

int ArtNetSequences::next(std::int64_t universe) {
  int& last = last_[universe];
  last = (last + 1) & 0xFF;
  // Zero means in Art-Net that sequencing is off, so 255 is followed by 1. A new universe starts
  // from the map's 0 and also gets 1.
  if (last == 0) last = 1;
  return last;
}

std::optional<std::string> parseArtNetDestination(std::string_view text) {
  const std::string input(text);
  char buffer[INET6_ADDRSTRLEN] = {};
  unsigned char address[sizeof(in6_addr)] = {};
  // Parsing and printing again gives one spelling per address: "0:0:0:0:0:0:0:1" becomes "::1".
  if (inet_pton(AF_INET, input.c_str(), address) == 1 && inet_ntop(AF_INET, address, buffer, sizeof buffer))
    return buffer;
  if (inet_pton(AF_INET6, input.c_str(), address) == 1 && inet_ntop(AF_INET6, address, buffer, sizeof buffer))
    return buffer;
  diagnostics::logBasic("dmx", "invalid destination ip, output held", {{"ip", input}, {"kind", "format"}});
  return std::nullopt;
}

}  // namespace qzv::lighting::artnet
