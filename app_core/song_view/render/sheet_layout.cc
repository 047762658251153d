// Placing a song sheet's measured content at a width: rows, wraps, blocks, paint operations and
// hit areas.
#include <algorithm>
#include <cmath>

#include "core/utf16.h"
#include "song_view/render/sheet_model.h"
#include "song_view/render/text_metrics.h"

namespace qzv::song_view {

namespace {

constexpr double kEpsilon = 0.01;

// Builds one layout in a single top-down pass. `y_` is the shared cursor: each placing method
// draws from it and moves it past what was placed, so the order of calls is the order on the
// sheet. Operations refer to runs and diagrams by index into the content, so a layout only makes
// sense together with the content it was made from. The content is held by reference and must
// outlive the placer.
class Placer {
 public:
  Placer(const SheetContent& content, double width) : c_(content) {
    // At least 1, so a zero or negative width still gives a usable layout.
    out_.width = std::max(1.0, width);
    out_.ops.reserve(content.runs.size() + 2 * content.blocks.size() + 8);
  }

  SheetLayout place() {
    header();
    for (const SheetBlockBox& b : c_.blocks) {
      switch (b.kind) {
        case SheetBlockBox::Kind::section: section(b.section); break;
        case SheetBlockBox::Kind::breakMarker: breakMarker(b.breakMarker); break;
        case SheetBlockBox::Kind::diagramStrip: diagramStrip(b.strip); break;
      }
    }
    out_.height = y_;
    // Must come last. The section bars are inserted in the middle of `ops`, which shifts the
    // indices after them, so an index built earlier would point at the wrong operations.
    indexOps();
    // Moves the member out, which a plain return would copy. The placer is spent afterwards, so
    // `place` can run only once.
    return std::move(out_);
  }

 private:
  void indexOps() {
    auto& order = out_.opsByTop;
    order.resize(out_.ops.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so operations with the same top stay in painting order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return out_.ops[a].rect.y < out_.ops[b].rect.y; });
    // `opsBetween` uses the greatest height to bound how far above a band it has to look.
    for (const PaintOp& op : out_.ops) out_.tallestOp = std::max(out_.tallestOp, op.rect.h);
  }

  // Draws a text run at (x, top) within `avail`; returns its height.
  double text(int run, double x, double top, double avail, bool visible = true, int sideways = -1) {
    const TextRun& r = c_.runs[run];
    PaintOp op;
    op.kind = PaintOp::Kind::text;
    op.run = run;
    op.baseline = baselineInBox(r.style, r.lineBox);
    op.sidewaysRow = sideways;
    double h = r.lineBox;
    double w = r.width;
    // Wraps only when the run is too wide, there is room to wrap into, and it is not in a sideways
    // row, whose text keeps its natural width. A run that fits leaves `wrapWidth` untouched.
    if (r.width > avail + kEpsilon && avail > 0 && sideways < 0) {
      WrappedText wrapped = wrapTextAt(r.text, r.style, avail);
      h = wrapped.lines * r.lineBox;
      w = wrapped.width;
      op.wrapWidth = avail;
    }
    op.rect = Rect{x, top, w, h};
    if (visible) out_.ops.push_back(op);
    return h;
  }

  void block(double top, double bottom, std::string text, bool label = false, bool newPage = false) {
    RenderedBlock b;
    b.top = top;
    b.bottom = bottom;
    b.isSectionLabel = label;
    b.isNewPage = newPage;
    b.text = std::move(text);
    out_.blocks.push_back(std::move(b));
  }

  // ---- header ----

