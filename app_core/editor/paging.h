// Page layout of the song sheet in theater paging: the sheet's measured blocks cut into pages
// that fit the viewport (forced page breaks honoured, section labels kept with what follows
// them), half-page starts, how far each page's own content reaches, the page window that hides
// the next page's content, and the space below the content that lets the last page reach the top.
// Offsets are in scroll-content pixels; offsets closer than 0.5 px count as equal.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <vector>


namespace qzv::editor {

// One measured block of the sheet.
struct PageBlock {
  double top = 0;
  double bottom = 0;
  bool startsNewPage = false;  // a forced page break: a page begins at it
  bool keepWithNext = false;   // a section label: stays on the page of the block after it
  bool operator==(const PageBlock&) const = default;
};

inline constexpr double kPageHeightMargin = 32.0;  // the page height is the viewport height less this
inline constexpr double kPageTopMargin = 16.0;     // a page shows this far below the viewport top
inline constexpr double kPageEpsilon = 0.5;

// The blocks of a laid-out sheet (its block markers: top, bottom, isNewPage, isSectionLabel) in
// content pixels (`offsetY`: where the sheet's top lies in the scroll content), sorted by top.
template <class Markers>
std::vector<PageBlock> collectPageBlocks(const Markers& markers, double offsetY) {
  std::vector<PageBlock> out;
  out.reserve(markers.size());
  for (const auto& b : markers) out.push_back({b.top + offsetY, b.bottom + offsetY, b.isNewPage, b.isSectionLabel});
  std::stable_sort(out.begin(), out.end(), [](const PageBlock& a, const PageBlock& b) { return a.top < b.top; });
  return out;
}

// The start of every page for a page height `h`; always begins with 0.
std::vector<double> breakIntoPages(std::span<const PageBlock> blocks, double h);
// The full starts with a start in the middle of each page that has blocks reaching below its middle.
std::vector<double> insertHalfPageStarts(std::span<const double> fullStarts, std::span<const PageBlock> blocks, double h);
// Per start: how far the page's own content reaches.
std::vector<double> contentBottomsOfPages(std::span<const double> starts, std::span<const PageBlock> blocks);

struct BottomsAndLimits {
  std::vector<double> bottoms;
  std::vector<double> limits;  // where the next page's content begins (+infinity for the last)
};
BottomsAndLimits halfPageBottomsAndLimits(std::span<const double> fullStarts, std::span<const double> starts,
                                          std::span<const PageBlock> blocks, double h);

// The scroll offset of page `index`: its start less the top margin (0 for the first page).
double pageStartOffset(std::span<const double> starts, int index);
// The space below the content that lets the view scroll to the last page's offset.
double lastPageSpaceFor(std::span<const double> starts, double naturalHeight, double viewportHeight);
// The visible height of page `index`'s window at `offset`, measured from the viewport top.
double visiblePageHeight(const std::optional<std::vector<double>>& limits, std::span<const double> bottoms, int index,
                         std::span<const double> starts, double offset);
// The window height during a page-turn animation.
double pageTurnWindowHeight(const std::optional<std::vector<double>>& limits, int index, std::span<const double> bottoms,
                            std::span<const double> starts, double turnHeight, double offset);

bool samePageLayout(std::span<const double> newBottoms, const std::optional<std::vector<double>>& storedBottoms,
                    const std::optional<std::vector<double>>& storedStarts, std::span<const double> newStarts,
                    double storedSpace, double newSpace);
bool sameLimits(const std::optional<std::vector<double>>& stored, const std::optional<std::vector<double>>& next);

// The page of the new layout that holds the block that began the old page.
int pageOfOldTopBlock(std::span<const double> newStarts, std::span<const double> newTops, int oldPage,
                      std::span<const double> oldStarts, std::span<const double> oldTops);

// The complete page layout of one pass.
struct PageLayout {
  std::vector<double> starts;
  std::vector<double> bottoms;
  std::optional<std::vector<double>> limits;  // only in half-page mode
  double lastPageSpace = 0;
  std::vector<double> tops;
};
// `naturalHeight`: the content height without the extra space.
PageLayout computePageLayout(std::span<const PageBlock> blocks, double viewportHeight, double naturalHeight,
                             bool halfPages);

// The window of page `index`: its height and top inset (16 for every page but the first).
struct PageWindow {
  double height = 0;
  double top = 0;
};
PageWindow pageWindowFor(const PageLayout& layout, int index);

}  // namespace qzv::editor
