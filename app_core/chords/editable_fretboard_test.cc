// Hit tests of the editable fretboard at points computed from its metrics, and the draft
// operations its gestures run.
#include "chords/editable_fretboard.h"

#include <gtest/gtest.h>

#include "chords/diagram_draft.h"

namespace qzv::chords {
namespace {

TEST(EditableFretboard, HitsMarkersCellsAndNothingBetween) {
  const FretboardMetrics m = editableFretboardMetrics(300, 353, 6);
  using K = FretboardHit::Kind;
  EXPECT_EQ(hitTest(m, {m.stringX(2), m.markerRowY}), (FretboardHit{K::marker, 2, 0}));
  EXPECT_EQ(hitTest(m, {m.stringX(4) + 3, m.rowY(3)}), (FretboardHit{K::fret, 4, 3}));
  EXPECT_EQ(hitTest(m, {m.stringX(0), m.rowY(5)}), (FretboardHit{K::fret, 0, 5}));
  EXPECT_EQ(hitTest(m, {m.stringX(0), m.gridTop + m.gridHeight + 1}), std::nullopt);  // the names' row
  EXPECT_EQ(hitTest(m, {m.sideMargin - 0.6 * m.stringSpacing - 2 * m.dotRadius, m.rowY(1)}), std::nullopt);
  // Between the nut and the grid's top edge counts as the first row.
  EXPECT_EQ(hitTest(m, {m.stringX(1), m.gridTop}), (FretboardHit{K::fret, 1, 1}));
  EXPECT_EQ(hitTest(FretboardMetrics{}, {1, 1}), std::nullopt);
}

TEST(EditableFretboard, DragsLayBarresOnOneRowOnly) {
  const FretboardMetrics m = editableFretboardMetrics(300, 353, 6);
  EXPECT_EQ(barreFromDrag(m, {m.stringX(4), m.rowY(2)}, {m.stringX(1), m.rowY(2)}), (BarreDrag{2, {1, 2, 3, 4}}));
  EXPECT_EQ(barreFromDrag(m, {m.stringX(4), m.rowY(2)}, {m.stringX(1), m.rowY(3)}), std::nullopt);
  EXPECT_EQ(barreFromDrag(m, {m.stringX(4), m.rowY(2)}, {m.stringX(4) + 2, m.rowY(2)}), std::nullopt);
  EXPECT_EQ(barreFromDrag(m, {m.stringX(4), m.markerRowY}, {m.stringX(1), m.rowY(2)}), std::nullopt);

  // The drag's barre on a draft at base fret 3 sits at absolute fret 4.
  auto draft = ChordDiagramDraft::blank("C_major", "C", ChordInstrument::guitar, "guitar_standard").stepBaseFret(2);
  const auto drag = barreFromDrag(m, {m.stringX(4), m.rowY(2)}, {m.stringX(1), m.rowY(2)});
  draft = layBarre(draft, drag->strings, drag->row);
  EXPECT_EQ(draft.barreStrings, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(draft.barreFret, 4);
}

}  // namespace
}  // namespace qzv::chords
