// Tests of the print dialogs' rules: scale steps and clamps, inset rounding, paper names, the
// preview viewer's zoom and scroll geometry, the picker's shown name, the file base name, and the
// applied layout's writes.
#include "printing/dialogs/print_dialog_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/temp_home.h"
#include "printing/compose/page_formats.h"
#include "printing/output/print_preferences.h"

namespace qzv::printing {
namespace {

using settings::PrintSettings;

// Covers rounding before the step and both ends of the range, then the settings' own clamps, which
// have to agree on whole percents.
TEST(PrintDialogRules, ScaleStepsAndClampsWorkInWholePercent) {
  struct Case {
    double value;
    int step;
    double max;
    double expected;
  };
  // 1.995 rounds up to 200 percent and the step to 201 is cut back to 200; 0.204 rounds to 20, so
  // a step down stays at the lower limit.
  const Case steps[] = {
      {1.234, +1, 2.0, 1.24}, {1.234, -1, 2.0, 1.22}, {1.995, +1, 2.0, 2.0}, {2.0, +1, 2.0, 2.0},
      {0.204, -1, 3.0, 0.2},  {2.99, +1, 3.0, 3.0},   {3.0, +1, 3.0, 3.0},   {0.2, -1, 2.0, 0.2},
  };
  for (const Case& c : steps) {
    EXPECT_DOUBLE_EQ(printScaleStep(c.value, c.step, c.max), c.expected) << c.value << " " << c.step;
  }
  // NaN is expected to end at the lower limit here, whereas clampPreviewZoom sends it to the upper
  // one.
  const std::pair<double, double> clamps2[] = {{2.5, 2.0}, {0.05, 0.2}, {1.236, 1.24}, {NAN, 0.2}};
  for (const auto& [in, out] : clamps2) EXPECT_DOUBLE_EQ(settings::clampScaleMax2(in), out) << in;
  EXPECT_DOUBLE_EQ(settings::clampScaleMax3(2.5), 2.5);
  EXPECT_DOUBLE_EQ(settings::clampScaleMax3(3.456), 3.0);
}

TEST(PrintDialogRules, InsetsRoundToHalfPointsAndPapersAreNamed) {
  // Insets stay within 0..80 and ties go up: 12.25 is 24.5 half points, which rounds to 25 and so
  // 12.5, while 33.74 is 67.48, which rounds to 67 and so 33.5.
  const std::pair<double, double> insets[] = {{100, 80}, {-5, 0}, {12.3, 12.5}, {12.25, 12.5},
                                              {12.2, 12.0}, {33.74, 33.5}, {NAN, 0}};
  for (const auto& [in, out] : insets) EXPECT_DOUBLE_EQ(settings::roundBorderInset(in), out) << in;
  EXPECT_EQ(paperSizeName(settings::PaperSize::a4), "A4");
  EXPECT_EQ(paperSizeName(settings::PaperSize::letter), "US Letter");
  // 7 names no listed paper; the cast checks that such a value still gets a name.
  EXPECT_EQ(paperSizeName(static_cast<settings::PaperSize>(7)), "US Legal");
}

TEST(PrintDialogRules, ZoomBarFollowsItsLimits) {
  EXPECT_EQ(previewZoomBarState(1.0), (PreviewZoomBarState{true, false, false, 1.0, 100}));
  EXPECT_EQ(previewZoomBarState(0.3), (PreviewZoomBarState{false, true, true, 0.3, 30}));
  // Past the upper limit the percent still tells the real zoom, while the slider rests at its end.
  EXPECT_EQ(previewZoomBarState(1.2), (PreviewZoomBarState{true, false, false, 1.0, 120}));
  EXPECT_DOUBLE_EQ(clampPreviewZoom(0.1), 0.3);
}

TEST(PrintDialogRules, FitPageAndPageTargetsFollowThePaneAndPageShape) {
  const double a4 = pageRatio(paperFormat(settings::PaperSize::a4));
  EXPECT_NEAR(a4, 1.41428, 1e-4);
  // A pane of 400 x 524: the page list is 376 wide.
  const PreviewGeometry pane = previewGeometry(400, 524, 1.0, a4);
  EXPECT_DOUBLE_EQ(pane.paneWidth, 376);
  ASSERT_TRUE(fitPageZoom(pane.paneWidth, pane.paneHeight, a4));
  // Worked out from the pane without the clamp, which does not act here because the result lies
  // between 0.3 and 1.0.
  EXPECT_NEAR(*fitPageZoom(pane.paneWidth, pane.paneHeight, a4), (524 - 24) / (376 * a4), 1e-9);
  EXPECT_NEAR(*fitPageZoom(376, 524, a4), 0.94, 0.01);
  // A very tall pane asks for a zoom of about 9.4 and a very low one for about 0.14, so these two
  // lines reach both limits.
  EXPECT_DOUBLE_EQ(*fitPageZoom(376, 5000, a4), 1.0);
  EXPECT_DOUBLE_EQ(*fitPageZoom(376, 100, a4), 0.3);
  EXPECT_FALSE(fitPageZoom(0, 524, a4));
  // 10 minus 24 would be negative; the width stops at 1.
  EXPECT_DOUBLE_EQ(previewGeometry(10, 10, 1, a4).paneWidth, 1);

  // The thumbnail numbered 3 scrolls to twice a page and its gap, or to the end of the list.
  EXPECT_NEAR(pageScrollOffset(pane, 2, 1e9), 2 * (376 * a4 + 12), 1e-9);
  // The target, about 1087, lies past the end of the list, so the end wins.
  EXPECT_DOUBLE_EQ(pageScrollOffset(pane, 2, 300), 300);
  // A negative end counts as 0 instead of reversing the clamp's bounds.
  EXPECT_DOUBLE_EQ(pageScrollOffset(pane, 0, -5), 0);
  EXPECT_FALSE(showsThumbnailStrip(3));
  EXPECT_TRUE(showsThumbnailStrip(4));

  // The reading position in pages survives a turn to landscape.
  const double offset = pageScrollOffset(pane, 5, 1e9);
  // The offset was made for page 5 with the same width, zoom and ratio, so dividing by the stride
  // gives 5 back.
  EXPECT_NEAR(readingPosition(offset, 376, 1.0, a4), 5.0, 1e-9);
  const double landscape = 1 / a4;
  const PreviewGeometry turned = previewGeometry(400, 524, 1.0, landscape);
  // The landscape stride is shorter (about 278 instead of 544), so the offset is built from the
  // turned geometry and read with its ratio.
  EXPECT_NEAR(readingPosition(2 * turned.pageStride(), 376, 1.0, landscape), 2.0, 1e-9);

  // Only the pages in view are drawn.
  const VisiblePages top = visiblePages(pane, 250, 0, 524);
  EXPECT_EQ(top.first, 0);
  // The view ends 512 below the first page's top, short of the stride of about 544, so page 1 is
  // not reached.
  EXPECT_EQ(top.last, 0);
  const VisiblePages deep = visiblePages(pane, 250, offset, 524);
  EXPECT_EQ(deep.first, 4);  // the gap above page 5 still shows the end of page 4's stride
  EXPECT_LE(deep.last, 6);
  // No pages leaves the default range, whose last index lies below its first, so a loop over it
  // runs zero times.
  EXPECT_EQ(visiblePages(pane, 0, 0, 524).last, -1);
  // The first 24 is the padding above and below, the second the two gaps between three pages.
  EXPECT_NEAR(pane.contentHeight(3), 24 + 3 * 376 * a4 + 24, 1e-9);

  // The ends are compared with a tolerance because the bisection comes close to 0 and 1 without
  // having to hit them.
  EXPECT_NEAR(easeInOut(0), 0, 1e-9);
  EXPECT_NEAR(easeInOut(1), 1, 1e-9);
  EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-6);
  // Below the diagonal early on: the curve starts slowly.
  EXPECT_LT(easeInOut(0.1), 0.1);
}

TEST(PrintDialogRules, PickerShowsTheActiveNameOnlyWhileTheOptionsMatch) {
  settings::ActivePrintLayout active{"Gig", PrintSettings{}};
  EXPECT_EQ(shownLayoutName(active, std::nullopt), "Gig");
  EXPECT_EQ(shownLayoutName(active, PrintSettings{}), "Gig");
  // One differing option is enough to hide the name, since the settings are compared as a whole.
  EXPECT_EQ(shownLayoutName(active, PrintSettings{}.copyWith([](PrintSettings& p) { p.scale = 1.5; })), std::nullopt);
  EXPECT_EQ(shownLayoutName(std::nullopt, PrintSettings{}), std::nullopt);
}

TEST(PrintDialogRules, FileBaseNameAndColumnsDirective) {
  EXPECT_EQ(songPrintFileBaseName("   "), "song");
  // The slash and the colon each become "_", the two blanks after the colon become one, and the
  // outer blanks go.
  EXPECT_EQ(songPrintFileBaseName(" a/b:  c "), "a_b_ c");
  EXPECT_EQ(songPrintFileBaseName("..hidden"), "hidden");
  EXPECT_EQ(songPrintFileBaseName(" ", "tamberlo"), "tamberlo");
  // Replaced characters count as a name, so the fallback is not used.
  EXPECT_EQ(songPrintFileBaseName("??", "tamberlo"), "__");
  EXPECT_EQ(songDialogColumnCount("{title: x}\n{columns: 2}\n", 3), 2);
  EXPECT_EQ(songDialogColumnCount("{title: x}\n", 3), 3);
  // A directive beyond the limit is cut to the largest count, and the current count of 1 plays no
  // part.
  EXPECT_EQ(songDialogColumnCount("{col: 9}\n", 1), 4);
}

TEST(PrintDialogRules, EntryListDropsKeysAndSearch) {
  struct Drop {
    int dragged, target;
    std::optional<std::pair<int, int>> move;
  };
  // Row 1 dropped on row 2 gives (1, 1): the gap above row 2 is where row 1 already lies, yet a
  // move is still returned. Only a drop on the row itself gives none.
  for (const Drop& d : {Drop{1, 2, std::pair{1, 1}}, Drop{1, 1, std::nullopt}, Drop{3, 0, std::pair{3, 0}},
                        Drop{0, 4, std::pair{0, 3}}}) {
    EXPECT_EQ(rowDropMove(d.dragged, d.target), d.move) << d.dragged << " on " << d.target;
  }
  EXPECT_EQ(endDropMove(4, 5), std::nullopt);
  EXPECT_EQ(endDropMove(1, 5), (std::pair{1, 4}));
  EXPECT_EQ(arrowKeyTarget(0, 3, false), std::nullopt);
  EXPECT_EQ(arrowKeyTarget(2, 3, true), std::nullopt);
  // Nothing is selected, so the down key does not pick the first entry.
  EXPECT_EQ(arrowKeyTarget(-1, 3, true), std::nullopt);
  EXPECT_EQ(arrowKeyTarget(1, 3, true), 2);
  EXPECT_EQ(arrowKeyTarget(1, 3, false), 0);
  // The query is trimmed and case is ignored; the next line matches through the artist alone.
  EXPECT_TRUE(matchesSongSearch("Harbour Lights", "The Keels", "  LIGHTS "));
  EXPECT_TRUE(matchesSongSearch("Harbour Lights", "The Keels", "keel"));
  EXPECT_FALSE(matchesSongSearch("Harbour Lights", "The Keels", "river"));
  // A blank query lets the song through even with an empty artist.
  EXPECT_TRUE(matchesSongSearch("Harbour Lights", "", "   "));
}

// Applying the settings already in effect must still write the stored options, though watchers
// hear nothing of it.
TEST(PrintDialogRules, AnAppliedLayoutWritesAllStoredOptionsEvenWhenUnchanged) {
  auto& home = core::installTempHome();
  auto store = core::PreferenceStore::open(home.applicationSupportDirectory() / "apply.json");
  PrintSettingsNotifier notifier([store]() -> core::Task<std::shared_ptr<core::PreferenceStore>> { co_return store; });
  // Loading runs to its end before the watch begins, so a change it makes cannot count in `told`.
  core::runUntilComplete(notifier.loaded());
  int told = 0;
  auto watch = notifier.watch([&](const PrintSettings&) { ++told; });
  core::runUntilComplete(notifier.applyAll(notifier.state()));
  EXPECT_EQ(told, 0);  // equal settings: no refresh
  for (std::string_view key : kStoredPrintOptionKeys) {
    EXPECT_TRUE(store->containsKey("print_" + std::string(key))) << key;
  }
  // The scale is not among the options applyAll writes, so its key must stay absent.
  EXPECT_FALSE(store->containsKey("print_scale"));
  // The callback holds `told` by reference, and `told` is destroyed before `notifier`, so the
  // watch ends first.
  watch.disconnect();
}

}  // namespace
}  // namespace qzv::printing
