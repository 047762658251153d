// Page layout of the song sheet in theater paging.
#include "editor/paging.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzv::editor {

namespace {

// Turns the blocks of a sheet, given from top to bottom, into page starts in content coordinates,
// then into the bottoms and limits that say how much of each page may show. computePageLayout runs
// these steps in order and pageWindowFor reads the result for one page; other functions compare
// two layouts or find the old page again in a new one. Most position comparisons allow for
// kPageEpsilon, and infinity stands for a page with no limit below.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two equal infinities subtract to NaN and come out as not near, so sameList has to test plain
// equality first.
bool near(double a, double b) { return std::abs(a - b) < kPageEpsilon; }

bool sameList(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Two infinite limits are equal; a finite one never equals an infinite one.
    if (a[i] == b[i]) continue;
    if (!near(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

// Fills pages greedily from the start `a`. With h = 100 and blocks 0-40, 40-80 and 80-120, the
// third ends 120 below the start, so a page begins at 80. If the second must stay with the third,
// the page begins at 40 instead.
std::vector<double> breakIntoPages(std::span<const PageBlock> blocks, double h) {
  std::vector<double> starts{0.0};
  if (h <= 0 || blocks.empty()) return starts;
  double a = 0.0;
  std::size_t i = 0;
  while (i < blocks.size()) {
    const PageBlock& b = blocks[i];
    const bool forced = b.startsNewPage && b.top > a;
    const bool overflow = b.bottom - a > h;
    if (!forced && !overflow) {
      ++i;
      continue;
    }
    std::size_t k = i;
    if (!forced) {
      while (k > 0 && blocks[k - 1].keepWithNext && blocks[k - 1].top > a) --k;
    }
    // A page must start below the current one, or the loop would not end. A block taller than a
    // page that already stands at the page start is passed over and runs on past the page's
    // height.
    if (blocks[k].top > a) {
      a = blocks[k].top;
      starts.push_back(a);
      // Goes back to the first block moved along, so that it and its followers are measured
      // against the new page.
      i = k;
    } else {
      ++i;
    }
  }
  return starts;
}

std::vector<double> insertHalfPageStarts(std::span<const double> fullStarts, std::span<const PageBlock> blocks,
                                         double h) {
  std::vector<double> out(fullStarts.begin(), fullStarts.end());
  // A single page has no next one to turn to halfway, so it gets no half start.
  if (fullStarts.size() < 2 || h <= 0 || blocks.empty()) return out;
  out.clear();
  for (std::size_t j = 0; j < fullStarts.size(); ++j) {
    const double a = fullStarts[j];
    out.push_back(a);
    if (j + 1 == fullStarts.size()) break;
    const double d = fullStarts[j + 1];
    const auto atNext = std::find_if(blocks.begin(), blocks.end(), [&](const PageBlock& b) { return near(b.top, d); });
    // No half start leads up to a forced page, because the half page would otherwise mix the
    // blocks on both sides of that break.
    if (atNext != blocks.end() && atNext->startsNewPage) continue;
    std::optional<std::size_t> g;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const PageBlock& b = blocks[i];
      if (b.top < a - kPageEpsilon) continue;
      if (b.top >= d - kPageEpsilon) break;
      if (b.top <= a + kPageEpsilon) continue;
      // Takes the first block below the page start that ends past the middle. With a page from 0
      // to 80, h = 100 and blocks 0-40 and 40-80, the second ends at 80 > 50, so the half start is
      // 40.
      if (b.bottom > a + h / 2) {
        g = i;
        break;
      }
    }
    if (!g) continue;
    std::size_t k = *g;
    while (k > 0 && blocks[k - 1].keepWithNext && blocks[k - 1].top > a + kPageEpsilon) --k;
    out.push_back(blocks[k].top);
  }
  return out;
}

std::vector<double> contentBottomsOfPages(std::span<const double> starts, std::span<const PageBlock> blocks) {
  std::vector<double> out;
  if (starts.empty()) return out;
  out.reserve(starts.size());
  // One entry for each start, so the same index works in both lists.
  if (blocks.empty()) return std::vector<double>(starts.size(), 0.0);
  for (std::size_t j = 0; j < starts.size(); ++j) {
    const double s = starts[j];
    const double next = j + 1 < starts.size() ? starts[j + 1] : kInf;
    double bottom = s;
    for (const PageBlock& b : blocks) {
      // A block counts with its full bottom even if it reaches past the next start;
      // visiblePageHeight cuts that off later.
      if (b.top < next - kPageEpsilon) bottom = std::max(bottom, b.bottom);
    }
    out.push_back(bottom);
  }
  return out;
}

BottomsAndLimits halfPageBottomsAndLimits(std::span<const double> fullStarts, std::span<const double> starts,
                                          std::span<const PageBlock> blocks, double h) {
  BottomsAndLimits r;
  if (starts.empty()) return r;
  if (blocks.empty()) {
    r.bottoms.assign(starts.size(), 0.0);
    r.limits.assign(starts.size(), kInf);
    return r;
  }
  const std::vector<double> fullBottoms = contentBottomsOfPages(fullStarts, blocks);
  for (const double s : starts) {
    const auto full = std::find_if(fullStarts.begin(), fullStarts.end(), [&](double f) { return near(f, s); });
    // A whole page ends where the next whole page starts, not at the half start between them, so
    // that a half turn repeats its lower part.
    if (full != fullStarts.end()) {
      const auto j = static_cast<std::size_t>(full - fullStarts.begin());
      r.bottoms.push_back(fullBottoms[j]);
      r.limits.push_back(j + 1 < fullStarts.size() ? fullStarts[j + 1] : kInf);
      continue;
    }
    double e = s;
    double limit = kInf;
    // From a half start the blocks are added until one is forced onto a new page or no longer
    // fits. From 40 with h = 100, a block ending at 120 fits, while one from 120 to 160 passes 140
    // and sets the limit to 120.
    for (const PageBlock& b : blocks) {
      if (b.top < s - kPageEpsilon) continue;
      if (b.startsNewPage && b.top > s + kPageEpsilon) {
        limit = b.top;
        break;
      }
      if (b.bottom > s + h + kPageEpsilon) {
        limit = b.top;
        break;
      }
      e = std::max(e, b.bottom);
    }
    r.bottoms.push_back(e);
    r.limits.push_back(limit);
  }
  return r;
}

double pageStartOffset(std::span<const double> starts, int index) {
  if (starts.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(starts.size()) - 1));
  if (i == 0) return 0;
  // Later pages scroll to slightly above their first block, which leaves a margin there, but never
  // above the content.
  return std::max(starts[i] - kPageTopMargin, 0.0);
}

double lastPageSpaceFor(std::span<const double> starts, double naturalHeight, double viewportHeight) {
  if (starts.size() < 2 || viewportHeight <= 0) return 0;
  // The blank space that lets the last page scroll up to its start. With an offset of 900, a
  // viewport of 500 and a natural height of 1000 it is 400, as 1000 + 400 - 500 = 900.
  const double space =
      pageStartOffset(starts, static_cast<int>(starts.size()) - 1) + viewportHeight - naturalHeight;
  return space > 0 ? space : 0;
}

double visiblePageHeight(const std::optional<std::vector<double>>& limits, std::span<const double> bottoms, int index,
                         std::span<const double> starts, double offset) {
  if (bottoms.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(bottoms.size()) - 1));
  double limit = kInf;
  // Without a list of limits the next start is the limit, so the first line of the next page does
  // not show below this one.
  if (!limits) {
    if (i + 1 < starts.size()) limit = starts[i + 1];
  } else if (i < limits->size()) {
    limit = (*limits)[i];
  }
  const double h = std::min(bottoms[i] + kPageTopMargin, limit) - offset;
  return h > 0 ? h : 0;
}

double pageTurnWindowHeight(const std::optional<std::vector<double>>& limits, int index, std::span<const double> bottoms,
                            std::span<const double> starts, double turnHeight, double offset) {
  if (turnHeight <= 0) return turnHeight;
  const double visible = visiblePageHeight(limits, bottoms, index, starts, offset);
  // Never more than turnHeight; a page with nothing visible falls back to it and not to a window
  // of zero.
  return visible > 0 && visible < turnHeight ? visible : turnHeight;
}

bool samePageLayout(std::span<const double> newBottoms, const std::optional<std::vector<double>>& storedBottoms,
                    const std::optional<std::vector<double>>& storedStarts, std::span<const double> newStarts,
                    double storedSpace, double newSpace) {
  // With no stored layout there is nothing to match, so the new one counts as changed. Limits are
  // compared separately, in sameLimits.
  if (!storedStarts || !storedBottoms) return false;
  if (!near(storedSpace, newSpace)) return false;
  return sameList(*storedStarts, newStarts) && sameList(*storedBottoms, newBottoms);
}

bool sameLimits(const std::optional<std::vector<double>>& stored, const std::optional<std::vector<double>>& next) {
  if (!stored && !next) return true;
  if (!stored || !next) return false;
  return sameList(*stored, *next);
}

int pageOfOldTopBlock(std::span<const double> newStarts, std::span<const double> newTops, int oldPage,
                      std::span<const double> oldStarts, std::span<const double> oldTops) {
  if (newStarts.size() <= 1 || oldStarts.empty() || oldTops.empty() || newTops.empty()) return 0;
  const double start = oldStarts[static_cast<std::size_t>(std::clamp(oldPage, 0, static_cast<int>(oldStarts.size()) - 1))];
  // The last block stands in when no old top lies at or below the old page start.
  std::size_t index = oldTops.size() - 1;
  for (std::size_t i = 0; i < oldTops.size(); ++i) {
    if (oldTops[i] >= start - kPageEpsilon) {
      index = i;
      break;
    }
  }
  const double v = newTops[std::min(index, newTops.size() - 1)];
  // Searches from the back for the last page starting at or above the block. Stopping at 1 keeps
  // the unsigned counter from wrapping below zero, and page 0 is what remains.
  for (std::size_t n = newStarts.size() - 1; n >= 1; --n) {
    if (newStarts[n] <= v + kPageEpsilon) return static_cast<int>(n);
  }
  return 0;
}

PageLayout computePageLayout(std::span<const PageBlock> blocks, double viewportHeight, double naturalHeight,
                             bool halfPages) {
  PageLayout l;
  const double h = viewportHeight - kPageHeightMargin;
  const std::vector<double> full = breakIntoPages(blocks, h);
  // The whole-page starts are kept beside the half ones, because the bottoms and limits below need
  // both to tell the two kinds apart.
  l.starts = halfPages ? insertHalfPageStarts(full, blocks, h) : full;
  l.lastPageSpace = lastPageSpaceFor(l.starts, naturalHeight, viewportHeight);
  if (halfPages) {
    auto bl = halfPageBottomsAndLimits(full, l.starts, blocks, h);
    l.bottoms = std::move(bl.bottoms);
    l.limits = std::move(bl.limits);
  } else {
    l.bottoms = contentBottomsOfPages(l.starts, blocks);
  }
  l.tops.reserve(blocks.size());
  for (const PageBlock& b : blocks) l.tops.push_back(b.top);
  return l;
}

// The first page is shown from offset 0 and so reports no top margin. A layout without starts or
// bottoms gives a default window.
PageWindow pageWindowFor(const PageLayout& layout, int index) {
  if (layout.starts.empty() || layout.bottoms.empty()) return {};
  return {visiblePageHeight(layout.limits, layout.bottoms, index, layout.starts, pageStartOffset(layout.starts, index)),
          index != 0 ? kPageTopMargin : 0.0};
}

}  // namespace qzv::editor