  void header() {
    const HeaderBox& h = c_.header;
    if (h.empty()) return;
    const double top = y_;
    const double x = h.padLeft;
    const double avail = out_.width - x;
    std::string all;
    auto add = [&](const std::string& t) {
      if (!all.empty()) all += '\n';
      all += t;
    };
    for (const HeaderBox::Element& e : h.elements) {
      y_ += e.gapAbove;
      y_ += text(e.text.run, x, y_, avail);
      add(c_.runs[e.text.run].text);
    }
    if (!h.facts.empty()) {
      y_ += 4;
      double fx = 0, rowHeight = 0;
      std::string facts;
      for (int run : h.facts) {
        const TextRun& r = c_.runs[run];
        // The first fact in a row never breaks, however wide it is; `text` wraps it instead. With
        // 100 available, facts of 60 and 40 take two rows: the second would start at 72 and end at
        // 112.
        if (fx > 0 && fx + r.width > avail + kEpsilon) {
          y_ += rowHeight;
          fx = 0;
          rowHeight = 0;
        }
        // The full `avail` is right even for a later fact in the row: the test above has already
        // shown that it fits in what is left.
        rowHeight = std::max(rowHeight, text(run, x + fx, y_, avail));
        fx += r.width + 12;
        if (!r.text.empty()) facts += (facts.empty() ? "" : "  ") + r.text;
      }
      y_ += rowHeight;
      add(facts);
    }
    for (const HeaderBox::Element& e : h.credits) {
      y_ += e.gapAbove;
      y_ += text(e.text.run, x, y_, avail);
      add(c_.runs[e.text.run].text);
    }
    y_ += 16;
    block(top, y_, all);
  }

  // ---- sections ----

  void section(const SectionBox& s) {
    if (s.hidden) return;
    if (s.blankOnly) {
      // A section of blanks only takes up height: it gets no padding, label, bar or block.
      for (const SheetLine& l : s.lines) y_ += l.blankHeight;
      return;
    }
    const double top = y_;
    y_ += s.padTop;
    const double x = s.padLeft;
    const double avail = std::max(1.0, out_.width - s.padLeft - s.padRight);
    if (s.label) {
      // The label's block starts below the top padding and ends after the label's own bottom
      // padding, where the first line's block begins.
      const double t = y_;
      y_ += text(s.label->run, x, y_, avail);
      y_ += s.labelBottomPadding;
      block(t, y_, c_.runs[s.label->run].text, true);
    }
    for (const SheetLine& l : s.lines) line(l, x, avail);
    y_ += s.padBottom;
    if (core::alphaOf(s.barColor) > 0) {
      PaintOp bar;
      bar.kind = PaintOp::Kind::fill;
      // The bar covers the section's padding but not its bottom margin, which is added afterwards.
      bar.rect = Rect{0, top, 3, y_ - top};
      bar.color = s.barColor;
      // Bars go under the text: insert before the section's own operations.
      out_.ops.insert(out_.ops.begin() + static_cast<long>(opsAtSectionStart(top)), bar);
    }
    y_ += s.marginBottom;
  }

  // The index of the first operation placed at or below `top` (operations are placed top-down).
  std::size_t opsAtSectionStart(double top) const {
    std::size_t i = out_.ops.size();
    while (i > 0 && out_.ops[i - 1].rect.y >= top - kEpsilon && out_.ops[i - 1].sidewaysRow < 0) --i;
    return i;
  }

  void line(const SheetLine& l, double x, double avail) {
    const double top = y_;
    switch (l.kind) {
      case SheetLine::Kind::blank:
        y_ += l.blankHeight;
        // Returns early, so a blank line adds neither bottom padding nor a block.
        return;
      case SheetLine::Kind::text: {
        const TextBox& tb = l.text;
        if (tb.boxed) {
          const double h = text(tb.run, x + tb.padX, y_ + tb.padY, avail - 2 * tb.padX - 2);
          const TextRun& r = c_.runs[tb.run];
          // The border shrinks to the text as laid out, so this must read the text's operation
          // before the border is pushed. With `avail` 300 and `padX` 8, the text may use 282; if
          // it comes out 120 wide, the border is 120 + 16 + 2 = 138.
          const double w = std::min(avail, out_.ops.back().rect.w + 2 * tb.padX + 2);
          PaintOp border;
          border.kind = PaintOp::Kind::stroke;
          border.rect = Rect{x, y_, w, h + 2 * tb.padY + 2};
          border.color = tb.borderColor;
          border.radius = tb.radius;
          border.lineWidth = 1;
          out_.ops.push_back(border);
          y_ += border.rect.h;
          (void)r;
        } else {
          y_ += text(tb.run, x, y_, avail);
        }
        break;
      }
      case SheetLine::Kind::grid: gridRow(l.grid, x, avail); break;
      case SheetLine::Kind::lyric: lyricRows({&l.lyric}, 0, 0, x, avail); break;
      case SheetLine::Kind::inlineFlow: {
        std::vector<const LyricLineBox*> lines;
        for (const LyricLineBox& fl : l.flowLines) lines.push_back(&fl);
        lyricRows(lines, l.flowSpacing, l.flowRunSpacing, x, avail);
        break;
      }
    }
    y_ += l.bottomPadding;
    block(top, y_, lineText(l));
  }

