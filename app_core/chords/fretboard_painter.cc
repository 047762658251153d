// The fretboard diagram painter and its text: one shared Pango context and a shaped layout per
// text, brought to each Cairo context's transformation before drawing, so that a grid of diagrams
// shapes each of its texts once.
#include "chords/fretboard_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "chordpro/music/chord_theory.h"
#include "settings/diagram_colors.h"
#include "chords/fretboard_math.h"
#include "chords/instrument_presets.h"
#include "settings/color_theme.h"

namespace qzv::chords {

namespace {

constexpr const char* kDiagramFontFamily = "Source Sans 3";

// The diagram texts' layouts and font descriptions (main thread). A grid draws the same few texts
// (fret numbers, finger numbers, note names) in every diagram: each text keeps its shaped layout,
// brought to each Cairo context's transformation before drawing (Pango shapes it again only when
// that changes the fonts), so that a repaint shapes nothing.
class DiagramText {
 public:
  static DiagramText& instance() {
    static DiagramText text;
    return text;
  }

  // The layout of `text` and its extents without a width limit.
  struct Shaped {
    PangoLayout* layout = nullptr;
    PangoRectangle natural{};
  };

  Shaped layoutFor(cairo_t* cr, const std::string& text, double fontSize, int weight, const DiagramTextFace& face) {
    bringContextTo(cr);
    const unsigned serial = pango_context_get_serial(context_);
    if (serial != serial_) {
      // Other font options or scale: every text is measured again.
      clearLayouts();
      serial_ = serial;
    }
    auto key = std::make_tuple(text, sizeKey(fontSize), weight, face.family, face.italic, face.ellipsize);
    auto it = layouts_.find(key);
    if (it == layouts_.end()) {
      if (layouts_.size() >= kMaxLayouts) clearLayouts();
      PangoLayout* layout = pango_layout_new(context_);
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      pango_layout_set_font_description(layout, font(fontSize, weight, face));
      pango_layout_set_ellipsize(layout, face.ellipsize ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
      Shaped shaped{layout, {}};
      pango_layout_get_extents(layout, nullptr, &shaped.natural);
      it = layouts_.emplace(std::move(key), shaped).first;
    }
    return it->second;
  }

 private:
  static constexpr std::size_t kMaxLayouts = 512;

  DiagramText() { context_ = pango_font_map_create_context(pango_cairo_font_map_get_default()); }

  static int sizeKey(double size) { return static_cast<int>(std::lround(size * 64)); }

  // Pango marks its context changed on every update, even to the same transformation: the context
  // is updated only when the scale, rotation or the surface's font options differ from the last.
  void bringContextTo(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const std::array<double, 4> linear{m.xx, m.yx, m.xy, m.yy};
    cairo_surface_get_font_options(cairo_get_target(cr), surfaceOptions_);
    if (updated_ && linear == linear_ && cairo_font_options_equal(surfaceOptions_, contextOptions_)) return;
    pango_cairo_update_context(cr, context_);
    linear_ = linear;
    cairo_font_options_destroy(contextOptions_);
    contextOptions_ = cairo_font_options_copy(surfaceOptions_);
    updated_ = true;
  }

  void clearLayouts() {
    for (auto& [key, shaped] : layouts_) g_object_unref(shaped.layout);
    layouts_.clear();
  }

  const PangoFontDescription* font(double size, int weight, const DiagramTextFace& face) {
    const auto key = std::make_tuple(sizeKey(size), weight, face.family, face.italic);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
      PangoFontDescription* d = pango_font_description_new();
      pango_font_description_set_family(d, face.family.empty() ? kDiagramFontFamily : face.family.c_str());
      pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
      pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
      pango_font_description_set_style(d, face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
      it = fonts_.emplace(key, d).first;
    }
    return it->second;
  }

  PangoContext* context_ = nullptr;
  unsigned serial_ = 0;
  bool updated_ = false;
  std::array<double, 4> linear_{};
  cairo_font_options_t* surfaceOptions_ = cairo_font_options_create();
  cairo_font_options_t* contextOptions_ = cairo_font_options_create();
  std::map<std::tuple<std::string, int, int, std::string, bool, bool>, Shaped> layouts_;
  std::map<std::tuple<int, int, std::string, bool>, PangoFontDescription*> fonts_;
};

int at(std::span<const int> values, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0;
}

bool contains(const std::vector<int>& values, int v) { return std::find(values.begin(), values.end(), v) != values.end(); }

void fillDot(cairo_t* cr, double x, double y, double r, core::Argb color) {
  setSource(cr, color);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

void strokeCircle(cairo_t* cr, double x, double y, double r, core::Argb color, double width) {
  setSource(cr, color);
  cairo_set_line_width(cr, width);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
}

void fillRoundedRect(cairo_t* cr, double cx, double cy, double w, double h, double radius, core::Argb color) {
  setSource(cr, color);
  roundedRectPath(cr, cx - w / 2, cy - h / 2, w, h, radius);
  cairo_fill(cr);
}

// The barre a painter draws: its row, its strings from lowest to highest and its label.
struct BarreShape {
  int row = 0;
  int fromString = 0;
  int toString = 0;
  int label = 0;
};

}  // namespace

void setSource(cairo_t* cr, core::Argb c) {
  cairo_set_source_rgba(cr, core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0,
                        core::alphaOf(c) / 255.0);
}

void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

FretboardMetrics fretboardMetrics(int fretCount, bool names, double width, double height, int stringCount) {
  FretboardMetrics m;
  const double H = height, W = width;
  const int F = std::max(fretCount, 1);
  const double unit = H / 80.0;
  m.stringCount = stringCount;
  m.fretCount = fretCount;
  m.topMargin = names ? 0.17 * H : 0.15 * H;
  m.nutHeight = 0.045 * H;
  const double bottomMargin = names ? 0.155 * H : 4 * unit;
  m.gridHeight = H - m.topMargin - m.nutHeight - bottomMargin;
  m.fretSpacing = m.gridHeight / F;
  m.labelFontSize = std::clamp(0.62 * m.fretSpacing, 7.0, 16.0);
  m.labelBoxWidth = 1.3 * m.labelFontSize;
  m.sideMargin = 8 * unit * (names ? 1.0 : 0.6) + m.labelBoxWidth;
  m.gridWidth = W - 2 * m.sideMargin;
  m.stringSpacing = m.gridWidth / std::max(stringCount - 1, 1);
  const double dotGap = std::clamp(0.55 * unit, 0.85, 2.8);
  m.dotRadius = std::max(1.75 * unit, std::min({0.3 * m.fretSpacing,
                                                std::max(1.15 * unit, 0.5 * m.stringSpacing - dotGap),
                                                std::max(1.15 * unit, 0.5 * m.fretSpacing - dotGap)}));
  m.markerRadius = std::max(1.5 * unit, std::min(0.5 * m.stringSpacing - dotGap, (names ? 0.22 : 0.3) * m.topMargin));
  m.markerRowY = (names ? 0.5 : 0.4) * m.topMargin;
  m.markerStroke = std::clamp(0.22 * m.dotRadius, 0.5, 2.5);
  m.gridStroke = std::clamp(0.12 * m.dotRadius, 0.5, 1.5);
  m.fingerFontSize = std::clamp(1.1 * m.dotRadius, 5.0, 14.0);
  m.noteNameFontSize = std::clamp(0.52 * bottomMargin, 5.0, 13.0);
  m.gridTop = m.topMargin + m.nutHeight;
  return m;
}

void drawDiagramText(cairo_t* cr, const std::string& text, double x, double y, core::Argb color, double maxWidth,
                     double fontSize, int weight, double minWidth, const DiagramTextFace& face) {
  if (text.empty() || fontSize <= 0) return;
  const auto [layout, logical] = DiagramText::instance().layoutFor(cr, text, fontSize, weight, face);
  double left = x;
  if (maxWidth > 0 && logical.width > maxWidth * PANGO_SCALE) {
    // Too wide: laid out within the maximum width, centred by the layout itself.
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
  } else {
    pango_layout_set_width(layout, -1);
    const double natural = logical.width / static_cast<double>(PANGO_SCALE);
    left = x + (std::max(natural, minWidth) - natural) / 2 - logical.x / static_cast<double>(PANGO_SCALE);
  }
  cairo_save(cr);
  setSource(cr, color);
  cairo_move_to(cr, left, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

void drawMutedMarker(cairo_t* cr, double cx, double cy, double h, core::Argb color, double strokeWidth) {
  setSource(cr, color);
  cairo_set_line_width(cr, strokeWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, cx - h, cy - h);
  cairo_line_to(cr, cx + h, cy + h);
  cairo_move_to(cr, cx + h, cy - h);
  cairo_line_to(cr, cx - h, cy + h);
  cairo_stroke(cr);
}

core::Argb diagramLabelColor(core::Argb fill, const settings::ColorScheme& scheme) {
  if (fill == scheme.primary) return scheme.onPrimary;
  return core::relativeLuminance(fill) > 0.5 ? 0xFF000000 : 0xFFFFFFFF;
}

void FretboardDiagramPainter::paint(cairo_t* cr, double W, double H) const {
  const int S = static_cast<int>(frets.size());
  const FretboardMetrics m = metrics(W, H);
  const int F = std::max(fretCount, 1);
  cairo_save(cr);

  // Colours.
  const bool dark = core::relativeLuminance(lineColor) > 0.5;
  const settings::DiagramColorSet palette =
      settings::chordDiagramColors(dark ? settings::Brightness::dark : settings::Brightness::light, colorScheme);
  const core::Argb ink = inkColor.value_or(dark ? 0xB3FFFFFF : lineColor);
  const core::Argb rootFill = monochromeDots ? ink : rootColor.value_or(palette.root);
  const core::Argb bassFill = monochromeDots ? ink : bassColor.value_or(palette.bass);
  const core::Argb dotFill = monochromeDots ? ink : dotColor.value_or(palette.dot);

  // Root and bass; a string without a tuning entry is never either.
  const std::optional<int> root =
      markRootAndBass && rootPitchClass && *rootPitchClass >= 0 && *rootPitchClass <= 11 ? rootPitchClass : std::nullopt;
  const auto tuningOf = [&](int i) -> std::optional<int> {
    if (i < 0 || static_cast<std::size_t>(i) >= tuning.size()) return std::nullopt;
    return tuning[static_cast<std::size_t>(i)];
  };
  std::optional<int> bass;
  if (root) {
    bass = lowestSoundingString(baseFret, tuning, frets, octaveOffsets ? std::span<const int>(*octaveOffsets)
                                                                      : std::span<const int>());
    if (bass) {
      const auto t = tuningOf(*bass);
      if (!t || stringPitchClass(baseFret, pitchOffset, *t, frets[static_cast<std::size_t>(*bass)]) == *root) {
        bass.reset();
      }
    }
  }

  // 1. Background.
  if (backgroundColor) {
    setSource(cr, *backgroundColor);
    cairo_rectangle(cr, 0, 0, W, H);
    cairo_fill(cr);
  }

  // 2, 3. Frets and strings.
  setSource(cr, ink);
  cairo_set_line_width(cr, m.gridStroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int k = 0; k <= F; ++k) {
    const double y = m.gridTop + k * m.fretSpacing;
    cairo_move_to(cr, m.sideMargin, y);
    cairo_line_to(cr, m.sideMargin + m.gridWidth, y);
  }
  for (int i = 0; i < S; ++i) {
    cairo_move_to(cr, m.stringX(i), m.gridTop);
    cairo_line_to(cr, m.stringX(i), m.gridTop + m.gridHeight);
  }
  cairo_stroke(cr);

  // 4. Nut or base fret.
  if (baseFret == 1) {
    setSource(cr, inkColor.value_or(lineColor));
    cairo_rectangle(cr, m.sideMargin, m.topMargin, m.gridWidth, m.nutHeight);
    cairo_fill(cr);
  } else {
    drawDiagramText(cr, std::to_string(baseFret), (m.sideMargin - m.labelBoxWidth) / 2,
                    m.gridTop + (m.fretSpacing - m.labelFontSize) / 2, lineColor, m.labelBoxWidth, m.labelFontSize,
                    600, m.labelBoxWidth);
  }

  // 5. The barre: explicit, else implied by strings sharing finger and fret.
  std::optional<BarreShape> barre;
  std::vector<int> impliedGroup;
  int impliedFret = 0;
  const bool explicitBarre = barreStrings && !barreStrings->empty();
  if (explicitBarre) {
    if (barreStrings->size() >= 2 && barreFret) {
      const int row = *barreFret - baseFret + 1;
      if (row >= 1 && row <= F) {
        const auto [lo, hi] = std::minmax_element(barreStrings->begin(), barreStrings->end());
        const int first = barreStrings->front();
        const int label = first >= 0 && static_cast<std::size_t>(first) < fingers.size()
                              ? fingers[static_cast<std::size_t>(first)]
                              : defaultBarreFinger;
        barre = BarreShape{row, *lo, *hi, label};
      }
    }
  } else if (!fingers.empty() && !frets.empty()) {
    std::vector<std::pair<std::pair<int, int>, std::vector<int>>> groups;
    for (int i = 0; i < S; ++i) {
      const int finger = at(fingers, i), fret = frets[static_cast<std::size_t>(i)];
      if (finger <= 0 || fret <= 0) continue;
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& g) { return g.first == std::make_pair(finger, fret); });
      if (it == groups.end()) groups.push_back({{finger, fret}, {i}});
      else it->second.push_back(i);
    }
    for (const auto& g : groups) {
      if (g.second.size() < 2) continue;
      impliedGroup = g.second;
      impliedFret = g.first.second;
      barre = BarreShape{std::clamp(impliedFret, 1, F), g.second.front(), g.second.back(), g.first.first};
      break;
    }
  }
  if (barre) {
    const double left = m.stringX(barre->fromString), right = m.stringX(barre->toString);
    const double y = m.rowY(barre->row);
    fillRoundedRect(cr, (left + right) / 2, y, right - left + m.dotRadius, 2 * m.dotRadius, m.dotRadius, dotFill);
    const double f = m.fingerFontSize;
    drawDiagramText(cr, std::to_string(barre->label), (left + right) / 2 - 0.4 * f, y - 0.7 * f,
                    diagramLabelColor(dotFill, colorScheme), 1.2 * f, f, 700);
  }

  // 6. Markers and dots per string.
  for (int i = 0; i < S; ++i) {
    const int fret = frets[static_cast<std::size_t>(i)];
    const double x = m.stringX(i);
    const auto t = tuningOf(i);
    if (fret == -2) {
      strokeCircle(cr, x, m.markerRowY, 0.9 * m.markerRadius, core::withAlpha(lineColor, 0.35 * core::alphaOf(lineColor) / 255.0),
                   m.markerStroke);
    } else if (fret == -1) {
      drawMutedMarker(cr, x, m.markerRowY, m.markerRadius, lineColor, m.markerStroke);
    } else if (fret == 0) {
      const bool isRoot = root && t && chordpro::pitchClassMod(*t + pitchOffset) == *root;
      const bool isBass = !isRoot && bass && *bass == i;
      strokeCircle(cr, x, m.markerRowY, m.markerRadius, isRoot ? rootFill : isBass ? bassFill : lineColor,
                   isRoot || isBass ? m.markerStroke * 1.85 : m.markerStroke);
    } else if (fret > 0) {
      const bool inImplied = contains(impliedGroup, i);
      const bool covered = (barreStrings && contains(*barreStrings, i) && barreFret && fret + baseFret - 1 == *barreFret) ||
                           (inImplied && fret == impliedFret);
      const bool isRoot = root && t && stringPitchClass(baseFret, pitchOffset, *t, fret) == *root;
      const bool isBass = bass && *bass == i;
      if (covered && !isRoot && !isBass) continue;
      const core::Argb fill = isRoot ? rootFill : isBass ? bassFill : dotFill;
      const double y = m.rowY(fret);
      fillDot(cr, x, y, m.dotRadius, fill);
      const int finger = at(fingers, i);
      const bool middle = !inImplied || impliedGroup[impliedGroup.size() / 2] == i;
      if (finger >= 1 && showFingerNumbers && middle) {
        const double f = m.fingerFontSize;
        drawDiagramText(cr, std::to_string(finger), x - 0.37 * f, y - 0.65 * f, diagramLabelColor(fill, colorScheme),
                        1.1 * f, f, 700);
      }
    }
  }

  // 7. Note names, only under strings that have a tuning entry.
  if (showNoteNames) {
    const double f = m.noteNameFontSize;
    for (int i = 0; i < S; ++i) {
      const int fret = frets[static_cast<std::size_t>(i)];
      const auto t = tuningOf(i);
      if (fret < 0 || !t) continue;
      const int absolute = fret == 0 ? 0 : fret + baseFret - 1;
      const int pc = chordpro::pitchClassMod(*t + absolute + pitchOffset);
      drawDiagramText(cr, sharpNoteName(pc), m.stringX(i) - 0.45 * f,
                      m.gridTop + m.gridHeight + 3, lineColor, 1.4 * f, f, 400);
    }
  }
  cairo_restore(cr);
}

bool FretboardDiagramPainter::shouldRepaint(const FretboardDiagramPainter& p) const {
  return frets != p.frets || fingers != p.fingers || baseFret != p.baseFret || fretCount != p.fretCount ||
         primaryColor != p.primaryColor || lineColor != p.lineColor || inkColor != p.inkColor ||
         backgroundColor != p.backgroundColor || dotColor != p.dotColor || rootColor != p.rootColor ||
         bassColor != p.bassColor || monochromeDots != p.monochromeDots || showFingerNumbers != p.showFingerNumbers ||
         showNoteNames != p.showNoteNames || tuning != p.tuning || octaveOffsets != p.octaveOffsets ||
         barreStrings != p.barreStrings || barreFret != p.barreFret || rootPitchClass != p.rootPitchClass ||
         pitchOffset != p.pitchOffset || colorScheme != p.colorScheme || markRootAndBass != p.markRootAndBass;
}

}  // namespace qzv::chords
