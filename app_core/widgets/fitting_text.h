// Text that fits its width: of several variants of one label (longest first) the first that fits
// within the line limit without a line break inside a word is shown; when none does, the last,
// with an ellipsis at the limit, or in wrapping mode (over-wide words hyphenated or shrunk) when
// long words may be broken. The choice and the sizes reported to layouts are computed here,
// without a display.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "widgets/text_wrap.h"

namespace qzv::widgets {

enum class TextAlign { start, center, end };

struct FittingText {
  std::vector<std::string> variants;  // non-empty, longest first; the last is the fallback
  std::optional<core::TextStyle> style;
  int maxLines = 1;
  std::optional<TextAlign> textAlign;
  bool breakLongWords = false;
  bool operator==(const FittingText&) const = default;
};

// The primary text, then the alternative when it is present, not empty and different.
FittingText buildFittingText(const std::string& primary, const std::optional<std::string>& alternative,
                             std::optional<core::TextStyle> style = std::nullopt, int maxLines = 1);

struct FittingTextSpec {
  FittingText text;
  core::TextStyle resolvedStyle;  // the inherited default merged with the text's style
  TextContext context;
  bool operator==(const FittingTextSpec&) const = default;
};

struct FittingChoice {
  std::string text;
  int maxLines = 1;
  bool wrapMode = false;
  bool operator==(const FittingChoice&) const = default;
};

struct VariantFit {
  bool fits = false;
  bool breaksInsideWord = false;
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

VariantFit fitsVariant(const std::string& variant, int maxLines, const core::TextStyle& style, const TextContext& ctx,
                       double width);
FittingChoice chooseFittingVariant(const FittingTextSpec& spec, double width);
// Whether a word piece ("[^\s-]+-*") of the text is wider than the width on its own line.
bool anyWordWiderThan(const std::string& text, const core::TextStyle& style, const TextContext& ctx, double width);
// Whether some label fits at the width within the line limit without breaking inside a word.
bool anyLabelFits(const std::vector<std::string>& labels, double width, const core::TextStyle& style, int maxLines,
                  const TextContext& ctx);

// UTF-16 offsets at which the lines after the first begin, strictly increasing.
std::vector<long> lineStartOffsets(PangoLayout* layout);
// The first of those offsets that falls inside a word.
std::optional<long> firstInWordLineBreak(PangoLayout* layout);

// The layout that shows the choice at a width: the chosen text (wrapped in wrap mode) with the
// line limit and an ellipsis at the end.
LayoutPtr layoutForChoice(const FittingTextSpec& spec, const FittingChoice& choice, double width);

// Sizes reported to layouts (whole pixels, rounded up).
double fittingMinIntrinsicWidth(const FittingTextSpec& spec);
double fittingMaxIntrinsicWidth(const FittingTextSpec& spec);
double fittingHeightForWidth(const FittingTextSpec& spec, double width);

}  // namespace qzv::widgets
