// What text measurement needs from its surroundings, and one-line and wrapped Pango layouts made
// from it.
#include "widgets/text_measure.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace qzv::widgets {

// Turns a text style and its surroundings into Pango layouts and measures the width of one line
// with them. Measuring goes through makeLayout, which takes its font from fontDescriptionOf, so a
// drawn and a measured text get the same font settings. The one shared state is the headless
// context, created on first use, kept for the life of the process and taken whenever the caller
// brings no context.
PangoContext* headlessPangoContext() {
  static PangoContext* ctx = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(c, 96.0);
    return c;
  }();
  return ctx;
}

PangoFontDescription* fontDescriptionOf(const core::TextStyle& style, double textScale, double sizeFactor) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, style.family ? style.family->c_str() : "Source Sans 3");
  // A style size of 14 with factor 1.5 and text scale 2 gives 42 pixels, or 43008 Pango units.
  const double size = style.size.value_or(kDefaultFontSize) * sizeFactor * textScale;
  // The floor of one Pango unit keeps a zero or negative size from reaching Pango.
  pango_font_description_set_absolute_size(d, std::max(1.0, size * PANGO_SCALE));
  pango_font_description_set_weight(d, static_cast<PangoWeight>(style.weight.value_or(400)));
  pango_font_description_set_style(d, style.italic.value_or(false) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

LayoutPtr makeLayout(const TextContext& ctx, const core::TextStyle& style, const std::string& text,
                     double sizeFactor) {
  PangoContext* pc = ctx.pango ? ctx.pango : headlessPangoContext();
  LayoutPtr layout(pango_layout_new(pc));
  PangoFontDescription* d = fontDescriptionOf(style, ctx.textScale, sizeFactor);
  pango_layout_set_font_description(layout.get(), d);
  // The layout has copied the description, so the local one is freed here.
  pango_font_description_free(d);
  pango_layout_set_auto_dir(layout.get(), FALSE);
  if (style.lineHeight) pango_layout_set_line_spacing(layout.get(), static_cast<float>(*style.lineHeight));
  PangoAttrList* attrs = pango_attr_list_new();
  if (ctx.locale) {
    PangoLanguage* lang = pango_language_from_string(ctx.locale->c_str());
    // A new attribute covers the whole text by default, and the list takes ownership of it.
    pango_attr_list_insert(attrs, pango_attr_language_new(lang));
  }
  if (style.letterSpacing) {
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(*style.letterSpacing * PANGO_SCALE)));
  }
  pango_layout_set_attributes(layout.get(), attrs);
  // The layout holds its own reference by now; this drops the local one.
  pango_attr_list_unref(attrs);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

double measureLineWidth(const TextContext& ctx, const core::TextStyle& style, const std::string& text, double scale) {
  core::TextStyle s = style;
  // At scale 0.5 a style without a size is measured at 7.
  if (scale != 1.0) s.size = style.size.value_or(kDefaultFontSize) * scale;
  LayoutPtr layout = makeLayout(ctx, s, text);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

}  // namespace qzv::widgets
