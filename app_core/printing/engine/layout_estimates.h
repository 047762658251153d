// Heights of layout blocks, title blocks and page bands, estimated from character counts and font
// sizes with fixed factors: nothing is laid out or measured, so a song is planned into pages and
// columns before any of it is drawn. The line painter shares the chord-row rules and the fitting of
// inline diagrams, so that drawing and estimate agree.
//
// Lengths are PDF points; s is the print scale. With source-driven spacing the space between
// sections comes only from the song's blank lines, and the fixed extra spaces are left out.
#pragma once

#include <optional>

#include "chordpro/parsed_song.h"
#include "chordpro/records/display_settings.h"
#include "printing/engine/layout_blocks.h"
#include "settings/print_settings.h"

namespace qzv::printing {

// The inset of a kind before scaling (pre-chorus, chorus, bridge and custom blocks; 0 otherwise).
double sectionKindInset(SType kind, const chordpro::DisplaySettings& display);
const chordpro::SongTextStyle& styleForKind(SType kind, const chordpro::DisplaySettings& display);
// The block's own style, else the style of its kind.
const chordpro::SongTextStyle& styleOrKind(const std::optional<chordpro::SongTextStyle>& own, SType kind,
                                           const chordpro::DisplaySettings& display);
// The width a block's text has in a column of width `columnWidth`.
double blockContentWidth(const LayoutBlock& block, double columnWidth, double s, const chordpro::DisplaySettings& display);
// max(0, lineSpacing × lineHeight − 1.1) × fontSize × s.
double extraLeading(const chordpro::SongTextStyle& style, const chordpro::DisplaySettings& display, double s);
// The display settings' chord spacing bounded for layout (0.5 is neutral; 0 is allowed).
double chordSpacingOf(const chordpro::DisplaySettings& display);

// Space between chord row and lyric row: grows once chord spacing exceeds 0.5.
double chordLyricGap(double chordSpacing, double lyricSize);
// How far the chord row is pulled into the lyric row below chord spacing 0.5 (at most 45 % of C).
double chordRowOverlap(double chordSize, double chordSpacing, double lyricSize);
// The diagram size that takes at most 94 % of max(40, width).
double fitInlineDiagramSize(double width, double size);
double inlineDiagramHeight(double size, double fontScale);

double estimateBlockHeight(const LayoutBlock& block, const settings::PrintSettings& print,
                           const chordpro::DisplaySettings& display, bool sourceDrivenSpacing, double s, double width);
double estimateTitleBlockHeight(const chordpro::SongHeaderMeta& meta, const settings::PrintSettings& print,
                                const chordpro::DisplaySettings& display, double s);
// The bands taken at the top and bottom of every page (header and footer, diagrams of the page).
double topReserve(const settings::PrintSettings& print, settings::ChordDiagramPosition position, double s,
                  double diagramArea);
double bottomReserve(const settings::PrintSettings& print, settings::ChordDiagramPosition position, double s,
                     double diagramArea);
// The height of a block of `count` diagrams of size z above or below the song or page.
double diagramAreaHeight(settings::ChordDiagramPosition position, int count, double width, double s, double z);

}  // namespace qzv::printing
