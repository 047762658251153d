// A chord's name with its diagram (fretboard or keyboard) as the song sheet and printed pages draw
// it: the shape a {chord} definition gives itself, else the first shape of the chord's voicing list
// for the song's instrument, tuning and capo; sized by instrument, coloured from the song's
// diagram colours, the name above or below. Headless: painted on any Cairo context.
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
  // The shape to draw; none draws the `DiagramPlaceholder` with the label.
  std::optional<ChordVoicing> voicing;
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
  // Draws with the top-left corner at (x, y).
  void paint(cairo_t* cr, double x, double y, const settings::ColorScheme& scheme) const;
};

// The shape to draw for a definition in a song shown on the instrument and tuning: the definition's
// own shape, else the first of the chord's generated and ranked shapes (the capo moves the shape
// unless `writtenShape`); none for a name that is not a chord.
std::optional<ChordVoicing> diagramVoicingFor(const chordpro::ChordDefinition& definition, ChordInstrument instrument,
                                              const std::string& tuningId, int capo, bool writtenShape);

}  // namespace qzv::chords
