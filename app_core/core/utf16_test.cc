// Tests of UTF-8 text measured in UTF-16 code units.
#include "core/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzv::core {
namespace {

// "A😀é b": A (1 byte, 1 unit), U+1F600 (4 bytes, 2 units), é (2 bytes, 1 unit), space, b.
const std::string kText = "A\xF0\x9F\x98\x80\xC3\xA9 b";

TEST(Utf16Test, OffsetsCountSurrogatePairsAsTwoUnits) {
  EXPECT_EQ(utf16Length(kText), 6u);
  EXPECT_EQ(toUtf16(kText).size(), 6u);
  struct Case {
    std::size_t byte, unit;
  };
  for (auto [byte, unit] : {Case{0, 0}, Case{1, 1}, Case{5, 3}, Case{7, 4}, Case{9, 6}}) {
    EXPECT_EQ(utf16Offset(kText, byte), unit) << byte;
    EXPECT_EQ(byteOffset(kText, unit), byte) << unit;
  }
  EXPECT_EQ(utf16Offset(kText, 3), 1u);     // inside the emoji: its start
  EXPECT_EQ(byteOffset(kText, 2), 1u);      // between its two halves: its start
  EXPECT_EQ(byteOffset(kText, 100), kText.size());
  EXPECT_EQ(utf16Substring(kText, 1, 4), "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(toUtf8(toUtf16(kText)), kText);
}

TEST(Utf16Test, InvalidInputReadsAsReplacementCharacters) {
  const std::string bad = std::string("a\xFF") + "\xE2\x82" + "b" + std::string(1, '\0') + "\xED\xA0\x80";
  const auto u = toUtf16(bad);
  EXPECT_EQ(utf16Length(bad), u.size());
  EXPECT_EQ(u[1], u'\uFFFD');
  EXPECT_FALSE(isValidUtf8(bad));
  const auto clean = sanitizeUtf8(bad);
  EXPECT_TRUE(isValidUtf8(clean));
  EXPECT_EQ(toUtf16(clean), u);
  EXPECT_EQ(toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // a lone surrogate
}

TEST(Utf16Test, OnePassTellsAsciiOtherUtf8AndIllFormedText) {
  const std::string run(9, 'a');  // past one eight-byte word
  std::string cyrillic;  // sixteen bytes of "Ж"
  for (int i = 0; i < 8; ++i) cyrillic += "\xD0\x96";
  const struct {
    std::string text;
    Utf8Kind kind;
  } cases[] = {
      {"", Utf8Kind::ascii},
      {run + "\x7F", Utf8Kind::ascii},
      {run + "\xC3\xA9", Utf8Kind::valid},
      {"\xF0\x9F\x98\x80" + run, Utf8Kind::valid},
      {run + "\xC3\xA9\xE2\x82", Utf8Kind::invalid},  // cut short at the end
      {run + "\xC0\xAF", Utf8Kind::invalid},          // overlong
      {"\xED\xA0\x80" + run, Utf8Kind::invalid},       // a surrogate
      {"ab\xC3\xA9" + run, Utf8Kind::valid},           // inside a word of ASCII
      {"abc\xC0\xAF" + run, Utf8Kind::invalid},
      {"abcdefg\x80" + run, Utf8Kind::invalid},          // the word's last byte
      // Past and inside a block of sixteen bytes.
      {run + run + "\x7F", Utf8Kind::ascii},
      {run + "abcdef\xE2\x82\xAC" + run, Utf8Kind::valid},  // the block's last bytes
      {run + "abcdefg\xBF" + run, Utf8Kind::invalid},           // a lone continuation as its last byte
      {run + run + "\xF4\x90\x80\x80", Utf8Kind::invalid},  // past U+10FFFF
      // Runs of characters that are not ASCII: two-byte ones at the ends of their range, mixed
      // with longer ones, and cut short or ill-formed inside the run.
      {"\xD0\x96\xD0\xB8\xC2\x80\xDF\xBF\xE2\x82\xAC\xD0\xB7\xF0\x9F\x98\x80\xC3\xA9" + run, Utf8Kind::valid},
      {"\xD0\x96\xD0\xB8\xD0", Utf8Kind::invalid},
      {"\xD0\x96\xC1\xBF", Utf8Kind::invalid},
      {"\xD0\x96\xD0\xC0" + run, Utf8Kind::invalid},
      {"\xD0\x96\xE0\x80\x80", Utf8Kind::invalid},
      {"\xD0\x96\xBF\xD0\x96", Utf8Kind::invalid},
      // Blocks of sixteen bytes of ASCII and two-byte characters, one straddling the block's end,
      // and two-byte look-alikes: a lead before ASCII, an overlong lead, continuations without one.
      {cyrillic + cyrillic + run, Utf8Kind::valid},
      {"a" + cyrillic + "a" + cyrillic, Utf8Kind::valid},
      {cyrillic.substr(0, 14) + "\xD0" "a" + run, Utf8Kind::invalid},
      {cyrillic.substr(0, 14) + "\xC1\x80" + run, Utf8Kind::invalid},
      {cyrillic.substr(0, 14) + "\x80\x80" + run, Utf8Kind::invalid},
      {"ab" + cyrillic.substr(0, 12) + "\xE0\x80" + run, Utf8Kind::invalid},
      // A two-byte character from the sixteenth byte on: whole, cut short, and followed by a
      // block whose own check fails.
      {"abcdefghijklmno\xD0\x96" + cyrillic + run, Utf8Kind::valid},
      {"abcdefghijklmno\xD0" "a" + run, Utf8Kind::invalid},
      {"abcdefghijklmno\xD0\x96\x80" + cyrillic + run, Utf8Kind::invalid},
      {"abcdefghijklmno\xD0", Utf8Kind::invalid},
      // Three-byte characters one after the other, at the ends of the leads that take any two
      // continuations, beside the leads that do not (E0 overlong below A0, ED surrogates).
      {"\xE5\xB7\x9D\xE6\x9C\x9D\xE1\x80\x80\xEC\xBF\xBF\xEE\x80\x80\xEF\xBF\xBF" + run, Utf8Kind::valid},
      {"\xE5\xB7\x9D\xE0\x9F\xBF" + run, Utf8Kind::invalid},
      {"\xE5\xB7\x9D\xED\xBF\xBF" + run, Utf8Kind::invalid},
      {"\xE5\xB7\x9D\xE6\x9C" "a" + run, Utf8Kind::invalid},
      {"\xE5\xB7\x9D\xE6\x9C", Utf8Kind::invalid},
      {"\xE5\xB7\x9D\xE6\xC0\x80" + run, Utf8Kind::invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyUtf8(c.text), c.kind) << c.text;
    EXPECT_EQ(isValidUtf8(c.text), c.kind != Utf8Kind::invalid) << c.text;
  }
}

TEST(Utf16Test, CursorAgreesWithTheWholeTextHelpersInAnyOrder) {
  const std::string bad = std::string("a\xFF") + "\xE2\x82" + "b\xF0\x9F\x98\x80" + "\xED\xA0\x80z";
  // Long enough for whole eight-byte words, with characters of every length across their edges.
  const std::string mixed = "Tönt es laut — \xF0\x9F\x8E\xB8 von fern 夜 und nah: Christ, der Retter ist da! \xF0\x9F\x98\x80é";
  for (const std::string& text : {kText, bad, mixed}) {
    const std::size_t units = utf16Length(text);
    const bool valid = isValidUtf8(text);
    if (valid) EXPECT_EQ(utf16LengthOfValidUtf8(text), units);
    Utf16Cursor validBytes(text, true);
    // Forward, backward, and start/end pairs that jump back, as a tokenizer asks for them.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i <= text.size() + 1; ++i) order.push_back(i);
    for (std::size_t i = text.size() + 1; i-- > 0;) order.push_back(i);
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) order.insert(order.end(), {i + 3, i, i + 1});
    Utf16Cursor bytes(text);
    Utf16Cursor unitsCursor(text);
    for (std::size_t at : order) {
      EXPECT_EQ(bytes.unitOf(at), utf16Offset(text, at)) << "byte " << at;
      if (valid) EXPECT_EQ(validBytes.unitOf(at), utf16Offset(text, at)) << "byte " << at << " of valid text";
      if (at <= units + 1) EXPECT_EQ(unitsCursor.byteOf(at), byteOffset(text, at)) << "unit " << at;
    }
  }
}

}  // namespace
}  // namespace qzv::core