  std::string lineText(const SheetLine& l) const {
    switch (l.kind) {
      case SheetLine::Kind::text: return c_.runs[l.text.run].text;
      case SheetLine::Kind::grid: {
        if (l.grid.plainRun >= 0) return c_.runs[l.grid.plainRun].text;
        std::string t;
        for (const GridCell& cell : l.grid.cells) {
          if (cell.run < 0) continue;
          if (!t.empty()) t += ' ';
          t += c_.runs[cell.run].text;
        }
        return t;
      }
      case SheetLine::Kind::lyric: return lyricText(l.lyric);
      case SheetLine::Kind::inlineFlow: {
        std::string t;
        for (const LyricLineBox& fl : l.flowLines) {
          if (!t.empty()) t += ' ';
          t += lyricText(fl);
        }
        return t;
      }
      default: return {};
    }
  }

  // Segments join without a separator, so a word split between two chords reads as one word.
  std::string lyricText(const LyricLineBox& line) const {
    std::string t;
    for (const ChordSegmentBox& s : line.segments) t += s.lyricText;
    return t;
  }

  // A segment waiting for its row to be complete. `x` is relative to the row's start, and the
  // pointers refer to the content, so nothing is copied.
  struct Placed {
    const ChordSegmentBox* seg;
    const LyricLineBox* line;
    double x;
    double height;
    double lyricLines;
  };

  double segmentHeight(const ChordSegmentBox& s, int lyricLines) const {
    const double chord = s.chipRun >= 0 ? s.chordRowHeight + s.gapBelowChord : 0;
    // A segment without a chip has no chord row, but the lyric height counts even when there is no
    // lyric run.
    return chord + s.lyricHeight * lyricLines;
  }

  // Lays out the segments of one or more lines as one wrapping flow (several lines: an inline
  // flow, `spacing` between lines and `runSpacing` between rows).
  void lyricRows(const std::vector<const LyricLineBox*>& lines, double spacing, double runSpacing, double x0,
                 double avail) {
    const double top = y_;
    std::vector<Placed> row;
    double cx = 0;
    bool firstRow = true;
    // A row can be placed only once its tallest segment is known. Segments are aligned at their
    // bottoms so that lyrics share a line: beside one 40 high with a chord, a bare lyric 20 high
    // starts 20 lower. `runSpacing` goes between rows only, never above the first.
    auto flush = [&] {
      if (row.empty()) return;
      if (!firstRow) y_ += runSpacing;
      double rowHeight = 0;
      for (const Placed& p : row) rowHeight = std::max(rowHeight, p.height);
      for (const Placed& p : row) placeSegment(*p.seg, *p.line, x0 + p.x, y_ + rowHeight - p.height, avail, p.lyricLines);
      y_ += rowHeight;
      row.clear();
      cx = 0;
      firstRow = false;
    };
    for (std::size_t li = 0; li < lines.size(); ++li) {
      const LyricLineBox& line = *lines[li];
      for (std::size_t si = 0; si < line.segments.size(); ++si) {
        const ChordSegmentBox& s = line.segments[si];
        double gapBefore = (li > 0 && si == 0) ? spacing : 0;
        // With `avail` 200, `cx` 150 and spacing 10, a segment 45 wide would end at 205, so the
        // row is flushed and the segment starts the next one at 0. The gap is dropped there, as it
        // only separates lines within a row.
        if (!row.empty() && cx + gapBefore + s.width > avail + kEpsilon) flush();
        if (row.empty()) gapBefore = 0;
        int lyricLines = 1;
        // A segment wider than the whole row stands alone in it and its lyric wraps. The line
        // count is needed now, because the row's height depends on it.
        if (s.width > avail + kEpsilon && s.lyricRun >= 0) {
          lyricLines = wrapTextAt(c_.runs[s.lyricRun].text, c_.runs[s.lyricRun].style, avail).lines;
        }
        row.push_back(Placed{&s, &line, cx + gapBefore, segmentHeight(s, lyricLines), static_cast<double>(lyricLines)});
        cx += gapBefore + s.width;
      }
    }
    flush();
    // Runs after the last flush, so the area covers all the rows the line wrapped into. A flow of
    // several lines gets no line drop area.
    if (lines.size() == 1 && lines.front()->dropTarget && lines.front()->dropPosition) {
      out_.lineDrops.push_back(LineDropArea{Rect{x0, top, avail, y_ - top}, lines.front()->dropPosition->first,
                                            lines.front()->dropPosition->second, lines.front()->dropSerial});
    }
  }

