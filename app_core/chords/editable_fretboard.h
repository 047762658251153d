// Where a point on the editable fretboard lands: on a string's marker above the grid, or on a
// string at a row of the grid; and the barre a drag along one row lays.
#pragma once

#include <optional>
#include <vector>

#include "chords/fretboard_painter.h"

namespace qzv::chords {

struct FretboardHit {
  enum class Kind { marker, fret };
  Kind kind = Kind::fret;
  int string = 0;
  int row = 0;  // 1-based from the base fret; 0 for a marker
  bool operator==(const FretboardHit&) const = default;
};

struct FretboardPoint {
  double x = 0;
  double y = 0;
};

// The string nearest the point (within 0.55 string spacings or 1.8 dot radii), then the marker row
// above the grid or the row of the grid (clamped to 1..5); none elsewhere.
std::optional<FretboardHit> hitTest(const FretboardMetrics& metrics, FretboardPoint point);

struct BarreDrag {
  int row = 0;
  std::vector<int> strings;
  bool operator==(const BarreDrag&) const = default;
};
// Both points on the grid, on the same row and different strings: every string between them.
std::optional<BarreDrag> barreFromDrag(const FretboardMetrics& metrics, FretboardPoint start, FretboardPoint end);

// The metrics the editable fretboard uses: five frets, note names, the draft's strings.
FretboardMetrics editableFretboardMetrics(double width, double height, int strings);

}  // namespace qzv::chords
