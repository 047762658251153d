// Tests of the format sidebar's rules: the section accordion with pins, the tab index, the layout
// thresholds, the inline chord directive, the sliders' tooltips and the one-key record changes.
#include "song_view/format_sidebar/format_sidebar_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace qzv::song_view {
namespace {

using State = FormatSectionState;

// Checks the sidebar rules through their public functions with plain values, so no window is
// needed. Each test builds its own input. Most expected numbers sit at or near a threshold, so a
// changed constant or a swapped comparison shows up as a failure. The record tests also check
// neighbouring fields, to catch a change that spills into another key.
TEST(FormatSidebarRulesTest, SectionClicksOpenThenPinThenClose) {
  struct Case {
    State before;
    std::string clicked;
    State after;
  };
  const std::vector<Case> cases{
      {{"fonts", {}}, "indent", {"indent", {}}},                       // opens one, closes the other
      {{"indent", {"fonts"}}, "layouts", {"layouts", {"fonts"}}},      // a pinned one stays
      {{"fonts", {}}, "fonts", {std::nullopt, {"fonts"}}},             // second click pins
      {{std::nullopt, {"fonts"}}, "fonts", {std::nullopt, {}}},        // third click unpins and closes
      {{"indent", {"fonts", "layouts"}}, "fonts", {"indent", {"layouts"}}},
  };
  // States are compared whole, so the order of the pinned ids counts as well. The clicked id is
  // printed to tell failing cases apart.
  for (const auto& c : cases) EXPECT_EQ(formatSectionClicked(c.before, c.clicked), c.after) << c.clicked;
  // One section is expanded by its pin and another by being open, which covers both halves of
  // expanded().
  const State s{"indent", {"fonts"}};
  EXPECT_TRUE(s.expanded("fonts"));
  EXPECT_TRUE(s.expanded("indent"));
  EXPECT_FALSE(s.expanded("layouts"));
}

TEST(FormatSidebarRulesTest, TabIndexAndWidthsFallBackToTheirBounds) {
  EXPECT_EQ(clampFormatTabIndex(7), 2);
  EXPECT_EQ(clampFormatTabIndex(-1), 0);
  EXPECT_EQ(formatSidebarWidth(0), 260);
  EXPECT_EQ(formatSidebarWidth(std::numeric_limits<double>::infinity()), 260);
  EXPECT_EQ(formatSidebarWidth(300), 300);
  // 20 high: the header alone; the pages show below a 32 high header.
  EXPECT_FALSE(formatSidebarBodyShown(20));
  // Exactly the header's height still counts as no body, because the comparison is strict.
  EXPECT_FALSE(formatSidebarBodyShown(32));
  EXPECT_TRUE(formatSidebarBodyShown(33));
  EXPECT_TRUE(formatSidebarBodyShown(std::numeric_limits<double>::infinity()));
  // 120 - 2 × 22 - 4 - 8 = 64: wide; 100 gives 44: narrow; without a song 100 - 22 - 8 = 70.
  EXPECT_FALSE(formatHeaderNarrow(120, true, 1));
  EXPECT_TRUE(formatHeaderNarrow(100, true, 1));
  EXPECT_FALSE(formatHeaderNarrow(100, false, 1));
  EXPECT_TRUE(indentLabelAbove(200, 90, indentControlWidth(1)));  // 200 < 90 + 8 + 110
  // A scale of 0.8 is raised to 1, so the row needs 90 + 8 + 110 = 208 and fits in 260.
  EXPECT_FALSE(indentLabelAbove(260, 90, indentControlWidth(0.8)));
  EXPECT_EQ(indentControlWidth(1.5), 165);
  // A text style row's size field: 110 × scale, at most W - 92, never under 48.
  EXPECT_EQ(textStyleSizeFieldWidth(300, 1), 110);
  // Half scale gives the same field as scale 1, since the scale is floored at 1.
  EXPECT_EQ(textStyleSizeFieldWidth(300, 0.5), 110);
  // The row limit decides here: 180 - 92 = 88 is below 110.
  EXPECT_EQ(textStyleSizeFieldWidth(180, 1), 88);
  // The row limit would be 100 - 92 = 8, so the floor of 48 takes over.
  EXPECT_EQ(textStyleSizeFieldWidth(100, 2), 48);
  EXPECT_EQ(textStyleLabelRoom(300, 40, 110), 142);  // 300 - 4 - 40 - 4 - 110
}

TEST(FormatSidebarRulesTest, TheLayoutPickerFallsBackToItsShortestLabelScaledDown) {
  const std::vector<double> labels{120, 60};  // "Default layout", "Default"
  // With the arrow, 200 - 18 = 182 is left, enough for the long label of 120.
  EXPECT_EQ(fitLayoutsPickerLabel(labels, 200), (PickerLabelFit{0, 1.0, true}));
  // Here 82 is left: 120 is too wide, but 60 fits and the arrow stays.
  EXPECT_EQ(fitLayoutsPickerLabel(labels, 100), (PickerLabelFit{1, 1.0, true}));
  // 70 wide: the shortest no longer fits beside the arrow; it takes the whole width at 1.
  EXPECT_EQ(fitLayoutsPickerLabel(labels, 70), (PickerLabelFit{1, 1.0, false}));
  // Even without the arrow 60 does not fit in 30, so the scale is 30 / 60 = 0.5.
  EXPECT_EQ(fitLayoutsPickerLabel(labels, 30), (PickerLabelFit{1, 0.5, false}));
}

TEST(FormatSidebarRulesTest, ButtonPairsStackWhenAShortestLabelDoesNotFitHalfTheWidth) {
  // (260 - 6) / 2 = 127: a label 113 wide fits (113 + 14), one 114 wide does not.
  EXPECT_TRUE(buttonPairSideBySide(260, 113, 40));
  EXPECT_FALSE(buttonPairSideBySide(260, 114, 40));
  EXPECT_FALSE(buttonPairSideBySide(260, 40, 114));
  EXPECT_TRUE(buttonPairSideBySide(0, 113, 113));  // no width: laid out at 260
  // 150 + 14 is above 110, while 90 + 14 = 104 fits, so the search stops at index 1.
  EXPECT_EQ(fittingButtonLabel({150, 90, 40}, 110), 1u);
  EXPECT_EQ(fittingButtonLabel({150, 90, 40}, 20), 2u);  // none fits: the shortest
  EXPECT_EQ(layoutsPickerRoom(300, 50), 300 - 6 - 28 - 6 - 64 - 32);
}

TEST(FormatSidebarRulesTest, InlineChordDirectivesAreFound) {
  EXPECT_TRUE(hasInlineChordDirective("{chord: Am base-fret 1}"));
  // The directive may start on a later line and may have a blank in place of the colon.
  EXPECT_TRUE(hasInlineChordDirective("text\n{  chord Am}"));
  EXPECT_TRUE(hasInlineChordDirective("{Chord: Am base-fret 1}"));
  // The letter after "chord" rules this out; a plain search for "{chord" would wrongly accept it.
  EXPECT_FALSE(hasInlineChordDirective("{chordfont: Arial}"));
  EXPECT_FALSE(hasInlineChordDirective("[Am]chord: no brace"));
  EXPECT_FALSE(hasInlineChordDirective(""));
}

TEST(FormatSidebarRulesTest, SliderTooltipsShowTheClampedValueInItsUnit) {
  using widgets::SliderValueKind;
  EXPECT_EQ(sidebarSliderTooltip(1.2, 0.5, 4, SliderValueKind::percent, "Size"), "120%\n\nSize");
  // 50 lies above the maximum, so the tooltip shows 40.
  EXPECT_EQ(sidebarSliderTooltip(50, 8, 40, SliderValueKind::points, "Chords"), "40 pt\n\nChords");
  // Pixels are shown without the fraction.
  EXPECT_EQ(sidebarSliderTooltip(36.4, 0, 144, SliderValueKind::pixels, "Indent"), "36 px\n\nIndent");
  // Missing help text suppresses the tooltip even though the value is valid.
  EXPECT_EQ(sidebarSliderTooltip(1, 0, 2, SliderValueKind::percent, ""), "");
}

TEST(FormatSidebarRulesTest, EachControlChangesOneKey) {
  chordpro::DisplaySettings s;
  // These three are set away from plain values so that a size change which rebuilt the style would
  // be noticed.
  s.chordSymbolStyle.fontFamily = "Roboto";
  s.chordSymbolStyle.bold = true;
  s.chordSymbolStyle.italic = true;
  const auto sized = withAppearance(s, AppearanceKey::chordSymbolSize, 22);
  EXPECT_EQ(sized.chordSymbolStyle.fontSize, 22);
  EXPECT_EQ(sized.chordSymbolStyle.fontFamily, "Roboto");
  EXPECT_TRUE(sized.chordSymbolStyle.bold && sized.chordSymbolStyle.italic);
  EXPECT_EQ(withAppearance(s, AppearanceKey::scale, 2).scale, 2);
  EXPECT_EQ(withAppearance(s, AppearanceKey::scale, 2).lineSpacing, s.lineSpacing);
  for (auto key : kVisibilityKeys) {
    const auto off = withVisibility(s, key, false);
    EXPECT_FALSE(visibilityValue(off, key));
    int offCount = 0;
    // Counting the hidden parts shows that no two keys share a field. It relies on every
    // visibility flag being on in a default record; one that starts off would raise the count.
    for (auto other : kVisibilityKeys) offCount += visibilityValue(off, other) ? 0 : 1;
    EXPECT_EQ(offCount, 1);
  }
  const auto indented = withIndent(s, IndentKey::bridge, 48);
  EXPECT_EQ(indentValue(indented, IndentKey::bridge), 48);
  EXPECT_EQ(indented.chorusInset, s.chorusInset);
}

TEST(FormatSidebarRulesTest, CustomBlockNamesAndTheirBarColours) {
  // The first label has a trailing blank, so it equals the later "Solo" only after trimming, and
  // the two must merge into one name.
  const std::string text =
      "{start_of_solo: Solo }\n[G]a\n{end_of_solo}\n{start_of_horns: Horns}\nb\n{end_of_horns}\n"
      "{start_of_solo: Solo}\nc\n{end_of_solo}\n";
  const auto names = customBlockNames(text);
  EXPECT_EQ(customBlockNames(""), std::vector<std::string>{});
  chordpro::DisplaySettings s;
  s.customBlockStyle.fontSize = 13;
  for (const auto& name : names) {
    // Starts from `s` each time, which has no entries of its own, so the call takes the path that
    // appends one.
    auto coloured = withCustomBlockBarColor(s, name, 0xFF112233u);
    EXPECT_EQ(customBlockStyleOf(coloured, name).barColor, std::optional<chordpro::ArgbColor>(0xFF112233u));
    EXPECT_EQ(customBlockStyleOf(coloured, name).fontSize, 13);  // the block style's other fields
    // Clearing the colour keeps the block's entry and empties only its bar colour, so front()
    // still has an element to read.
    EXPECT_FALSE(withCustomBlockBarColor(coloured, name, std::nullopt).customBlockStyles.front().second.barColor);
  }
  // "Horns" comes first although "Solo" appears earlier in the text: the names are sorted, not
  // kept in song order.
  EXPECT_EQ(names, (std::vector<std::string>{"Horns", "Solo"}));
  auto chorus = withSectionBarColor(s, SectionColorKind::chorus, 0xFF00FF00u);
  EXPECT_EQ(chorus.chorusStyle.barColor, std::optional<chordpro::ArgbColor>(0xFF00FF00u));
  // The verse style stays without a colour, so the change reached the chorus alone.
  EXPECT_FALSE(chorus.verseStyle.barColor.has_value());
}

TEST(FormatSidebarRulesTest, ADroppedLayoutRowTakesItsNewPlace) {
  const std::vector<std::string> ids{"a", "b", "c"};
  EXPECT_EQ(reorderedLayoutIds(ids, 2, 0), (std::vector<std::string>{"c", "a", "b"}));
  // Gap 3 is the end of the list; after the removal the row goes in at index 2.
  EXPECT_EQ(reorderedLayoutIds(ids, 0, 3), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(reorderedLayoutIds(ids, 0, 2), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(reorderedLayoutIds(ids, 1, 1).empty());
  // Gap 2 lies just below row 1, so the adjusted position is 1 again and nothing moves.
  EXPECT_TRUE(reorderedLayoutIds(ids, 1, 2).empty());
  // Row 5 does not exist in a list of three.
  EXPECT_TRUE(reorderedLayoutIds(ids, 5, 0).empty());
}

}  // namespace
}  // namespace qzv::song_view
