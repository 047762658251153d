// Tests of song-setting directives: the directives of a ChordPro text that set how the song is
// shown and played (fonts, line spacing, print switches, play time, transposition, capo, key).
#include "chordpro/song_settings.h"

#include <gtest/gtest.h>

#include "chordpro/records/display_settings.h"

namespace qzv::chordpro {
namespace {

using Kinds = std::set<FieldDirectiveKind>;

TEST(SongSettingsTest, FieldDirectivesStayOrGo) {
  const auto kept = parseSongSettingDirectives("{capo: 2}\nla", {.stripFieldDirectives = false});
  EXPECT_EQ(kept.body, "{capo: 2}\nla");
  EXPECT_EQ(kept.capo, 2);
  EXPECT_TRUE(kept.strippedFieldDirectives.empty());

  const auto stripped = parseSongSettingDirectives("{capo: 2}\n{transpose: -3}\n{duration: 3:20}\nla\n");
  EXPECT_EQ(stripped.body, "la");
  EXPECT_EQ(stripped.capo, 2);
  EXPECT_EQ(stripped.transposeSteps, -3);
  EXPECT_EQ(stripped.playtimeSeconds, 200);
  EXPECT_EQ(stripped.playbackSettingsJson, R"({"playbackDuration":200})");
  EXPECT_EQ(stripped.strippedFieldDirectives, (Kinds{FieldDirectiveKind::capo, FieldDirectiveKind::playtime, FieldDirectiveKind::transpose}));
  EXPECT_EQ(stripped.displaySettings, nullptr);
}

TEST(SongSettingsTest, KeysTranspositionsAndPlayTimes) {
  const auto d = parseSongSettingDirectives("{key: G}\n{k: A}\n{transpose: +14}\n{playtime: 1:02:03}");
  EXPECT_EQ(d.key, "G");
  EXPECT_EQ(d.body, "{key: G}\n{k: A}");  // key directives are never removed
  EXPECT_EQ(d.transposeSteps, 11);
  EXPECT_EQ(d.playtimeSeconds, 3723);
  EXPECT_EQ(parseSongSettingDirectives("{key: }").key, std::nullopt);
  EXPECT_EQ(parseSongSettingDirectives("{transpose: -3}\n{transpositionLevel: 2}").transposeSteps, 2);
  EXPECT_EQ(parseSongSettingDirectives("{transpose: 2}\n{transpose: -3}").transposeSteps, -3);
  EXPECT_EQ(parseSongSettingDirectives("{capo: 99999999999999999999}\n{capo: 3}").capo, 3);
}

TEST(SongSettingsTest, DisplayDirectives) {
  struct Case {
    const char* text;
    double lineSpacing;
  };
  for (const Case& c : {Case{"{linespace: 8}", 1.4}, Case{"{linespace: -5}", 1.0}, Case{"{linespace: 100}", 3.0}}) {
    const auto d = parseSongSettingDirectives(c.text);
    ASSERT_NE(d.displaySettings, nullptr) << c.text;
    EXPECT_DOUBLE_EQ(d.displaySettings->lineSpacing, c.lineSpacing) << c.text;
    EXPECT_EQ(d.body, "");
  }
  const auto wide = parseSongSettingDirectives("{linespace: wide}\nla");
  EXPECT_EQ(wide.displaySettings, nullptr);
  EXPECT_EQ(wide.body, "la");

  const auto on = parseSongSettingDirectives("{PRINT_CHORDS: YES}\n{print_minor: no}");
  ASSERT_NE(on.displaySettings, nullptr);
  EXPECT_TRUE(on.displaySettings->showChords);
  EXPECT_FALSE(on.displaySettings->showMinorSymbol);
  const auto off = parseSongSettingDirectives("{print_chords: no}");
  ASSERT_NE(off.displaySettings, nullptr);
  EXPECT_FALSE(off.displaySettings->showChords);
  // the same value as before still counts as a change
  EXPECT_NE(parseSongSettingDirectives("{print_chords: yes}").displaySettings, nullptr);
}

TEST(SongSettingsTest, FontDirectivesAloneOnALine) {
  const auto d = parseSongSettingDirectives("{font:title,,18,,true,false}\nla");
  ASSERT_NE(d.displaySettings, nullptr);
  EXPECT_DOUBLE_EQ(d.displaySettings->titleStyle.fontSize, 18);
  EXPECT_EQ(d.body, "la");
  const auto inLine = parseSongSettingDirectives("la {font:title,,18,,true,false} lo");
  EXPECT_EQ(inLine.displaySettings, nullptr);
  EXPECT_EQ(inLine.body, "la {font:title,,18,,true,false} lo");
}

TEST(SongSettingsTest, ConsumedDirectivesAndLines) {
  EXPECT_EQ(parseSongSettingDirectives("{color:chorus,#ff0000,,,}").body, "");
  EXPECT_EQ(parseSongSettingDirectives("{color:chorus,#ff0000,,,}").displaySettings, nullptr);
  EXPECT_EQ(parseSongSettingDirectives("Verse text {print_minor: no} more").body, "Verse text  more");
  EXPECT_EQ(parseSongSettingDirectives("a\n{chordChartSize: 3}\n\nb\n").body, "a\n\nb");
  EXPECT_EQ(parseSongSettingDirectives("{top_margin: 5}{bottom_margin: 3}{print_orientation: 1}\nb").body, "b");
}

TEST(SongSettingsTest, ClockDurations) {
  EXPECT_EQ(parseClockDuration("200"), 200);
  EXPECT_EQ(parseClockDuration("3:20"), 200);
  EXPECT_EQ(parseClockDuration("1:02:03"), 3723);
  EXPECT_EQ(parseClockDuration("3:x"), std::nullopt);
  EXPECT_EQ(parseClockDuration(""), std::nullopt);
  EXPECT_EQ(parseClockDuration("999999999999999999:59"), std::nullopt);  // does not fit
}

TEST(SongSettingsTest, RemovedSince) {
  const auto now = parseSongSettingDirectives("{key: G}\nla");
  EXPECT_EQ(now.removedSince(std::nullopt, "{key: G}\n{capo: 2}\nla"), (SettingsFromTextFlags{.capoRemoved = true}));
  EXPECT_EQ(now.removedSince(std::nullopt, ""), SettingsFromTextFlags{});
  EXPECT_EQ(now.removedSince(std::nullopt, std::nullopt), SettingsFromTextFlags{});
  EXPECT_EQ(parseSongSettingDirectives("la").removedSince(std::nullopt, "{key: G}\n{tempo: 90}\n{transpose: 2}\nla"),
            (SettingsFromTextFlags{.keyRemoved = true, .tempoRemoved = true, .transposeRemoved = true}));
  EXPECT_EQ(parseSongSettingDirectives("la").removedSince(120, "{tempo: 90}\nla"), SettingsFromTextFlags{});
}

TEST(SongSettingsTest, StoredSongOverItsOwnSettings) {
  const auto split = parseSongTextWithSettings(R"({"lineSpacing": 2.0})", "{print_chords: no}\n{unknown: x}\nla", true);
  EXPECT_DOUBLE_EQ(split.storedDisplaySettings->lineSpacing, 2.0);
  ASSERT_NE(split.directives.displaySettings, nullptr);
  EXPECT_DOUBLE_EQ(split.directives.displaySettings->lineSpacing, 2.0);
  EXPECT_FALSE(split.directives.displaySettings->showChords);
  EXPECT_EQ(split.body, "la");
}

}  // namespace
}  // namespace qzv::chordpro
