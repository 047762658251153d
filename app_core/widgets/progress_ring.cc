// The progress ring drawn on a Cairo context.
#include "widgets/progress_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qzv::widgets {

int progressRingPercent(double progress) {
  if (!std::isfinite(progress)) return 0;
  return static_cast<int>(std::lround(100 * std::clamp(progress, 0.0, 1.0)));
}

void ProgressRingPaint::paint(cairo_t* cr, double x, double y) const {
  // Cairo centres a stroke on its path, so half the line width comes off too: side 24, padding 2
  // and stroke 4 give radius 8 and an outer edge at 10.
  const double radius = side / 2 - padding - stroke / 2;
  if (radius <= 0 || stroke <= 0) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, core::redOf(color) / 255.0, core::greenOf(color) / 255.0, core::blueOf(color) / 255.0,
                        core::alphaOf(color) / 255.0);
  cairo_set_line_width(cr, stroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double cx = x + side / 2, cy = y + side / 2;
  // Angle 0 points right and grows clockwise with y downwards, so minus a quarter turn is the top.
  const double top = -std::numbers::pi / 2;
  // Drops any path left on the context; otherwise the arc would be joined to it by a line.
  cairo_new_path(cr);
  if (determinate()) {
    cairo_arc(cr, cx, cy, radius, top, top + 2 * std::numbers::pi * std::min(progress, 1.0));
  } else {
    // Subtracting the floor also keeps negative turns in 0..1: -0.25 becomes 0.75.
    const double start = top + 2 * std::numbers::pi * (turn - std::floor(turn));
    cairo_arc(cr, cx, cy, radius, start, start + std::numbers::pi * 1.5);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace qzv::widgets
