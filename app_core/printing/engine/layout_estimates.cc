// The arithmetic of block, title and band heights from character counts and font sizes.
#include "printing/engine/layout_estimates.h"

#include <algorithm>
#include <cmath>

#include "core/utf16.h"

namespace qzv::printing {

using chordpro::DisplaySettings;
using chordpro::SongTextStyle;
using settings::ChordDiagramPosition;

namespace {

// Estimates heights by arithmetic alone, from UTF-16 lengths, font sizes and a scale `s`, without
// measuring any glyphs. estimateBlockHeight picks a formula by block type, and lyric lines go
// through a small simulation that places segments in rows and wraps them. The title block, the top
// and bottom reserves and the diagram area have their own sums. The functions keep no state;
// blockContentWidth gives the width left after a section's inset.
double chars(std::string_view text) { return static_cast<double>(core::utf16Length(text)); }
double sizeOf(const SongTextStyle& style) { return style.fontSizeForLayout(); }
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

double sectionKindInset(SType kind, const DisplaySettings& display) {
  switch (kind) {
    case SType::preChorus: return display.preChorusInsetForLayout();
    case SType::chorus: return display.chorusInsetForLayout();
    case SType::bridge: return display.bridgeInsetForLayout();
    case SType::customBlock: return display.customBlockInsetForLayout();
    default: return 0;
  }
}

// Returns a reference into `display`, which must outlive its use. The return after the switch
// covers a value outside the enumerators.
const SongTextStyle& styleForKind(SType kind, const DisplaySettings& display) {
  switch (kind) {
    case SType::title: return display.titleStyle;
    case SType::verse: return display.verseStyle;
    case SType::chorus: return display.chorusStyle;
    case SType::preChorus: return display.preChorusStyle;
    case SType::bridge: return display.bridgeStyle;
    case SType::tab:
    case SType::grid: return display.tabStyle;
    case SType::comment: return display.commentStyle;
    case SType::intro: return display.introStyle;
    case SType::outro: return display.outroStyle;
    case SType::lyrics: return display.lyricsStyle;
    case SType::customBlock: return display.customBlockStyle;
    case SType::other: return display.verseStyle;
  }
  return display.verseStyle;
}

// The reference points into `own` or into `display`, so neither may be a temporary that ends
// before the style is read.
const SongTextStyle& styleOrKind(const std::optional<SongTextStyle>& own, SType kind, const DisplaySettings& display) {
  return own ? *own : styleForKind(kind, display);
}

double blockContentWidth(const LayoutBlock& block, double columnWidth, double s, const DisplaySettings& display) {
  std::optional<SType> kind;
  if (auto* b = std::get_if<SectionLabelBlock>(&block)) kind = b->kind;
  if (auto* b = std::get_if<LyricLineBlock>(&block)) kind = b->kind;
  if (auto* b = std::get_if<SpacerBlock>(&block)) kind = b->kind;
  if (auto* b = std::get_if<CommentBlock>(&block)) kind = b->kind;
  // Grid rows, diagram groups, breaks and comments without a kind have no inset and use the whole
  // column.
  if (!kind) return columnWidth;
  const double inset = sectionKindInset(*kind, display) * s;
  // The inset is taken from both sides, with a floor of 48: a column of 200 with inset 20 leaves
  // 160, and one of 80 leaves 48 instead of 40.
  return inset > 0 ? std::max(48.0, columnWidth - 2 * inset) : columnWidth;
}

double extraLeading(const SongTextStyle& style, const DisplaySettings& display, double s) {
  // Spacing adds nothing until the product passes 1.1. At 1.5 with size 12 and scale 1 it adds 0.4
  // * 12 = 4.8.
  return std::max(0.0, display.lineSpacingForLayout() * style.lineHeightForLayout() - 1.1) * sizeOf(style) * s;
}

double chordSpacingOf(const DisplaySettings& display) {
  return chordpro::clampForLayout(display.chordSpacing, 0.0, 5.0, 0.7);
}

// Counterpart of chordRowOverlap: both turn at a spacing of 0.5, so at most one of them is above
// zero. Spacing 0.7 over lyrics of size 10 gives a gap of 0.7.
double chordLyricGap(double chordSpacing, double lyricSize) {
  return std::max(0.0, (chordSpacing - 0.5) * lyricSize * 0.35);
}

double chordRowOverlap(double chordSize, double chordSpacing, double lyricSize) {
  const double d = (chordSpacing - 0.5) * lyricSize * 0.35;
  // The overlap is capped at 45% of the chord size, so the chord row keeps some height. Spacing 0
  // with lyric size 10 and chord size 7.5 gives 1.75, below the cap of 3.375.
  return d >= 0 ? 0 : std::min(-d, 0.45 * chordSize);
}

double fitInlineDiagramSize(double width, double size) {
  const double available = 0.94 * std::max(40.0, width);
  // A diagram is 48.5 times its size wide and is shrunk to 94% of the width, with widths below 40
  // counted as 40. For width 40 and size 1, 48.5 exceeds 37.6, so the size becomes about 0.775.
  return 48.5 * size > available ? size * available / (48.5 * size) : size;
}

double inlineDiagramHeight(double z, double fontScale) {
  return 6 * z * (fontScale + 1) + 1.5 * z + 32.5 * z + 8 * z;
}

namespace {

struct LineEstimate {
  const settings::PrintSettings& print;
  // The struct is filled by position in estimateLyricLine, so swapping two of these doubles
  // compiles and gives wrong heights. L and C are scaled lyric and chord sizes, G and O the gap
  // and overlap between them, g the row width, z0 the diagram size, z that size fitted to the
  // width, and P the padding of a segment.
  double s, L, C, G, O, g, z, z0, P;
  bool hasChords, hasLyrics, topOfLine;
  bool oneLine;  // a tab line: set on one line, smaller where it is wider than its column

