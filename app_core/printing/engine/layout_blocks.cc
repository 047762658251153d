// A parsed song flattened into layout blocks: sections, lines split at column breaks left in the text, attachments.
#include "printing/engine/layout_blocks.h"

#include <algorithm>
#include <array>

#include "chordpro/parser.h"
#include "chordpro/text_util.h"

namespace qzv::printing {
namespace {

using chordpro::LineKind;
using chordpro::SectionType;
using chordpro::SongLine;
using chordpro::SongSection;

// Flattens a parsed song into one ordered list of blocks in a single pass over its sections.
// buildLayoutBlocks owns the list and a Builder appends to it by reference, so lines, labels and
// breaks keep the song's order. The last block is also working state: an inline chord diagram, or
// the text after it, is attached to that block when it is a lyric line. Lyric text is cut by the
// column-break splitter, which returns views into the parsed text; strings are copied once a
// segment is built.
bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `at` must not exceed the text's size, or the unsigned subtraction wraps round. Only the text is
// lowered, so `word` has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The end of a column-break directive that starts with the brace at `open`, or npos.
std::size_t columnBreakEnd(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size() && asciiSpace(text[i])) ++i;
  // The word must be followed at once by '}' or ':', so "{cbx}" and "{cb }" stay ordinary text.
  for (std::string_view word : {"column_break", "colb", "cb"}) {
    if (!startsWithNoCase(text, i, word)) continue;
    std::size_t j = i + word.size();
    if (j < text.size() && text[j] == '}') return j + 1;
    if (j < text.size() && text[j] == ':') {
      // With a value, the directive runs to the next closing brace; without one it is no directive
      // and the text is kept.
      const std::size_t close = text.find('}', j);
      if (close != std::string_view::npos) return close + 1;
    }
  }
  return std::string_view::npos;
}

// The text split at every column-break directive (one part when there is none).
std::vector<std::string_view> splitAtColumnBreaks(std::string_view text) {
  // There is one more part than there are breaks, and parts may be empty: "Last words{colb}" gives
  // "Last words" and "". Callers rely on parts[0] existing even for empty text.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    const std::size_t end = columnBreakEnd(text, at);
    // A brace that opens no directive stays in the current part. In "Hold {on {cb} tight" the
    // brace at 5 is passed over and the one at 9 splits, giving "Hold {on " and " tight".
    if (end == std::string_view::npos) continue;
    parts.push_back(text.substr(start, at - start));
    start = end;
    // The loop searches from at + 1, so this resumes exactly at `end` and a directive that follows
    // directly is still found.
    at = end - 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Needs exactly one segment, so a line without segments does not count as blank. An empty chord
// counts as no chord.
bool isBlankLine(const SongLine& line) {
  return line.segments.size() == 1 && !(line.segments[0].chord && !line.segments[0].chord->empty()) &&
         chordpro::isBlank(line.segments[0].text);
}

// Turns an empty chord into none, so later code can test the optional alone.
std::optional<std::string> chordOf(const chordpro::LineSegment& s) {
  if (s.chord && !s.chord->empty()) return std::string(*s.chord);
  return std::nullopt;
}

bool segmentHasContent(const LayoutSegment& s) { return s.chord || !chordpro::isBlank(s.text); }

// Drops only segments with neither chord nor text. Whitespace is kept, as it separates words, and
// column breaks are not looked for here.
std::vector<LayoutSegment> contentSegments(const SongLine& line) {
  std::vector<LayoutSegment> out;
  const auto& segs = line.segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    auto chord = chordOf(segs[i]);
    if (!chord && segs[i].text.empty()) continue;
    const bool joins = i + 1 < segs.size() && chordpro::followsDirectly(segs[i], segs[i + 1]);
    out.push_back({std::move(chord), std::string(segs[i].text), segs[i].id, joins});
  }
  return out;
}

std::string joinedText(const SongLine& line) {
  std::string text;
  for (const auto& s : line.segments) text += s.text;
  return text;
}

// The name is trimmed but otherwise compared exactly, including case, and the first matching entry
// wins.
std::optional<chordpro::SongTextStyle> customStyle(const chordpro::DisplaySettings& display, std::string_view name) {
  const std::string key = chordpro::trim(name);
  if (key.empty()) return std::nullopt;
  for (const auto& [n, style] : display.customBlockStyles) {
    if (n == key) return style;
  }
  return std::nullopt;
}

class Builder {
 public:
  explicit Builder(std::vector<LayoutBlock>& out) : out_(out) {}

