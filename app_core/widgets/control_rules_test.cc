// Tests of small rules of shared controls, without a display.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "core/container.h"
#include "core/enums.h"
#include "widgets/color_input.h"
#include "widgets/control_rules.h"
#include "widgets/dialog_queue.h"
#include "widgets/field_resync.h"
#include "widgets/slider_rules.h"
#include "widgets/text_input_rules.h"

namespace qzv::widgets {
namespace {

// Checks the display-free rules of shared controls by calling them with literal inputs and
// comparing the results. Most cases are tables around a threshold, with values on both sides of
// it. The dialog queue case is different: it drives coroutines by draining the main loop by hand,
// so the order of its statements is part of what it checks.
TEST(SettingsSlider, FormattingParsingAndSnapping) {
  EXPECT_EQ(sliderValueLabel(SliderValueKind::percent, 0.85), "85 %");
  // Halves round away from zero: 12.5 shows as 13 and -2.5 as -3.
  EXPECT_EQ(sliderValueLabel(SliderValueKind::points, 12.5), "13 pt");
  EXPECT_EQ(sliderValueLabel(SliderValueKind::pixels, -2.5), "-3 px");
  EXPECT_EQ(sliderValueLabel(SliderValueKind::raw, 3.0), "3");
  EXPECT_EQ(formatSliderValue(SliderValueKind::raw, 0.25), "0.25");
  EXPECT_EQ(parseTypedSliderValue(SliderValueKind::percent, "90"), 0.9);
  EXPECT_EQ(parseTypedSliderValue(SliderValueKind::percent, "90%"), 0.9);
  // A comma is read as the decimal separator, and percent input is divided by 100, so "0,9" means
  // 0.9 percent. The comparison tolerates the last bits of that division.
  EXPECT_DOUBLE_EQ(*parseTypedSliderValue(SliderValueKind::percent, "0,9"), 0.009);
  EXPECT_EQ(parseTypedSliderValue(SliderValueKind::points, "-"), std::nullopt);
  EXPECT_EQ(parseTypedSliderValue(SliderValueKind::points, ""), std::nullopt);
  // Trailing letters make the whole text invalid; the leading 12 is not used.
  EXPECT_EQ(parseTypedSliderValue(SliderValueKind::points, "12abc"), std::nullopt);
  // Points from 8 to 28 snap to steps of 1 with 20 divisions; pixels never snap.
  EXPECT_EQ(sliderDivisions(SliderValueKind::points, 8, 28, true), 20);
  EXPECT_EQ(snapSliderValue(SliderValueKind::points, 8, 28, true, 13.4), 13);
  EXPECT_EQ(sliderDivisions(SliderValueKind::pixels, 0, 100, true), std::nullopt);
  EXPECT_EQ(snapSliderValue(SliderValueKind::pixels, 0, 100, true, 13.4), 13.4);
  // The last flag switches snapping off even for a kind and range that would otherwise get 20
  // divisions.
  EXPECT_EQ(sliderDivisions(SliderValueKind::points, 8, 28, false), std::nullopt);
  EXPECT_EQ(steppedSliderValue(SliderValueKind::pixels, 0, 100, true, 10, +1), 11);
  // One step up from 0.85 must land on exactly the same double as the literal 0.9, since this
  // comparison has no tolerance.
  EXPECT_EQ(steppedSliderValue(SliderValueKind::percent, 0, 2, true, 0.85, +1), 0.9);
  // A value within a tiny rounding error of the maximum counts as being at it, so no further step
  // is offered.
  EXPECT_FALSE(sliderCanStepUp(28 - 0.0000000005, 28));
  EXPECT_TRUE(sliderCanStepUp(27.9, 28));
  EXPECT_EQ(core::enumTextForm(SliderValueKind::pixels), "SliderValueKind.pixels");
}

TEST(AdjustmentBar, LabelsAndTooltips) {
  // 0.855 is 85.5 percent, which rounds up to 86.
  EXPECT_EQ(adjustmentBarValueLabel(AdjustmentBarKind::textSize, 0.855), "86%");
  EXPECT_EQ(adjustmentBarValueLabel(AdjustmentBarKind::textSize, 9), "400%");  // clamped to the range
  EXPECT_EQ(adjustmentBarValueLabel(AdjustmentBarKind::indent, -5), "0px");
  EXPECT_EQ(adjustmentBarValueLabel(AdjustmentBarKind::indent, 120.4), "120px");
  // The expected text is the minus sign U+2212, not the ASCII hyphen.
  EXPECT_EQ(adjustmentBarTooltip(AdjustmentBarKind::textSize, -1), "\u2212");
  EXPECT_EQ(adjustmentBarTooltip(AdjustmentBarKind::indent, +1), "+10px");
}

TEST(SettingsSlider, EditorPlacement) {
  // Near the top of the window it opens below; lower down above; a narrow window puts it at 0.
  EXPECT_FALSE(sliderEditorPlacement({100, 100, 200, 20}, {800, 600}).above);
  const auto above = sliderEditorPlacement({100, 300, 200, 20}, {800, 600});
  EXPECT_TRUE(above.above);
  EXPECT_EQ(above.left, 100);
  // The editor's anchor line lies 8 above the control's top edge at 300.
  EXPECT_EQ(above.anchorY, 292);
  EXPECT_EQ(sliderEditorPlacement({0, 300, 150, 20}, {190, 600}).left, 0);
  // The control starts at 700, but the editor is moved left to 592 to stay inside the 800 wide
  // window.
  EXPECT_EQ(sliderEditorPlacement({700, 300, 100, 20}, {800, 600}).left, 592);
  EXPECT_FALSE(sliderEditorPlacement({}, {}, false).above);
}

TEST(AnchoredPopover, PlacementAboveBelowAndClamped) {
  // With both flags off the estimated height is 300, so opening above needs an anchor y of at
  // least 300 + 4 = 304. The next two checks sit on either side of that limit.
  const PopoverOptions plain{false, false};
  EXPECT_EQ(anchoredPopoverRect({500, 303, 40, 24}, {1000, 900}, plain).y, 303 + 24 + 4);
  EXPECT_EQ(anchoredPopoverRect({500, 304, 40, 24}, {1000, 900}, plain).y, 8);  // above, at least 8
  EXPECT_EQ(anchoredPopoverRect({500, 400, 40, 24}, {1000, 900}, plain).y, 400 - 300 - 4);
  EXPECT_EQ(anchoredPopoverRect({500, 400, 40, 24}, {1000, 900}, plain).x, 540 - 240);
  // Right alignment gives 10 + 40 - 240 = -190, which the left margin raises to 8.
  EXPECT_EQ(anchoredPopoverRect({10, 100, 40, 24}, {250, 900}, plain).x, 8);
  // The line-height row gives 340 and the all-sections row adds 36.
  EXPECT_EQ(popoverEstimatedHeight({true, true}), 376);
}

// All-sections mode starts from what every element style shares, else the verse style's value.
TEST(AnchoredPopover, CombinedSectionStyle) {
  chordpro::DisplaySettings d;
  // All fifteen fixed styles start equal, so each later difference can be traced to one assignment
  // below.
  for (auto* s : {&d.titleStyle, &d.metadataStyle, &d.keyCapoStyle, &d.chordSymbolStyle, &d.sectionLabelStyle,
                  &d.verseStyle, &d.chorusStyle, &d.preChorusStyle, &d.bridgeStyle, &d.introStyle, &d.outroStyle,
                  &d.lyricsStyle, &d.tabStyle, &d.commentStyle, &d.customBlockStyle}) {
    s->fontFamily = "Merriweather";
    s->fontSize = 18;
    s->bold = false;
    s->italic = true;
    s->color = std::nullopt;
    s->lineHeight = 1.2;
  }
  // The verse style carries an unknown key to show that the combined style does not pick it up,
  // even though the verse is the fallback.
  d.verseStyle.unknownKeys = core::UnknownJsonKeys(std::make_shared<const core::Json>(core::Json{{"extra", 1}}));
  // The custom section copies the verse style before the verse size changes, so its size would be
  // 18 without the next assignment.
  d.customBlockStyles.push_back({"Coda", d.verseStyle});
  d.customBlockStyles.back().second.fontSize = 30;  // a custom section differs: the verse size wins
  d.chorusStyle.bold = true;
  // The sizes are now 16, 18 and 30, so the fallback must return the verse's own 16 and not the
  // common 18.
  d.verseStyle.fontSize = 16;
  const auto combined = combinedSectionStyle(d);
  EXPECT_EQ(combined.fontFamily, "Merriweather");
  EXPECT_EQ(combined.fontSize, 16);
  EXPECT_FALSE(combined.bold);  // the verse's
  EXPECT_TRUE(combined.italic);
  EXPECT_EQ(combined.lineHeight, 1.2);
  EXPECT_TRUE(combined.unknownKeys.empty());
}

TEST(KeyboardFitDialog, Metrics) {
  EXPECT_EQ(dialogFitMetrics(470, 0), (DialogFitMetrics{false, true, 470}));
  // Compact looks at what remains after the inset, 500 - 250 = 250, while short looks at the
  // offered 500, so a dialog can be one without the other.
  EXPECT_EQ(dialogFitMetrics(500, 250), (DialogFitMetrics{true, false, 250}));
  // An inset larger than the offered height leaves 0 rather than -200.
  EXPECT_EQ(dialogFitMetrics(200, 400).availableHeight, 0);
  EXPECT_TRUE(viewportShrank(300.0, 299));
  // A loss of 0.4 stays within the half-unit tolerance; the loss of 1 above exceeds it.
  EXPECT_FALSE(viewportShrank(300.0, 299.6));
  EXPECT_FALSE(viewportShrank(std::nullopt, 100));
}

TEST(SetlistActionBar, ModeByWidth) {
  EXPECT_EQ(setlistActionBarMode(30, {40}), SetlistActionBarMode::overflowMenu);
  EXPECT_EQ(setlistActionBarMode(500, {40}), SetlistActionBarMode::labelled);
  // Three icons need 3 * 36 + 2 * 4 = 116, so 110 is too narrow and 120 fits. Labels would need 3
  // * (40 + 48) + 8 = 272.
  EXPECT_EQ(setlistActionBarMode(110, {40, 40, 40}), SetlistActionBarMode::overflowMenu);
  EXPECT_EQ(setlistActionBarMode(120, {40, 40, 40}), SetlistActionBarMode::icons);
  EXPECT_EQ(setlistActionBarMode(10, {}), SetlistActionBarMode::labelled);
}

TEST(EmptyStatePlaceholder, SizesByWidth) {
  EXPECT_TRUE(emptyStateMetrics(60).compact);
  EXPECT_EQ(emptyStateMetrics(60).iconSize, 32);
  const auto medium = emptyStateMetrics(100);
  EXPECT_TRUE(medium.medium);
  EXPECT_EQ(medium.iconSize, 36);
  EXPECT_EQ(medium.titleSize, 14);
  EXPECT_EQ(medium.messageLines, 3);
  EXPECT_EQ(emptyStateMetrics(400).textWidth, 280);
  // 60 - 32 leaves 28, which is raised to the minimum of 48.
  EXPECT_EQ(placeholderTextWidth(60), 48);
  EXPECT_EQ(toggleValueFieldTap(std::nullopt), "1");
  EXPECT_EQ(toggleValueFieldTap(std::string("1")), std::nullopt);
}

TEST(ColorInput, HexInputTable) {
  // Each digit of the three-digit form is doubled, and the result is opaque.
  EXPECT_EQ(parseHexInput("#abc"), 0xFFAABBCCu);
  EXPECT_EQ(parseHexInput("  a1b2c3 "), 0xFFA1B2C3u);
  EXPECT_EQ(parseHexInput("#12345"), std::nullopt);
  EXPECT_EQ(parseHexInput("xyz"), std::nullopt);
  EXPECT_EQ(parseHexInput(""), std::nullopt);
  // One leading hash is accepted; a second one makes the text invalid.
  EXPECT_EQ(parseHexInput("##abc"), std::nullopt);
  EXPECT_EQ(formatHexColor(0xFFFF8000), "#FF8000");
  // Alpha 80 is left out of the text, so formatting and parsing again would give an opaque colour.
  EXPECT_EQ(formatHexColor(0x80aabbcc), "#AABBCC");
  // The slider value rounds from 254.6 to 255, and alpha 80 is replaced by FF.
  EXPECT_EQ(withChannel(0x80102030, 1, 254.6), 0xFF10FF30u);
}

TEST(ColorInput, PaletteKeepsSixteenNewestAndNoDuplicates) {
  std::vector<core::Argb> list;
  // Fills the palette exactly to its limit of 16, so the next new colour must push one out.
  for (core::Argb c = 1; c <= 16; ++c) list = SavedColorPalette::added(list, 0xFF000000 | c);
  // Adding a saved colour changes neither the contents nor the order; the colour does not move to
  // the newest end.
  EXPECT_EQ(SavedColorPalette::added(list, 0xFF000005), list);
  // 0x11 is the seventeenth colour, so 0x01 drops out and 0x02 becomes the oldest.
  const auto seventeen = SavedColorPalette::added(list, 0xFF000011);
  ASSERT_EQ(seventeen.size(), 16u);
  EXPECT_EQ(seventeen.front(), 0xFF000002u);
  EXPECT_EQ(seventeen.back(), 0xFF000011u);
  // The stored numbers are decimal: 4294901760 is 0xFFFF0000 and 4278190335 is 0xFF0000FF.
  EXPECT_EQ(SavedColorPalette::parseStored("[4294901760, 4278190335]"),
            (std::vector<core::Argb>{0xFFFF0000, 0xFF0000FF}));
  EXPECT_EQ(SavedColorPalette::parseStored("{\"a\":1}"), std::nullopt);
  EXPECT_EQ(SavedColorPalette::parseStored("[\"red\"]"), std::nullopt);
  EXPECT_EQ(SavedColorPalette::parseStored("not json"), std::nullopt);
}

TEST(EnterFilter, Table) {
  // Builds a value whose selection is collapsed to a caret at offset c.
  auto at = [](std::u16string t, long c) { return EditValue{std::move(t), c, c}; };
  EXPECT_TRUE(isEnterEdit(at(u"abc", 3), at(u"abc\n", 4)));
  EXPECT_TRUE(isEnterEdit(at(u"abc", 1), at(u"a\nbc", 2)));
  EXPECT_FALSE(isEnterEdit(at(u"abc", 3), at(u"abc\nx", 5)));  // a paste with a line feed
  EXPECT_FALSE(isEnterEdit(at(u"abc", 3), at(u"abcd", 4)));
  // Offsets of -1 mean there is no caret before the edit, so the new line feed is not taken for
  // Enter.
  EXPECT_FALSE(isEnterEdit(EditValue{u"abc", -1, -1}, at(u"abc\n", 4)));
  // The selection runs backwards from 4 to 1 and covers "bcd". Replacing it with a single line
  // feed still counts as Enter, whereas a line feed plus another character does not.
  EXPECT_TRUE(isEnterEdit(EditValue{u"abcdef", 4, 1}, at(u"a\nef", 2)));
  EXPECT_FALSE(isEnterEdit(EditValue{u"abcdef", 1, 4}, at(u"a\nxef", 2)));
}

TEST(HelpHighlight, LiteralCaseInsensitiveMatches) {
  // The dot matches itself and no other character, so "axb" is left out. Ranges hold the start and
  // the offset just past the end.
  EXPECT_EQ(helpHighlightRanges(u"Use a.b or axb", "a.b"), (std::vector<std::pair<long, long>>{{4, 7}}));
  // Blanks around the search text are dropped and case is ignored.
  EXPECT_EQ(helpHighlightRanges(u"Capo and capo", "  CAPO "), (std::vector<std::pair<long, long>>{{0, 4}, {9, 13}}));
  EXPECT_TRUE(helpHighlightRanges(u"anything", "   ").empty());
}

TEST(DialogQueue, DialogsRunInOrderAndSkipGoneScreens) {
  core::ScopedContainer scope;
  DialogQueue queue;
  AppLinkHandling links;
  std::vector<std::string> order;
  // The test completes these by hand, which lets it decide when each shown dialog closes and with
  // what result.
  std::vector<core::Completer<std::any>> closers(3);
  auto alive = std::make_shared<int>(0);
  auto gone = std::make_shared<int>(0);
  core::AliveToken aliveToken(alive), goneToken(gone);
  auto show = [&](int i) {
    // The index is captured by value because the show function runs long after this call returns,
    // when its parameter is gone.
    return [&, i]() -> core::Task<std::any> {
      order.push_back("show " + std::to_string(i));
      auto f = closers[i].future();
      co_return co_await std::move(f);
    };
  };
  // Held in an optional so that the link's handling can be ended in the middle of the test.
  std::optional<AppLinkHandling::Scope> linkInFlight(std::in_place, links);
  auto first = queue.runExclusive(aliveToken, show(0), links);
  auto second = queue.runExclusive(goneToken, show(1), links);
  auto third = queue.runExclusive(aliveToken, show(2), links);
  // The second screen goes away while its dialog is still waiting, so the liveness check at its
  // turn must skip it.
  gone.reset();
  core::drainMainLoop();
  EXPECT_TRUE(order.empty());  // a link is being handled
  linkInFlight.reset();
  core::drainMainLoop();
  EXPECT_EQ(order, std::vector<std::string>{"show 0"});
  closers[0].complete(std::any(7));
  EXPECT_EQ(std::any_cast<int>(core::runUntilComplete(std::move(first))), 7);
  // A skipped dialog yields an empty value and leaves no entry in the order list.
  EXPECT_FALSE(core::runUntilComplete(std::move(second)).has_value());
  core::drainMainLoop();
  EXPECT_EQ(order, (std::vector<std::string>{"show 0", "show 2"}));
  // The error must reach the caller that queued the third dialog, and the queue must still move
  // on.
  closers[2].completeError(std::make_exception_ptr(std::runtime_error("broken")));
  EXPECT_THROW(core::runUntilComplete(std::move(third)), std::runtime_error);
  // A failed dialog does not block the next one.
  bool shown = false;
  auto fourth = queue.runExclusive(aliveToken, [&]() -> core::Task<std::any> {
    shown = true;
    co_return std::any(1);
  }, links);
  EXPECT_EQ(std::any_cast<int>(core::runUntilComplete(std::move(fourth))), 1);
  EXPECT_TRUE(shown);
}

TEST(ControlRules, ScaledCompactIconButtonsKeepTheirIconAndPaddingWithinBounds) {
  EXPECT_EQ(scaledCompactIconMetrics(1.0), (CompactIconMetrics{18, 4}));
  // Scale 0.5 gives 9 and 2, and the icon is raised to 12. Scale 2 gives 36 and 8, cut to 22 and
  // 6.
  EXPECT_EQ(scaledCompactIconMetrics(0.5), (CompactIconMetrics{12, 2}));
  EXPECT_EQ(scaledCompactIconMetrics(2.0), (CompactIconMetrics{22, 6}));
  // 19.8 rounds to 20 and 4.4 to 4.
  EXPECT_EQ(scaledCompactIconMetrics(1.1), (CompactIconMetrics{20, 4}));
}

TEST(FieldResync, TypedTextSurvivesAChangeOfTheSameRecord) {
  // An expected value of none means the field is left as it is; an empty string means the field is
  // cleared.
  struct Case {
    const char* name;
    std::string field;
    std::optional<std::string> previous, next;
    bool same;
    FieldResync rule;
    bool trimmed;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"another record reloads", "typed", "old", std::nullopt, false, FieldResync::followUnedited, false, ""},
      {"an unedited field follows", "old", "old", "new", true, FieldResync::followUnedited, false, "new"},
      {"typed text stays", "typed", "old", "new", true, FieldResync::followUnedited, false, std::nullopt},
      {"nothing changed", "typed", "old", "old", true, FieldResync::followUnedited, false, std::nullopt},
      {"blanks at the ends still count as unedited", " old ", "old", "new", true, FieldResync::followUnedited, true, "new"},
      {"reload-only forms keep the field", "old", "old", "new", true, FieldResync::reloadOnly, false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resyncFieldText(c.field, c.previous, c.next, c.same, c.rule, c.trimmed), c.expected) << c.name;
}

TEST(PanelToggles, HighlightAndArrowDirection) {
  EXPECT_TRUE(panelToggleHighlighted(PanelToggleKind::editor, true));
  EXPECT_FALSE(panelToggleHighlighted(PanelToggleKind::expand, false));
  EXPECT_TRUE(panelToggleHighlighted(PanelToggleKind::arrow, false));
  EXPECT_FALSE(panelToggleHighlighted(PanelToggleKind::arrow, true));
  // The arrow points left when both arguments are equal.
  EXPECT_TRUE(panelArrowPointsLeft(false, false));
  EXPECT_FALSE(panelArrowPointsLeft(false, true));
  EXPECT_FALSE(panelArrowPointsLeft(true, false));
  EXPECT_TRUE(panelArrowPointsLeft(true, true));
}

}  // namespace
}  // namespace qzv::widgets
