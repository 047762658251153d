// Reducing a TrueType collection (.ttc) to its most regular face, as a standalone sfnt font: the
// font registration of the text engine and the PDF writer each take one font per buffer.
//
// Pure and stateless. Every offset read from the file is checked against the buffer's length in
// 64-bit arithmetic, so a crafted collection raises `FontFormatError` instead of reading past its end.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzv::styles {

using FontBytes = std::vector<std::uint8_t>;

// A malformed collection. Its message is one of "Empty font collection", "Font offset table past
// end of collection", "Font directory past end of collection", "Table records past end of
// collection", "Table extends past end of collection".
class FontFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FontTableRecord {
  std::uint32_t tag = 0;  // the four ASCII bytes as one big-endian number
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;  // from the first byte of the file
  std::uint32_t length = 0;
};

// At least 12 bytes, the first four "ttcf".
bool isFontCollection(const std::uint8_t* bytes, std::size_t length);
inline bool isFontCollection(const FontBytes& bytes) { return isFontCollection(bytes.data(), bytes.size()); }

// For a collection, its chosen face as a standalone font; anything else comes back unchanged (it is
// not checked to be a font).
FontBytes readFontCollection(FontBytes bytes);

// The face offsets listed in a collection's header (checked against the length).
std::vector<std::uint32_t> collectionFaceOffsets(const std::uint8_t* bytes, std::size_t length);
// The table records of the face whose offset table starts at `faceOffset`, in file order.
std::vector<FontTableRecord> readTableDirectory(const std::uint8_t* bytes, std::size_t length,
                                                std::uint64_t faceOffset);
// The index, among `faceOffsets`, of the most regular face: lowest score of (not REGULAR: 100000) +
// (italic: 10000) + (bold: 2000) + |weight - 400|; the earlier face on a tie.
std::size_t pickCollectionFace(std::size_t length, const std::uint8_t* bytes,
                               const std::vector<std::uint32_t>& faceOffsets);
// The face at `faceOffset` as a standalone font: tables in directory order, each at a 4-byte
// boundary; checksums kept as read.
FontBytes extractCollectionFace(const std::uint8_t* bytes, std::size_t length, std::uint64_t faceOffset);

// True for an sfnt font file: at least 4 bytes beginning 00 01 00 00, "OTTO", "true" or "ttcf".
bool sniffFontFile(const std::uint8_t* bytes, std::size_t length);
inline bool sniffFontFile(const FontBytes& bytes) { return sniffFontFile(bytes.data(), bytes.size()); }

}  // namespace qzv::styles
