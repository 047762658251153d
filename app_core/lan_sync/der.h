// The small DER encoder of the Wi-Fi sync server's certificate and key, the reader that takes a
// certificate's SubjectPublicKeyInfo out of its DER, and PEM framing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::lan_sync {

using DerBytes = std::vector<std::uint8_t>;
using DerView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kDerInteger = 0x02;
inline constexpr std::uint8_t kDerBitString = 0x03;
inline constexpr std::uint8_t kDerOctetString = 0x04;
inline constexpr std::uint8_t kDerOid = 0x06;
inline constexpr std::uint8_t kDerUtf8String = 0x0C;
inline constexpr std::uint8_t kDerUtcTime = 0x17;
inline constexpr std::uint8_t kDerSequence = 0x30;
inline constexpr std::uint8_t kDerSet = 0x31;
inline constexpr std::uint8_t kDerContext0 = 0xA0;
inline constexpr std::uint8_t kDerContext1 = 0xA1;

// Tag, length (short form below 128, else 0x80 + count and the big-endian bytes), content.
DerBytes derTlv(std::uint8_t tag, DerView content);
// A non-negative integer given as big-endian bytes: leading zeros dropped, zero as 0x00, a 0x00
// put in front when the top bit is set.
DerBytes derInteger(DerView bigEndian);
DerBytes derInteger(std::uint64_t value);
// 0x00 (no unused bits), then the bytes.
DerBytes derBitString(DerView bytes);
DerBytes derSequence(std::initializer_list<DerView> elements);
DerBytes derSet(std::initializer_list<DerView> elements);
// Dotted text such as "1.2.840.10045.2.1"; throws std::invalid_argument for anything else.
DerBytes derOid(std::string_view dotted);
// YYMMDDHHMMSSZ of a time in seconds since the Unix epoch (UTC).
DerBytes derUtcTime(std::int64_t unixSeconds);
// A non-negative integer (big-endian bytes, at most 32 significant) as exactly 32 bytes.
DerBytes scalarBytes32(DerView bigEndian);

// Standard padded base64 in lines of 64 characters between the RFC 7468 lines of the label; every
// line, the end line too, ends with one line feed.
std::string pemEncode(std::string_view label, DerView der);

// The SubjectPublicKeyInfo of a certificate's DER (tag to end), or none when the DER is not a
// certificate that ends exactly at the end of the input.
std::optional<DerBytes> extractPublicKeyInfo(DerView certificate);

}  // namespace qzv::lan_sync