  void placeSegment(const ChordSegmentBox& s, const LyricLineBox& line, double x, double top, double avail,
                    double lyricLines) {
    x -= s.shiftLeft;
    double lyricTop = top;
    if (s.chipRun >= 0) {
      const TextRun& chip = c_.runs[s.chipRun];
      PaintOp op;
      if (s.chipDiagram >= 0) {
        // Diagrams on top of the lines: the chord's name and diagram in the chord row.
        const auto& diagram = c_.diagrams[static_cast<std::size_t>(s.chipDiagram)];
        op.kind = PaintOp::Kind::chordDiagram;
        op.diagram = s.chipDiagram;
        op.rect = Rect{x, top, diagram.width(), std::min(diagram.height(), s.chordRowHeight)};
      } else {
        op.kind = PaintOp::Kind::text;
        op.run = s.chipRun;
        op.rect = Rect{x, top, chip.width, s.chordRowHeight};
        // Moves the baseline so that the bottom of the chip's line box meets the bottom of the
        // chord row: with a line box of 20, a row of 16 and a baseline at 15, it becomes 11.
        op.baseline = baselineInBox(chip.style, chip.lineBox) - (chip.lineBox - s.chordRowHeight);
      }
      out_.ops.push_back(op);
      if (s.chipTappable && s.chord) {
        // The hit area is the rectangle that was drawn, whether name or diagram.
        out_.chips.push_back(ChipArea{op.rect, *s.chord, s.occurrence, s.serial, chip.text, s.chordStart, s.chordEnd});
      }
      lyricTop += s.chordRowHeight + s.gapBelowChord;
    }
    if (s.lyricRun >= 0) {
      const TextRun& r = c_.runs[s.lyricRun];
      PaintOp op;
      op.kind = PaintOp::Kind::text;
      op.run = s.lyricRun;
      op.baseline = baselineInBox(r.style, r.lineBox);
      op.rect = Rect{x, lyricTop, r.width, s.lyricHeight * lyricLines};
      if (lyricLines > 1) op.wrapWidth = avail;
      if (s.lyricVisible) out_.ops.push_back(op);
      if (line.dropTarget && s.lyricVisible) {
        // The area takes the segment's width, not the lyric's, so a short lyric under a wide chord
        // can be hit across the whole segment. An invisible lyric gets no area, though its height
        // stays reserved.
        out_.lyricDrops.push_back(LyricDropArea{Rect{x, lyricTop, s.width, s.lyricHeight * lyricLines}, s.serial,
                                                s.lyricRun, s.lyricText});
      }
    }
  }

  void gridRow(const GridRowBox& g, double x, double avail) {
    // The index is taken before the push, so it names the entry about to be added. Every text in
    // the row carries it, and -1 means that the row fits.
    const int sideways = g.width > avail + kEpsilon ? static_cast<int>(out_.sidewaysRows.size()) : -1;
    if (sideways >= 0) out_.sidewaysRows.push_back(SideWaysRow{Rect{x, y_, avail, g.height}, g.width});
    if (g.plainRun >= 0) {
      text(g.plainRun, x, y_, avail, true, sideways);
    } else {
      for (const GridCell& cell : g.cells) {
        if (cell.run >= 0) text(cell.run, x + cell.x, y_, avail, true, sideways);
      }
    }
    // The row advances by its measured height; the heights returned by `text` are ignored.
    y_ += g.height;
  }

