#include "core/utf16.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qzv::core
