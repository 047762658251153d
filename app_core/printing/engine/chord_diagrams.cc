// Chord diagram cells, grids and side columns on PDF pages, and the fitting of the chart scale.
#include "printing/engine/chord_diagrams.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/tunings.h"
#include "chordpro/text_util.h"
#include "chords/fretboard_math.h"
#include "printing/pdf/pdf_forms.h"

namespace qzv::printing {
namespace {

// The colours of the song's diagrams: the line colour (else black); with dots matching the lines,
// every dot in it; else each colour of the song, else the light theme's (the user's or the theme
// palette's), else the built-in one. In monochrome output a dot without a colour of the song's or
// the user's, and every barre, is black.
PdfFretboardColors fretboardColors(const SongLayoutContext& ctx, bool coloured) {
  const DiagramColors& c = ctx.diagramColors;
  const DiagramColorPreferences& p = ctx.in.diagramColorPreferences;
  PdfFretboardColors out;
  out.coloured = coloured;
  out.line = c.line.value_or(PdfColor{0, 0, 0, 1});
  if (c.dotsMatchLines) {
    out.root = out.bass = out.dot = out.line;
  } else {
    out.root = c.root.value_or(p.root.value_or(PdfColor::rgb(0xF5, 0x9E, 0x0B)));
    out.bass = c.bass.value_or(p.bass.value_or(PdfColor::rgb(0x8B, 0x5C, 0xF6)));
    out.dot = c.dot.value_or(p.dot.value_or(SongLayoutContext::accent()));
    // A value in p.dot does not show that the user picked it, so dotChosen decides whether the
    // colour survives monochrome output. Dots that match the lines never reach this test and keep
    // the line colour even there.
    if (ctx.monochrome() && !coloured && !c.dot && !p.dotChosen) out.dot = PdfColor{0, 0, 0, 1};
  }
  out.barre = ctx.monochrome() ? PdfColor{0, 0, 0, 1} : out.dot;
  return out;
}

}  // namespace

// Yields nothing when the name does not parse as a chord or its root is no known note, so callers
// can treat both as a chord without a root.
std::optional<int> chordRootPitchClass(std::string_view name) {
  const auto parsed = chordpro::normalizeChordQuality(chordpro::trimView(name));
  if (!parsed) return std::nullopt;
  const int pc = chordpro::pitchClassOfNoteName(parsed->root);
  return pc < 0 ? std::nullopt : std::optional<int>(pc);
}

// Gives each of the board's strings a mark for paintChordDiagram, by comparing the pitch class
// each string sounds with the chord's root. The frets in a voicing are rows counted from its base
// fret, not frets of the neck, while barreFret is a fret of the neck. Strings beyond the voicing's
// frets keep an empty mark.
std::vector<PdfStringMark> chordDotRoles(const std::string& chordName, const chords::ChordVoicing& voicing, int capo,
                                         bool coloured, int strings) {
  const auto tuning = chordpro::findTuning(voicing.tuningId);
  const int known = std::min({strings, static_cast<int>(voicing.frets.size())});
  const int base = std::max(1, voicing.baseFret);
  // Without colour no root is looked up, so no bass is sought either and every sounding string
  // becomes a plain tone.
  const std::optional<int> root = coloured ? chordRootPitchClass(chordName) : std::nullopt;
  auto pitchClassOf = [&](int j) -> std::optional<int> {
    // The voicing may have more strings than its tuning names; such a string has no pitch class
    // and can be neither root nor bass.
    if (j >= static_cast<int>(tuning.openNotes.size())) return std::nullopt;
    const int pc = chords::stringPitchClass(base, capo, tuning.openNotes[static_cast<std::size_t>(j)],
                                            voicing.frets[static_cast<std::size_t>(j)]);
    return pc < 0 ? std::nullopt : std::optional<int>(pc);
  };
  // The bass: the lowest sounding string (of those the tuning names) when it does not sound the root.
  std::optional<int> bass;
  if (root) {
    // The spans below are cut to the strings that both the voicing and the tuning cover, so
    // neither vector is read past its end.
    const int n = std::min(known, static_cast<int>(tuning.openNotes.size()));
    const std::span<const int> open(tuning.openNotes.data(), static_cast<std::size_t>(n));
    const std::span<const int> frets(voicing.frets.data(), static_cast<std::size_t>(n));
    std::span<const int> octaves;
    if (tuning.stringOctaveShifts) {
      octaves = std::span<const int>(tuning.stringOctaveShifts->data(),
                                     std::min(tuning.stringOctaveShifts->size(), static_cast<std::size_t>(n)));
    }
    // With root C and no capo in standard tuning, frets -1 3 2 0 1 0 have C as the lowest note and
    // mark no bass; with a 3 on the first string the lowest note is G, and string 0 becomes the
    // bass.
    if (const auto lowest = chords::lowestSoundingString(base, open, frets, octaves); lowest && pitchClassOf(*lowest) != root) {
      bass = *lowest;
    }
  }
  const bool hasBarre = voicing.barreStrings && voicing.barreFret;
  // Turns the barre's fret on the neck into a row of this voicing: with base fret 5, a barre at
  // fret 5 is row 1, which is what the voicing's frets hold for it.
  const int barreRow = hasBarre ? *voicing.barreFret - base + 1 : 0;
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // size.
  std::vector<PdfStringMark> marks(static_cast<std::size_t>(std::max(0, strings)));
  for (int j = 0; j < known; ++j) {
    const int fret = voicing.frets[static_cast<std::size_t>(j)];
    PdfStringMark& mark = marks[static_cast<std::size_t>(j)];
    if (fret == -1) {
      mark.muted = true;
      continue;
    }
    if (fret < 0) continue;  // unset: nothing
    const auto pc = pitchClassOf(j);
    // The check that a root exists has to come first: two empty optionals compare equal, so a
    // string without a pitch class would otherwise count as the root of a chord that has none. An
    // empty bass equals no string number.
    const PdfChordDotRole role = root && pc == root ? PdfChordDotRole::root
                                 : bass == j        ? PdfChordDotRole::bass
                                                    : PdfChordDotRole::tone;
    if (fret == 0) {
      mark.open = role;
      continue;
    }
    // A plain tone under the barre gets no dot of its own. A root or bass there keeps its dot,
    // which is painted over the barre in its own colour.
    const bool onBarre = hasBarre && fret == barreRow &&
                         std::find(voicing.barreStrings->begin(), voicing.barreStrings->end(), j) != voicing.barreStrings->end();
    if (!(onBarre && role == PdfChordDotRole::tone)) mark.dot = role;
  }
  return marks;
}

// Sizes the board, 32.5 s square, from the number of strings and the highest row used. Frets 3 2 0
// 0 0 3 at s = 1 give 6 strings 6.5 apart and 4 rows of 8.125, with dots of radius 2.4375. The
// canvas adds 8 s and a quarter of the name's size to the height; chordCellHeight repeats these
// numbers and has to change with them.
PdfFretboardGeometry pdfFretboardGeometry(const chords::ChordVoicing& voicing, double s, double nameSize) {
  PdfFretboardGeometry g;
  g.s = s;
  g.strings = std::clamp(static_cast<int>(voicing.frets.size()), 4, 6);
  int largest = 0;
  for (std::size_t j = 0; j < voicing.frets.size() && j < 6; ++j) largest = std::max(largest, voicing.frets[j]);
  // A shape that reaches past row 5 still gets five rows; paintChordDiagram and fingerNumberLabels
  // leave out what lies beyond them.
  g.rows = std::clamp(largest, 4, 5);
  g.stringSpacing = 32.5 * s / (g.strings - 1);
  g.fretSpacing = 32.5 * s / g.rows;
  // The radius leaves a gap of at least 0.8 s between dots on neighbouring strings or rows, unless
  // the lower bound of 0.85 s takes over.
  g.dotRadius = std::max(std::min({0.3 * g.fretSpacing, g.stringSpacing / 2 - 0.4 * s, g.fretSpacing / 2 - 0.4 * s}), 0.85 * s);
  g.markerRadius = std::max(std::min(g.stringSpacing / 2 - 0.4 * s, 2 * s), 0.7 * s);
  g.canvasWidth = 38.5 * s;
  g.canvasHeight = 32.5 * s + 8 * s + 0.25 * nameSize;
  return g;
}

namespace {

void setDiagramColor(cairo_t* cr, const PdfColor& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// A rounded rectangle whose corners are cubic curves (0.551784 of the radius off each corner).
void roundedBarrePath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius above half a side would make the corners overlap. The barre is drawn with a radius of
  // half its height, so its ends come out round.
  r = std::min({r, w / 2, h / 2});
  const double k = 0.551784 * r;
  cairo_new_path(cr);
  cairo_move_to(cr, x + r, y);
  cairo_line_to(cr, x + w - r, y);
  cairo_curve_to(cr, x + w - r + k, y, x + w, y + r - k, x + w, y + r);
  cairo_line_to(cr, x + w, y + h - r);
  cairo_curve_to(cr, x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
  cairo_line_to(cr, x + r, y + h);
  cairo_curve_to(cr, x + r - k, y + h, x, y + h - r + k, x, y + h - r);
  cairo_line_to(cr, x, y + r);
  cairo_curve_to(cr, x, y + r - k, x + r - k, y, x + r, y);
  cairo_close_path(cr);
}

// Tells whether the barre can be drawn: it needs a fret, at least two strings and a row on the
// board. With base fret 3, a barre at fret 5 is row 3; one at fret 2 is row 0 and is refused. low
// and high are set only on success, and row may already have changed on failure, so callers use
// the three only after true.
bool hasBarreRow(const PdfFretboardGeometry& g, const chords::ChordVoicing& v, int* row, int* low, int* high) {
  if (!v.barreStrings || v.barreStrings->size() < 2 || !v.barreFret) return false;
  *row = *v.barreFret - std::max(1, v.baseFret) + 1;
  if (*row < 1 || *row > g.rows) return false;
  *low = *std::min_element(v.barreStrings->begin(), v.barreStrings->end());
  *high = *std::max_element(v.barreStrings->begin(), v.barreStrings->end());
  return true;
}

}  // namespace

// Paints from back to front: grid, nut, markers above the board, barre, then dots, so that a root
// or bass dot stays visible on the barre. The marks have to come from the same voicing and string
// count as the geometry.
void paintChordDiagram(cairo_t* cr, const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing,
                       const std::vector<PdfStringMark>& marks, const PdfFretboardColors& colors) {
  cairo_save(cr);
  const double top = g.topLine();
  const double left = g.stringX(0), right = g.stringX(g.strings - 1);
  const double bottom = top + g.rows * g.fretSpacing;
  setDiagramColor(cr, colors.line);
  cairo_set_line_width(cr, 0.5);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  pdfStroke(cr);
  // The outer strings are the sides of the rectangle already drawn, so only the inner ones are
  // added here; the same goes for the first and last fret lines below.
  for (int j = 1; j < g.strings - 1; ++j) {
    cairo_move_to(cr, g.stringX(j), top);
    cairo_line_to(cr, g.stringX(j), bottom);
  }
  for (int row = 1; row < g.rows; ++row) {
    cairo_move_to(cr, left, top + row * g.fretSpacing);
    cairo_line_to(cr, right, top + row * g.fretSpacing);
  }
  pdfStroke(cr);
  // Only a board that starts at the first fret shows the thick nut; others get the base fret's
  // number from buildChordDiagramCell. The extra 0.25 at each end is half the outline's width,
  // which brings the nut flush with the outer edges.
  if (std::max(1, voicing.baseFret) == 1) {
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, left - 0.25, top);
    cairo_line_to(cr, right + 0.25, top);
    pdfStroke(cr);
  }