  void breakMarker(const BreakBox& b) {
    const double top = y_;
    if (!b.visible) {
      // An invisible marker takes no room but still leaves a block of zero height, so a page break
      // remains known to readers of `blocks`.
      block(top, top, {}, false, b.pageBreak);
      return;
    }
    const double s = b.scale;
    y_ += 6 * s;
    const TextRun& label = c_.runs[b.labelRun];
    const double rowHeight = std::max(13 * s, label.lineBox);
    // Four gaps of 6, the icon of 13, 4 between icon and label, and the label; the two rules share
    // the rest. At scale 1, width 521 and label 80, this is 121 and each rule gets 200: rule 6 to
    // 206, icon at 218, label at 235, rule 321 to 521. When too little is left, the rules shrink
    // to zero.
    const double fixed = 4 * 6 * s + 13 * s + 4 * s + label.width;
    const double flex = std::max(0.0, (out_.width - fixed) / 2);
    const double mid = y_ + rowHeight / 2;
    double cx = 6 * s;
    auto rule = [&] {
      PaintOp op;
      op.kind = PaintOp::Kind::rule;
      op.rect = Rect{cx, mid - 0.5, flex, 1};
      op.color = b.color;
      out_.ops.push_back(op);
      cx += flex + 6 * s;
    };
    rule();
    cx += 6 * s;
    PaintOp icon;
    icon.kind = b.pageBreak ? PaintOp::Kind::pageIcon : PaintOp::Kind::columnsIcon;
    icon.rect = Rect{cx, mid - 6.5 * s, 13 * s, 13 * s};
    icon.color = b.color;
    out_.ops.push_back(icon);
    cx += 13 * s + 4 * s;
    // One more than the label's width, so the label never wraps.
    text(b.labelRun, cx, mid - label.lineBox / 2, label.width + 1);
    cx += label.width + 6 * s;
    rule();
    y_ += rowHeight + 6 * s;
    block(top, y_, label.text, false, b.pageBreak);
  }

  // The strip's diagrams wrap left to right, 8 × scale apart in a row and 4 × scale between rows,
  // aligned at their tops, with 4 × scale above and below.
  void diagramStrip(const DiagramStripBox& strip) {
    const double s = strip.scale;
    const double top = y_;
    // The block reads as the names the diagrams show (respelt in the chord notation).
    std::string names;
    double x = 0, y = y_ + 4 * s, rowHeight = 0;
    for (int index : strip.diagrams) {
      const auto& diagram = c_.diagrams[static_cast<std::size_t>(index)];
      names += (names.empty() ? "" : " ") + diagram.label;
      const double w = diagram.width(), h = diagram.height();
      // The first diagram in a row is placed even if it is too wide. At width 200 and scale 1,
      // diagrams 60 wide start at 0, 68 and 136; the fourth would start at 204, so it wraps.
      if (x > 0 && x + w > out_.width) {
        x = 0;
        y += rowHeight + 4 * s;
        rowHeight = 0;
      }
      PaintOp op;
      op.kind = PaintOp::Kind::chordDiagram;
      op.rect = Rect{x, y, w, h};
      op.diagram = index;
      out_.ops.push_back(op);
      x += w + 8 * s;
      rowHeight = std::max(rowHeight, h);
    }
    y_ = y + rowHeight + 4 * s;
    block(top, y_, names);
  }

  const SheetContent& c_;
  SheetLayout out_;
  double y_ = 0;
};

}  // namespace

SheetLayout layoutSheet(const SheetContent& content, double width) { return Placer(content, width).place(); }

