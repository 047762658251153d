// DER building blocks, the SubjectPublicKeyInfo reader and PEM framing.
#include "lan_sync/der.h"

#include <ctime>
#include <stdexcept>

#include "cloud/e2ee/box_formats.h"

namespace qzv::lan_sync {

namespace {

// Builds DER values from the inside out and reads just enough DER back to cut a public key out of
// a certificate. The encoders prepare their content and hand it to derTlv, which adds the tag and
// the length from appendLength; a finished value can then be an element of derSequence or derSet.
// Reading goes through readTlv, which works with offsets into the whole input and never lets an
// element pass the limit of its parent. Encoders throw std::invalid_argument on input they refuse,
// while the reader returns nullopt.
void appendLength(DerBytes& out, std::size_t length) {
  if (length < 128) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  int count = 0;
  // Collects the length's bytes lowest first, to be written out in reverse: 300 is 0x012C and
  // becomes 82 01 2C.
  for (std::size_t v = length; v > 0; v >>= 8) bytes[count++] = static_cast<std::uint8_t>(v & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  for (int i = count - 1; i >= 0; --i) out.push_back(bytes[i]);
}

DerBytes joined(std::uint8_t tag, std::initializer_list<DerView> elements) {
  DerBytes content;
  for (const auto& e : elements) content.insert(content.end(), e.begin(), e.end());
  return derTlv(tag, content);
}

// Seven bits a byte, highest group first, with the top bit set on all but the last byte: 840 is 6
// * 128 + 72 and becomes 86 48. The do loop gives zero its one byte, and ten groups hold 64 bits.
void appendBase128(DerBytes& out, std::uint64_t arc) {
  std::uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(arc & 0x7F);
    arc >>= 7;
  } while (arc > 0);
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
}

// One TLV read at `at`: its tag, where its content starts and where it ends.
struct Tlv {
  std::uint8_t tag;
  std::size_t contentStart;
  std::size_t end;
};

std::optional<Tlv> readTlv(DerView in, std::size_t at, std::size_t limit) {
  if (at >= limit || limit - at < 2) return std::nullopt;
  const std::uint8_t tag = in[at];
  std::size_t pos = at + 1;
  const std::uint8_t first = in[pos++];
  std::size_t length = first;
  if (first & 0x80) {
    const int count = first & 0x7F;
    // A count of zero is the indefinite form, which DER forbids; more than four length bytes are
    // refused too.
    if (count == 0 || count > 4 || limit - pos < static_cast<std::size_t>(count)) return std::nullopt;
    length = 0;
    for (int i = 0; i < count; ++i) length = (length << 8) | in[pos++];
  }
  // Compared with the space left rather than as pos + length, so that a huge length cannot wrap
  // around.
  if (length > limit - pos) return std::nullopt;
  return Tlv{tag, pos, pos + length};
}

}  // namespace

DerBytes derTlv(std::uint8_t tag, DerView content) {
  DerBytes out;
  // Room for the tag and up to five length bytes.
  out.reserve(content.size() + 6);
  out.push_back(tag);
  appendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

DerBytes derInteger(DerView bigEndian) {
  std::size_t first = 0;
  while (first < bigEndian.size() && bigEndian[first] == 0) ++first;
  DerBytes content;
  if (first == bigEndian.size()) {
    content.push_back(0);
  } else {
    // DER integers are signed: a lone 0x80 would read as -128, so 128 is written as 00 80.
    if (bigEndian[first] & 0x80) content.push_back(0);
    content.insert(content.end(), bigEndian.begin() + static_cast<std::ptrdiff_t>(first), bigEndian.end());
  }
  return derTlv(kDerInteger, content);
}

DerBytes derInteger(std::uint64_t value) {
  DerBytes bytes(8);
  // Fills from the last byte back; 65537 ends in 01 00 01, and the other overload drops the five
  // zeros before it.
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
  return derInteger(DerView(bytes));
}

DerBytes derBitString(DerView bytes) {
  DerBytes content;
  content.reserve(bytes.size() + 1);
  content.push_back(0);
  content.insert(content.end(), bytes.begin(), bytes.end());
  return derTlv(kDerBitString, content);
}

DerBytes derSequence(std::initializer_list<DerView> elements) { return joined(kDerSequence, elements); }
// Elements stay in the order given; nothing here sorts them.
DerBytes derSet(std::initializer_list<DerView> elements) { return joined(kDerSet, elements); }

DerBytes derOid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::size_t start = 0;
  // The bound includes the end of the text, so an empty text or a trailing dot yields an empty
  // part and is refused.
  while (start <= dotted.size()) {
    const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
    const std::string_view part = dotted.substr(start, dot - start);
    // Eighteen digits stay below 2^64, so the sum below cannot overflow.
    if (part.empty() || part.size() > 18) throw std::invalid_argument("bad object identifier");
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') throw std::invalid_argument("bad object identifier");
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    arcs.push_back(value);
    start = dot + 1;
  }
  // The first two arcs share one number, 40 * first + second. Under 0 and 1 the second must stay
  // below 40, or 1.40 would encode like 2.0.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) throw std::invalid_argument("bad object identifier");
  DerBytes content;
  appendBase128(content, 40 * arcs[0] + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) appendBase128(content, arcs[i]);
  return derTlv(kDerOid, content);
}

DerBytes derUtcTime(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  // The year keeps two digits, which certificate readers take as 1950 to 2049. Time 0 gives
  // 700101000000Z.
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", (tm.tm_year + 1900) % 100, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return derTlv(kDerUtcTime, DerView(reinterpret_cast<const std::uint8_t*>(text), 13));
}

DerBytes scalarBytes32(DerView bigEndian) {
  std::size_t first = 0;
  while (first < bigEndian.size() && bigEndian[first] == 0) ++first;
  const std::size_t significant = bigEndian.size() - first;
  if (significant > 32) throw std::invalid_argument("scalar longer than 32 bytes");
  // A short number gets its zeros in front: 31 significant bytes follow one 0x00. Zero itself
  // becomes 32 zero bytes.
  DerBytes out(32 - significant, 0);
  out.insert(out.end(), bigEndian.begin() + static_cast<std::ptrdiff_t>(first), bigEndian.end());
  return out;
}

std::string pemEncode(std::string_view label, DerView der) {
  const std::string body = cloud::e2ee::base64Encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < body.size(); i += 64) out.append(body, i, 64).append("\n");
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

std::optional<DerBytes> extractPublicKeyInfo(DerView certificate) {
  const auto outer = readTlv(certificate, 0, certificate.size());
  if (!outer || outer->tag != kDerSequence || outer->end != certificate.size()) return std::nullopt;
  const auto tbs = readTlv(certificate, outer->contentStart, outer->end);
  if (!tbs || tbs->tag != kDerSequence) return std::nullopt;
  std::size_t at = tbs->contentStart;
  auto element = readTlv(certificate, at, tbs->end);
  if (!element) return std::nullopt;
  // The version field is optional; when it is absent, this element is already the serial number
  // and must be counted below.
  if (element->tag == kDerContext0) at = element->end;
  // Steps over serial number, signature algorithm, issuer, validity and subject, whatever their
  // tags; the key info comes next.
  for (int skip = 0; skip < 5; ++skip) {
    element = readTlv(certificate, at, tbs->end);
    if (!element) return std::nullopt;
    at = element->end;
  }
  const auto spki = readTlv(certificate, at, tbs->end);
  if (!spki || spki->tag != kDerSequence) return std::nullopt;
  // Starts at the element's tag, not at its content, so the result is a complete DER value of its
  // own.
  return DerBytes(certificate.begin() + static_cast<std::ptrdiff_t>(at), certificate.begin() + static_cast<std::ptrdiff_t>(spki->end));
}

}  // namespace qzv::lan_sync
