// Fretted chord diagrams on PDF pages: one cell per voicing (the name over the fretboard that the
// chord library's painter draws, optional frame and background), the grid of a song's used
// voicings, the column at a page edge, and the fitting of the grid's scale to the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printing/engine/song_layout_context.h"

namespace qzv::printing {

// The root pitch class of a chord name, or none.
std::optional<int> chordRootPitchClass(std::string_view chordName);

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
