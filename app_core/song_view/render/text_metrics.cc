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

// Only what changes the shape of the glyphs: colour and line height do not.
std::string shapeKey(const core::TextStyle& s) {
  std::string k = s.family.value_or("");
  k += '|';
  k += std::to_string(s.size.value_or(widgets::kDefaultFontSize));
  k += '|';
  k += std::to_string(s.weight.value_or(400));
  k += s.italic.value_or(false) ? "|i|" : "|n|";
  k += std::to_string(s.letterSpacing.value_or(0.0));
  return k;
}

core::TextStyle shapeOnly(const core::TextStyle& s) {
  core::TextStyle t = s;
  t.color.reset();
  t.lineHeight.reset();
  return t;
}

// One reusable layout per shape: setting a new text is much cheaper than a new layout.
const std::string& cachedShapeKey(const core::TextStyle& style);

PangoLayout* layoutFor(const core::TextStyle& style) {
  static std::map<std::string, widgets::LayoutPtr> layouts;
  const std::string& key = cachedShapeKey(style);
  auto it = layouts.find(key);
  if (it == layouts.end()) {
    if (layouts.size() > 64) layouts.clear();
    it = layouts.emplace(key, widgets::makeLayout(widgets::TextContext{}, shapeOnly(style), "")).first;
  }
  pango_layout_set_width(it->second.get(), -1);
  return it->second.get();
}

chordpro::LruCache<std::string, double>& widthCache() {
  static chordpro::LruCache<std::string, double> cache(kTextWidthCacheSize);
  return cache;
}

// The shape keys of the styles asked for lately: a sheet measures many texts in a few styles
// (lyrics and chords alternate), and formatting a key costs more than most measurements.
const std::string& cachedShapeKey(const core::TextStyle& style) {
  struct Entry {
    core::TextStyle style;
    std::string key;
  };
  static std::vector<Entry> recent;
  static std::size_t next = 0;
  for (const Entry& e : recent) {
    if (e.style.family == style.family && e.style.size == style.size && e.style.weight == style.weight &&
        e.style.italic == style.italic && e.style.letterSpacing == style.letterSpacing) {
      return e.key;
    }
  }
  constexpr std::size_t kRecent = 8;
  if (recent.size() < kRecent) {
    recent.push_back(Entry{style, shapeKey(style)});
    return recent.back().key;
  }
  Entry& slot = recent[next];
  next = (next + 1) % kRecent;
  slot = Entry{style, shapeKey(style)};
  return slot.key;
}

std::string widthKey(const std::string& text, const core::TextStyle& style) {
  const std::string& shape = cachedShapeKey(style);
  std::string k;
  k.reserve(shape.size() + 1 + text.size());
  k += shape;
  k += '\0';
  k += text;
  return k;
}

}  // namespace

double measureTextWidth(const std::string& text, const core::TextStyle& style) {
  if (text.empty()) return 0.0;
  std::string key = widthKey(text, style);
  if (const double* hit = widthCache().find(key)) return *hit;
  PangoLayout* layout = layoutFor(style);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double w = static_cast<double>(logical.width) / PANGO_SCALE;
  widthCache().insert(std::move(key), w);
  return w;
}

std::size_t textWidthCacheSize() { return widthCache().size(); }
bool textWidthCached(const std::string& text, const core::TextStyle& style) {
  return widthCache().contains(widthKey(text, style));
}
void clearTextWidthCache() { widthCache() = chordpro::LruCache<std::string, double>(kTextWidthCacheSize); }

FontMetrics fontMetricsOf(const core::TextStyle& style) {
  static std::map<std::string, FontMetrics> cache;
  const std::string key = cachedShapeKey(style);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  PangoFontDescription* d = widgets::fontDescriptionOf(style, 1.0);
  PangoFontMetrics* m = pango_context_get_metrics(widgets::headlessPangoContext(), d, nullptr);
  FontMetrics out{static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE,
                  static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE};
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
  if (cache.size() > 256) cache.clear();
  cache.emplace(key, out);
  return out;
}

double baselineInBox(const core::TextStyle& style, double boxHeight) {
  FontMetrics m = fontMetricsOf(style);
  return (boxHeight - (m.ascent + m.descent)) / 2 + m.ascent;
}

double kerningOverlap(const std::string& a, const std::string& b, const core::TextStyle& style) {
  if (a.empty() || b.empty()) return 0.0;
  const double overlap = measureTextWidth(a, style) + measureTextWidth(b, style) - measureTextWidth(a + b, style);
  return overlap > 0 ? overlap : 0.0;
}

CaretStops caretStopsOf(const std::string& text, const core::TextStyle& style) {
  CaretStops out;
  PangoLayout* layout = layoutFor(style);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  const char* start = text.c_str();
  const char* p = start;
  const char* end = start + text.size();
  while (true) {
    const int index = static_cast<int>(p - start);
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, index, &pos);
    out.x.push_back(static_cast<double>(pos.x) / PANGO_SCALE);
    out.byteOffsets.push_back(index);
    if (p >= end) break;
    p = g_utf8_next_char(p);
  }
  return out;
}

WrappedText wrapTextAt(const std::string& text, const core::TextStyle& style, double width) {
  PangoLayout* layout = layoutFor(style);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, std::max(1, static_cast<int>(width * PANGO_SCALE)));
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  WrappedText out{pango_layout_get_line_count(layout), static_cast<double>(logical.width) / PANGO_SCALE};
  pango_layout_set_width(layout, -1);
  return out;
}

}  // namespace qzv::song_view
