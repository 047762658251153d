// Tests of how one song is shown.
#include "chordpro/records/display_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chordpro/parsed_song.h"

namespace qzv::chordpro {
namespace {

// Parsing throws on malformed text, so a typo in a literal ends that test with an exception
// instead of passing on some fallback. Key order survives the parse, which the byte-for-byte
// comparisons below depend on.
core::Json settingsJson(const std::string& text) { return core::Json::parse(text); }

TEST(DisplaySettingsTest, DefaultRecordJson) {
  const std::string text = encodeDisplaySettings(*DisplaySettings::defaults());
  const core::Json j = settingsJson(text);
  // Fields that are left out of the JSON while they hold their default: unset optionals, an empty
  // list, a zero margin and some false switches. `showChordCharts` belongs here for another
  // reason: it is read but never written.
  for (const char* absent : {"customBlockStyles", "chordDiagramLineColor", "chordDiagramBassColorDark",
                             "chordDiagramDotsMatchLines", "theaterLeftMargin", "theaterLayoutId", "layoutIncludesMusical",
                             "showChordCharts"}) {
    EXPECT_FALSE(j.contains(absent)) << absent;
  }
  // Unlike the unset colours above, this unset optional is written as an explicit null. `j` is
  // const, so `operator[]` needs the key to be present.
  EXPECT_TRUE(j["chordSymbolFontFamily"].is_null());
  // The prefix stops right before the chordSpacing value. It pins the order of the first keys and
  // that a whole double keeps its fraction ("1.0", not "1").
  EXPECT_EQ(text.substr(0, 46), R"({"scale":1.0,"lineSpacing":1.4,"chordSpacing":)");
  EXPECT_EQ(j["tabStyle"]["fontFamily"], "Source Code Pro");
  EXPECT_TRUE(j.back().is_null());  // ends with chordSymbolFontFamily
  // Read back, the default JSON gives the same JSON.
  EXPECT_EQ(encodeDisplaySettings(DisplaySettings::fromJson(j)), text);
}

// A missing key does not always read as the member's default: chordSpacing becomes 1.4 although a
// new record has 0.7, and the scoped flag becomes false although a new record has true. So "{}"
// and an empty text decode to different settings.
TEST(DisplaySettingsTest, EmptyObjectFallsBackWithTwoQuirks) {
  const DisplaySettings s = DisplaySettings::fromJson(core::Json::object());
  EXPECT_EQ(s.chordSpacing, 1.4);
  EXPECT_FALSE(s.chordFingeringAssignmentsScoped);
  EXPECT_EQ(s.scale, 1.0);
  // A missing key is not an unreadable one, so nothing is carried for it.
  EXPECT_TRUE(s.unreadValues.empty());
  EXPECT_EQ(s.chordChartPosition, ChordChartPosition::off);
}

TEST(DisplaySettingsTest, RoundTripKeepsOrderUnknownKeysAndUnreadValuesByteForByte) {
  // Known keys in the record's order, an unreadable value in its place, unknown keys at the end.
  const std::string stored = encodeDisplaySettings(DisplaySettings::defaults()->copyWith({.capo = 3}));
  core::Json j = settingsJson(stored);
  // Assigning to an existing key keeps its position, while the two keys added next go to the end.
  // The parsed text therefore has the colour after futureFeature, an order the record does not
  // reproduce.
  j["scale"] = "huge";
  j["futureFeature"] = {{"nested", {1, 2.5, "x"}}, {"on", true}};
  j["chordDiagramDotColor"] = "#ff0000";
  const std::string text = core::encodeJsonText(j);
  const DisplaySettings s = DisplaySettings::fromJson(settingsJson(text));
  // The unreadable scale acts as 1.0 in use, while "huge" still goes back into its own place when
  // the record is written.
  EXPECT_EQ(s.scale, 1.0);
  EXPECT_EQ(s.capo, 3);
  std::string expected = text;
  // The colour the record does not write is appended after the known keys, before the unknown one.
  const std::string color = R"(,"chordDiagramDotColor":"#ff0000")";
  // The fragment starts with its comma, so cutting it out and inserting it before another comma
  // leaves valid JSON.
  expected.erase(expected.find(color), color.size());
  expected.insert(expected.find(R"(,"futureFeature")"), color);
  EXPECT_EQ(encodeDisplaySettings(s), expected);
  // A changed field writes its new value; the unknown key stays.
  const std::string changed = encodeDisplaySettings(s.copyWith({.scale = 1.5}));
  // Once a field is set, its new value must win over the unreadable text carried for it, or the
  // edit would be lost on saving.
  EXPECT_NE(changed.find(R"("scale":1.5)"), std::string::npos);
  EXPECT_NE(changed.find(R"("futureFeature":{"nested":[1,2.5,"x"],"on":true})"), std::string::npos);
  // A cleared colour drops its unread value.
  EXPECT_EQ(encodeDisplaySettings(s.copyWith({.clearChordDiagramDotColor = true})).find("#ff0000"), std::string::npos);
}

TEST(DisplaySettingsTest, FieldReadingRules) {
  // The old switch is converted on reading and only the new key is written, so a stored text moves
  // to the new form the next time it is saved.
  const DisplaySettings legacy = DisplaySettings::fromJson(settingsJson(R"({"showChordCharts":true})"));
  EXPECT_EQ(legacy.chordChartPosition, ChordChartPosition::topOfEachLine);
  const core::Json legacyJson = legacy.toJson();
  EXPECT_EQ(legacyJson["chordChartPosition"], "topOfEachLine");
  EXPECT_FALSE(legacyJson.contains("showChordCharts"));

  // Names match by exact case: "Top" is not "top", so the position falls back to off and the
  // stored text is carried.
  const DisplaySettings wrongCase = DisplaySettings::fromJson(settingsJson(R"({"chordChartPosition":"Top"})"));
  EXPECT_EQ(wrongCase.chordChartPosition, ChordChartPosition::off);
  EXPECT_EQ(wrongCase.toJson()["chordChartPosition"], "Top");

  // An unreadable value falls back to true here, whereas a missing key gives false. The two cases
  // must stay apart.
  const DisplaySettings scoped = DisplaySettings::fromJson(settingsJson(R"({"chordFingeringAssignmentsScoped":"yes"})"));
  EXPECT_TRUE(scoped.chordFingeringAssignmentsScoped);
  EXPECT_EQ(scoped.toJson()["chordFingeringAssignmentsScoped"], "yes");

  // A whole number written as a double loses nothing as an int, so 2.0 reads as 2 and is not
  // carried.
  EXPECT_EQ(DisplaySettings::fromJson(settingsJson(R"({"capo":2.0})")).capo, 2);
  EXPECT_TRUE(DisplaySettings::fromJson(settingsJson(R"({"capo":2.0})")).unreadValues.empty());
  // The fraction is cut off for use, 2.5 to 2. Since 2 no longer stands for the stored number, 2.5
  // is kept and written back.
  const DisplaySettings fraction = DisplaySettings::fromJson(settingsJson(R"({"capo":2.5})"));
  EXPECT_EQ(fraction.capo, 2);
  EXPECT_EQ(fraction.toJson()["capo"], 2.5);
  // Beyond the integer range the value saturates and the stored number goes back unchanged.
  const DisplaySettings huge = DisplaySettings::fromJson(settingsJson(R"({"capo":18446744073709551615})"));
  EXPECT_EQ(huge.capo, INT32_MAX);
  // The check is on the text because a double cannot hold this number exactly; a detour through
  // one would change its last digits.
  EXPECT_NE(encodeDisplaySettings(huge).find(R"("capo":18446744073709551615)"), std::string::npos);

  // "solo" gives no size and takes 20 from customBlockStyle, so that style has to be read before
  // the map. "bad" is no object: it gets no entry in the list, yet returns to its map on writing.
  // The fingering "x", whose value is not a string, is carried the same way.
  const DisplaySettings maps = DisplaySettings::fromJson(settingsJson(
      R"({"customBlockStyle":{"fontSize":20},"customBlockStyles":{"solo":{"bold":true},"bad":3},
          "chordFingeringAssignments":{"G":"320003","x":1}})"));
  ASSERT_EQ(maps.customBlockStyles.size(), 1u);
  EXPECT_EQ(maps.customBlockStyles[0].second.fontSize, 20.0);  // defaults from customBlockStyle
  EXPECT_TRUE(maps.customBlockStyles[0].second.bold);
  const core::Json j = maps.toJson();
  EXPECT_EQ(j["customBlockStyles"]["bad"], 3);
  EXPECT_EQ(core::encodeJsonText(j["chordFingeringAssignments"]), R"({"G":"320003","x":1})");
}

TEST(DisplaySettingsTest, CopyWithKeepsCarriedFields) {
  const DisplaySettings s =
      DisplaySettings::fromJson(settingsJson(R"({"chordSymbolScale":2.0,"chordGridScale":0.5,"chordSymbolFontFamily":"Mono"})"));
  // `Changes` has no member for the three carried fields, so they survive only if the copy starts
  // from the whole record.
  const DisplaySettings copy = s.copyWith({.scale = 2.0, .showChords = false});
  EXPECT_EQ(copy.chordSymbolScale, 2.0);
  EXPECT_EQ(copy.chordGridScale, 0.5);
  EXPECT_EQ(copy.chordSymbolFontFamily, "Mono");
  EXPECT_FALSE(copy.showChords);
  EXPECT_EQ(s.copyWith({.theaterLayoutId = "x", .clearTheaterLayoutId = true}).theaterLayoutId, std::nullopt);
}

TEST(DisplaySettingsTest, LayoutBoundsKeepTheStoredValue) {
  const DisplaySettings s =
      DisplaySettings::fromJson(settingsJson(R"({"scale":1e9,"chordDiagramScale":-5,"chorusInset":-3,"lineSpacing":0})"));
  // Bounds are applied in the ForLayout accessors, not on reading: 1e9 becomes 10, -5 becomes 0.1,
  // an inset of -3 becomes 0 and a line factor of 0 becomes 0.5. Saving therefore never replaces
  // the stored number with a bounded one.
  EXPECT_EQ(s.scaleForLayout(), 10.0);
  EXPECT_EQ(s.chordDiagramScaleForLayout(), 0.1);
  EXPECT_EQ(s.chorusInsetForLayout(), 0.0);
  EXPECT_EQ(s.lineSpacingForLayout(), 0.5);
  const core::Json j = s.toJson();
  EXPECT_EQ(j["scale"], 1e9);
  EXPECT_EQ(j["chordDiagramScale"], -5.0);
}

TEST(DisplaySettingsTest, DecodeCachesByText) {
  const auto defaults = DisplaySettings::defaults();
  for (std::optional<std::string_view> text :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""), std::optional<std::string_view>("  "),
        std::optional<std::string_view>("null"), std::optional<std::string_view>("[]"),
        std::optional<std::string_view>("{")}) {
    // Comparing shared pointers tests identity: each of these inputs must give the one default
    // record, not an equal copy.
    EXPECT_EQ(decodeSongDisplaySettings(text), defaults);
  }
  auto text = [](int i) { return R"({"capo":)" + std::to_string(i) + "}"; };
  const auto first = decodeSongDisplaySettings(text(0));
  // Needs the main thread, since elsewhere each call decodes anew. The string passed in is gone
  // after the statement, so the cache must own its key.
  EXPECT_EQ(decodeSongDisplaySettings(text(0)), first);
  // Together with text(0) this makes 32 distinct texts, exactly the capacity. Entries left by
  // earlier tests are older and drop out first.
  for (int i = 1; i < 32; ++i) decodeSongDisplaySettings(text(i));
  const auto second = decodeSongDisplaySettings(text(1));  // a hit: now the newest
  decodeSongDisplaySettings(text(32));                      // drops the oldest, text(0)
  EXPECT_EQ(decodeSongDisplaySettings(text(1)), second);
  // `first` still holds the old record, so its address cannot be reused and a different pointer
  // proves a new decode. This comes last because decoding text(0) again pushes out another entry.
  EXPECT_NE(decodeSongDisplaySettings(text(0)), first);
}

