// Text measurement for the song sheet.
#include "song_view/render/text_metrics.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "chordpro/lru_cache.h"
#include "widgets/text_measure.h"

namespace qzv::song_view {

namespace {

// What a style's text looks like at any size: its reference shape and the key of that shape.
struct Shape {
  core::TextStyle style;  // as asked for
  ReferenceShape reference;
  // Made from the reference style alone, so styles that differ only in size share it, unless a
  // letter spacing that does not grow with the size sets them apart.
  std::string key;
};

ReferenceShape makeReference(const core::TextStyle& s) {
  // The floor keeps the scale above zero, since letter spacing and wrap widths are divided by it.
  const double size = std::max(1e-3, s.size.value_or(widgets::kDefaultFontSize));
  ReferenceShape out;
  out.scale = size / kReferenceFontSize;
  out.style.family = s.family;
  out.style.size = kReferenceFontSize;
  out.style.weight = s.weight;
  out.style.italic = s.italic;
  // Spacing is divided by the scale so that drawing the layout scaled gives back the asked value:
  // size 16 has scale 16 / 64 = 0.25, so spacing 1 becomes 4 here. The same spacing at size 32
  // becomes 2, which is another shape.
  if (s.letterSpacing && *s.letterSpacing != 0) out.style.letterSpacing = *s.letterSpacing / out.scale;
  return out;
}

// Unset fields get the same text as their defaults, so an unset weight and 400 share one key. The
// size is left out because it is the same for every reference style.
std::string keyOf(const core::TextStyle& reference) {
  std::string k = reference.family.value_or("");
  k += '|';
  k += std::to_string(reference.weight.value_or(400));
  k += reference.italic.value_or(false) ? "|i|" : "|n|";
  k += std::to_string(reference.letterSpacing.value_or(0.0));
  return k;
}

// The shapes of the styles asked for lately: a sheet measures many texts in a few styles (lyrics
// and chords alternate), and making a key costs more than most measurements.
const Shape& shapeOf(const core::TextStyle& style) {
  constexpr std::size_t kRecent = 8;
  // Reserving the full capacity up front means push_back never reallocates, so references handed
  // out earlier stay valid while the list fills up.
  static std::vector<Shape> recent = [] {
    std::vector<Shape> v;
    v.reserve(kRecent);
    return v;
  }();
  static std::size_t next = 0;
  for (const Shape& e : recent) {
    // Colour and line height are not compared: they change no glyph position, so styles that
    // differ only in them share an entry.
    if (e.style.family == style.family && e.style.size == style.size && e.style.weight == style.weight &&
        e.style.italic == style.italic && e.style.letterSpacing == style.letterSpacing) {
      return e;
    }
  }
  Shape made;
  made.style = style;
  made.style.color.reset();
  made.style.lineHeight.reset();
  made.reference = makeReference(style);
  made.key = keyOf(made.reference.style);
  if (recent.size() < kRecent) {
    recent.push_back(std::move(made));
    return recent.back();
  }
  // Once the list is full, the slots are overwritten in turn, whatever their last use. A reference
  // returned earlier then shows another style, so callers should not hold one across calls for
  // many other styles.
  Shape& slot = recent[next];
  next = (next + 1) % kRecent;
  slot = std::move(made);
  return slot;
}

// One reusable layout per reference shape: setting a new text is much cheaper than a new layout.
PangoLayout* layoutFor(const Shape& shape) {
  static std::map<std::string, widgets::LayoutPtr> layouts;
  auto it = layouts.find(shape.key);
  if (it == layouts.end()) {
    // Clearing frees every layout, so a pointer from an earlier call must not be used after a call
    // for a new shape.
    if (layouts.size() > 64) layouts.clear();
    widgets::TextContext ctx;
    ctx.pango = sheetPangoContext();
    it = layouts.emplace(shape.key, widgets::makeLayout(ctx, shape.reference.style, "")).first;
  }
  // The layout is shared and may still carry a wrap width; -1 turns wrapping off, which the
  // single-line measurements rely on. Its text is whatever was set last, so each caller sets its
  // own.
  pango_layout_set_width(it->second.get(), -1);
  return it->second.get();
}

// Widths at the reference size.
chordpro::LruCache<std::string, double>& widthCache() {
  static chordpro::LruCache<std::string, double> cache(kTextWidthCacheSize);
  return cache;
}

std::string widthKey(const std::string& text, const Shape& shape) {
  std::string k;
  k.reserve(shape.key.size() + 1 + text.size());
  k += shape.key;
  // The NUL keeps the text apart from the spacing digits that end the shape key; otherwise a text
  // starting with a digit could read as part of the number.
  k += '\0';
  k += text;
  return k;
}

}  // namespace

PangoContext* sheetPangoContext() {
  static PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(c, 96.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, options);
    // The context keeps its own copy of the options, so they can be released here.
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }();
  return ctx;
}

ReferenceShape referenceShapeOf(const core::TextStyle& style) { return shapeOf(style).reference; }

namespace {
SheetTextWidths* openSheetWidths = nullptr;
}  // namespace

// Scopes nest: each remembers the widths that were open before it and puts them back at its end,
// so they must end in reverse order. With a null pointer the outer widths, if there are any, stay
// open.
SheetWidthsScope::SheetWidthsScope(SheetTextWidths* widths) : widths_(widths), outer_(openSheetWidths) {
  if (widths_) widths_->current_.clear();
  openSheetWidths = widths_ ? widths_ : outer_;
}

