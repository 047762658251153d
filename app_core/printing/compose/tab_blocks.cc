// Tab blocks of one size, wrapped as a whole.
#include "printing/compose/tab_blocks.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "printing/compose/song_painters.h"
#include "printing/engine/layout_estimates.h"

namespace qzv::printing {
namespace {

using chordpro::SongTextStyle;

bool isTabLine(const LayoutBlock& b) {
  const auto* line = std::get_if<LyricLineBlock>(&b);
  return line && line->kind == SType::tab;
}
bool isTabSpacer(const LayoutBlock& b) {
  const auto* spacer = std::get_if<SpacerBlock>(&b);
  return spacer && spacer->kind == SType::tab;
}

// Characters (code points) of a UTF-8 text, and the byte offset of character `n`.
std::size_t charsOf(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
std::size_t byteOfChar(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n-- == 0) return i;
  }
  return text.size();
}

std::string joinedText(const LyricLineBlock& line) {
  std::string t;
  for (const auto& seg : line.segments) t += seg.text;
  return t;
}

// The characters [from, to) of the line; a chord stays with the character it stands over.
LyricLineBlock sliceOf(const LyricLineBlock& line, std::size_t from, std::size_t to) {
  LyricLineBlock out;
  out.kind = line.kind;
  out.style = line.style;
  std::size_t at = 0;
  for (const auto& seg : line.segments) {
    const std::size_t n = charsOf(seg.text);
    const std::size_t a = std::max(at, from), b = std::min(at + n, to);
    const bool chordHere = seg.chord && at >= from && at < to;
    if (a < b || chordHere) {
      LayoutSegment piece = seg;
      piece.text = a < b ? seg.text.substr(byteOfChar(seg.text, a - at), byteOfChar(seg.text, b - at) - byteOfChar(seg.text, a - at))
                         : std::string();
      if (!chordHere) piece.chord.reset(), piece.occurrenceId.reset();
      piece.joinsNext = piece.joinsNext && at + n <= to;
      out.segments.push_back(std::move(piece));
    }
    at += n;
  }
  return out;
}

// Where a part that starts at `from` ends when it may hold `room` characters: after a bar line that
// every string of the staff long enough has in that place, in the back half of the room; else at
// the room's end.
std::size_t partEnd(const std::vector<std::string>& texts, std::size_t from, std::size_t room, std::size_t longest) {
  const std::size_t hard = std::min(longest, from + room);
  if (hard == longest) return hard;
  for (std::size_t end = hard; end > from + room / 2 + 1; --end) {
    bool bar = true, any = false;
    for (const auto& t : texts) {
      if (charsOf(t) < end) continue;
      any = true;
      const std::size_t byte = byteOfChar(t, end - 1);
      if (t[byte] != '|') {
        bar = false;
        break;
      }
    }
    if (bar && any) return end;
  }
  return hard;
}

class TabFitter {
 public:
  TabFitter(SongLayoutContext& ctx, PdfLayoutContext& layout) : ctx_(ctx), layout_(layout) {}

  void run() {
    std::vector<LayoutBlock> out;
    out.reserve(ctx_.blocks.size());
    auto& blocks = ctx_.blocks;
    for (std::size_t i = 0; i < blocks.size();) {
      if (!isTabLine(blocks[i])) {
        out.push_back(std::move(blocks[i++]));
        continue;
      }
      std::size_t end = i;
      while (end < blocks.size() && (isTabLine(blocks[end]) || isTabSpacer(blocks[end]))) ++end;
      std::vector<LayoutBlock> run(std::make_move_iterator(blocks.begin() + static_cast<long>(i)),
                                   std::make_move_iterator(blocks.begin() + static_cast<long>(end)));
      fit(run);
      keepStavesTogether(run);
      for (auto& b : run) out.push_back(std::move(b));
      i = end;
    }
    blocks = std::move(out);
  }

 private:
  double widthOf(const LyricLineBlock& line) { return paintLyricLine(ctx_, line)->layout(layout_, kUnbounded).width; }

  double widest(const std::vector<LayoutBlock>& run) {
    double w = 0;
    for (const auto& b : run) {
      if (const auto* line = std::get_if<LyricLineBlock>(&b)) w = std::max(w, widthOf(*line));
    }
    return w;
  }

  static void setSize(std::vector<LayoutBlock>& run, const SongTextStyle& base, double size) {
    for (auto& b : run) {
      SongTextStyle sized = base.copyWith({.fontSize = size});
      if (auto* line = std::get_if<LyricLineBlock>(&b)) line->style = sized;
      if (auto* spacer = std::get_if<SpacerBlock>(&b)) spacer->style = sized;
    }
  }

