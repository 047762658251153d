// The distribution of a song's layout blocks over pages of columns, before anything is drawn, by
// the estimated heights: explicit page and column breaks are honoured, a section label keeps with
// the line after it, the first page leaves room for the title block, and the last page of each page
// group has its columns evened out.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "printing/engine/layout_estimates.h"

namespace qzv::printing {

using FlowColumn = std::vector<LayoutBlock>;
using FlowPage = std::vector<FlowColumn>;  // exactly columnCount columns

struct FlowInput {
  const settings::PrintSettings& print;
  const chordpro::DisplaySettings& display;
  bool sourceDrivenSpacing = true;
  double contentHeight = 0;  // page height less margins and the page bands
  double titleHeight = 0;    // taken from the first page only
  double scale = 1;
  double columnWidth = 0;
  // The laid-out height of a block, when the caller lays the blocks out; none: the estimate.
  std::function<double(const LayoutBlock&)> laidOutHeight;
};

// The blocks cut at page breaks (the breaks dropped; a break first, last or after another break gives
// an empty group). Never empty.
std::vector<std::vector<LayoutBlock>> splitIntoPageGroups(const std::vector<LayoutBlock>& blocks);

// The height of a block in a column of the input's width: laid out when the input can, else estimated.
double flowBlockHeight(const LayoutBlock& block, const FlowInput& in);

// The pages. One column: one page per page group holding all its blocks, column breaks included,
// unmeasured. Never empty.
std::vector<FlowPage> flowBlocksIntoColumns(const std::vector<LayoutBlock>& blocks, const FlowInput& in);

// Evens out the columns of one page unless the shortest already has 70 % of the tallest.
void balanceColumns(FlowPage& columns, int columnCount, const FlowInput& in);

// A section label keeps with it the blocks up to its first lyric line or comment; spacers, grid rows
// and diagram groups on the way are passed over, anything else (a label, a break) ends the keep.
bool passedOverByLabel(const LayoutBlock& block);
// The position of the line or comment that ends the keep walked from `start` (the block after a
// label); none when a label, a break or the end of the blocks comes first.
std::optional<std::size_t> keptLineFrom(const std::vector<LayoutBlock>& blocks, std::size_t start);
// The height that must stay with a section label: the blocks from `start` up to and including the
// first line or comment (0 when a label or a break or the end of the group comes first).
double keepWithNextHeight(const std::vector<LayoutBlock>& group, std::size_t start, const FlowInput& in);

}  // namespace qzv::printing