SheetWidthsScope::~SheetWidthsScope() {
  openSheetWidths = outer_;
  if (!widths_) return;
  // Entries still in the old map were not asked for during this build and are dropped here, which
  // keeps the map from growing from build to build.
  widths_->last_ = std::move(widths_->current_);
  widths_->current_.clear();
}

// Looks in the open sheet's current widths, then in those of its last build, then in the
// process-wide cache, and only then asks Pango. Every store holds the width at the reference size,
// and the scale is applied on return: a stored 128 gives 32 at size 16.
double measureTextWidth(const std::string& text, const core::TextStyle& style) {
  if (text.empty()) return 0.0;
  const Shape& shape = shapeOf(style);
  std::string key = widthKey(text, shape);
  SheetTextWidths* sheet = openSheetWidths;
  if (sheet) {
    if (const auto it = sheet->current_.find(key); it != sheet->current_.end()) return it->second * shape.reference.scale;
    // Moves the node over with its string instead of copying it, so a repeated build allocates no
    // new entry for a known text.
    if (auto kept = sheet->last_.extract(key)) {
      const double w = kept.mapped();
      sheet->current_.insert(std::move(kept));
      return w * shape.reference.scale;
    }
  }
  double w = 0;
  if (const double* hit = widthCache().find(key)) {
    w = *hit;
  } else {
    PangoLayout* layout = layoutFor(shape);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    w = static_cast<double>(logical.width) / PANGO_SCALE;
    // The key is still needed for the sheet's map below, so it is copied here and moved only when
    // no sheet is open.
    if (sheet) {
      widthCache().insert(key, w);
    } else {
      widthCache().insert(std::move(key), w);
    }
  }
  if (sheet) sheet->current_.emplace(std::move(key), w);
  return w * shape.reference.scale;
}

std::size_t textWidthCacheSize() { return widthCache().size(); }
// Asks the process-wide cache only; a width held just by a sheet does not count.
bool textWidthCached(const std::string& text, const core::TextStyle& style) {
  return widthCache().contains(widthKey(text, shapeOf(style)));
}
void clearTextWidthCache() { widthCache() = chordpro::LruCache<std::string, double>(kTextWidthCacheSize); }

FontMetrics fontMetricsOf(const core::TextStyle& style) {
  static std::map<std::string, FontMetrics> cache;
  const Shape& shape = shapeOf(style);
  const double scale = shape.reference.scale;
  // The cache holds metrics at the reference size, so one entry serves every size of the shape.
  if (auto it = cache.find(shape.key); it != cache.end()) return {it->second.ascent * scale, it->second.descent * scale};
  PangoFontDescription* d = widgets::fontDescriptionOf(shape.reference.style, 1.0);
  PangoFontMetrics* m = pango_context_get_metrics(sheetPangoContext(), d, nullptr);
  FontMetrics out{static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE,
                  static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE};
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
  if (cache.size() > 256) cache.clear();
  cache.emplace(shape.key, out);
  return {out.ascent * scale, out.descent * scale};
}

// With ascent 15, descent 5 and a box of 30, the spare 10 is split evenly and the baseline lies at
// 5 + 15 = 20.
double baselineInBox(const core::TextStyle& style, double boxHeight) {
  FontMetrics m = fontMetricsOf(style);
  return (boxHeight - (m.ascent + m.descent)) / 2 + m.ascent;
}

double kerningOverlap(const std::string& a, const std::string& b, const core::TextStyle& style) {
  if (a.empty() || b.empty()) return 0.0;
  // Widths of 40 and 30 against 68 for the joined text give an overlap of 2. If the joined text is
  // wider, the difference is negative and counts as 0.
  const double overlap = measureTextWidth(a, style) + measureTextWidth(b, style) - measureTextWidth(a + b, style);
  return overlap > 0 ? overlap : 0.0;
}

CaretStops caretStopsOf(const std::string& text, const core::TextStyle& style) {
  CaretStops out;
  const Shape& shape = shapeOf(style);
  PangoLayout* layout = layoutFor(shape);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  const char* start = text.c_str();
  const char* p = start;
  const char* end = start + text.size();
  // The end is tested after the push, so the position behind the last character gets a stop too:
  // "aé" gives the offsets 0, 1 and 3, and an empty text gives one stop. Stepping by character
  // needs valid UTF-8.
  while (true) {
    const int index = static_cast<int>(p - start);
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, index, &pos);
    out.x.push_back(static_cast<double>(pos.x) / PANGO_SCALE * shape.reference.scale);
    out.byteOffsets.push_back(index);
    if (p >= end) break;
    p = g_utf8_next_char(p);
  }
  return out;
}

WrappedText wrapTextAt(const std::string& text, const core::TextStyle& style, double width) {
  const Shape& shape = shapeOf(style);
  PangoLayout* layout = layoutFor(shape);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  // Breaks between words, and inside a word only when it does not fit on a line by itself.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  // The width is converted to the reference size before wrapping: 100 at scale 0.25 wraps at 400.
  // The line count therefore needs no scaling, while the measured width is scaled back.
  pango_layout_set_width(layout, referenceWrapWidth(width, shape.reference.scale));
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  WrappedText out{pango_layout_get_line_count(layout),
                  static_cast<double>(logical.width) / PANGO_SCALE * shape.reference.scale};
  pango_layout_set_width(layout, -1);
  return out;
}

}  // namespace qzv::song_view