  double segmentWidth(const LayoutSegment& seg) const {
    const bool chordShown = hasChords && seg.chord;
    const bool textShown = print.showLyrics && !seg.text.empty();
    // Zero width marks a segment that shows nothing, and `place` then skips it.
    if (!chordShown && !textShown) return 0;
    double w = P;
    // Chord and text widths are added up. "Am" with "Hello" at L 12, C 9 and P 3 gives 3 + 11.16 +
    // 30 = 44.16.
    if (chordShown) w += topOfLine ? 48.5 * z : chars(*seg.chord) * C * 0.62;
    if (textShown) w += chars(seg.text) * L * 0.5;
    return w;
  }
  double segmentHeight(const LayoutSegment& seg) const {
    const bool chordShown = print.showChords && seg.chord;
    const bool textShown = print.showLyrics && !seg.text.empty();
    if (!chordShown && !textShown) return 0;
    double h = 0;
    // With chords set as text, a segment without a chord still reserves the chord row when the
    // line has chords, so its lyrics stay level with the rest. With diagrams only the segments
    // that have a chord take that height.
    if (hasChords && (chordShown || !topOfLine)) {
      h = chordShown && topOfLine ? 48 * z : C - O;
      if (hasLyrics) h += G;
    }
    if (textShown) {
      // Long text is taken to wrap at 43% of the row, at least 48 scaled units. With g 200 that is
      // 86, so 40 characters at size 12 need 264 / 86, rounded up to 4 lines.
      const double per = std::max(48 * s, 0.43 * g);
      h += (oneLine ? 1.0 : std::max(1.0, std::ceil(chars(seg.text) * L * 0.55 / per))) * L;
    }
    return h + 2 * s;
  }
};

double estimateLyricLine(const LyricLineBlock& block, const settings::PrintSettings& print, const DisplaySettings& display,
                         double s, double w) {
  const SongTextStyle& style = styleOrKind(block.style, block.kind, display);
  const double f = sizeOf(style);
  const double spacing = chordSpacingOf(display);
  const double L = f * s, C = 0.75 * f * s;
  bool hasChords = false, hasLyrics = false;
  for (const auto& seg : block.segments) {
    hasChords |= print.showChords && seg.chord.has_value();
    hasLyrics |= print.showLyrics && !seg.text.empty();
  }
  if (!hasChords && !hasLyrics) return 0;
  const bool topOfLine = print.chordDiagramPosition == ChordDiagramPosition::topOfLine;
  const double z0 = print.chordDiagramScale * s;
  const LineEstimate e{print,
                       s,
                       L,
                       C,
                       chordLyricGap(spacing, L),
                       chordRowOverlap(C, spacing, L),
                       std::max(72.0, w),
                       topOfLine ? fitInlineDiagramSize(w, z0) : z0,
                       z0,
                       topOfLine ? 6 * s : 3 * s,
                       hasChords,
                       hasLyrics,
                       topOfLine,
                       block.kind == SType::tab};
  double x = 0, row = 0, total = 0;
  bool started = false;
  // Fills rows from left to right: `row` is the tallest item of the open row and `total` the sum
  // of the closed ones. In a row of 100 with scale 1, items 60x20, 50x25 and 30x10 close the first
  // row at 20 + 1 and end with an open row of 25.
  auto place = [&](double width, double height) {
    if (width <= 0) return;
    // `started` keeps an item wider than the row from closing an empty row before it. Tab lines
    // never wrap.
    if (started && x + width > e.g && !e.oneLine) {
      total += row + s;
      x = width;
      row = height;
    } else {
      x += width;
      row = started ? std::max(row, height) : height;
      started = true;
    }
  };
  for (const auto& seg : block.segments) place(e.segmentWidth(seg), e.segmentHeight(seg));
  for (const auto& attachment : block.attachments) {
    if (std::holds_alternative<InlineDiagramAttachment>(attachment)) {
      place(48.5 * z0 + 8 * s, inlineDiagramHeight(z0, display.chordDiagramFontScale));
    } else {
      for (const auto& seg : std::get<ContinuationAttachment>(attachment).segments) {
        const double width = e.segmentWidth(seg);
        // Tested before the margin is added, since otherwise a hidden segment would still take up
        // 8 * s.
        if (width > 0) place(width + 8 * s, e.segmentHeight(seg));
      }
    }
  }
  // The open row is not yet in `total`, so it is added here.
  return started ? (total + row) * 1.025 + 1.5 * s : 0;
}

}  // namespace

double estimateBlockHeight(const LayoutBlock& block, const settings::PrintSettings& print, const DisplaySettings& display,
                           bool sd, double s, double width) {
  const double pad = sd ? 0 : 1;  // the fixed extra spaces count only without source-driven spacing
  return std::visit(
      [&](const auto& b) -> double {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, SectionLabelBlock>) {
          return (10 * s * pad + 2 * s * pad + sizeOf(styleOrKind(b.style, b.kind, display)) * s * 1.28) * 1.04;
        } else if constexpr (std::is_same_v<T, LyricLineBlock>) {
          const auto one = [&](const LyricLineBlock& line) {
            return estimateLyricLine(line, print, display, s, width) +
                   extraLeading(styleOrKind(line.style, line.kind, display), display, s);
          };
          double h = one(b);
          // Each further tab string counts as a full line with its own leading, because the staff
          // is one block.
          for (const LyricLineBlock& line : b.linesBelow) h += one(line);
          return h;
        } else if constexpr (std::is_same_v<T, CommentBlock>) {
          const double f = sizeOf(display.commentStyle) * s;
          const double base = 4 * s * pad;
          if (b.text.empty()) return base;
          // Counts wrapped lines, at least one: 100 characters at size 10 in a width of 200 need
          // 500 / 200, so 3 lines.
          const double lines = std::max(1.0, std::ceil(chars(b.text) * f * 0.5 / std::max(72.0, width)));
          return lines * f * 1.12 + base;
        } else if constexpr (std::is_same_v<T, GridRowBlock>) {
          return sizeOf(display.tabStyle) * s + 6 * s * pad + extraLeading(styleForKind(SType::grid, display), display, s);
        } else if constexpr (std::is_same_v<T, ChordDiagramBlock>) {
          const double a = print.chordDiagramScale * s;
          const double cellWidth = 48.5 * a + 8 * s;
          const double cellHeight = 6 * a * (display.chordDiagramFontScale + 1) + 1.5 * a + 32.5 * a + 8 * a;
          const double n = static_cast<double>(b.definitions.size());
          // At least one cell goes in a row, however narrow the column. With `a` and `s` at 1 a
          // cell is 56.5 wide, so width 200 holds 3 and four definitions take 2 rows.
          const double perRow = cellWidth > 0 ? std::max(1.0, std::floor(width / cellWidth)) : n;
          const double rows = perRow > 0 ? std::ceil(n / perRow) : 0;
          return rows * (cellHeight + 4 * s) + 8 * s;
        } else if constexpr (std::is_same_v<T, SpacerBlock>) {
          // With source-driven spacing a blank line is as tall as its text style; otherwise it is
          // a fixed small gap.
          return sd ? sizeOf(styleOrKind(b.style, b.kind, display)) * s : 8 * s;
        } else {
          return 0.0;
        }
      },
      block);
}

double estimateTitleBlockHeight(const chordpro::SongHeaderMeta& meta, const settings::PrintSettings& print,
                                const DisplaySettings& display, double s) {
  double sum = 0;
  const double title = sizeOf(display.titleStyle) * s, metadata = sizeOf(display.metadataStyle) * s,
               keyCapo = sizeOf(display.keyCapoStyle) * s;
  if (print.showTitle && nonEmpty(meta.title)) sum += title * 1.22;
  if (print.showArtist && nonEmpty(meta.artist)) sum += metadata * 1.18;
  // Key and capo share one row, as do album and duration below, so either one alone costs the full
  // row.
  if (print.showKeyCapo && (nonEmpty(meta.key) || nonEmpty(meta.capo))) sum += keyCapo * 1.18;
  if (print.showMeta) {
    if (nonEmpty(meta.album) || nonEmpty(meta.duration)) sum += keyCapo * 1.18;
    for (const auto* field : {&meta.composer, &meta.lyricist, &meta.arranger, &meta.copyright}) {
      if (nonEmpty(*field)) sum += metadata * 1.18;
    }
  }
  // The surrounding space is added only if at least one row is shown; an empty title block takes
  // no height.
  return sum > 0 ? sum + 13 * s + 3 * s : 0;
}

double topReserve(const settings::PrintSettings& print, ChordDiagramPosition position, double s, double area) {
  // The header band needs a header text, while bottomReserve keeps its band whenever header and
  // footer are on. The 24.2 is not multiplied by `s`.
  double r = print.showHeaderFooter && !print.headerText.empty() ? 24.2 : 0;
  if (position == ChordDiagramPosition::topOfPage && area > 0) r += 6 * s + area;
  return r;
}

double bottomReserve(const settings::PrintSettings& print, ChordDiagramPosition position, double s, double area) {
  double r = position == ChordDiagramPosition::bottomOfPage && area > 0 ? 6 * s + area : 0;
  if (print.showHeaderFooter) r += 24.2;
  return r;
}

double diagramAreaHeight(ChordDiagramPosition position, int count, double width, double s, double z) {
  if (position == ChordDiagramPosition::off || position == ChordDiagramPosition::topOfLine || count <= 0) return 0;
  // n diagrams have only n - 1 gaps, so one gap is added to the width before dividing. With width
  // 200 and both scales at 1, 210 / 68.5 gives 3 per row, where 200 / 68.5 would give 2.
  const double perRow = std::max(1.0, std::floor((std::max(72.0, width) + 10 * s) / (58.5 * z + 10 * s)));
  const double rows = std::ceil(count / perRow);
  // Gaps lie only between rows. Four diagrams at 3 per row make 2 rows: 96 + 6 + 4 + 6 = 112 at
  // scale 1.
  return rows * 48 * z + (rows - 1) * 6 * s + 4 * z + 6 * s;
}

}  // namespace qzv::printing
