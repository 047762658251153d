// Tests of the style of one kind of song text (title, verses, chords, comments, ...), kept as JSON
// inside the display settings and read tolerantly (tolerant_json.h).
#include "chordpro/records/text_style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chordpro/records/display_settings.h"

namespace qzv::chordpro {
namespace {

core::Json parseJson(const char* text) { return core::Json::parse(text); }
const SongTextStyle& verse() { return DisplaySettings::defaults()->verseStyle; }
const SongTextStyle& chorus() { return DisplaySettings::defaults()->chorusStyle; }

TEST(TextStyleTest, WritesOnlyWhatIsSet) {
  SongTextStyle s = verse();
  EXPECT_EQ(core::encodeJsonText(s.toJson()), R"({"fontFamily":null,"fontSize":16.0,"bold":false,"italic":false})");
  // 0xFFFF0000 is written as the decimal integer 4294901760. Both optional members appear only now
  // that they differ from none and 1.0.
  s = s.copyWith({.color = 0xFFFF0000, .lineHeight = 1.2});
  EXPECT_EQ(core::encodeJsonText(s.toJson()),
            R"({"fontFamily":null,"fontSize":16.0,"bold":false,"italic":false,"color":4294901760,"lineHeight":1.2})");
}

TEST(TextStyleTest, ReadsWithTheSlotDefaults) {
  const SongTextStyle s = SongTextStyle::fromJson(parseJson(R"({"fontSize":18})"), verse());
  EXPECT_EQ(s.fontSize, 18.0);
  EXPECT_FALSE(s.bold);
  EXPECT_FALSE(s.italic);
  EXPECT_EQ(s.fontFamily, std::nullopt);
  EXPECT_EQ(s.lineHeight, 1.0);
  // The tablature slot's family is used only when the key is missing altogether.
  const SongTextStyle& tab = DisplaySettings::defaults()->tabStyle;
  EXPECT_EQ(SongTextStyle::fromJson(parseJson("{}"), tab).fontFamily, std::nullopt);
}

TEST(TextStyleTest, UnreadableValuesRoundTrip) {
  const SongTextStyle s = SongTextStyle::fromJson(parseJson(R"({"fontSize":"big","extra":[1]})"), chorus());
  // The size "big" cannot be read, so the chorus default of 16.0 is used, and italic is true
  // because the chorus slot, unlike the verse slot, is italic by default.
  EXPECT_EQ(s.fontSize, 16.0);
  EXPECT_TRUE(s.italic);
  EXPECT_EQ(core::encodeJsonText(s.toJson()), R"({"fontFamily":null,"fontSize":"big","bold":false,"italic":true,"extra":[1]})");
  // Once the size is really set, the new value replaces the unreadable "big", while the unknown
  // "extra" is still carried along.
  EXPECT_EQ(core::encodeJsonText(s.copyWith({.fontSize = 20}).toJson()),
            R"({"fontFamily":null,"fontSize":20.0,"bold":false,"italic":true,"extra":[1]})");

  // The number equals opaque red but is written as a floating-point value, and only JSON integers
  // count as colours. It stays in the file as it was, without colouring anything.
  const SongTextStyle red = SongTextStyle::fromJson(parseJson(R"({"color":4294901760.0})"), verse());
  EXPECT_EQ(red.color, std::nullopt);
  EXPECT_EQ(core::encodeJsonText(red.toJson()),
            R"({"fontFamily":null,"fontSize":16.0,"bold":false,"italic":false,"color":4294901760.0})");
  // The colour is already none here, so clearing it has to act on the unread value; otherwise
  // 4294901760.0 would appear in the output again.
  EXPECT_EQ(core::encodeJsonText(red.copyWith({.clearColor = true}).toJson()),
            R"({"fontFamily":null,"fontSize":16.0,"bold":false,"italic":false})");
  // A clear flag wins over a value given in the same call.
  EXPECT_EQ(verse().copyWith({.color = 1, .clearColor = true}).color, std::nullopt);
}

TEST(TextStyleTest, LayoutBoundsKeepTheStoredValue) {
  const SongTextStyle huge = SongTextStyle::fromJson(parseJson(R"({"fontSize":1e9,"lineHeight":-5})"), verse());
  EXPECT_EQ(huge.fontSize, 1e9);
  // The layout accessors limit 1e9 to 200 and raise -5 to 0.5, while the fields and the written
  // JSON keep the stored numbers.
  EXPECT_EQ(huge.fontSizeForLayout(), 200.0);
  EXPECT_EQ(huge.lineHeightForLayout(), 0.5);
  EXPECT_EQ(core::encodeJsonText(huge.toJson()),
            R"({"fontFamily":null,"fontSize":1000000000.0,"bold":false,"italic":false,"lineHeight":-5.0})");
}

}  // namespace
}  // namespace qzv::chordpro
