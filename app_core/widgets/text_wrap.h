// Text prepared for a width before the text engine breaks it into lines: words too wide for the
// width are split at their hyphens, then at their soft hyphens (with a visible hyphen at each
// chosen split), and what still cannot fit is given a smaller font size. Only words with an
// in-word position (letters of one of the word scripts, or digits) are ever split or shrunk.
#pragma once

#include <pango/pango.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "widgets/text_measure.h"

namespace qzv::widgets {

// One child of a styled span: plain text inheriting the parent style, or a shrunk word with its
// own font size.
struct SpanRun {
  std::string text;
  std::optional<double> fontSize;
  bool operator==(const SpanRun&) const = default;
};

// Either one plain text, or an ordered list of runs (possibly empty).
struct StyledSpan {
  std::optional<std::string> plain;
  std::vector<SpanRun> children;
  bool operator==(const StyledSpan&) const = default;

  // All text, in order.
  std::string text() const;
  // Size attributes of the shrunk runs, at their byte offsets in `text()`; caller owns the list.
  PangoAttrList* attributes() const;
};

StyledSpan wrapTextToWidth(const std::string& text, const TextContext& ctx, const core::TextStyle& style,
                           double maxWidth);

// The width of a text on one line with the font size multiplied by `scale`.
using LineMeasure = std::function<double(const std::string& text, double scale)>;
// The same routine over any measurement (`fontSize` is the style's size, or 14 when it has none).
StyledSpan wrapTextWithMeasure(const std::string& text, double fontSize, double maxWidth, const LineMeasure& measure);

// Whether a line break at UTF-16 offset `position` of `text` would fall inside a word.
bool isInsideWordAt(const std::u16string& text, long position);
// Whether the word has a grapheme boundary at which `isInsideWordAt` holds.
bool hasInWordBreakPoint(const std::u16string& word);
// The name of the word script of the code point, when it is a letter or mark of one; else none.
std::optional<std::string> letterScriptOf(char32_t cp);

}  // namespace qzv::widgets
