// A parsed song flattened into the blocks of its PDF body: section labels, chord-over-lyric lines,
// comments, blank-line spacers, grid rows, groups of chord diagrams, column and page breaks. The
// estimates, the page flow and the painters all work on this one list.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chordpro/grid.h"
#include "chordpro/parsed_song.h"
#include "chordpro/print_support.h"
#include "chordpro/records/display_settings.h"

namespace qzv::printing {

using chordpro::SType;

// One chord with the lyric text under it.
struct LayoutSegment {
  std::optional<std::string> chord;  // as written; never the empty text
  std::string text;
  std::optional<int> occurrenceId;   // the parsed segment's running id (none after an inline column break)
  bool joinsNext = false;
  bool operator==(const LayoutSegment&) const = default;
};

// A {chord:} directive that stood inside a line: drawn as a diagram after the line's segments.
struct InlineDiagramAttachment {
  chordpro::ChordDefinition definition;
  bool operator==(const InlineDiagramAttachment&) const = default;
};
// The text after an inline {chord:} directive on the same source line.
struct ContinuationAttachment {
  std::vector<LayoutSegment> segments;
  bool operator==(const ContinuationAttachment&) const = default;
};
using LineAttachment = std::variant<InlineDiagramAttachment, ContinuationAttachment>;

struct SectionLabelBlock {
  std::string label;
  SType kind = SType::verse;
  std::optional<chordpro::SongTextStyle> style;
};
struct LyricLineBlock {
  std::vector<LayoutSegment> segments;
  SType kind = SType::verse;
  std::optional<chordpro::SongTextStyle> style;
  std::vector<LineAttachment> attachments;
  // The further strings of a tab staff, set under this line as one unit that a column or page never
  // splits (printing/compose/tab_blocks.h); empty for every other line.
  std::vector<LyricLineBlock> linesBelow;
};
struct CommentBlock {
  std::string text;
  bool boxed = false;
  bool italic = false;
  std::optional<SType> kind;
};
struct SpacerBlock {
  SType kind = SType::verse;
  std::optional<chordpro::SongTextStyle> style;
};
struct GridRowBlock {
  std::vector<std::optional<std::string>> cells;
  std::vector<chordpro::GridBarType> bars;
};
struct ChordDiagramBlock {
  std::vector<chordpro::ChordDefinition> definitions;
};
struct ColumnBreakBlock {};
struct PageBreakBlock {};

using LayoutBlock = std::variant<SectionLabelBlock, LyricLineBlock, CommentBlock, SpacerBlock, GridRowBlock,
                                 ChordDiagramBlock, ColumnBreakBlock, PageBreakBlock>;

// The blocks of a song. `labels` are the default section labels (from the message catalog); a verse
// without a label of its own gets no heading. With `numberSectionLabels`, repeated default labels
// are numbered ("CHORUS 2"); a label written in the song never is.
std::vector<LayoutBlock> buildLayoutBlocks(const chordpro::SectionLabels& labels, const chordpro::ParsedSong& song,
                                           const chordpro::DisplaySettings& display, bool numberSectionLabels);

// True for text holding a column-break directive ("{cb}", "{ colb }", "{column_break: x}", any case).
bool containsColumnBreak(std::string_view text);

}  // namespace qzv::printing
