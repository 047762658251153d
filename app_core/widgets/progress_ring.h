// The progress ring as a drawing on any Cairo context: the shared ring control draws with it, and
// so do painted views that show a small ring while something loads (a chord diagram whose shapes
// are still being read). An arc of the progress clockwise from the top, or, while the progress
// is unknown, a three-quarter arc that turns once a second.
#pragma once

#include <cairo.h>

#include "core/color.h"

namespace qzv::widgets {

// The whole percentage a progress shows: round(100 × p) within 0..100 (0 for a value that is not
// a number).
int progressRingPercent(double progress);

struct ProgressRingPaint {
  double side = 0;     // the square the ring sits in
  double stroke = 0;   // the ring's line width
  double padding = 0;  // free space between the square's edge and the ring's outer edge
  core::Argb color = 0;
  // 0..1: the part of the ring drawn; 0 or less draws the turning arc.
  double progress = 0;
  // Where the turning arc stands, in turns (only its fraction counts).
  double turn = 0;
  bool determinate() const { return progress > 0; }
  // Draws in the square whose top-left corner is (x, y); nothing when the square is too small.
  void paint(cairo_t* cr, double x, double y) const;
};

}  // namespace qzv::widgets
