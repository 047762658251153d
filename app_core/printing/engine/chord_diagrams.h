// Fretted chord diagrams on PDF pages: one cell per voicing (the name over the base-fret label and
// the printed fretboard, optional frame and background), the grid of a song's used voicings, the
// column at a page edge, and the fitting of the grid's scale to the page.
//
// The printed fretboard has a geometry of its own, fixed in points by the diagram scale s (the
// screen's diagrams size everything from their canvas): a grid side of 32.5 s, a band of 8 s for
// the open and muted markers above it, 3 s of margin left and right, 4 to 6 strings and 4 or 5
// fret rows.
#pragma once

#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "printing/engine/song_layout_context.h"

namespace qzv::printing {

// The root pitch class of a chord name, or none.
std::optional<int> chordRootPitchClass(std::string_view chordName);

// What a sounding string shows in colour: the chord's root, the bass note under another root, or a
// tone of the chord.
enum class PdfChordDotRole { root, bass, tone };

// One string of a printed fretboard: muted (an X), open (a ring of its role), or fretted with a
// dot of its role (none on a barre row for a tone: the barre covers it).
struct PdfStringMark {
  bool muted = false;
  std::optional<PdfChordDotRole> open;
  std::optional<PdfChordDotRole> dot;
  bool operator==(const PdfStringMark&) const = default;
};

// The marks of the first `strings` strings of a voicing (frets counted from its base fret, -1 muted;
// strings the voicing lacks show nothing). With `coloured`, the strings sounding the chord's root
// are roots and the lowest sounding string is the bass when it does not sound the root; without,
// every sounding string is a tone. `capo` raises every string.
std::vector<PdfStringMark> chordDotRoles(const std::string& chordName, const chords::ChordVoicing& voicing, int capo,
                                         bool coloured, int strings);

// The sizes of one printed fretboard at diagram scale s; y grows downwards from the canvas top.
struct PdfFretboardGeometry {
  int strings = 4;            // the frets list's length clamped to 4..6
  int rows = 4;               // the largest positive fret clamped to 4..5
  double s = 1;
  double stringSpacing = 0;   // 32.5 s / (strings - 1)
  double fretSpacing = 0;     // 32.5 s / rows
  double dotRadius = 0;
  double markerRadius = 0;
  double canvasWidth = 0;     // 38.5 s
  double canvasHeight = 0;    // 32.5 s + 8 s + a quarter of the name size

  double topLine() const { return 8 * s; }
  double markerY() const { return 3.2 * s; }
  double stringX(int string) const { return 3 * s + string * stringSpacing; }
  // The centre of fret row `row` (1 = the base fret's row).
  double rowY(int row) const { return topLine() + (row - 0.5) * fretSpacing; }
};
PdfFretboardGeometry pdfFretboardGeometry(const chords::ChordVoicing& voicing, double s, double nameSize);

// The colours a fretboard is painted with, already resolved.
struct PdfFretboardColors {
  PdfColor line{0, 0, 0, 1};
  PdfColor root, bass, dot;  // dots by role (with `coloured`; else every dot takes `dot`)
  PdfColor barre;            // the barre's fill
  bool coloured = false;
};

// Draws one fretboard on a canvas of the geometry's size: outline, strings and frets (0.5 pt), the
// nut at base fret 1, the markers row, the barre and the dots.
void paintChordDiagram(cairo_t* cr, const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing,
                       const std::vector<PdfStringMark>& marks, const PdfFretboardColors& colors);
// The diagram on its canvas (`height` high), nothing past the canvas drawn. On a PDF page each
// distinct diagram of the document is drawn once and painted as one piece wherever it stands.
void paintChordDiagramCanvas(cairo_t* cr, const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing,
                             const std::vector<PdfStringMark>& marks, const PdfFretboardColors& colors, double height);

// A finger number over a dot (or over the barre): a box `width` wide from `left`, its text's top
// at `top`, at `size` points.
struct PdfFingerLabel {
  int finger = 0;
  double left = 0, top = 0, width = 0, size = 0;
  bool operator==(const PdfFingerLabel&) const = default;
};
// The finger numbers of a voicing: one per fretted string with a finger, but the strings of the
// barre on its row, which get one label (the lowest barre string's finger) between its ends.
std::vector<PdfFingerLabel> fingerNumberLabels(const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing);

PdfContent buildChordDiagramCell(const SongLayoutContext& ctx, const std::string& name, const chords::ChordVoicing& voicing,
                                 double scale, int voicingNumber, bool frame, bool nameBelow, bool trailingSpace);
// The song's used voicings in wrapping rows at the fitted chart scale; null without any.
PdfContent buildChordDiagramGrid(const SongLayoutContext& ctx);
// The column of diagrams at the left or right page edge at the side scale; null without any.
PdfContent buildSideColumn(const SongLayoutContext& ctx);

// The height of the grid of `count` cells at scale s in `width`.
double chordGridHeight(int count, bool frame, double s, double fontScale, double width);
// The largest scale up to `requested` whose grid fits `maxHeight` (32 bisection steps).
double fitChordChartScale(int count, bool frame, double requested, double fontScale, double maxHeight, double width);
// The height of one cell at scale s.
double chordCellHeight(double s, double fontScale, bool frame);

}  // namespace qzv::printing
