// Tests of the options of printed output and their JSON forms.
#include "settings/print_settings.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <nlohmann/json.hpp>

namespace qzv::settings {
namespace {

using core::Json;

// Feeds JSON text through fromJson and checks three things: the fields it yields, the unreadValues
// and unknownKeys kept beside them, and what toJson writes back. Several tests then read the
// written form again, since a round trip must give an equal record. Changes go through copyWith,
// which applies a function to a copy and leaves its source as it was. Paper sizes by index and
// region and the plainer SetlistPrintSettings come last. The region test switches ICU's
// process-wide default locale, so it saves the previous one first and sets it again after its
// loop.
Json parse(const char* text) { return Json::parse(text); }
PrintSettings read(const char* text) { return PrintSettings::fromJson(parse(text)); }

TEST(PrintSettingsTest, AnEmptyObjectGivesTheDefaultsAndWritesEveryKnownKeyInOrder) {
  const PrintSettings s = read("{}");
  EXPECT_EQ(s, PrintSettings{});
  EXPECT_TRUE(s.unknownKeys.empty());
  EXPECT_TRUE(s.unreadValues.empty());
  const Json out = s.toJson();
  // The number of known keys. A field that adds a key changes it, and with it the 41 expected in
  // the unknown keys test, which is these 39 and two more.
  ASSERT_EQ(out.size(), 39u);
  // First and last key show that Json keeps insertion order; sorted keys would not begin with
  // showTitle.
  EXPECT_EQ(out.begin().key(), "showTitle");
  EXPECT_EQ((--out.end()).key(), "evenPageRule");
  EXPECT_EQ(out["chartScaleV"], 2);
  // An absent cover title is written as null rather than left out, so the number of keys does not
  // depend on it.
  EXPECT_EQ(out["coverTitle"], nullptr);
  // The version follows the chart scale directly.
  auto it = out.find("chordChartScale");
  EXPECT_EQ((++it).key(), "chartScaleV");
  EXPECT_EQ(PrintSettings::fromJson(out), s);
  // A whole double keeps its ".0" in the text.
  EXPECT_NE(core::encodeJsonText(out).find(R"("scale":1.0,)"), std::string::npos);
}

// A stored value the record cannot use reads as the field's default or limit and is written back
// while the field stays untouched; once changed, the new value is written.
TEST(PrintSettingsTest, UnusableValuesAreWrittenBackUntilTheFieldChanges) {
  struct Case {
    const char* stored;
    const char* key;
    Json writtenBack;
  };
  const Case cases[] = {
      {R"({"columnCount": 7})", "columnCount", 7},
      {R"({"columnCount": "two"})", "columnCount", "two"},
      {R"({"columnCount": 2.5})", "columnCount", 2.5},
      {R"({"tocColumnCount": 0})", "tocColumnCount", 0},
      {R"({"chordDiagramScale": 5})", "chordDiagramScale", 5},
      {R"({"scale": 0.1})", "scale", 0.1},
      {R"({"showTitle": "yes"})", "showTitle", "yes"},
      {R"({"headerText": 4})", "headerText", 4},
      {R"({"coverTitle": false})", "coverTitle", false},
      {R"({"paperSize": 3})", "paperSize", 3},
      {R"({"borderInsetLeft": 12.3})", "borderInsetLeft", 12.3},
      {R"({"borderInsetTop": -4})", "borderInsetTop", -4},
  };
  for (const auto& c : cases) {
    const PrintSettings s = read(c.stored);
    EXPECT_FALSE(s.unreadValues.empty()) << c.stored;
    // Compared with the stored value itself, not with the value the field took: for columnCount 7
    // the output must hold 7 although the field reads 4.
    EXPECT_TRUE(core::jsonDeepEquals(s.toJson()[c.key], c.writtenBack)) << c.stored;
  }

  const PrintSettings seven = read(R"({"columnCount": 7})");
  EXPECT_EQ(seven.columnCount, 4);
  // The field now differs from what the stored 7 had given it, so 3 is written in its place.
  EXPECT_EQ(seven.copyWith([](PrintSettings& p) { p.columnCount = 3; }).toJson()["columnCount"], 3);
  // Another field's change keeps the stored value.
  EXPECT_EQ(seven.copyWith([](PrintSettings& p) { p.scale = 1.5; }).toJson()["columnCount"], 7);
  // Text gives the default 1, a fraction is cut off (2.5 reads as 2), and a number above the range
  // gives its limit (5 reads as 3.0).
  EXPECT_EQ(read(R"({"columnCount": "two"})").columnCount, 1);
  EXPECT_EQ(read(R"({"columnCount": 2.5})").columnCount, 2);
  EXPECT_EQ(read(R"({"chordDiagramScale": 5})").chordDiagramScale, 3.0);
  EXPECT_TRUE(read(R"({"showTitle": "yes"})").showTitle);
  EXPECT_EQ(read(R"({"coverTitle": false})").coverTitle, std::nullopt);
}

TEST(PrintSettingsTest, ChartScaleIsConvertedFromTheRelativeFormOnce) {
  // Without a version the chart scale is relative to the diagram scale: 1.5 times 2 gives 3.0.
  // With chartScaleV 2 the stored 1.5 is taken as it is. A missing chart scale counts as 1, so 1
  // times 2 gives 2.0.
  EXPECT_DOUBLE_EQ(read(R"({"chordDiagramScale": 2, "chordChartScale": 1.5})").chordChartScale, 3.0);
  EXPECT_DOUBLE_EQ(read(R"({"chordDiagramScale": 2, "chordChartScale": 1.5, "chartScaleV": 2})").chordChartScale, 1.5);
  EXPECT_DOUBLE_EQ(read(R"({"chordDiagramScale": 2})").chordChartScale, 2.0);
  // The version must be a number: the text "2" does not count, so the scale is multiplied as if no
  // version were there.
  EXPECT_DOUBLE_EQ(read(R"({"chordDiagramScale": 2, "chordChartScale": 1.5, "chartScaleV": "2"})").chordChartScale, 3.0);
  // The conversion clamps without keeping the stored value.
  const PrintSettings big = read(R"({"chordDiagramScale": 2.5, "chordChartScale": 2})");
  // 2 times 2.5 is 5, which is cut to the upper limit 3.0.
  EXPECT_DOUBLE_EQ(big.chordChartScale, 3.0);
  EXPECT_TRUE(big.unreadValues.empty());
  // Written with its version, so a second read does not multiply again.
  const PrintSettings once = read(R"({"chordDiagramScale": 2, "chordChartScale": 1.5})");
  EXPECT_DOUBLE_EQ(PrintSettings::fromJson(once.toJson()).chordChartScale, 3.0);
}

TEST(PrintSettingsTest, IndexesAndInsetsReadWithinTheirRanges) {
  EXPECT_EQ(read(R"({"paperSize": 3})").paperSize, PaperSize::a4);
  EXPECT_EQ(read(R"({"paperSize": 2})").paperSize, PaperSize::legal);
  EXPECT_EQ(read(R"({"songOrder": 3})").songOrder, TamberloOrder::groupedByKey);
  EXPECT_EQ(read(R"({"songOrder": -1})").songOrder, TamberloOrder::setlist);
  EXPECT_EQ(read(R"({"chordDiagramPosition": 4})").chordDiagramPosition, ChordDiagramPosition::bottomOfPage);
  // Insets go to the nearest half and stay within 0 to 80. 12.3 gives 12.5, the midpoint 12.25
  // goes up to 12.5, and 0.24 goes down to 0.
  const std::pair<double, double> insets[] = {{12.3, 12.5}, {100, 80}, {-4, 0}, {12.25, 12.5}, {12.5, 12.5}, {0.24, 0}};
  for (auto [stored, inset] : insets) {
    Json object = {{"borderInsetLeft", stored}};
    const PrintSettings s = PrintSettings::fromJson(object);
    EXPECT_DOUBLE_EQ(s.borderInsetLeft, inset) << stored;
    // Rounding counts as a change too, so the stored number is set aside whenever the inset
    // differs from it; of these rows only 12.5 leaves unreadValues empty.
    EXPECT_EQ(s.unreadValues.empty(), stored == inset) << stored;
  }
  EXPECT_EQ(roundBorderInset(std::nan("")), 0.0);
  EXPECT_EQ(roundBorderInset(0.75), 1.0);
}

TEST(PrintSettingsTest, UnknownKeysSurviveAfterTheKnownKeys) {
  const PrintSettings s = read(R"({"future": {"a": [1, 2]}, "showTitle": false, "zeta": null})");
  EXPECT_FALSE(s.showTitle);
  const Json out = s.toJson();
  ASSERT_EQ(out.size(), 41u);
  auto it = out.end();
  --it;
  // Unknown keys keep their own order behind the known ones, even though "future" stood before
  // showTitle in the input. A null value is kept as well.
  EXPECT_EQ(it.key(), "zeta");
  --it;
  EXPECT_EQ(it.key(), "future");
  EXPECT_EQ(it.value(), parse(R"({"a": [1, 2]})"));
  EXPECT_EQ(PrintSettings::fromJson(out), s);
  // Both records have showTitle false and differ only in their unknown keys, so those take part in
  // equality.
  EXPECT_NE(s, PrintSettings{}.copyWith([](PrintSettings& p) { p.showTitle = false; }));
}

TEST(PrintSettingsTest, CopiesKeepTheCoverTextsUnlessGiven) {
  const PrintSettings source = read(R"({"coverTitle": "Summer", "coverSubtitle": "Tour"})");
  const PrintSettings scaled = source.copyWith([](PrintSettings& p) { p.scale = 1.4; });
  EXPECT_EQ(scaled.coverTitle, "Summer");
  EXPECT_EQ(scaled.coverSubtitle, "Tour");
  EXPECT_DOUBLE_EQ(scaled.scale, 1.4);
  const PrintSettings retitled = source.copyWith([](PrintSettings& p) { p.coverTitle = "Winter"; });
  EXPECT_EQ(retitled.coverTitle, "Winter");
  EXPECT_EQ(retitled.coverSubtitle, "Tour");
}

TEST(PaperSizeTest, IndexesFallBackToTheRegionsSize) {
  // A valid index decides by itself; the region matters only when the index is missing or out of
  // range, as with 7 in the loop.
  EXPECT_EQ(paperSizeFromIndex(1), PaperSize::letter);
  EXPECT_EQ(paperSizeFromIndex(0), PaperSize::a4);
  const std::pair<const char*, PaperSize> regions[] = {
      {"en_CA", PaperSize::letter}, {"de_DE", PaperSize::a4}, {"en", PaperSize::a4},
      {"es_MX", PaperSize::letter}, {"fil_PH", PaperSize::letter}, {"en_GB", PaperSize::a4},
  };
  const icu::Locale previous = icu::Locale::getDefault();
  for (auto [locale, size] : regions) {
    // Set anew on each turn, because ICU calls do nothing when they are handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(paperSizeFromIndex(std::nullopt), size) << locale;
    EXPECT_EQ(paperSizeFromIndex(7), size) << locale;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(previous, status);
  // Region codes match in lower case too; an unlisted or empty code gives A4.
  EXPECT_EQ(paperSizeForRegionCode("us"), PaperSize::letter);
  EXPECT_EQ(paperSizeForRegionCode("DD"), PaperSize::a4);
  EXPECT_EQ(paperSizeForRegionCode(""), PaperSize::a4);
}

TEST(SetlistPrintSettingsTest, ReadsPlainlyWithDefaults) {
  const auto s = SetlistPrintSettings::fromJson(parse(R"({"scale": 3, "showKey": "no", "positionStyle": 2})"));
  // 3 is cut to the upper limit 2.0, and the text "no" is not a boolean, so showKey stays true.
  EXPECT_EQ(s.scale, 2.0);
  EXPECT_TRUE(s.showKey);
  EXPECT_EQ(s.positionStyle, SetlistListPositionStyle::number);
  const auto b = SetlistPrintSettings::fromJson(parse(R"({"scale": 0.7, "positionStyle": 1, "showArtist": false, "x": 1})"));
  EXPECT_EQ(b.positionStyle, SetlistListPositionStyle::bullet);
  EXPECT_FALSE(b.showArtist);
  // The exact text fixes the order of the keys. The unknown "x" is gone: unlike PrintSettings,
  // this record does not carry unknown keys along.
  EXPECT_EQ(core::encodeJsonText(b.toJson()),
            R"({"scale":0.7,"positionStyle":1,"showDescription":true,"showBandName":true,"showEventDate":true,)"
            R"("showEventLocation":true,"showStickyNotes":true,"showElementNotes":true,"showPlaytime":true,)"
            R"("showKey":true,"showArtist":false,"artistOnSecondLine":true})");
  EXPECT_EQ(SetlistPrintSettings::fromJson(b.toJson()), b);
  // positionStyle must be stored as an integer: 1 reads as bullet, but 1.0 falls back to the
  // default.
  EXPECT_EQ(SetlistPrintSettings::fromJson(parse(R"({"scale": "big", "positionStyle": 1.0})")), SetlistPrintSettings{});
}

}  // namespace
}  // namespace qzv::settings
