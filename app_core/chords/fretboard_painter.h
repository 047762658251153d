// The chord box of a fretted instrument: strings as vertical lines, frets across them, the nut or
// the base fret's number at the top left, a row of open, muted and unset markers above the grid,
// dots with finger numbers, one barre, and optionally the note names under the grid. A stateless
// painter on any Cairo context (a widget, a PNG, a PDF page); every size in it comes from the canvas
// size through `fretboardMetrics`, so a thumbnail and a full diagram look alike.
#pragma once

#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "settings/dynamic_color.h"

namespace qzv::chords {

// The geometry of one diagram on one canvas.
struct FretboardMetrics {
  int stringCount = 0;
  int fretCount = 0;
  double topMargin = 0;
  double nutHeight = 0;
  double labelBoxWidth = 0;
  double sideMargin = 0;
  double gridTop = 0;
  double gridWidth = 0;
  double gridHeight = 0;
  double stringSpacing = 0;
  double fretSpacing = 0;
  double dotRadius = 0;
  double markerRadius = 0;
  double markerRowY = 0;
  double markerStroke = 0;
  double gridStroke = 0;
  double fingerFontSize = 0;
  double noteNameFontSize = 0;
  double labelFontSize = 0;

  double stringX(int string) const { return sideMargin + string * stringSpacing; }
  // The centre of row `row` (1-based, counted from the base fret).
  double rowY(int row) const { return gridTop + (row - 0.5) * fretSpacing; }
  bool operator==(const FretboardMetrics&) const = default;
};

FretboardMetrics fretboardMetrics(int fretCount, bool showNoteNames, double width, double height, int stringCount);

// The face of a diagram text: a family in place of "Source Sans 3", italics, and whether a text
// wider than its maximum is cut with an ellipsis (else it wraps).
struct DiagramTextFace {
  std::string family;
  bool italic = false;
  bool ellipsize = false;
};

// One text in "Source Sans 3" at `fontSize` px, centred within its laid-out width (at least
// `minWidth`, at most `maxWidth`), its box's top-left at (x, y).
void drawDiagramText(cairo_t* cr, const std::string& text, double x, double y, core::Argb color, double maxWidth,
                     double fontSize, int weight = 400, double minWidth = 0, const DiagramTextFace& face = {});

// A colour as the source; a rounded rectangle path with its top-left corner at (x, y) (the radius
// at most half the shorter side).
void setSource(cairo_t* cr, core::Argb color);
void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius);

// An X of half-size `halfSize` around the centre, round caps.
void drawMutedMarker(cairo_t* cr, double cx, double cy, double halfSize, core::Argb color, double strokeWidth);

// The label colour on a filled shape of colour `fill`: on-primary on the primary colour, else black
// on a light fill and white on a dark one.
core::Argb diagramLabelColor(core::Argb fill, const settings::ColorScheme& scheme);

// The painter's configuration. Frets per string, lowest-pitched string first: -2 unset, -1 muted,
// 0 open, n >= 1 counted from the base fret. Lists may be shorter than the frets (a shape from a
// shared song may have more strings than its tuning): what is missing is neither read nor drawn.
struct FretboardDiagramPainter {
  std::vector<int> frets;
  std::vector<int> fingers;  // 0 none; missing entries count 0
  int pitchOffset = 0;
  std::optional<int> rootPitchClass;  // outside 0..11 counts as absent
  settings::ColorScheme colorScheme{};
  int baseFret = 1;
  std::optional<std::vector<int>> barreStrings;
  std::optional<int> barreFret;  // absolute
  int defaultBarreFinger = 1;
  core::Argb primaryColor = 0;
  core::Argb lineColor = 0xFF000000;
  std::optional<core::Argb> inkColor;
  std::optional<core::Argb> backgroundColor;
  std::optional<core::Argb> dotColor;
  bool monochromeDots = false;
  std::optional<core::Argb> rootColor;
  std::optional<core::Argb> bassColor;
  bool showFingerNumbers = true;
  bool showNoteNames = false;
  std::vector<int> tuning;  // open-string pitch classes
  std::optional<std::vector<int>> octaveOffsets;
  int fretCount = 5;
  bool markRootAndBass = true;

  FretboardMetrics metrics(double width, double height) const {
    return fretboardMetrics(fretCount, showNoteNames, width, height, static_cast<int>(frets.size()));
  }
  void paint(cairo_t* cr, double width, double height) const;
  // Whether a host must redraw after replacing `previous` with this painter (lists compared by
  // value: the same values draw the same picture). The default barre finger does not count.
  bool shouldRepaint(const FretboardDiagramPainter& previous) const;
};

}  // namespace qzv::chords