  // A lyric line, split at column breaks left inside its text.
  void lyricLine(const SongLine& line, SType kind, const std::optional<chordpro::SongTextStyle>& style) {
    std::vector<LayoutSegment> collected;
    auto flush = [&] {
      // A piece holding only whitespace makes no block, so a break at the start or end of a line
      // leaves no empty line beside it. The pieces are cleared either way, so nothing leaks past
      // the break.
      if (std::any_of(collected.begin(), collected.end(), segmentHasContent)) {
        out_.push_back(LyricLineBlock{collected, kind, style, {}});
      }
      collected.clear();
    };
    const auto& segs = line.segments;
    for (std::size_t k = 0; k < segs.size(); ++k) {
      const auto& seg = segs[k];
      auto chord = chordOf(seg);
      const auto parts = splitAtColumnBreaks(seg.text);
      if (chord || !parts[0].empty()) {
        // A segment that was split cannot join the next one, because a break now stands between
        // its first part and its neighbour.
        const bool joins = parts.size() == 1 && k + 1 < segs.size() && chordpro::followsDirectly(seg, segs[k + 1]);
        collected.push_back({chord, std::string(parts[0]), seg.id, joins});
      }
      for (std::size_t p = 1; p < parts.size(); ++p) {
        flush();
        out_.push_back(ColumnBreakBlock{});
        // The chord and the id stay with the first part. The last part remains in `collected`, so
        // the segments after it continue the same line.
        if (!parts[p].empty()) collected.push_back({std::nullopt, std::string(parts[p]), std::nullopt, false});
      }
    }
    flush();
  }

 private:
  std::vector<LayoutBlock>& out_;
};

}  // namespace

bool containsColumnBreak(std::string_view text) { return splitAtColumnBreaks(text).size() > 1; }

