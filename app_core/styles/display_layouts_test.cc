// Display layouts applied to songs and the effective display settings of the selected song.
#include "styles/display_layouts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qzv::styles {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Checks the pure functions that combine display settings, with no library behind them. Records
// are decoded from short JSON texts, combined, and compared field by field, or by pointer where
// the same record has to come back. The effective-settings test changes one input object step by
// step, so each check depends on the values set before it.
DisplaySettings decoded(const std::string& json) { return *chordpro::decodeSongDisplaySettings(json); }

TEST(DisplayLayouts, LayoutFormAndApplyingALayout) {
  const DisplaySettings song = decoded(
      R"({"scale":1.2,"capo":3,"instrument":"ukulele","tuningId":"ukulele_standard","theaterLayoutId":"t1",)"
      R"("chordFingeringAssignments":{"G":"g1"},"onlySong":1,"shared":"song"})");
  // Without the second argument the form loses what belongs to one song: capo, fingerings, theater
  // layout, unknown keys, and the instrument with its tuning, which fall back to guitar. The scale
  // of 1.2 stays.
  const DisplaySettings form = layoutSettingsFromDisplaySettings(song);
  EXPECT_EQ(form.capo, 0);
  EXPECT_TRUE(form.chordFingeringAssignments.empty());
  EXPECT_TRUE(form.chordFingeringAssignmentsScoped);
  EXPECT_FALSE(form.theaterLayoutId);
  EXPECT_EQ(form.instrument, "guitar");
  EXPECT_EQ(form.tuningId, "guitar_standard");
  EXPECT_TRUE(form.unknownKeys.empty());
  EXPECT_EQ(form.scale, 1.2);
  EXPECT_EQ(layoutSettingsFromDisplaySettings(song, true).instrument, "ukulele");

  const DisplaySettings layout = decoded(R"({"scale":1.5,"instrument":"piano","tuningId":"piano","shared":"layout"})");
  // The layout's text does not set the musical flag, so the song keeps its ukulele. Passing true
  // further down lets the layout's piano win.
  const DisplaySettings applied = applyDisplayLayout(layout, song, layout.layoutIncludesMusical);
  EXPECT_EQ(applied.scale, 1.5);
  EXPECT_EQ(applied.capo, 3);
  EXPECT_EQ(applied.instrument, "ukulele");
  EXPECT_EQ(applied.chordFingeringAssignments, (Entries{{"G", "g1"}}));
  // Both records hold "shared" and the layout's value wins; "onlySong" is in the song alone and
  // survives.
  EXPECT_EQ(applied.unknownKeys.object().at("shared"), "layout");
  EXPECT_EQ(applied.unknownKeys.object().at("onlySong"), 1);
  EXPECT_EQ(applyDisplayLayout(layout, song, true).instrument, "piano");

  // A song that is not open: only its own part of the stored text survives.
  const DisplaySettings bulk = applyLayoutToSongSettings(layout, 4, encodeDisplaySettings(song));
  EXPECT_EQ(bulk.scale, 1.5);
  // The capo argument, 4, replaces the 3 in the stored text.
  EXPECT_EQ(bulk.capo, 4);
  EXPECT_EQ(bulk.tuningId, "ukulele_standard");
  EXPECT_EQ(applyLayoutToSongSettings(layout, 0, std::nullopt).instrument, "guitar");
}

TEST(DisplayLayouts, EffectiveSettingsOfTheSelectedSong) {
  EffectiveDisplayInputs in;
  in.hasSong = true;
  in.songId = "s1";
  in.rowCapo = 2;
  in.defaultSongInstrument = "mandolin";
  in.defaultSongTuningId = "mandolin_standard";
  auto fresh = effectiveDisplaySettings(in);
  EXPECT_EQ(fresh->capo, 2);
  EXPECT_EQ(fresh->instrument, "mandolin");
  EXPECT_EQ(fresh->scale, 1.0);

  in.defaultLayout = std::make_shared<const DisplaySettings>(decoded(R"({"scale":1.5,"instrument":"banjo"})"));
  auto withDefault = effectiveDisplaySettings(in);
  EXPECT_EQ(withDefault->scale, 1.5);
  // The default layout supplies the scale, but its banjo gives way to the preferred song
  // instrument, and the capo still comes from the row.
  EXPECT_EQ(withDefault->instrument, "mandolin");
  EXPECT_EQ(withDefault->capo, 2);

  // Theater mode: the song's own theater layout wins over the preference; a deleted one changes nothing.
  in.storedSettings = R"({"theaterLayoutId":"big","capo":2})";
  in.theaterMode = true;
  in.useTheaterLayout = true;
  in.theaterLayoutIdPreference = "small";
  in.layouts = {{"big", R"({"scale":2.0})"}, {"small", R"({"scale":0.5})"}};
  EXPECT_EQ(effectiveDisplaySettings(in)->scale, 2.0);
  in.layouts = {{"small", R"({"scale":0.5})"}};
  // With "big" gone the result does not fall back to "small" (0.5). The song's stored settings
  // also keep the default layout's 1.5 out, which leaves 1.0.
  EXPECT_EQ(effectiveDisplaySettings(in)->scale, 1.0);
  in.theaterMode = false;

  // A pending record belongs to its song only.
  auto pending = std::make_shared<const DisplaySettings>(decoded(R"({"scale":3.0,"capo":2})"));
  in.pending = PendingDisplaySettings{"s1", pending};
  // The pending record is handed back itself, not merged into a copy.
  EXPECT_EQ(effectiveDisplaySettings(in), pending);
  in.songId = "s2";
  EXPECT_EQ(effectiveDisplaySettings(in)->scale, 1.0);

  // The selected capo wins; unchanged inputs give the very same record.
  in.selectedSongCapo = 5;
  EffectiveDisplaySettings memo;
  auto a = memo.get(in);
  // 5 wins over the 2 held by both the row and the stored settings.
  EXPECT_EQ(a->capo, 5);
  EXPECT_EQ(memo.get(in), a);
  in.selectedSongCapo = 6;
  EXPECT_NE(memo.get(in), a);
}

TEST(DisplayLayouts, SongChordNames) {
  // Names come in order of first appearance: the second G is dropped, " Am " is trimmed, and the
  // empty bracket and the one starting with "*" are skipped. In "[[x]" the name starts after the
  // first bracket, giving "[x".
  EXPECT_EQ(songChordNames("[G]a [ Am ]b [G]c [] [*Bis] [D/F#]d [[x]"),
            (std::vector<std::string>{"G", "Am", "D/F#", "[x"}));
}

}  // namespace
}  // namespace qzv::styles
