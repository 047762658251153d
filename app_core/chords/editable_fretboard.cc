// Hit tests of the editable fretboard.
#include "chords/editable_fretboard.h"

#include <algorithm>
#include <cmath>

namespace qzv::chords {

namespace {
// Metrics passed to hitTest must be laid out with this many frets, since rows are clamped to it
// and not to the metrics' own count.
constexpr int kEditableFrets = 5;
}

FretboardMetrics editableFretboardMetrics(double width, double height, int strings) {
  return fretboardMetrics(kEditableFrets, true, width, height, strings);
}

std::optional<FretboardHit> hitTest(const FretboardMetrics& m, FretboardPoint p) {
  const int strings = m.stringCount;
  if (strings <= 0 || m.gridWidth <= 0) return std::nullopt;
  const double spacing = m.stringSpacing;
  // Only the index is clamped: a point far left of the first string still picks string 0, and the
  // distance test below turns it away.
  const int i = std::clamp(static_cast<int>(std::lround((p.x - m.sideMargin) / spacing)), 0, strings - 1);
  if (std::abs(p.x - m.stringX(i)) > std::max(0.55 * spacing, 1.8 * m.dotRadius)) return std::nullopt;
  if (p.y >= 0 && p.y < m.gridTop) return FretboardHit{FretboardHit::Kind::marker, i, 0};
  if (p.y < m.gridTop || p.y > m.gridTop + m.gridHeight) return std::nullopt;
  // The grid's bottom edge itself gives floor(5) + 1 = 6, which the clamp brings back to row 5.
  const int row = std::clamp(static_cast<int>(std::floor((p.y - m.gridTop) / m.fretSpacing)) + 1, 1, kEditableFrets);
  return FretboardHit{FretboardHit::Kind::fret, i, row};
}

std::optional<BarreDrag> barreFromDrag(const FretboardMetrics& m, FretboardPoint start, FretboardPoint end) {
  const auto a = hitTest(m, start), b = hitTest(m, end);
  if (!a || !b || a->kind != FretboardHit::Kind::fret || b->kind != FretboardHit::Kind::fret) return std::nullopt;
  if (a->row != b->row || a->string == b->string) return std::nullopt;
  BarreDrag drag{a->row, {}};
  // Running from the lower string keeps the list ascending whichever way the drag went.
  for (int s = std::min(a->string, b->string); s <= std::max(a->string, b->string); ++s) drag.strings.push_back(s);
  return drag;
}

}  // namespace qzv::chords