  void fit(std::vector<LayoutBlock>& run) {
    const double room = ctx_.columnWidth;
    double w = widest(run);
    if (w <= room + 0.01 || w <= 0) return;
    const auto& first = std::get<LyricLineBlock>(run.front());
    const SongTextStyle base = styleOrKind(first.style, SType::tab, ctx_.display());
    const double s = ctx_.scale;
    const double natural = base.fontSizeForLayout() * s;
    const double smallest = std::min(natural, kSmallestTabSize);
    if (natural * room / w >= smallest) {
      // Text scales with its size; a chord row above the strings does not, so a few passes close in.
      double size = natural;
      for (int pass = 0; pass < 4 && w > room + 0.01; ++pass) {
        size = std::max(smallest, size * std::min(0.999, room / w));
        setSize(run, base, size / s);
        w = widest(run);
      }
      if (w <= room + 0.01) return;
    }
    setSize(run, base, smallest / s);
    wrap(run);
  }

  // Cuts every staff of the run into parts that fit the column, at the smallest size.
  void wrap(std::vector<LayoutBlock>& run) {
    const double room = ctx_.columnWidth;
    std::size_t longestChars = 0;
    double longestWidth = 0;
    for (const auto& b : run) {
      if (const auto* line = std::get_if<LyricLineBlock>(&b)) {
        const double width = widthOf(*line);
        if (width > longestWidth) longestWidth = width, longestChars = charsOf(joinedText(*line));
      }
    }
    if (longestChars == 0) return;
    std::size_t perPart = std::max<std::size_t>(4, static_cast<std::size_t>(std::floor(room / (longestWidth / longestChars))));
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::vector<LayoutBlock> wrapped = wrappedParts(run, perPart);
      bool fits = true;
      for (const auto& b : wrapped) {
        if (const auto* line = std::get_if<LyricLineBlock>(&b); line && widthOf(*line) > room + 0.01) fits = false;
      }
      if (fits || perPart <= 4) {
        run = std::move(wrapped);
        return;
      }
      perPart = std::max<std::size_t>(4, perPart * 9 / 10);
    }
  }

  static std::vector<LayoutBlock> wrappedParts(const std::vector<LayoutBlock>& run, std::size_t perPart) {
    std::vector<LayoutBlock> out;
    const SpacerBlock between{SType::tab, run.empty() ? std::nullopt : std::get<LyricLineBlock>(run.front()).style};
    for (std::size_t i = 0; i < run.size();) {
      if (!std::holds_alternative<LyricLineBlock>(run[i])) {
        out.push_back(run[i++]);
        continue;
      }
      std::size_t end = i;
      std::vector<std::string> texts;
      std::size_t longest = 0;
      while (end < run.size() && std::holds_alternative<LyricLineBlock>(run[end])) {
        texts.push_back(joinedText(std::get<LyricLineBlock>(run[end])));
        longest = std::max(longest, charsOf(texts.back()));
        ++end;
      }
      for (std::size_t from = 0; from < longest;) {
        const std::size_t to = partEnd(texts, from, perPart, longest);
        if (from > 0) out.push_back(between);
        for (std::size_t k = i; k < end; ++k) {
          LyricLineBlock part = sliceOf(std::get<LyricLineBlock>(run[k]), from, to);
          if (!part.segments.empty()) out.push_back(std::move(part));
        }
        // The next part starts with the bar line this one ended on, as a staff written out again does.
        from = to < longest && to > from + 1 && barAt(texts, to - 1) ? to - 1 : to;
      }
      i = end;
    }
    return out;
  }

  // Each staff part (the lines between blank lines, at most kStaffLines of them) becomes one block:
  // its first line with the others below it.
  static void keepStavesTogether(std::vector<LayoutBlock>& run) {
    constexpr std::size_t kStaffLines = 12;
    std::vector<LayoutBlock> out;
    for (auto& b : run) {
      auto* line = std::get_if<LyricLineBlock>(&b);
      auto* staff = out.empty() ? nullptr : std::get_if<LyricLineBlock>(&out.back());
      if (line && staff && staff->linesBelow.size() + 1 < kStaffLines) {
        staff->linesBelow.push_back(std::move(*line));
      } else {
        out.push_back(std::move(b));
      }
    }
    run = std::move(out);
  }

  static bool barAt(const std::vector<std::string>& texts, std::size_t at) {
    bool any = false;
    for (const auto& t : texts) {
      if (charsOf(t) <= at) continue;
      if (t[byteOfChar(t, at)] != '|') return false;
      any = true;
    }
    return any;
  }

  SongLayoutContext& ctx_;
  PdfLayoutContext& layout_;
};

}  // namespace

void fitTabBlocks(SongLayoutContext& ctx, PdfLayoutContext& layout) { TabFitter(ctx, layout).run(); }

}  // namespace qzv::printing
