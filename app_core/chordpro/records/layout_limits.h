// Bounds applied where sizes and scales from song texts or synced JSON are used for layout.
//
// Records keep such values exactly as stored (they round-trip to other devices), but a shared song
// with a font size of 1e9 or a scale of -5 must not break a screen or a page: every layout reads
// them through these functions. A value that is not a finite number gives the fallback.
#pragma once

#include <algorithm>
#include <cmath>

namespace qzv::chordpro {

inline double clampForLayout(double value, double min, double max, double fallback) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, min, max);
}

// Font sizes in points.
inline double layoutFontSize(double size, double fallback = 16.0) { return clampForLayout(size, 4.0, 200.0, fallback); }
// Line height and line or chord spacing factors.
inline double layoutLineFactor(double factor, double fallback = 1.0) { return clampForLayout(factor, 0.5, 5.0, fallback); }
// Overall, chord, grid and chord-diagram scale factors. (Where a record gives 0 a meaning of its
// own, such as "not set", the caller tests for it before clamping.)
inline double layoutScale(double scale, double fallback = 1.0) { return clampForLayout(scale, 0.1, 10.0, fallback); }
// Insets and margins in logical pixels.
inline double layoutInset(double inset, double fallback = 0.0) { return clampForLayout(inset, 0.0, 1000.0, fallback); }

}  // namespace qzv::chordpro
