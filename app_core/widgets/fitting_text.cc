// Text that fits its width.
#include "widgets/fitting_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace qzv::widgets {

namespace {

// Chooses which variant of a label to show at a given width and builds the Pango layout that shows
// it. chooseFittingVariant tries the variants in order through fitsVariant, which lays each one
// out without an ellipsis and looks at where its lines break; layoutForChoice then turns the
// choice into a layout with the line limit and the ellipsis. fittingHeightForWidth runs these two
// steps in that order, so the height it reports is that of the layout built for the same width.
// Pango gives line starts as UTF-8 byte indexes while the word test counts UTF-16 units, hence the
// conversions here.
std::u16string utf16Of(const char* utf8, int length) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8, length));
  return std::u16string(u.getBuffer(), u.length());
}

// Turns a byte index of Pango into a UTF-16 offset by decoding the bytes before it: the two bytes
// of "é" count 1, the four bytes of an emoji count 2.
long utf16Length(const char* utf8, int bytes) { return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8, bytes)).length(); }

void limitLines(PangoLayout* layout, double width, int maxLines, bool ellipsize) {
  // Pango wants 1/PANGO_SCALE of a pixel, and -1 for no width limit, which infinity and NaN get
  // here. A negative width becomes 0, and the cast rounds down, so the layout is never given more
  // room than asked for.
  pango_layout_set_width(layout, std::isfinite(width) ? static_cast<int>(std::max(0.0, width) * PANGO_SCALE) : -1);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  if (ellipsize) {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A negative height is a number of lines, not a size, and it takes effect only together with
    // an ellipsis. Callers that count lines therefore pass `ellipsize` false and see every line
    // the text needs.
    pango_layout_set_height(layout, -std::max(1, maxLines));
  }
}

}  // namespace

FittingText buildFittingText(const std::string& primary, const std::optional<std::string>& alternative,
                             std::optional<core::TextStyle> style, int maxLines) {
  FittingText t;
  t.variants.push_back(primary);
  if (alternative && !alternative->empty() && *alternative != primary) t.variants.push_back(*alternative);
  t.style = std::move(style);
  t.maxLines = maxLines;
  return t;
}

std::vector<long> lineStartOffsets(PangoLayout* layout) {
  std::vector<long> out;
  const int count = pango_layout_get_line_count(layout);
  if (count < 2) return out;
  const char* text = pango_layout_get_text(layout);
  const long length = utf16Length(text, static_cast<int>(strlen(text)));
  long previous = 0;
  for (int i = 1; i < count; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
    const long offset = utf16Length(text, line->start_index);
    // Drops a start that does not advance and one at the very end of the text: "ab\n" has a
    // second, empty line starting at 3, its whole length, and so yields no offset.
    if (offset > previous && offset < length) {
      out.push_back(offset);
      previous = offset;
    }
  }
  return out;
}

std::optional<long> firstInWordLineBreak(PangoLayout* layout) {
  const char* text = pango_layout_get_text(layout);
  // The text is read back from the layout, so that it is the one the line offsets refer to.
  const std::u16string u = utf16Of(text, static_cast<int>(strlen(text)));
  for (long offset : lineStartOffsets(layout)) {
    if (isInsideWordAt(u, offset)) return offset;
  }
  return std::nullopt;
}

VariantFit fitsVariant(const std::string& variant, int maxLines, const core::TextStyle& style, const TextContext& ctx,
                       double width) {
  LayoutPtr layout = makeLayout(ctx, style, variant);
  limitLines(layout.get(), width, maxLines, false);
  VariantFit fit;
  fit.fits = pango_layout_get_line_count(layout.get()) <= std::max(1, maxLines);
  // With a limit of one line the flag stays false without harm to the verdict: a word broken
  // inside already makes a second line, so `fits` is false.
  if (maxLines >= 2) fit.breaksInsideWord = firstInWordLineBreak(layout.get()).has_value();
  return fit;
}

bool anyWordWiderThan(const std::string& text, const core::TextStyle& style, const TextContext& ctx, double width) {
  // Compiled once and shared by later calls; each call makes its own matcher, since a matcher
  // carries the state of its search. "well-known song" is measured as "well-", "known" and "song".
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(u"[^\\s-]+-*", 0, status));
  }();
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  // The matcher refers to `u` instead of copying it, so `u` has to live as long as the search.
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
  while (U_SUCCESS(status) && m->find(status)) {
    std::string piece;
    m->group(status).toUTF8String(piece);
    // Written as a negation so that a width measured as NaN counts as too wide.
    if (!(measureLineWidth(ctx, style, piece) <= width)) return true;
  }
  return false;
}

