// A chord's name and diagram on a Cairo context.
#include "chords/labelled_chord_diagram.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/chord_screen_rules.h"
#include "chords/fretboard_painter.h"
#include "chords/piano_painter.h"
#include "widgets/progress_ring.h"

namespace qzv::chords {


// Sizes a chord's name and diagram from the instrument and scale, then paints them in order:
// optional frame, name, and one of four drawings, namely a ring, a text placeholder, a keyboard or
// a fretboard. The frame comes first and moves the origin inward, so the later steps share the
// same arithmetic whether framed or not. Painting reads the same size methods that make up
// `width()` and `height()`, so a change to one of them moves the layout and the drawing together.
double LabelledChordDiagram::diagramWidth() const { return (instrument == ChordInstrument::piano ? 100 : 62) * size; }
double LabelledChordDiagram::diagramHeight() const { return (instrument == ChordInstrument::piano ? 36 : 54) * size; }
double LabelledChordDiagram::nameHeight() const { return nameFontSize() * 1.3; }

void DiagramPlaceholder::paint(cairo_t* cr, double x, double y) const {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  drawDiagramText(cr, text, x, y, color, width, fontSize(), 600);
  cairo_restore(cr);
}

void LabelledChordDiagram::paint(cairo_t* cr, double x, double y, const settings::ColorScheme& scheme,
                                 double turn) const {
  if (framed) {
    // Cairo centres a stroke on its path, so the path is inset by half the border: at x = 0 it
    // runs along 0.5 and the 1 px line covers 0 to 1, inside the outer size.
    const double inset = kFrameBorder / 2, w = width() - kFrameBorder, h = height() - kFrameBorder, r = 6;
    cairo_save(cr);
    roundedRectPath(cr, x + inset, y + inset, w, h, r);
    setSource(cr, backgroundColor.value_or(scheme.surface));
    cairo_fill_preserve(cr);
    setSource(cr, scheme.outlineVariant);
    cairo_set_line_width(cr, kFrameBorder);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The origin moves by 5 across and 4 down, half of the 10 and 8 that `width()` and `height()`
    // add for a frame.
    x += kFrameBorder + kFrameSide;
    y += kFrameBorder + kFrameTopBottom;
  }
  // At size 1 with no font scaling the name is 9 × 1.3 = 11.7 high. Above, it puts the diagram
  // 12.7 below y; below, a 54-high diagram puts the name at y + 55.
  const double nameTop = nameBelow ? y + diagramHeight() + 1 : y;
  const double diagramTop = nameBelow ? y : y + nameHeight() + 1;
  const core::Argb nameFill = nameColor.value_or(scheme.primary);
  const DiagramTextFace face{nameFamily.value_or(std::string()), nameItalic, true};
  drawDiagramText(cr, label, x, nameTop, nameFill, diagramWidth(), nameFontSize(), nameBold ? 700 : 400,
                  diagramWidth(), face);

  cairo_save(cr);
  cairo_translate(cr, x, diagramTop);
  const double w = diagramWidth(), h = diagramHeight();
  // A known voicing wins over `loading`, so the ring shows only while there is nothing to draw.
  if (!voicing && loading) {
    widgets::ProgressRingPaint ring{.side = kLoadingRingSide, .stroke = kLoadingRingStroke, .padding = 0,
                                    .color = scheme.primary, .progress = 0, .turn = turn};
    ring.paint(cr, (w - kLoadingRingSide) / 2, (h - kLoadingRingSide) / 2);
  } else if (!voicing) {
    DiagramPlaceholder{label, w, h, scheme.primary}.paint(cr, 0, 0);
  } else if (voicing->instrument == ChordInstrument::piano || instrument == ChordInstrument::piano) {
    const auto root = chordRootPitchClass(chord);
    // Without a root in the chord's name, the first note stands in: 55 gives pitch class 7. The
    // empty check guards `front()`.
    const int rootClass = root ? *root : (voicing->frets.empty() ? 0 : chordpro::pitchClassMod(voicing->frets.front()));
    PianoDiagramPainter{voicing->frets, rootClass, scheme, colored}.paint(cr, w, h);
  } else {
    FretboardDiagramPainter p;
    p.frets = voicing->frets;
    p.fingers = voicing->fingers;
    p.baseFret = voicing->baseFret;
    p.barreStrings = voicing->barreStrings;
    p.barreFret = voicing->barreFret;
    p.colorScheme = scheme;
    p.primaryColor = scheme.primary;
    p.lineColor = lineColor.value_or(scheme.dark ? 0xFFFFFFFF : 0xDD000000);
    p.inkColor = lineColor;
    p.backgroundColor = backgroundColor;
    // Matching dots take the resolved line colour, so they follow the theme's default even when no
    // `lineColor` is set, and they override `dotColor`.
    p.dotColor = dotsMatchLines ? std::optional<core::Argb>(p.lineColor) : dotColor;
    p.rootColor = rootColor;
    p.bassColor = bassColor;
    p.monochromeDots = !colored;
    p.showFingerNumbers = fingerNumbers;
    // The voicing's own tuning goes before the diagram's, so the string notes belong to the shape
    // being drawn.
    const chordpro::TuningPreset tuning = chordpro::findTuning(voicing->tuningId.empty() ? tuningId : voicing->tuningId);
    p.tuning = tuning.openNotes;
    p.octaveOffsets = tuning.stringOctaveShifts;
    p.pitchOffset = capo;
    p.rootPitchClass = chordRootPitchClass(chord);
    p.fretCount = diagramFretRows(*voicing);
    p.markRootAndBass = colored;
    p.paint(cr, w, h);
  }
  cairo_restore(cr);
}

}  // namespace qzv::chords