// Returns the operations touching the band, edges included, as indices into `ops` in painting
// order.
std::vector<std::uint32_t> SheetLayout::opsBetween(double top, double bottom) const {
  const auto reaches = [&](const PaintOp& op) { return !(op.rect.y > bottom || op.rect.y + op.rect.h < top); };
  std::vector<std::uint32_t> found;
  if (opsByTop.size() != ops.size()) {
    // A layout made by hand: every operation is looked at.
    for (std::uint32_t i = 0; i < ops.size(); ++i) {
      if (reaches(ops[i])) found.push_back(i);
    }
    return found;
  }
  // Nothing that starts above `top - tallestOp` reaches the band.
  auto it = std::lower_bound(opsByTop.begin(), opsByTop.end(), top - tallestOp,
                             [&](std::uint32_t i, double y) { return ops[i].rect.y < y; });
  // The tops are sorted, so the first one below the band ends the search.
  for (; it != opsByTop.end() && ops[*it].rect.y <= bottom; ++it) {
    if (reaches(ops[*it])) found.push_back(*it);
  }
  // The matches were found by top; sorting the indices restores painting order, which keeps bars
  // under their text.
  std::sort(found.begin(), found.end());
  return found;
}

// The first chip placed wins where areas overlap. The pointer refers into `chips` and lasts only
// while that vector is unchanged.
const ChipArea* SheetLayout::chipAt(double x, double y) const {
  for (const ChipArea& c : chips) {
    if (c.rect.contains(x, y)) return &c;
  }
  return nullptr;
}

const LineDropArea* SheetLayout::lineDropAt(double x, double y) const {
  for (const LineDropArea& l : lineDrops) {
    if (l.rect.contains(x, y)) return &l;
  }
  return nullptr;
}

// Finds the lyric under the point, then the caret stop nearest to `x`. `content` must be the one
// this layout was made from, because the area holds only a run index.
std::optional<SheetLayout::DropCaret> SheetLayout::dropCaretAt(const SheetContent& content, double x, double y) const {
  const LyricDropArea* hit = nullptr;
  for (const LyricDropArea& a : lyricDrops) {
    if (a.rect.contains(x, y)) {
      hit = &a;
      break;
    }
  }
  if (!hit) return std::nullopt;
  const TextRun& run = content.runs[hit->run];
  CaretStops stops = caretStopsOf(hit->text, run.style);
  std::size_t best = 0;
  for (std::size_t i = 1; i < stops.x.size(); ++i) {
    // The comparison is strict, so a tie goes to the earlier stop. With stops at 0, 8 and 17 and
    // the point 13 in, the distances are 13, 5 and 4, and the third wins.
    if (std::abs(hit->rect.x + stops.x[i] - x) < std::abs(hit->rect.x + stops.x[best] - x)) best = i;
  }
  DropCaret caret;
  caret.serial = hit->serial;
  // Stops are byte offsets in UTF-8, while the caret index counts UTF-16 units: a two-byte "é"
  // counts as one, a four-byte emoji as two.
  caret.index = static_cast<int>(core::utf16Length(std::string_view(hit->text).substr(0, stops.byteOffsets[best])));
  // The caret is 3 wide, so it starts 1.5 to the left to be centred on the stop.
  caret.caret = Rect{hit->rect.x + stops.x[best] - 1.5, hit->rect.y, 3, hit->rect.h};
  return caret;
}

void ChipPressTracker::press(double x, double y, double slop) {
  pressed_ = true;
  moved_ = false;
  x0_ = x;
  y0_ = y;
  slop_ = slop;
}

void ChipPressTracker::move(double x, double y) {
  // Once set, `moved_` stays set until the next press or release, so coming back to the start does
  // not make it a tap again. With a slop of 8, a move by (5, 5) is about 7.1 and still a tap; (6,
  // 6) is about 8.5 and is not.
  if (pressed_ && std::hypot(x - x0_, y - y0_) > slop_) moved_ = true;
}

bool ChipPressTracker::release(double x, double y) {
  // The release point is tested too, so a jump with no move reported in between still counts as
  // movement. A release without a press returns false.
  move(x, y);
  const bool tap = pressed_ && !moved_;
  pressed_ = false;
  moved_ = false;
  return tap;
}

}  // namespace qzv::song_view