  auto roleColor = [&](PdfChordDotRole role) {
    // Without colour the roles make no difference and every dot takes the one dot colour.
    if (!colors.coloured) return colors.dot;
    return role == PdfChordDotRole::root ? colors.root : role == PdfChordDotRole::bass ? colors.bass : colors.dot;
  };
  // The markers above the grid: an X for a muted string, a ring for an open one.
  for (int j = 0; j < g.strings && j < static_cast<int>(marks.size()); ++j) {
    const PdfStringMark& m = marks[static_cast<std::size_t>(j)];
    const double x = g.stringX(j), y = g.markerY();
    if (m.muted) {
      const double h = 0.8 * g.markerRadius;
      setDiagramColor(cr, colors.line);
      cairo_set_line_width(cr, 0.5);
      cairo_move_to(cr, x - h, y - h);
      cairo_line_to(cr, x + h, y + h);
      cairo_move_to(cr, x - h, y + h);
      cairo_line_to(cr, x + h, y - h);
      pdfStroke(cr);
    } else if (m.open) {
      // An open root or bass string has no dot to carry its colour, so its ring takes that colour
      // and a heavier line.
      const bool marked = colors.coloured && *m.open != PdfChordDotRole::tone;
      setDiagramColor(cr, marked ? roleColor(*m.open) : colors.line);
      cairo_set_line_width(cr, marked ? 1.1 : 0.5);
      // A new subpath keeps cairo_arc from joining the ring to an earlier current point with a
      // straight line.
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, y, g.markerRadius, 0, 2 * std::numbers::pi);
      pdfStroke(cr);
    }
  }
  int row = 0, low = 0, high = 0;
  if (hasBarreRow(g, voicing, &row, &low, &high)) {
    // The barre reaches half a dot radius past the centres of its outermost strings.
    const double x0 = g.stringX(low) - g.dotRadius / 2, x1 = g.stringX(high) + g.dotRadius / 2;
    roundedBarrePath(cr, x0, g.rowY(row) - g.dotRadius, x1 - x0, 2 * g.dotRadius, g.dotRadius);
    setDiagramColor(cr, colors.barre);
    cairo_fill(cr);
  }
  for (int j = 0; j < g.strings && j < static_cast<int>(marks.size()); ++j) {
    const PdfStringMark& m = marks[static_cast<std::size_t>(j)];
    if (!m.dot) continue;
    // The index holds because chordDotRoles sets a dot only for strings that have a fret in the
    // voicing.
    const int fret = voicing.frets[static_cast<std::size_t>(j)];
    if (fret > g.rows) continue;  // past the grid: what fits is drawn
    setDiagramColor(cr, roleColor(*m.dot));
    cairo_new_sub_path(cr);
    cairo_arc(cr, g.stringX(j), g.rowY(fret), g.dotRadius, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

namespace {

// Everything the drawing of a diagram depends on.
std::string diagramKey(const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing,
                       const std::vector<PdfStringMark>& marks, const PdfFretboardColors& colors, double height) {
  std::string key = "chord diagram";
  // Whatever paintChordDiagram reads has to go into the key, or two different drawings would share
  // one. Finger numbers are left out because they are laid over the canvas as text and are no part
  // of this drawing.
  for (double d : {g.s, g.stringSpacing, g.fretSpacing, g.dotRadius, g.markerRadius, g.canvasWidth, height}) {
    appendKeyBytes(key, d);
  }
  appendKeyBytes(key, g.strings);
  appendKeyBytes(key, g.rows);
  for (const PdfColor& c : {colors.line, colors.root, colors.bass, colors.dot, colors.barre}) {
    for (double d : {c.r, c.g, c.b, c.a}) appendKeyBytes(key, d);
  }
  appendKeyBytes(key, colors.coloured);
  appendKeyBytes(key, voicing.baseFret);
  appendKeyBytes(key, voicing.barreFret.value_or(-1000));
  appendKeyBytes(key, voicing.barreStrings ? static_cast<int>(voicing.barreStrings->size()) : -1);
  if (voicing.barreStrings) {
    for (int string : *voicing.barreStrings) appendKeyBytes(key, string);
  }
  // The count in front of the frets, like the one for the barre strings, keeps lists of different
  // lengths from running into each other. The marks need none because they end the key.
  appendKeyBytes(key, static_cast<int>(voicing.frets.size()));
  for (int fret : voicing.frets) appendKeyBytes(key, fret);
  for (const PdfStringMark& m : marks) {
    appendKeyBytes(key, m.muted);
    appendKeyBytes(key, m.open ? static_cast<int>(*m.open) : -1);
    appendKeyBytes(key, m.dot ? static_cast<int>(*m.dot) : -1);
  }
  return key;
}

}  // namespace

void paintChordDiagramCanvas(cairo_t* cr, const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing,
                             const std::vector<PdfStringMark>& marks, const PdfFretboardColors& colors, double height) {
  // A shape with frets past the board draws what fits on it.
  pdfPaintRecurring(cr, diagramKey(g, voicing, marks, colors, height), g.canvasWidth, height,
                    [&](cairo_t* on) { paintChordDiagram(on, g, voicing, marks, colors); });
}

// Places the labels in the canvas's own coordinates, centred on the dots. At s = 1 with a dot
// radius of 2.4375 the text size is about 4.14; at half that scale it would be 2.07 and is held at
// 4.
std::vector<PdfFingerLabel> fingerNumberLabels(const PdfFretboardGeometry& g, const chords::ChordVoicing& voicing) {
  const double size = std::clamp(1.7 * g.dotRadius, 4.0, 12.0);
  auto at = [&](int finger, double centreX, int fret) {
    return PdfFingerLabel{finger, centreX - g.dotRadius, g.rowY(fret) - 0.72 * size, 2 * g.dotRadius, size};
  };
  int row = 0, low = 0, high = 0;
  const bool barre = hasBarreRow(g, voicing, &row, &low, &high);
  auto onBarre = [&](int j, int fret) {
    return barre && fret == row &&
           std::find(voicing.barreStrings->begin(), voicing.barreStrings->end(), j) != voicing.barreStrings->end();
  };
  std::vector<PdfFingerLabel> out;
  const int n = std::min(g.strings, static_cast<int>(voicing.frets.size()));
  for (int j = 0; j < n; ++j) {
    const int fret = voicing.frets[static_cast<std::size_t>(j)];
    const int finger = j < static_cast<int>(voicing.fingers.size()) ? voicing.fingers[static_cast<std::size_t>(j)] : 0;
    // Muted, unset and open strings, rows off the board and strings without a finger get no label.
    // Strings on the barre are skipped because it gets one shared label below.
    if (fret <= 0 || fret > g.rows || finger <= 0 || onBarre(j, fret)) continue;
    out.push_back(at(finger, g.stringX(j), fret));
  }
  if (barre) {
    // The barre's lowest-numbered string supplies the finger for the whole barre, and its number
    // stands midway between the outermost strings.
    const int finger = low < static_cast<int>(voicing.fingers.size()) ? voicing.fingers[static_cast<std::size_t>(low)] : 0;
    if (finger > 0) out.push_back(at(finger, (g.stringX(low) + g.stringX(high)) / 2, row));
  }
  return out;
}

// Foretells the height of what buildChordDiagramCell builds: canvas, name, the 0.5 s gap and 1 s
// to spare. A frame adds 2 s of padding above and below and two borders of 0.6. With s = 1 and f =
// 1 that is 57, or 62.2 framed.
double chordCellHeight(double s, double f, bool frame) {
  return 48 * s + 6 * s * f + 1.5 * s * (1 + f) + (frame ? 4 * s + 1.2 : 0);
}

double chordGridHeight(int count, bool frame, double s, double f, double width) {
  const double w = std::max(width, 72.0);
  // Each cell takes 58.5 s and each gap 10 s; adding one gap to the width accounts for the last
  // cell having none after it. At s = 1 a width of 500 holds floor(510 / 68.5) = 7 cells, so 10
  // diagrams need 2 rows. At least one cell goes on a row, however narrow it is.
  const double perRow = std::max(1.0, std::floor((w + 10 * s) / (58.5 * s + 10 * s)));
  const double rows = std::ceil(count / perRow);
  // The 6 s between rows and the 4 s and 6 s at the end are the spaces buildChordDiagramGrid puts
  // there. Two unframed rows at s = 1 and f = 1 come to 114 + 6 + 10 = 130.
  return rows * chordCellHeight(s, f, frame) + (rows - 1) * 6 * s + 4 * s + 6 * s;
}

double fitChordChartScale(int count, bool frame, double requested, double f, double maxHeight, double width) {
  // With no diagrams, no positive scale or no positive height there is nothing to fit, and the
  // request comes back unchanged.
  if (count <= 0 || requested <= 0 || maxHeight <= 0) return requested;
  if (chordGridHeight(count, frame, requested, f, width) <= maxHeight) return requested;
  double low = 0, high = requested;
  for (int step = 0; step < 32; ++step) {
    const double mid = (low + high) / 2;
    if (chordGridHeight(count, frame, mid, f, width) > maxHeight) high = mid;
    else low = mid;
  }
  // low is the bound that was found to fit, or 0 if no tried scale did; high was too tall, so
  // returning it could overflow the height.
  return low;
}

PdfContent buildChordDiagramCell(const SongLayoutContext& ctx, const std::string& name, const chords::ChordVoicing& voicing,
                                 double s, int voicingNumber, bool frame, bool nameBelow, bool trailingSpace) {
  const double f = ctx.in.diagramFontScale;
  const double nameSize = (f + 1) * 6 * s;
  const bool coloured = ctx.in.coloredDiagrams && !ctx.monochrome();
  const PdfFretboardGeometry g = pdfFretboardGeometry(voicing, s, nameSize);
  const auto marks = chordDotRoles(name, voicing, ctx.display().capo, coloured, g.strings);
  const PdfFretboardColors colors = fretboardColors(ctx, coloured);
  const double H = g.canvasHeight;

  std::vector<PdfPositioned> canvas;
  canvas.push_back({0, 0, pdfPaint(g.canvasWidth, H, [g, voicing, marks, colors, H](cairo_t* cr) {
                      paintChordDiagramCanvas(cr, g, voicing, marks, colors, H);
                    })});
  // The numbers follow the painting in the stack so that they lie on top of the dots, in white.
  if (ctx.in.fingerNumbers) {
    for (const auto& label : fingerNumberLabels(g, voicing)) {
      PdfTextStyle style{ctx.diagramNameFont, {}, label.size, PdfColor{1, 1, 1, 1}, 1};
      canvas.push_back({label.left, label.top,
                        pdfBox(label.width, std::nullopt, pdfText(std::to_string(label.finger), style, PdfAlign::center))});
    }
  }
  // The base fret's number stands in a 10 s column left of the canvas, 8 s down and 2 s from its right.
  std::vector<PdfPositioned> labelColumn;
  if (voicing.baseFret >= 2) {
    PdfTextStyle style{ctx.diagramNameFont, {}, 4.5 * s, ctx.diagramNameColor, 1};
    labelColumn.push_back(
        {0, 8 * s, pdfBox(8 * s, std::nullopt, pdfText(std::to_string(voicing.baseFret), style, PdfAlign::end))});
  }
  std::vector<PdfContent> board{pdfStack(10 * s, H, std::move(labelColumn)), pdfStack(g.canvasWidth, H, std::move(canvas))};
  // Balances the 10 s label column on the left, so that the board stands in the middle of the cell
  // under or over its name.
  if (trailingSpace) board.push_back(pdfBox(10 * s, H));

  PdfTextStyle nameStyle = ctx.textStyle(ctx.diagramNameFont, nameSize, ctx.diagramNameColor);
  // A name that wrapped would make the cell taller than chordCellHeight reckons.
  nameStyle.maxLines = 1;
  PdfContent label = pdfText(chordpro::chordSubscriptSuffix(chordpro::formatChordForNotation(name, ctx.in.notation),
                                                            voicingNumber),
                             nameStyle);
  PdfContent row = pdfRow(std::move(board));
  std::vector<PdfContent> parts = nameBelow ? std::vector<PdfContent>{row, pdfBox(0.0, 0.5 * s), label}
                                            : std::vector<PdfContent>{label, pdfBox(0.0, 0.5 * s), row};
  const double width = 10 * s + g.canvasWidth + (trailingSpace ? 10 * s : 0);
  PdfContent cell = pdfBox(width, std::nullopt, pdfColumn(std::move(parts), PdfAlign::center));
  // A background without a frame still goes through the framing, with a border of width 0, so the
  // cell gets the same padding either way.
  if (frame || ctx.diagramColors.background) {
    const PdfColor border = ctx.diagramColors.line.value_or(PdfColor::rgb(0x9E, 0x9E, 0x9E));
    return pdfFramed(cell, {2.5 * s, 2 * s, 2.5 * s, 2 * s}, frame ? 0.6 : 0, border, 7 * s, ctx.diagramColors.background);
  }
  return cell;
}

// Lays the diagrams in wrapping rows at the scale already fitted for the chart. Gives null when
// the song uses no voicings, so the caller has to allow for an absent grid.
PdfContent buildChordDiagramGrid(const SongLayoutContext& ctx) {
  if (ctx.used.voicings.empty()) return nullptr;
  const double s = ctx.fittedChartScale;
  std::vector<PdfContent> cells;
  for (const auto& used : ctx.used.voicings) {
    cells.push_back(buildChordDiagramCell(ctx, used.name, used.voicing, s, used.number, ctx.in.print.showChordDiagramFrame,
                                          ctx.in.diagramNameBelow, true));
  }
  return pdfColumn({pdfWrap(std::move(cells), PdfAlign::start, 10 * s, 6 * s), pdfBox(0.0, 4 * s), pdfBox(0.0, 6 * s)},
                   PdfAlign::center);
}

PdfContent buildSideColumn(const SongLayoutContext& ctx) {
  if (ctx.used.voicings.empty() || ctx.sideWidth <= 0) return nullptr;
  const double s = ctx.sideScale;
  const int count = static_cast<int>(ctx.used.voicings.size());
  const int perColumn = std::max(1, ctx.sideDiagramsPerColumn);
  // Rounds up, so a partly filled column counts as a whole one: 5 diagrams at 2 per column need 3
  // columns.
  const int columns = (count + perColumn - 1) / perColumn;
  std::vector<std::vector<PdfContent>> dealt(static_cast<std::size_t>(columns));
  for (int i = 0; i < count; ++i) {
    const auto& used = ctx.used.voicings[static_cast<std::size_t>(i)];
    // Deals the diagrams out in turn, so they read across the columns: five in three columns fall
    // as 0 and 3, 1 and 4, then 2. No column gets more than perColumn.
    dealt[static_cast<std::size_t>(i % columns)].push_back(buildChordDiagramCell(
        ctx, used.name, used.voicing, s, used.number, ctx.in.print.showChordDiagramFrame, ctx.in.diagramNameBelow, true));
  }
  const bool left = ctx.in.print.chordDiagramPosition == settings::ChordDiagramPosition::leftOfPage ||
                    ctx.in.print.chordDiagramPosition == settings::ChordDiagramPosition::leftOfFirstPage;
  std::vector<PdfContent> cols;
  for (auto& cells : dealt) cols.push_back(pdfColumn(std::move(cells), left ? PdfAlign::start : PdfAlign::end, 6 * s));
  return pdfRow(std::move(cols), PdfAlign::start, 10 * s);
}

}  // namespace qzv::printing
