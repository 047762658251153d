// Tests of the chord shape filter and the chord library view's reset.
#include "chords/chord_shape_filter.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/temp_home.h"
#include "settings/app_preferences.h"
#include "settings/preferences_notifier.h"

namespace qzv::chords {
namespace {

// Builds small voicings by hand and runs them through the filter, then checks the reset against
// real preferences in a temporary home. The helper sets only frets and base fret; a test adds the
// barre, instrument or favourite flag it needs. The reset test installs the home before it fetches
// the preferences and runs each task to its end before reading the state.
ChordVoicing shape(std::vector<int> frets, int baseFret = 1) {
  ChordVoicing v;
  v.frets = std::move(frets);
  v.baseFret = baseFret;
  return v;
}

TEST(ChordShapeFilterTest, ShapesPassByFlagsAndPosition) {
  const ChordShapeFilter all;
  const auto open = shape({-1, 3, 2, 0, 1, 0});
  // Frets are relative to the base: the lowest, 1, at base 5 gives position 1 + 5 - 1 = 5.
  auto barred = shape({1, 3, 3, 2, 1, 1}, 5);
  barred.barreFret = 5;
  barred.barreStrings = std::vector<int>{0, 5};
  ChordVoicing piano = shape({60, 64, 67}, 0);
  piano.instrument = ChordInstrument::piano;
  EXPECT_EQ(shapePosition(open), 1);
  EXPECT_EQ(shapePosition(barred), 5);
  EXPECT_EQ(shapePosition(shape({0, 0, 0, -1})), 0);
  // The default filter lets each kind through, including a shape with no fretted string, whose
  // position 0 equals the default minimum.
  for (const auto& v : {open, barred, piano, shape({0, 0, 0, 0})}) EXPECT_TRUE(all.passes(v));

  const auto fromFive = all.copyWith({.minFret = 5});
  EXPECT_FALSE(fromFive.passes(open));
  // Position 5 meets a minimum of 5, as the limit itself is included.
  EXPECT_TRUE(fromFive.passes(barred));
  EXPECT_FALSE(fromFive.passes(shape({0, 0, 0, 0})));  // position 0
  const auto noBarre = all.copyWith({.noBarre = true});
  EXPECT_FALSE(noBarre.passes(barred));
  // The piano shape returns before the barre check is reached.
  EXPECT_TRUE(noBarre.passes(piano));
  auto favourite = open;
  favourite.isFavorite = true;
  EXPECT_FALSE(all.copyWith({.favouritesOnly = true}).passes(open));
  EXPECT_TRUE(all.copyWith({.favouritesOnly = true}).passes(favourite));
  EXPECT_FALSE(all.copyWith({.ownShapesOnly = true}).passes(piano));  // before the piano rule
  // basicLevel on its own rejects nothing.
  EXPECT_TRUE(all.copyWith({.basicLevel = true}).passes(barred));

  const auto slid = onPositionRangeChanged(all, 2.6, 7.4);
  EXPECT_EQ(slid.minFret, 3);
  EXPECT_EQ(slid.maxFret, 7);
}

TEST(ChordShapeFilterTest, ResetRestoresTheFilterAndTheAdvancedLevel) {
  core::installTempHome();
  auto& preferences = core::Container::global().get<settings::PreferencesNotifier>();
  FingeringFilterNotifier filter;
  // Several fields differ from their defaults, so a reset that missed one of them would show in
  // the comparison.
  filter.set(ChordShapeFilter{}.copyWith({.favouritesOnly = true, .noBarre = true, .minFret = 3, .maxFret = 9}));
  // Starting from 24 makes the step to 200 visible as the reset's own work.
  core::runUntilComplete(preferences.set(&settings::AppPreferences::chordCount, 24));
  core::runUntilComplete(resetChordLibraryView(filter, preferences));
  EXPECT_EQ(filter.state(), ChordShapeFilter{});
  EXPECT_EQ(preferences.state().chordCount, 200);

  settings::AppPreferences prefs;
  prefs.chordGridScalesByInstrument = {{"piano", 2.0}};
  EXPECT_EQ(chordGridScaleForInstrument(prefs, "piano"), 2.0);
  EXPECT_EQ(chordGridScaleForInstrument(prefs, "banjo"), 1.0);
}

}  // namespace
}  // namespace qzv::chords
