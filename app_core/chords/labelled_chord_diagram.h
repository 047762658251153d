// A chord's name with its diagram (fretboard or keyboard) as the song sheet draws it: the shape a
// {chord} definition gives itself, else the shape chosen from the chord's voicing list for the
// song's instrument, tuning and capo (a small turning ring while that list loads); sized by
// instrument, coloured from the song's diagram colours, the name above or below. Headless:
// painted on any Cairo context.
#pragma once

#include <cairo.h>

#include <optional>
#include <string>

#include "chordpro/parsed_song.h"
#include "chords/chord_records.h"
#include "core/color.h"
#include "settings/dynamic_color.h"

namespace qzv::chords {

// What a diagram shows when no voicing is known for its chord: a box of the diagram's size with
// the chord's text at its top left, semi-bold, sized by the box's width (11 at the 62-wide diagram).
struct DiagramPlaceholder {
  std::string text;
  double width = 0, height = 0;
  core::Argb color = 0;
  double fontSize() const { return width / 62 * 11; }
  // Draws with the box's top-left corner at (x, y), clipped to the box.
  void paint(cairo_t* cr, double x, double y) const;
};

struct LabelledChordDiagram {
  std::string chord;  // finds the shape and the root
  std::string label;  // the name shown
  double size = 1;
  double fontScale = 0;
  ChordInstrument instrument = ChordInstrument::guitar;
  std::string tuningId = "guitar_standard";
  int capo = 0;
  // The shape to draw; none draws the `DiagramPlaceholder` with the label, or, while the chord's
  // shapes load, an empty box with a small ring in its middle.
  std::optional<ChordVoicing> voicing;
  bool loading = false;
  std::optional<core::Argb> nameColor;
  // The name's face (the diagram name style's family, bold and italic); cut with an ellipsis when
  // it is wider than the diagram.
  std::optional<std::string> nameFamily;
  bool nameBold = true;
  bool nameItalic = false;
  // Name and diagram on the background colour (else the surface) inside a 1 px rounded border,
  // 4 px free inside it left and right and 3 above and below.
  bool framed = false;
  bool colored = true;
  bool fingerNumbers = true;
  bool nameBelow = false;
  std::optional<core::Argb> lineColor, backgroundColor, dotColor, rootColor, bassColor;
  bool dotsMatchLines = false;
  bool operator==(const LabelledChordDiagram&) const = default;

  // Piano 100 × 36 × size, any other instrument 62 × 54 × size.
  double diagramWidth() const;
  double diagramHeight() const;
  double nameFontSize() const { return size * 9 * (fontScale + 1); }
  // The name's line, 1 px apart from the diagram.
  double nameHeight() const;
  double width() const { return diagramWidth() + (framed ? 2 * (kFrameBorder + kFrameSide) : 0); }
  double height() const {
    return nameHeight() + 1 + diagramHeight() + (framed ? 2 * (kFrameBorder + kFrameTopBottom) : 0);
  }
  static constexpr double kFrameBorder = 1, kFrameSide = 4, kFrameTopBottom = 3;
  // The loading ring: 14 × 14, stroke 1.5, in the theme's primary colour.
  static constexpr double kLoadingRingSide = 14, kLoadingRingStroke = 1.5;
  // Draws with the top-left corner at (x, y); `turn` places the loading ring's arc (in turns).
  void paint(cairo_t* cr, double x, double y, const settings::ColorScheme& scheme, double turn = 0) const;
};

}  // namespace qzv::chords