std::vector<LayoutBlock> buildLayoutBlocks(const chordpro::SectionLabels& labels, const chordpro::ParsedSong& song,
                                           const chordpro::DisplaySettings& display, bool numberSectionLabels) {
  std::vector<LayoutBlock> out;
  Builder builder(out);
  // Worked out over the whole song beforehand and read by section index, which is why the loop
  // counts.
  const auto numbers = chordpro::numberRepeatedSections(song.sections);
  for (std::size_t index = 0; index < song.sections.size(); ++index) {
    const SongSection& section = song.sections[index];
    // Breaks and chord definitions are finished here, before the visibility test, and each
    // `continue` moves on to the next section.
    switch (section.kind) {
      case SectionType::columnBreak: out.push_back(ColumnBreakBlock{}); continue;
      case SectionType::newPage: out.push_back(PageBreakBlock{}); continue;
      case SectionType::chordDiagram: {
        if (!section.chordDefinition) continue;
        auto* line = out.empty() ? nullptr : std::get_if<LyricLineBlock>(&out.back());
        // A definition joins the preceding lyric line if it stood inside it, or if that line
        // already ends in a diagram. Otherwise it extends a diagram group directly before it or
        // starts a new one.
        if (line && (section.continuesLine || (!line->attachments.empty() &&
                                               std::holds_alternative<InlineDiagramAttachment>(line->attachments.back())))) {
          line->attachments.push_back(InlineDiagramAttachment{*section.chordDefinition});
        } else if (auto* group = out.empty() ? nullptr : std::get_if<ChordDiagramBlock>(&out.back())) {
          group->definitions.push_back(*section.chordDefinition);
        } else {
          out.push_back(ChordDiagramBlock{{*section.chordDefinition}});
        }
        continue;
      }
      default: break;
    }
    // Only a single non-blank line directly after a lyric line block can continue it; anything
    // else falls through and is laid out as a section of its own.
    if (section.kind == SectionType::verse && section.continuesLine && section.lines.size() == 1 &&
        !isBlankLine(section.lines[0]) && !out.empty() && std::holds_alternative<LyricLineBlock>(out.back())) {
      auto segments = contentSegments(section.lines[0]);
      if (!segments.empty()) {
        std::get<LyricLineBlock>(out.back()).attachments.push_back(ContinuationAttachment{std::move(segments)});
        continue;
      }
    }
    if (!chordpro::isSectionVisible(section, display)) continue;
    const SType kind = chordpro::sectionStyleKind(section.kind);
    std::optional<chordpro::SongTextStyle> sectionStyle;
    if (section.kind == SectionType::customBlock && section.label && !chordpro::isBlank(*section.label)) {
      sectionStyle = customStyle(display, *section.label);
    }
    const SongSection kept = chordpro::dropEmptySectionLines(section);

    switch (section.kind) {
      case SectionType::comment:
      case SectionType::commentItalic:
      case SectionType::commentBox:
      case SectionType::commentBlock:
        for (const SongLine& line : kept.lines) {
          if (isBlankLine(line)) {
            out.push_back(SpacerBlock{SType::comment, std::nullopt});
          } else {
            // The kind is left empty for a comment section, so blockContentWidth gives it the full
            // column. Comments inside another section carry that section's kind and its inset.
            out.push_back(CommentBlock{joinedText(line), section.kind == SectionType::commentBox,
                                       section.kind == SectionType::commentItalic, std::nullopt});
          }
        }
        continue;
      case SectionType::grid:
        // The grid's own label is not consulted: "{start_of_grid: Intro}" is still headed by the
        // default grid label.
        if (!labels.grid.empty()) out.push_back(SectionLabelBlock{labels.grid, SType::grid, std::nullopt});
        for (const SongLine& line : kept.lines) {
          if (isBlankLine(line)) {
            out.push_back(SpacerBlock{SType::grid, std::nullopt});
            continue;
          }
          const std::string text = joinedText(line);
          // A line that does not split into bars is kept as one chordless segment, in the grid
          // kind.
          if (auto split = chordpro::splitBarLine(text)) {
            out.push_back(GridRowBlock{split->cells, split->bars});
          } else {
            out.push_back(LyricLineBlock{{{std::nullopt, text, std::nullopt, false}}, SType::grid, std::nullopt, {}});
          }
        }
        continue;
      default: break;
    }

    std::optional<std::string> label;
    // A label of only whitespace counts as absent. A custom block without a label gets no heading,
    // while other kinds fall back to the default label.
    if (section.label && !section.label->empty() && !chordpro::trim(*section.label).empty()) {
      label = chordpro::trim(*section.label);
    } else if (section.kind != SectionType::customBlock) {
      if (auto fallback = chordpro::sectionKindLabel(labels, section.kind); fallback && !fallback->empty()) {
        const auto& n = numbers[index];
        // The number appears only from two sections upwards, so two choruses give "CHORUS 1" and
        // "CHORUS 2" but a single one stays "CHORUS".
        label = numberSectionLabels && n.number && n.total >= 2 ? *fallback + " " + std::to_string(*n.number) : *fallback;
      }
    }
    if (label) out.push_back(SectionLabelBlock{*label, kind, sectionStyle});
    for (const SongLine& line : kept.lines) {
      switch (line.kind) {
        case LineKind::lyric: {
          std::optional<chordpro::SongTextStyle> lineStyle = sectionStyle;
          if (line.blockLabel) {
            // A nested block's style replaces the section's style as a whole; if its label has no
            // style, the section's stays in force.
            if (auto nested = customStyle(display, *line.blockLabel)) lineStyle = nested;
          }
          if (isBlankLine(line)) {
            out.push_back(SpacerBlock{kind, lineStyle});
          } else {
            builder.lyricLine(line, kind, lineStyle);
          }
          break;
        }
        case LineKind::comment:
        case LineKind::commentItalic:
        case LineKind::commentBox:
          if (display.showComments) {
            out.push_back(CommentBlock{joinedText(line), line.kind == LineKind::commentBox,
                                       line.kind == LineKind::commentItalic, kind});
          }
          break;
      }
    }
  }
  return out;
}

}  // namespace qzv::printing
