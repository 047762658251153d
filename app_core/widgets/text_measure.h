// What text measurement needs from its surroundings, and one-line and wrapped Pango layouts made
// from it. Sizes are logical pixels (Pango absolute sizes); the text scale setting multiplies them.
#pragma once

#include <pango/pango.h>

#include <memory>
#include <optional>
#include <string>

#include "core/text_style.h"

namespace qzv::widgets {

enum class TextDirection { ltr, rtl };

inline constexpr double kDefaultFontSize = 14.0;

struct TextContext {
  // The Pango context to lay text out in; none uses a shared headless one (cairo font map, 96 dpi).
  PangoContext* pango = nullptr;
  TextDirection direction = TextDirection::ltr;
  std::optional<std::string> locale;  // BCP 47, e.g. "fr-FR"
  double textScale = 1.0;             // linear scale of font sizes
  bool operator==(const TextContext&) const = default;
};

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// The shared headless Pango context (main thread).
PangoContext* headlessPangoContext();

// A Pango font description of the style (family, size × text scale × `sizeFactor`, weight, slant).
PangoFontDescription* fontDescriptionOf(const core::TextStyle& style, double textScale, double sizeFactor = 1.0);

// A layout of `text` in the style: no width limit, the context's direction and locale, the
// style's line height and letter spacing.
LayoutPtr makeLayout(const TextContext& ctx, const core::TextStyle& style, const std::string& text,
                     double sizeFactor = 1.0);

// The logical width of the text laid out on one line; with `scale` not exactly 1 the font size is
// (style size, or 14) × scale.
double measureLineWidth(const TextContext& ctx, const core::TextStyle& style, const std::string& text,
                        double scale = 1.0);

}  // namespace qzv::widgets