TEST(DisplaySettingsTest, FontDirectives) {
  const DisplaySettings& d = *DisplaySettings::defaults();
  // Slot and flags are matched without regard to case, and surrounding spaces are trimmed. "abc"
  // is no size, so each style keeps its own: 16 for the verse, 15 for the pre-chorus.
  auto [lyric, known] = d.applyFontDirective("Lyric", " Serif ", "abc", "", " TRUE ", "false");
  EXPECT_TRUE(known);
  for (const SongTextStyle* s : {&lyric.verseStyle, &lyric.preChorusStyle, &lyric.bridgeStyle}) {
    EXPECT_EQ(s->fontFamily, "Serif");
    EXPECT_TRUE(s->bold);
    EXPECT_FALSE(s->italic);
  }
  EXPECT_EQ(lyric.verseStyle.fontSize, 16.0);
  EXPECT_EQ(lyric.preChorusStyle.fontSize, 15.0);
  // The family "System" does not replace the tab font, while size and italic from the same
  // directive still apply.
  auto [tab, tabKnown] = d.applyFontDirective("tablature", "System", "11.5", "x", "false", "true");
  EXPECT_TRUE(tabKnown);
  EXPECT_EQ(tab.tabStyle.fontFamily, "Source Code Pro");
  EXPECT_EQ(tab.tabStyle.fontSize, 11.5);
  EXPECT_TRUE(tab.tabStyle.italic);
  EXPECT_FALSE(d.applyFontDirective("footer", "", "", "", "", "").second);
  // "nan" is accepted as a number by common parsers, so it has to be turned down explicitly; the
  // title stays at 22.
  EXPECT_EQ(d.applyFontDirective("title", "", "nan", "", "", "").first.titleStyle.fontSize, 22.0);
}

