// Tests of the font collection reader: bounds, the choice of the most regular face, the layout of
// an extracted face, and a collection made of two real fonts whose extracted face FreeType reads.
#include "styles/font_collection.h"

// clang-format off
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
// clang-format on
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qzv::styles {
namespace {

// Builds collections byte by byte, sends them through the reader and checks the error raised, the
// face picked or the layout written. The writing helpers grow the buffer when a field lies past
// its end, so headers, directories and tables can be put together in file order. Positions are
// offsets from the start of the whole collection. One last test wraps two installed fonts and has
// fontconfig read the extracted face back.
void put32(FontBytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
void put16(FontBytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}
// Unlike `put32` it does not grow the buffer; the four bytes must already be there.
std::uint32_t get32(const FontBytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
std::uint32_t tag(const char* s) { return (std::uint32_t(s[0]) << 24) | (s[1] << 16) | (s[2] << 8) | s[3]; }

// The buffer is 12 bytes long afterwards, with no room yet for the face offsets; the caller adds
// those slots before any face.
FontBytes header(std::uint32_t numFonts) {
  FontBytes b{'t', 't', 'c', 'f', 0, 1, 0, 0};
  put32(b, 8, numFonts);
  return b;
}

// A face at the end of `b` with one "OS/2" table (weight, fsSelection) and optionally a "head"
// table (macStyle); returns its offset.
std::uint32_t addFace(FontBytes& b, std::uint16_t weight, std::uint16_t fsSelection, bool withOs2 = true,
                      std::uint16_t macStyle = 0) {
  // Taken before anything is written, since every later write moves the end of `b`.
  const auto face = std::uint32_t(b.size());
  const std::uint16_t n = withOs2 ? 2 : 1;
  put32(b, face, 0x00010000);
  put16(b, face + 4, n);
  // The directory gets its full size first, so that the table data appended next starts behind it.
  // Bytes not written later, checksums among them, stay zero.
  b.resize(face + 12 + 16 * n);
  const auto headAt = std::uint32_t(b.size());
  b.resize(headAt + 54);
  put16(b, headAt + 44, macStyle);
  put32(b, face + 12, tag("head"));
  // A record is tag, checksum, offset, length, four bytes each. The first begins at face + 12, so
  // its offset field is at + 20 and its length at + 24; the "OS/2" record follows at + 28.
  put32(b, face + 20, headAt);
  put32(b, face + 24, 54);
  if (withOs2) {
    const auto os2At = std::uint32_t(b.size());
    b.resize(os2At + 96);
    put16(b, os2At + 4, weight);
    put16(b, os2At + 62, fsSelection);
    put32(b, face + 28, tag("OS/2"));
    put32(b, face + 36, os2At);
    put32(b, face + 40, 96);
  }
  return face;
}

constexpr std::uint16_t kItalic = 1, kBold = 1 << 5, kRegular = 1 << 6;

FontBytes collectionOf(const std::vector<std::tuple<std::uint16_t, std::uint16_t, bool>>& faces) {
  FontBytes b = header(std::uint32_t(faces.size()));
  // The offset slots must exist before the first face is appended, or that face would begin where
  // the offsets belong.
  b.resize(12 + 4 * faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto& [weight, fs, os2] = faces[i];
    // A face's offset is known only when `addFace` returns. Both calls take the buffer by
    // reference, so its growth in between does no harm.
    put32(b, 12 + 4 * i, addFace(b, weight, fs, os2));
  }
  return b;
}

std::size_t picked(const FontBytes& b) {
  return pickCollectionFace(b.size(), b.data(), collectionFaceOffsets(b.data(), b.size()));
}

TEST(FontCollectionTest, AnythingButACollectionComesBackUnchanged) {
  // The first input starts with "ttcf" but has 11 bytes, one fewer than a collection needs. The
  // others are a short sfnt beginning and an empty buffer.
  for (FontBytes input : {FontBytes{'t', 't', 'c', 'f', 0, 0, 0, 0, 0, 0, 1}, FontBytes{0, 1, 0, 0, 9}, FontBytes{}}) {
    EXPECT_FALSE(isFontCollection(input));
    EXPECT_EQ(readFontCollection(input), input);
  }
}

TEST(FontCollectionTest, MalformedCollectionsRaiseTheirFormatError) {
  FontBytes faceNearEnd = header(1);
  put32(faceNearEnd, 12, 0);
  // The face directory at 36 would need bytes up to 48, but the buffer ends at 40.
  faceNearEnd.resize(40);
  put32(faceNearEnd, 12, 36);  // 4 bytes before the end
  FontBytes tooManyRecords = header(1);
  put32(tooManyRecords, 12, 16);
  // The face starts at 16, so its table count is at 20. The records would end at 828, far past the
  // 64 bytes.
  put16(tooManyRecords, 20, 50);  // 50 records declared
  tooManyRecords.resize(64);
  FontBytes tablePastEnd = collectionOf({{400, kRegular, true}});
  // 16 is the face, 12 its header, 16 the "head" record and 8 the offset field within the "OS/2"
  // record. Ten bytes remain at the new offset, enough for the scoring to read a weight, so the
  // error comes from the extraction.
  put32(tablePastEnd, 16 + 12 + 16 + 8, std::uint32_t(tablePastEnd.size() - 10));  // OS/2 offset near the end
  FontBytes hugeOffset = header(1);
  put32(hugeOffset, 12, 0xFFFFFFF8u);  // 32-bit overflow of offset + 12
  FontBytes fourBillionFaces = header(0xFFFFFFFFu);

  const std::vector<std::pair<FontBytes, std::string>> cases{
      {header(0), "Empty font collection"},
      {[] { auto b = header(3); b.resize(20); return b; }(), "Font offset table past end of collection"},
      {fourBillionFaces, "Font offset table past end of collection"},
      {faceNearEnd, "Font directory past end of collection"},
      {hugeOffset, "Font directory past end of collection"},
      {tooManyRecords, "Table records past end of collection"},
      {tablePastEnd, "Table extends past end of collection"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      // Runs the whole path, so each case also shows that no earlier step raises a different
      // message. An exception of another type is not caught and fails the test.
      readFontCollection(bytes);
      ADD_FAILURE() << "no error for " << message;
    } catch (const FontFormatError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(FontCollectionTest, TheMostRegularFaceIsChosen) {
  // No OS/2 against REGULAR at 400.
  EXPECT_EQ(picked(collectionOf({{0, 0, false}, {400, kRegular, true}})), 1u);
  // REGULAR at 500 (100) beats REGULAR, italic at 400 (10000).
  EXPECT_EQ(picked(collectionOf({{400, kRegular | kItalic, true}, {500, kRegular, true}})), 1u);
  // Bold against regular; equal scores keep the first.
  EXPECT_EQ(picked(collectionOf({{700, kBold, true}, {400, kRegular, true}})), 1u);
  // Both score 0, and the first one stays.
  EXPECT_EQ(picked(collectionOf({{400, kRegular, true}, {400, kRegular, true}})), 0u);
  // "head" marks bold; fsSelection cannot clear it.
  FontBytes b = header(2);
  // Makes room for both offsets, at 12 and 16, so the faces begin at 20.
  b.resize(20);
  put32(b, 12, addFace(b, 400, kRegular, true, /*macStyle bold*/ 1));
  put32(b, 16, addFace(b, 400, kRegular | kItalic));
  EXPECT_EQ(picked(b), 0u);  // 2000 against 10000
}

// The directory is written by hand: the face at 16, its records at 28 and 44, the data from 60.
// The tables have 5 and 3 bytes and lie back to back in the input, so the output must move the
// second one.
TEST(FontCollectionTest, AnExtractedFacePlacesItsTablesOnFourByteBoundaries) {
  FontBytes b = header(1);
  put32(b, 12, 16);
  put32(b, 16, 0x00010000);
  put16(b, 20, 2);
  b.resize(16 + 12 + 32);
  const auto dataAt = std::uint32_t(b.size());
  for (std::uint8_t v : {1, 2, 3, 4, 5, 6, 7, 8}) b.push_back(v);
  put32(b, 28, tag("aaaa"));
  put32(b, 36, dataAt);
  put32(b, 40, 5);
  put32(b, 44, tag("bbbb"));
  // This puts the second table at 65, which is not a multiple of four.
  put32(b, 52, dataAt + 5);
  put32(b, 56, 3);
  const FontBytes face = readFontCollection(b);
  // 12 + 2 * 16 = 44 bytes of directory, 5 bytes rounded up to 52, then 3 bytes rounded up to 56.
  ASSERT_EQ(face.size(), 56u);
  EXPECT_EQ(get32(face, 0), 0x00010000u);
  // The offset field of the first record; the second record starts at 28. Both offsets now count
  // from the start of the extracted font.
  EXPECT_EQ(get32(face, 12 + 8), 44u);
  EXPECT_EQ(get32(face, 28 + 8), 52u);
  EXPECT_EQ(face[44], 1);
  EXPECT_EQ(face[48], 5);
  EXPECT_EQ(face[49], 0);  // padding
  EXPECT_EQ(face[52], 6);
  // searchRange 32, entrySelector 1, rangeShift 0 for two tables.
  EXPECT_EQ(face[7], 32);
  EXPECT_EQ(face[9], 1);
  EXPECT_EQ(face[11], 0);
}

// A file that cannot be opened gives an empty buffer, which the caller has to check for.
FontBytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return FontBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A collection holding whole fonts one after another, their table offsets moved to their place.
FontBytes collectionOfFonts(const std::vector<FontBytes>& fonts) {
  FontBytes out = header(std::uint32_t(fonts.size()));
  out.resize(12 + 4 * fonts.size());
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    while (out.size() % 4) out.push_back(0);
    const auto base = std::uint32_t(out.size());
    put32(out, 12 + 4 * i, base);
    out.insert(out.end(), fonts[i].begin(), fonts[i].end());
    // The table count in the font's own header, two big-endian bytes at offset 4.
    const std::uint16_t n = std::uint16_t((fonts[i][4] << 8) | fonts[i][5]);
    // A standalone font counts its table offsets from its own first byte. In the collection they
    // count from the first byte of the whole file, so each one grows by `base`.
    for (std::uint16_t t = 0; t < n; ++t) put32(out, base + 12 + 16 * t + 8, get32(out, base + 12 + 16 * t + 8) + base);
  }
  return out;
}

// The bold font is put first, so picking the first face would fail the test. It needs the DejaVu
// fonts installed in the folder named below.
TEST(FontCollectionTest, TheRegularFaceOfARealCollectionLoadsInFreeType) {
  const std::filesystem::path folder = "/usr/share/fonts/truetype/dejavu";
  const FontBytes bold = readFile(folder / "DejaVuSans-Bold.ttf");
  const FontBytes regular = readFile(folder / "DejaVuSans.ttf");
  ASSERT_FALSE(bold.empty());
  ASSERT_FALSE(regular.empty());
  const FontBytes face = readFontCollection(collectionOfFonts({bold, regular}));
  ASSERT_TRUE(sniffFontFile(face));

  FcBlanks* blanks = nullptr;
  int count = 0;
  const auto file = std::filesystem::temp_directory_path() / "font_collection_test_face.ttf";
  // The query takes a file name, so the face goes to disk. The unnamed stream is closed at the end
  // of this statement, which flushes the bytes before the query opens the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(face.data()), std::streamsize(face.size()));
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, blanks, &count);
  ASSERT_NE(pattern, nullptr);
  FcChar8* style = nullptr;
  int weight = 0;
  // The string returned belongs to the pattern, so `style` is compared before `FcPatternDestroy`.
  FcPatternGetString(pattern, FC_STYLE, 0, &style);
  FcPatternGetInteger(pattern, FC_WEIGHT, 0, &weight);
  // "Book" is the style name of the plain DejaVu Sans, which tells it from the bold face.
  EXPECT_STREQ(reinterpret_cast<const char*>(style), "Book");
  EXPECT_LT(weight, FC_WEIGHT_BOLD);
  FcPatternDestroy(pattern);
  std::filesystem::remove(file);
}

TEST(FontCollectionTest, SniffingAcceptsSfntSignaturesOnly) {
  // The first three bytes of a TrueType signature are not enough.
  EXPECT_FALSE(sniffFontFile(FontBytes{0, 1, 0}));
  EXPECT_TRUE(sniffFontFile(FontBytes{'t', 'r', 'u', 'e'}));
  EXPECT_TRUE(sniffFontFile(FontBytes{'O', 'T', 'T', 'O', 1}));
  EXPECT_TRUE(sniffFontFile(FontBytes{0, 1, 0, 0}));
  // Only the first four bytes count; the signature that follows at offset 4 does not make this an
  // sfnt font.
  EXPECT_FALSE(sniffFontFile(FontBytes{'w', 'O', 'F', '2', 0, 1, 0, 0}));
}

}  // namespace
}  // namespace qzv::styles
