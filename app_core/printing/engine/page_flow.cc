// The greedy fill of page groups into columns, keep-with-next for labels, and column balancing.
#include "printing/engine/page_flow.h"

#include <algorithm>
#include <optional>

namespace qzv::printing {

// Turns a flat list of blocks into pages of columns in one forward pass, then evens out the last
// page of each group. Blocks are cut at page breaks first, and each group fills its columns from
// left to right, a label looking ahead to the line it must stay with. Filling, look-ahead and
// balancing take their heights from the same function, so their sums agree. The list of groups
// starts with one empty group, which is why a song without blocks still gets a page.
std::vector<std::vector<LayoutBlock>> splitIntoPageGroups(const std::vector<LayoutBlock>& blocks) {
  std::vector<std::vector<LayoutBlock>> groups(1);
  for (const LayoutBlock& b : blocks) {
    if (std::holds_alternative<PageBreakBlock>(b)) {
      groups.emplace_back();
    } else {
      groups.back().push_back(b);
    }
  }
  return groups;
}

// Called again for the same block by the fill, the label look-ahead and the balancing, so a
// supplied height function has to give the same answer each time. Only the estimate is handed the
// width left after the block's inset.
double flowBlockHeight(const LayoutBlock& block, const FlowInput& in) {
  if (in.laidOutHeight) return in.laidOutHeight(block);
  return estimateBlockHeight(block, in.print, in.display, in.sourceDrivenSpacing, in.scale,
                             blockContentWidth(block, in.columnWidth, in.scale, in.display));
}

bool passedOverByLabel(const LayoutBlock& block) {
  return std::holds_alternative<SpacerBlock>(block) || std::holds_alternative<GridRowBlock>(block) ||
         std::holds_alternative<ChordDiagramBlock>(block);
}

std::optional<std::size_t> keptLineFrom(const std::vector<LayoutBlock>& blocks, std::size_t start) {
  for (std::size_t j = start; j < blocks.size(); ++j) {
    if (std::holds_alternative<LyricLineBlock>(blocks[j]) || std::holds_alternative<CommentBlock>(blocks[j])) return j;
    if (!passedOverByLabel(blocks[j])) return std::nullopt;
  }
  return std::nullopt;
}

// The label's own height is not in the sum. A spacer of 8 before a line of 11.2 gives 19.2; 0
// tells the caller that there is nothing to keep.
double keepWithNextHeight(const std::vector<LayoutBlock>& group, std::size_t start, const FlowInput& in) {
  const auto kept = keptLineFrom(group, start);
  double sum = 0;
  if (kept)
    for (std::size_t j = start; j <= *kept; ++j) sum += flowBlockHeight(group[j], in);
  return sum;
}

void balanceColumns(FlowPage& columns, int c, const FlowInput& in) {
  if (c <= 1) return;
  std::vector<std::pair<LayoutBlock, double>> all;
  // −1 marks that no column has been measured yet, so an empty column's 0 still counts as the
  // shortest.
  double tallest = 0, shortest = -1;
  for (const FlowColumn& column : columns) {
    double sum = 0;
    for (const LayoutBlock& b : column) {
      const double h = flowBlockHeight(b, in);
      all.emplace_back(b, h);
      sum += h;
    }
    tallest = std::max(tallest, sum);
    shortest = shortest < 0 ? sum : std::min(shortest, sum);
  }
  if (tallest <= 0 || shortest >= 0.7 * tallest) return;
  double total = 0;
  for (const auto& [b, h] : all) total += h;
  // Six lines of 11.2 over three columns give a target of 22.4; a third line would reach 33.6,
  // past 1.05 × 22.4, so each column takes two.
  const double target = total / c;

  FlowPage fresh(static_cast<std::size_t>(c));
  std::vector<std::vector<double>> heights(static_cast<std::size_t>(c));
  std::size_t a = 0;
  double u = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double h = all[i].second;
    std::optional<double> withNext;
    if (std::holds_alternative<SectionLabelBlock>(all[i].first)) {
      // Looks one block ahead only, whatever that block is, unlike the keep used while filling.
      withNext = h + (i + 1 < all.size() ? all[i + 1].second : 0);
    }
    // The last column is never closed and takes whatever remains, and a column holding no height
    // is not closed either, so an oversized block still finds a place.
    if (a + 1 < static_cast<std::size_t>(c) && u > 0 && (u + h > 1.05 * target || (withNext && u + *withNext > 1.1 * target))) {
      // Close column a; a label left at its end (before trailing spacers) moves on.
      auto& column = fresh[a];
      auto& hs = heights[a];
      std::size_t end = column.size();
      while (end > 0 && std::holds_alternative<SpacerBlock>(column[end - 1])) --end;
      double carried = 0;
      FlowColumn moved;
      std::vector<double> movedHeights;
      // In a column of line, label, spacer, end stops at 2, and label and spacer move on together.
      // A label that is the column's first block stays, since moving it would leave the column
      // empty.
      if (end > 1 && std::holds_alternative<SectionLabelBlock>(column[end - 1])) {
        for (std::size_t k = end - 1; k < column.size(); ++k) {
          moved.push_back(column[k]);
          movedHeights.push_back(hs[k]);
          carried += hs[k];
        }
        column.resize(end - 1);
        hs.resize(end - 1);
      }
      ++a;
      fresh[a] = std::move(moved);
      heights[a] = std::move(movedHeights);
      // The carried blocks already fill part of the new column, so its height starts from theirs.
      u = carried;
    }
    fresh[a].push_back(all[i].first);
    heights[a].push_back(h);
    u += h;
  }
  columns = std::move(fresh);
}

