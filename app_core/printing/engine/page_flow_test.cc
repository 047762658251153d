// Tests of the page and column flow on blocks of known estimated heights.
#include "printing/engine/page_flow.h"

#include <gtest/gtest.h>

namespace qzv::printing {
namespace {

using settings::PrintSettings;

// Blocks of known heights: comments of n characters at 10 points in a 100-point column are
// ceil(n / 20) lines of 11.2 points (source-driven spacing: no base).
CommentBlock lines(int count) { return CommentBlock{std::string(static_cast<std::size_t>(count) * 20, 'x'), false, false, std::nullopt}; }

struct Flow {
  PrintSettings print;
  chordpro::DisplaySettings display;
  Flow(int columns) {
    print.columnCount = columns;
    display.commentStyle.fontSize = 10;
    display.verseStyle.fontSize = 10;
  }
  FlowInput input(double height, double title = 0) { return {print, display, true, height, title, 1, 100}; }
};

// "3|2" per page: the number of blocks in each column.
std::string shape(const std::vector<FlowPage>& pages) {
  std::string out;
  for (const auto& page : pages) {
    if (!out.empty()) out += " / ";
    for (std::size_t j = 0; j < page.size(); ++j) out += (j ? "|" : "") + std::to_string(page[j].size());
  }
  return out;
}

TEST(PageFlow, OneColumnKeepsEachPageGroupWhole) {
  Flow f(1);
  const std::vector<LayoutBlock> blocks{PageBreakBlock{}, lines(50), ColumnBreakBlock{}, lines(50), PageBreakBlock{},
                                        PageBreakBlock{}};
  EXPECT_EQ(shape(flowBlocksIntoColumns(blocks, f.input(100))), "0 / 3 / 0 / 0");
  EXPECT_EQ(shape(flowBlocksIntoColumns({}, Flow(2).input(100))), "0|0");
}

TEST(PageFlow, ColumnsFillInTurnAndBreaksMoveOn) {
  Flow f(2);
  // H = 100 × 0.97 = 97: eight one-line comments (11.2 each) fit in a column, the ninth moves on.
  std::vector<LayoutBlock> blocks(20, lines(1));
  EXPECT_EQ(shape(flowBlocksIntoColumns(blocks, f.input(100))), "8|8 / 2|2");
  // The title takes from the first page only.
  EXPECT_EQ(shape(flowBlocksIntoColumns(blocks, f.input(100, 40))), "5|5 / 5|5");
  // A column break in the first column leaves it short and turns balancing off.
  const std::vector<LayoutBlock> broken{lines(1), ColumnBreakBlock{}, lines(1), lines(1), lines(1)};
  EXPECT_EQ(shape(flowBlocksIntoColumns(broken, f.input(100))), "1|3");
  // A column break in the last column starts a new page.
  const std::vector<LayoutBlock> twice{lines(1), ColumnBreakBlock{}, lines(1), ColumnBreakBlock{}, lines(1)};
  EXPECT_EQ(shape(flowBlocksIntoColumns(twice, f.input(100))), "1|1 / 1|0");
  // A block taller than a column moves on once and stands whole at the top of the next.
  const std::vector<LayoutBlock> tall{lines(1), lines(20)};
  EXPECT_EQ(shape(flowBlocksIntoColumns(tall, f.input(100))), "1|1");
}

TEST(PageFlow, LabelsKeepWithTheirLineAndBalancingEvensTheLastPage) {
  Flow f(2);
  std::vector<LayoutBlock> blocks(15, lines(1));
  blocks.push_back(SectionLabelBlock{"CHORUS", SType::chorus, std::nullopt});
  blocks.push_back(lines(1));
  // The second column holds 7 × 11.2 = 78.4; the label (12.8 × 1.04) and its line (11.2) would pass
  // 97: both go to the next page.
  const FlowInput in = f.input(100);
  EXPECT_NEAR(keepWithNextHeight(blocks, 16, in), 11.2, 1e-9);
  EXPECT_EQ(keepWithNextHeight(blocks, 17, in), 0);  // the end of the group
  EXPECT_EQ(shape(flowBlocksIntoColumns(blocks, in)), "8|7 / 1|1");

  // Three columns, blocks filling half of the first: spread over all three.
  Flow three(3);
  std::vector<LayoutBlock> few(6, lines(1));
  EXPECT_EQ(shape(flowBlocksIntoColumns(few, three.input(200))), "2|2|2");
  // A label is never left at the end of a balanced column.
  std::vector<LayoutBlock> labelled{lines(1), lines(1), SectionLabelBlock{"BRIDGE", SType::bridge, std::nullopt}, lines(1),
                                    lines(1), lines(1)};
  const auto pages = flowBlocksIntoColumns(labelled, three.input(300));
  for (const auto& column : pages[0]) {
    if (column.size() > 1) EXPECT_FALSE(std::holds_alternative<SectionLabelBlock>(column.back())) << shape(pages);
  }
}

}  // namespace
}  // namespace qzv::printing
