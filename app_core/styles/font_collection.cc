// Reducing a TrueType collection to its most regular face.
#include "styles/font_collection.h"

#include <cstring>

namespace qzv::styles {
namespace {

// Cuts one face out of a TrueType collection and writes it as a font of its own. The header gives
// the face offsets, each face's table directory is read to score it, and the winner's tables are
// copied behind a freshly built directory. Numbers in the file are big-endian and go through the
// small read and write helpers, which check no bounds: the callers compare against the length
// first. Malformed input ends in `FontFormatError`.
constexpr std::uint32_t tagOf(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

std::uint32_t u32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}

// If a tag occurs twice, the first record counts. Null means the face has no such table, which the
// scoring allows for.
const FontTableRecord* firstTagged(const std::vector<FontTableRecord>& records, std::uint32_t tag) {
  for (const auto& r : records) {
    if (r.tag == tag) return &r;
  }
  return nullptr;
}

// 44 stays 44 and 49 becomes 52. In 64 bits the addition cannot wrap for sums of 32-bit table
// lengths.
std::uint64_t roundUp4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

}  // namespace

// The 12 bytes cover the face count at offset 8, which `collectionFaceOffsets` reads without a
// check of its own.
bool isFontCollection(const std::uint8_t* bytes, std::size_t length) {
  return length >= 12 && std::memcmp(bytes, "ttcf", 4) == 0;
}

bool sniffFontFile(const std::uint8_t* bytes, std::size_t length) {
  if (length < 4) return false;
  static const std::uint8_t kTrueType[4] = {0, 1, 0, 0};
  return std::memcmp(bytes, kTrueType, 4) == 0 || std::memcmp(bytes, "OTTO", 4) == 0 ||
         std::memcmp(bytes, "true", 4) == 0 || std::memcmp(bytes, "ttcf", 4) == 0;
}

std::vector<std::uint32_t> collectionFaceOffsets(const std::uint8_t* bytes, std::size_t length) {
  const std::uint64_t numFonts = u32(bytes + 8);
  if (numFonts == 0) throw FontFormatError("Empty font collection");
  // Tested before `reserve`, so a header declaring 0xFFFFFFFF faces is refused without asking for
  // that memory. The 64-bit count keeps 4 * numFonts from wrapping.
  if (12 + 4 * numFonts > length) throw FontFormatError("Font offset table past end of collection");
  std::vector<std::uint32_t> offsets;
  offsets.reserve(numFonts);
  for (std::uint64_t i = 0; i < numFonts; ++i) offsets.push_back(u32(bytes + 12 + 4 * i));
  return offsets;
}

std::vector<FontTableRecord> readTableDirectory(const std::uint8_t* bytes, std::size_t length,
                                                std::uint64_t faceOffset) {
  // The 64-bit offset matters: 0xFFFFFFF8 + 12 would wrap to 4 in 32 bits and pass.
  if (faceOffset + 12 > length) throw FontFormatError("Font directory past end of collection");
  const std::uint64_t numTables = u16(bytes + faceOffset + 4);
  // With a face at 16 that declares 50 tables, the records would end at 16 + 12 + 800 = 828.
  if (faceOffset + 12 + 16 * numTables > length) throw FontFormatError("Table records past end of collection");
  std::vector<FontTableRecord> records(numTables);
  for (std::uint64_t i = 0; i < numTables; ++i) {
    const std::uint8_t* p = bytes + faceOffset + 12 + 16 * i;
    records[i] = {u32(p), u32(p + 4), u32(p + 8), u32(p + 12)};
  }
  return records;
}

std::size_t pickCollectionFace(std::size_t length, const std::uint8_t* bytes,
                               const std::vector<std::uint32_t>& faceOffsets) {
  std::size_t best = 0;
  // Higher than any score, so the first face is taken before the comparisons mean anything.
  std::int64_t bestScore = INT64_MAX;
  for (std::size_t i = 0; i < faceOffsets.size(); ++i) {
    const auto records = readTableDirectory(bytes, length, faceOffsets[i]);
    bool bold = false, italic = false, regular = false;
    // `macStyle` is two bytes at offset 44, hence 46. A "head" out of reach is passed over here
    // rather than refused.
    if (const auto* head = firstTagged(records, tagOf("head")); head && std::uint64_t{head->offset} + 46 <= length) {
      const std::uint16_t macStyle = u16(bytes + head->offset + 44);
      bold = macStyle & 1;
      italic = macStyle & 2;
    }
    std::int64_t weight;
    if (const auto* os2 = firstTagged(records, tagOf("OS/2"))) {
      const std::uint64_t t = os2->offset;
      // The weight ends at byte 6 of the table and `fsSelection` at byte 64, so a table cut short
      // by the end of the buffer can still give its weight.
      weight = t + 6 <= length ? u16(bytes + t + 4) : (bold ? 700 : 400);
      if (t + 64 <= length) {
        const std::uint16_t fsSelection = u16(bytes + t + 62);
        // The flags are joined by "or": a style marked in "head" stays set even when `fsSelection`
        // lacks it.
        italic = italic || (fsSelection & 1);
        bold = bold || (fsSelection & (1 << 5));
        regular = fsSelection & (1 << 6);
      }
    } else {
      // Without "OS/2" `regular` stays false, so such a face also pays the 100000.
      weight = bold ? 700 : 400;
    }
    // For weights from 1 to 1000 the last term is at most 600, below the 2000 for bold, so weight
    // only decides between faces with equal flags.
    const std::int64_t score = (regular ? 0 : 100000) + (italic ? 10000 : 0) + (bold ? 2000 : 0) +
                               (weight > 400 ? weight - 400 : 400 - weight);
    // Strictly less, so a tie keeps the earlier face.
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

FontBytes extractCollectionFace(const std::uint8_t* bytes, std::size_t length, std::uint64_t faceOffset) {
  const auto records = readTableDirectory(bytes, length, faceOffset);
  const std::uint64_t n = records.size();
  std::vector<std::uint64_t> placed(n);
  std::uint64_t position = 12 + 16 * n;
  // For two tables of 5 and 3 bytes the directory ends at 12 + 32 = 44; they are placed at 44 and
  // 52 (49 rounded up), and the data ends at 55.
  for (std::uint64_t i = 0; i < n; ++i) {
    position = roundUp4(position);
    placed[i] = position;
    position += records[i].length;
  }
  // Every table must lie inside the input before anything is allocated, and the tables of one face
  // together cannot hold more than the input: overlapping records cannot make the output explode.
  std::uint64_t total = 0;
  for (const auto& r : records) {
    if (std::uint64_t{r.offset} + r.length > length) throw FontFormatError("Table extends past end of collection");
    total += r.length;
  }
  if (total > length) throw FontFormatError("Table extends past end of collection");
  // The zero fill supplies the padding between tables and after the last one, 55 rounding up to
  // 56.
  FontBytes out(roundUp4(position), 0);
  std::memcpy(out.data(), bytes + faceOffset, 4);  // sfntVersion
  // `p` becomes the largest power of two not above `n`. Five tables give 4, so `searchRange` is
  // 64, `entrySelector` 2 and the last field 80 - 64 = 16.
  std::uint64_t p = 1;
  std::uint16_t entrySelector = 0;
  while (p * 2 <= n) {
    p *= 2;
    ++entrySelector;
  }
  const auto searchRange = std::uint16_t(16 * p);
  put16(out.data() + 4, std::uint16_t(n));
  put16(out.data() + 6, searchRange);
  put16(out.data() + 8, entrySelector);
  put16(out.data() + 10, std::uint16_t(16 * n - searchRange));
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint8_t* rec = out.data() + 12 + 16 * i;
    put32(rec, records[i].tag);
    put32(rec + 4, records[i].checksum);
    put32(rec + 8, std::uint32_t(placed[i]));
    put32(rec + 12, records[i].length);
    // Source offsets count from the start of the collection, not of the face, so `faceOffset` is
    // not added.
    if (records[i].length) std::memcpy(out.data() + placed[i], bytes + records[i].offset, records[i].length);
  }
  return out;
}

FontBytes readFontCollection(FontBytes bytes) {
  if (!isFontCollection(bytes)) return bytes;
  const auto offsets = collectionFaceOffsets(bytes.data(), bytes.size());
  const std::size_t chosen = pickCollectionFace(bytes.size(), bytes.data(), offsets);
  // `offsets` has at least one element, because a count of zero has already thrown; index 0 is
  // therefore valid.
  return extractCollectionFace(bytes.data(), bytes.size(), offsets[chosen]);
}

}  // namespace qzv::styles
