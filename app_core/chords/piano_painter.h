// A piano voicing as a strip of keyboard: whole octaves from the C at or below the lowest note (at
// least two), the sounding keys filled in the chord diagram colours: the root in the root colour,
// the lowest note (when it is not the root) in the bass colour, the other notes in the dot colour.
// A stateless painter on any Cairo context.
#pragma once

#include <cairo.h>

#include <vector>

#include "core/color.h"
#include "settings/dynamic_color.h"

namespace qzv::chords {

// The C at or below the lowest note (0 for no notes).
int pianoOctaveStart(const std::vector<int>& notes);
// Octaves drawn: (highest - start) div 12 + 1 when that quotient exceeds 1, else 2.
int pianoOctaveCount(const std::vector<int>& notes);

struct PianoDiagramPainter {
  std::vector<int> notes;  // MIDI notes, any order
  int rootPitchClass = 0;
  settings::ColorScheme colorScheme{};
  bool markRootAndBass = true;

  // The fill of a key: root, bass or dot colour when it sounds, else `defaultFill`.
  core::Argb pianoKeyColor(int note, core::Argb defaultFill) const;
  // Nothing for an empty voicing.
  void paint(cairo_t* cr, double width, double height) const;
  bool shouldRepaint(const PianoDiagramPainter& previous) const;
};

}  // namespace qzv::chords