std::vector<FlowPage> flowBlocksIntoColumns(const std::vector<LayoutBlock>& blocks, const FlowInput& in) {
  const int c = std::clamp(in.print.columnCount, 1, 4);
  std::vector<FlowPage> pages;
  const auto groups = splitIntoPageGroups(blocks);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    if (c == 1) {
      pages.push_back(FlowPage{group});
      continue;
    }
    // Columns are filled to 97 % of their height. With 100 points and a title of 40 the first page
    // has 58.2, room for five lines of 11.2; newPage drops the title's share.
    double H = (g == 0 ? in.contentHeight - in.titleHeight : in.contentHeight) * 0.97;
    FlowPage page(static_cast<std::size_t>(c));
    int k = 0;
    double y = 0;
    // Column breaks are not stored in the page, so this flag is the only trace of one. It is reset
    // for each page, and a break that opens a new page does not set it.
    bool columnBreakTaken = false;
    auto newPage = [&] {
      pages.push_back(std::move(page));
      page = FlowPage(static_cast<std::size_t>(c));
      H = in.contentHeight * 0.97;
      k = 0;
      y = 0;
      columnBreakTaken = false;
    };
    auto advance = [&] {
      if (k < c - 1) {
        ++k;
        y = 0;
      } else {
        newPage();
      }
    };
    for (std::size_t i = 0; i < group.size(); ++i) {
      const LayoutBlock& b = group[i];
      if (std::holds_alternative<ColumnBreakBlock>(b)) {
        if (k < c - 1) {
          ++k;
          y = 0;
          columnBreakTaken = true;
        } else {
          newPage();
        }
        continue;
      }
      const double e = flowBlockHeight(b, in);
      if (std::holds_alternative<SectionLabelBlock>(b)) {
        const double f = keepWithNextHeight(group, i + 1, in);
        // f + e <= H skips the move when label and line would not fit even in an empty column.
        // With 78.4 used, 13.3 for the label and 11.2 for its line pass 97, so the label moves on.
        if (f > 0 && f + e <= H && y + e + f > H) advance();
      }
      // Tested once rather than in a loop: a block taller than H would never fit, and a loop would
      // add pages forever. Blocks without height stay in the current column.
      if (e > 0 && y + e > H) advance();
      page[static_cast<std::size_t>(k)].push_back(b);
      y += e;
    }
    // Balancing would undo a break the song asked for. Pages closed by newPage are not balanced;
    // only the group's last page gets here, and it is kept even when empty.
    if (!columnBreakTaken) balanceColumns(page, c, in);
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace qzv::printing