TEST(DisplaySettingsTest, SectionVisibility) {
  const DisplaySettings hidden = DisplaySettings::defaults()->copyWith({.showComments = false, .showTabs = false});
  SongSection s;
  s.kind = SectionType::commentBox;
  EXPECT_FALSE(isSectionVisible(s, hidden));
  s.kind = SectionType::tab;
  EXPECT_FALSE(isSectionVisible(s, hidden));
  // Grids have a switch of their own, so hiding tabs leaves them visible.
  s.kind = SectionType::grid;
  EXPECT_TRUE(isSectionVisible(s, hidden));
  EXPECT_TRUE(isSectionVisible(s, *DisplaySettings::defaults()));
}

// The cheap equality must say what comparing the encoded texts says: over texts that change each
// written key of the default record in turn, and texts that only look different (key order, a
// number written otherwise) or carry unknown keys and unread values.
TEST(DisplaySettingsTest, SameSettingsExactlyWhenTheEncodedTextsAreEqual) {
  const core::Json base = DisplaySettings::defaults()->toJson();
  std::vector<std::string> texts{"{}", base.dump()};
  for (auto it = base.begin(); it != base.end(); ++it) {
    core::Json changed = base;
    core::Json& v = changed[it.key()];
    // Branch order matters: `is_number` also holds for integers, and the fingering map is an
    // object that must not be given a fontSize. "off" turns into "top" so that the position stays
    // a readable name.
    if (v.is_boolean()) v = !v.get<bool>();
    else if (v.is_number_integer()) v = v.get<std::int64_t>() + 1;
    else if (v.is_number()) v = v.get<double>() + 0.25;
    else if (v.is_string()) v = v.get<std::string>() == "off" ? "top" : v.get<std::string>() + "x";
    else if (v.is_null()) v = "Serif";
    else if (it.key() == "chordFingeringAssignments") v = {{"G", "g1"}};
    else if (v.is_object()) v["fontSize"] = v["fontSize"].get<double>() + 1;
    texts.push_back(changed.dump());
  }
  // Some neighbours must meet, such as 1.20 and 12e-1, or the same known keys in another order.
  // Others must not, such as unknown keys in another order. 0.0 and -0.0 are equal under `==`, so
  // they test that numbers are compared exactly.
  const std::vector<std::string> alike{
      R"({"scale":1.2,"capo":1})", R"({"capo":1,"scale":1.2})", R"({"scale":1.20})", R"({"scale":12e-1})",
      R"({"theaterLeftMargin":0})", R"({"theaterLeftMargin":-0.0})", R"({"scale":-0.0})", R"({"scale":0.0})",
      R"({"chordDiagramLineColor":4278190080})", R"({"chordDiagramLineColor":4278190081})",
      R"({"chordFingeringAssignments":{"G":"a","C":"b"}})", R"({"chordFingeringAssignments":{"C":"b","G":"a"}})",
      R"({"customBlockStyles":{"solo":{"fontSize":12}}})", R"({"customBlockStyles":{"solo":{"fontSize":12.0,"bold":false}}})",
      R"({"customBlockStyles":{"solo":{"fontSize":13}}})", R"({"verseStyle":{"lineHeight":1.0}})",
      R"({"verseStyle":{"lineHeight":1.5}})",
      // Carried values: unknown keys (their order and number forms kept), unread values.
      R"({"zz":1})", R"({"zz":1.0})", R"({"zz":1,"yy":2})", R"({"yy":2,"zz":1})", R"({"scale":"big"})",
      R"({"scale":"small"})", R"({"capo":1.5})", R"({"capo":1.7})", R"({"capo":1})",
      R"({"chordFingeringAssignments":{"G":"a","C":3}})", R"({"chordFingeringAssignments":{"C":3,"G":"a"}})",
      R"({"verseStyle":{"fontSize":12,"zz":true}})", R"({"verseStyle":{"fontSize":"12"}})", R"({"showChordCharts":true})",
      R"({"chordChartPosition":"topOfEachLine"})", R"({"chordChartPosition":"sideways"})"};
  texts.insert(texts.end(), alike.begin(), alike.end());
  std::vector<std::shared_ptr<const DisplaySettings>> records;
  std::vector<std::string> encoded;
  for (const auto& text : texts) {
    records.push_back(std::make_shared<DisplaySettings>(DisplaySettings::fromJson(settingsJson(text))));
    encoded.push_back(encodeDisplaySettings(*records.back()));
  }
  int equalPairs = 0;
  // Runs over both orders of each pair and each record with itself, so the comparison is also
  // checked for symmetry.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      const bool same = encoded[i] == encoded[j];
      ASSERT_EQ(sameDisplaySettings(*records[i], *records[j]), same) << texts[i] << " / " << texts[j];
      if (same) {
        // Hashes are compared only for equal records; different records may share one.
        ASSERT_EQ(displaySettingsHash(*records[i]), displaySettingsHash(*records[j])) << texts[i] << " / " << texts[j];
        if (i != j) ++equalPairs;
      }
    }
  }
  // The look-alikes do meet (so the table tests the equal side too).
  EXPECT_GT(equalPairs, 10);
}

}  // namespace
}  // namespace qzv::chordpro
