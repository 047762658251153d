// The piano diagram painter.
#include "chords/piano_painter.h"

#include <algorithm>
#include <array>

#include "chordpro/music/chord_theory.h"
#include "settings/diagram_colors.h"

namespace qzv::chords {

namespace {

// Lays a set of MIDI notes out on whole octaves of keys and colours those that sound. The lowest
// note fixes the starting C and the span to the highest fixes the octave count; both then set the
// key width and the note number of each key. `paint` asks `pianoKeyColor` for each fill, passing
// the plain key colour as the one to use for silent keys. White keys go first because the black
// ones overlap them.
struct BlackKey {
  int pitchClass;
  double position;  // centre, in white-key widths from the octave's C
};
constexpr std::array<BlackKey, 5> kBlackKeys{{{1, 0.85}, {3, 2.15}, {6, 3.85}, {8, 5.0}, {10, 6.15}}};
constexpr std::array<int, 7> kWhitePitchClasses{0, 2, 4, 5, 7, 9, 11};

void setKeySource(cairo_t* cr, core::Argb c) {
  cairo_set_source_rgba(cr, core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0,
                        core::alphaOf(c) / 255.0);
}

}  // namespace

int pianoOctaveStart(const std::vector<int>& notes) {
  if (notes.empty()) return 0;
  const int lowest = *std::min_element(notes.begin(), notes.end());
  return lowest - chordpro::pitchClassMod(lowest);
}

int pianoOctaveCount(const std::vector<int>& notes) {
  if (notes.empty()) return 2;
  // Notes 48 to 67 give a quotient of 1 and two octaves; 36 to 72 give 3 and therefore four, so
  // that the top C has its own octave.
  const int q = (*std::max_element(notes.begin(), notes.end()) - pianoOctaveStart(notes)) / 12;
  return q > 1 ? q + 1 : 2;
}

core::Argb PianoDiagramPainter::pianoKeyColor(int note, core::Argb defaultFill) const {
  const bool sounds = std::find(notes.begin(), notes.end(), note) != notes.end();
  if (!sounds) return defaultFill;
  const settings::DiagramColorSet colors =
      settings::chordDiagramColors(colorScheme.dark ? settings::Brightness::dark : settings::Brightness::light, colorScheme);
  const int root = chordpro::pitchClassMod(rootPitchClass);
  // The root is compared by pitch class, so it is marked in every octave, whereas the bass colour
  // goes only to the exact lowest note. Without marking, both fall back to the dot colour.
  if (chordpro::pitchClassMod(note) == root) return markRootAndBass ? colors.root : colors.dot;
  const int lowest = *std::min_element(notes.begin(), notes.end());
  if (markRootAndBass && note == lowest && chordpro::pitchClassMod(lowest) != root) return colors.bass;
  return colors.dot;
}

void PianoDiagramPainter::paint(cairo_t* cr, double width, double height) const {
  if (notes.empty()) return;
  const int octaves = pianoOctaveCount(notes);
  const int start = pianoOctaveStart(notes);
  const double w = width / (7.0 * octaves), h = height;
  const auto [blackFill, whiteFill] = settings::pianoKeyBaseColors(colorScheme);
  cairo_save(cr);
  cairo_set_line_width(cr, 1.0);
  for (int k = 0; k < 7 * octaves; ++k) {
    // Key 9 is in the second octave (9 / 7 = 1) at index 2, so from a start of 48 it is note 48 +
    // 12 + 4 = 64.
    const int note = start + 12 * (k / 7) + kWhitePitchClasses[static_cast<std::size_t>(k % 7)];
    cairo_rectangle(cr, k * w, 0, w, h);
    setKeySource(cr, pianoKeyColor(note, whiteFill));
    cairo_fill_preserve(cr);
    setKeySource(cr, colorScheme.outline);
    cairo_stroke(cr);
  }
  const double b = 0.6 * w;
  for (int o = 0; o < octaves; ++o) {
    for (const BlackKey& key : kBlackKeys) {
      const int note = start + 12 * o + key.pitchClass;
      // The position is a centre, hence the half width taken off. At 100 wide with two octaves, w
      // is 7.14 and b 4.29, so the first black key starts at 0.85 × 7.14 − 2.14 = 3.93.
      const double left = (7 * o + key.position) * w - b / 2;
      const core::Argb fill = pianoKeyColor(note, blackFill);
      cairo_rectangle(cr, left, 0, b, 0.6 * h);
      setKeySource(cr, fill);
      if (std::find(notes.begin(), notes.end(), note) == notes.end()) {
        cairo_fill(cr);
        continue;
      }
      cairo_fill_preserve(cr);
      // Only sounding black keys get an outline, dark on a light fill and light on a dark one, to
      // keep the edge visible whatever the diagram colour.
      setKeySource(cr, core::relativeLuminance(fill) > 0.5 ? 0x8A000000 : 0xB3FFFFFF);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

bool PianoDiagramPainter::shouldRepaint(const PianoDiagramPainter& p) const {
  // Compares all the fields that `paint` reads; a new field that affects the drawing has to be
  // added here.
  return notes != p.notes || rootPitchClass != p.rootPitchClass || colorScheme != p.colorScheme ||
         markRootAndBass != p.markRootAndBass;
}

}  // namespace qzv::chords