FittingChoice chooseFittingVariant(const FittingTextSpec& spec, double width) {
  const FittingText& t = spec.text;
  if (t.variants.empty()) return FittingChoice{"", t.maxLines, false};
  // NaN is treated like infinity: with no usable limit the first variant is taken.
  if (!std::isfinite(width)) return FittingChoice{t.variants.front(), t.maxLines, false};
  for (const auto& v : t.variants) {
    const VariantFit fit = fitsVariant(v, t.maxLines, spec.resolvedStyle, spec.context, width);
    if (fit.fits && !fit.breaksInsideWord) return FittingChoice{v, t.maxLines, false};
  }
  const std::string& last = t.variants.back();
  // Wrapping mode is kept for a word that cannot fit a line by itself; a text that merely has too
  // many words goes on to the ellipsis below.
  if (t.breakLongWords && anyWordWiderThan(last, spec.resolvedStyle, spec.context, width)) {
    return FittingChoice{last, t.maxLines, true};
  }
  // An ellipsis on a single line is preferred to a word cut at a line end: "Extraordinarily" with
  // a limit of 2, at 70 % of its width, is shown on one line.
  if (t.maxLines > 1 && fitsVariant(last, t.maxLines, spec.resolvedStyle, spec.context, width).breaksInsideWord) {
    return FittingChoice{last, 1, false};
  }
  return FittingChoice{last, t.maxLines, false};
}

bool anyLabelFits(const std::vector<std::string>& labels, double width, const core::TextStyle& style, int maxLines,
                  const TextContext& ctx) {
  for (const auto& label : labels) {
    const VariantFit fit = fitsVariant(label, maxLines, style, ctx, width);
    if (fit.fits && !fit.breaksInsideWord) return true;
  }
  return false;
}

LayoutPtr layoutForChoice(const FittingTextSpec& spec, const FittingChoice& choice, double width) {
  LayoutPtr layout;
  if (choice.wrapMode) {
    const StyledSpan span = wrapTextToWidth(choice.text, spec.context, spec.resolvedStyle, width);
    const std::string text = span.text();
    // Built from the span's text and not from choice.text, because the size attributes added below
    // come from that same span.
    layout = makeLayout(spec.context, spec.resolvedStyle, text);
    PangoAttrList* base = pango_layout_get_attributes(layout.get());
    // The layout owns the list it returns, so a copy is changed. Splicing at 0 with length 0
    // shifts no existing range and lays the size runs over the base attributes; the layout takes
    // its own reference, so both local ones are released.
    PangoAttrList* merged = base ? pango_attr_list_copy(base) : pango_attr_list_new();
    PangoAttrList* sizes = span.attributes();
    pango_attr_list_splice(merged, sizes, 0, 0);
    pango_attr_list_unref(sizes);
    pango_layout_set_attributes(layout.get(), merged);
    pango_attr_list_unref(merged);
  } else {
    layout = makeLayout(spec.context, spec.resolvedStyle, choice.text);
  }
  limitLines(layout.get(), width, choice.maxLines, true);
  if (choice.maxLines == 1 && !choice.wrapMode) pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  return layout;
}

double fittingMinIntrinsicWidth(const FittingTextSpec& spec) {
  if (spec.text.variants.empty()) return 0;
  LayoutPtr layout = makeLayout(spec.context, spec.resolvedStyle, spec.text.variants.back());
  // Width 0 with breaks only between words puts each word on its own line, so the logical width is
  // that of the widest unbreakable piece.
  pango_layout_set_width(layout.get(), 0);
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return std::ceil(static_cast<double>(logical.width) / PANGO_SCALE);
}

double fittingMaxIntrinsicWidth(const FittingTextSpec& spec) {
  if (spec.text.variants.empty()) return 0;
  // Pango breaks a letter-spaced line given no more than its own width (its extents leave out one
  // letter spacing that the line breaking counts): a short spaced heading wrapped at its natural width.
  const double spacing = std::max(0.0, spec.resolvedStyle.letterSpacing.value_or(0.0));
  // With a line of 80.2 pixels and a spacing of 0.4 this asks for 81; a negative spacing adds
  // nothing.
  return std::ceil(measureLineWidth(spec.context, spec.resolvedStyle, spec.text.variants.front()) + spacing);
}

double fittingHeightForWidth(const FittingTextSpec& spec, double width) {
  const FittingChoice choice = chooseFittingVariant(spec, width);
  LayoutPtr layout = layoutForChoice(spec, choice, width);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return std::ceil(static_cast<double>(logical.height) / PANGO_SCALE);
}

}  // namespace qzv::widgets
