// The fretboard diagram painter and its text: one shared Pango context and a shaped layout per
// text, brought to each Cairo context's transformation before drawing, so that a grid of diagrams
// shapes each of its texts once.
#include "chords/fretboard_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "chordpro/music/chord_theory.h"
#include "settings/diagram_colors.h"
#include "chords/fretboard_math.h"
#include "chords/instrument_presets.h"
#include "settings/color_theme.h"

namespace qzv::chords {

namespace {

constexpr const char* kDiagramFontFamily = "Source Sans 3";

// The font options text drawn on `cr` gets, as Pango reads them: the target surface's, with those
// set on the context over them.
void effectiveFontOptions(cairo_t* cr, cairo_font_options_t* into) {
  cairo_surface_get_font_options(cairo_get_target(cr), into);
  cairo_font_options_t* set = cairo_font_options_create();
  cairo_get_font_options(cr, set);
  cairo_font_options_merge(into, set);
  cairo_font_options_destroy(set);
}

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
    unsigned serial = 0;  // of the context it was shaped in (changes with fonts, options and scale)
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
      Shaped shaped{layout, {}, serial};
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
    effectiveFontOptions(cr, surfaceOptions_);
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

// Coverage stamps: a grid of diagrams draws the same few shapes (a board of strings and frets,
// dots, a barre, markers, numbers) at the same places within a pixel over and over. On an image
// target each shape is rasterised once as an A8 coverage mask, keyed by what it is, the device
// scale and transformation and where its anchor falls within a pixel, and then painted in its
// colour through the mask at whole pixels: the pixels are those of drawing the shape directly
// (within one step of rounding), at a fraction of the rasteriser's cost. Other targets (PDF,
// recordings, a rotated or mirrored transformation, a pushed group) draw the shape directly, so
// that vector output stays vectors. The masks are kept per thread and dropped together when they
// exceed a budget.
// What a stamp is: its kind, the numbers that make it (exactly) and, for a text, the text and its
// face.
struct StampId {
  char kind = 0;
  std::array<double, 9> numbers{};
  std::string text;
  bool operator==(const StampId&) const = default;
};

StampId stampId(char kind, std::initializer_list<double> numbers, std::string text = {}) {
  StampId id{kind, {}, std::move(text)};
  std::copy_n(numbers.begin(), std::min(numbers.size(), id.numbers.size()), id.numbers.begin());
  return id;
}

class CoverageStamps {
 public:
  static CoverageStamps& local() {
    thread_local CoverageStamps stamps;
    return stamps;
  }

  // While a scope is open, what the context's target allows (its kind, clip, scale and font
  // options) is read once for all the shapes drawn on it; the context's clip must not change.
  class Scope {
   public:
    explicit Scope(cairo_t* cr) : stamps_(local()) { stamps_.read(cr, stamps_.scoped_); }
    ~Scope() { stamps_.scoped_ = Target{}; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CoverageStamps& stamps_;
  };

  // Around the anchor, in user units.
  struct Box {
    double x0, y0, x1, y1;
  };

  // Draws what `draw(cr)` draws (a path filled or stroked, or a text shown, in the current
  // source) in `color`, where the shape is `id` at the anchor (ax, ay) within `box`. `text` says
  // that it shows glyphs, which also depend on the target's font options.
  template <typename Draw>
  void draw(cairo_t* cr, StampId id, double ax, double ay, Box box, core::Argb color, bool text,
            const Draw& draw) {
    Placement at;
    if (!place(cr, ax, ay, text, at)) {
      setSource(cr, color);
      draw(cr);
      return;
    }
    Key key{std::move(id),
            {at.fx, at.fy, at.scaleX, at.scaleY, at.ctm.xx, at.ctm.yy, static_cast<double>(at.antialias),
             at.tolerance, static_cast<double>(at.join), at.miterLimit}};
    auto it = masks_.find(key);
    if (it == masks_.end()) {
      Mask mask = render(at, box, draw);
      if (!mask.surface) {
        setSource(cr, color);
        draw(cr);
        return;
      }
      if (bytes_ > kBudgetBytes) clear();
      bytes_ += static_cast<std::size_t>(cairo_image_surface_get_stride(mask.surface)) *
                    static_cast<std::size_t>(cairo_image_surface_get_height(mask.surface)) +
                mask.runs.size() * sizeof(Run);
      it = masks_.emplace(std::move(key), mask).first;
    }
    show(cr, at, it->second, color);
  }

 private:
  static constexpr std::size_t kBudgetBytes = 8u << 20;

  struct Key {
    StampId id;
    // Fractions of the anchor's pixel, device scale, transformation, the context's antialiasing,
    // tolerance, line join and miter limit.
    std::array<double, 10> place;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = k.id.text.empty() ? 0 : std::hash<std::string>()(k.id.text);
      h = h * 31 + static_cast<unsigned char>(k.id.kind);
      for (double d : k.id.numbers) h = h * 1000003u ^ std::hash<double>()(d);
      for (double d : k.place) h = h * 1000003u ^ std::hash<double>()(d);
      return h;
    }
  };
  // A mask and the anchor's pixel within it.
  // Its covered pixels as runs along the rows (most of a board's or a text's box is empty).
  struct Run {
    int y, x, length;
  };
  struct Mask {
    cairo_surface_t* surface = nullptr;
    int originX = 0, originY = 0;
    std::vector<Run> runs;
  };
  // Where an anchor falls on an image target: its device pixel and the fraction within it.
  struct Target {
    cairo_t* cr = nullptr;
    bool image = false, grayText = false, argb = false, wholeClip = false;
    double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
    int clip[4] = {0, 0, 0, 0};  // device pixels
  };
  struct Placement {
    const Target* target = nullptr;
    cairo_matrix_t ctm{};
    cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
    double tolerance = 0.1;
    cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
    double miterLimit = 10;
    double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
    double fx = 0, fy = 0;
    double pixelX = 0, pixelY = 0;
  };

  CoverageStamps() = default;
  ~CoverageStamps() {
    clear();
    cairo_font_options_destroy(targetFontOptions_);
  }

  bool place(cairo_t* cr, double ax, double ay, bool text, Placement& at) {
    const Target& t = targetOf(cr);
    if (!t.image || (text && !t.grayText)) return false;
    cairo_get_matrix(cr, &at.ctm);
    if (at.ctm.xy != 0 || at.ctm.yx != 0 || !(at.ctm.xx > 0) || !(at.ctm.yy > 0)) return false;
    at.scaleX = t.scaleX;
    at.scaleY = t.scaleY;
    at.offsetX = t.offsetX;
    at.offsetY = t.offsetY;
    at.target = &t;
    at.antialias = cairo_get_antialias(cr);
    at.tolerance = cairo_get_tolerance(cr);
    at.join = cairo_get_line_join(cr);
    at.miterLimit = cairo_get_miter_limit(cr);
    double x = ax, y = ay;
    cairo_user_to_device(cr, &x, &y);
    const double px = at.scaleX * x + at.offsetX, py = at.scaleY * y + at.offsetY;
    if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > 1e7 || std::abs(py) > 1e7) return false;
    at.pixelX = std::floor(px);
    at.pixelY = std::floor(py);
    at.fx = px - at.pixelX;
    at.fy = py - at.pixelY;
    return true;
  }

  // What a context's target allows, read once per painter's paint (`Scope`) or per shape.
  const Target& targetOf(cairo_t* cr) {
    if (scoped_.cr == cr) return scoped_;
    read(cr, fresh_);
    return fresh_;
  }

  void read(cairo_t* cr, Target& t) {
    t = Target{};
    t.cr = cr;
    cairo_surface_t* target = cairo_get_target(cr);
    t.image = cairo_get_group_target(cr) == target && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE;
    if (!t.image) return;
    // Glyphs rasterised on a mask are those of the target: both are images, whose own font options
    // are the same, and what the context sets over them (hinting, grey antialiasing, as a client
    // image painted for an X server gets) lives in the fonts the text was laid out with, which
    // bring it to the mask. Coverage of one channel cannot hold subpixel glyphs: those are drawn
    // directly.
    effectiveFontOptions(cr, targetFontOptions_);
    const cairo_antialias_t textAntialias = cairo_font_options_get_antialias(targetFontOptions_);
    t.grayText = textAntialias == CAIRO_ANTIALIAS_DEFAULT || textAntialias == CAIRO_ANTIALIAS_GRAY;
    cairo_surface_get_device_scale(target, &t.scaleX, &t.scaleY);
    cairo_surface_get_device_offset(target, &t.offsetX, &t.offsetY);
    t.argb = cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32;
    if (!t.argb) return;
    // The clip as whole device pixels, else the compositor blends.
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
    if (clips->status == CAIRO_STATUS_SUCCESS && clips->num_rectangles == 1) {
      cairo_matrix_t ctm;
      cairo_get_matrix(cr, &ctm);
      const cairo_rectangle_t& r = clips->rectangles[0];
      double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
      cairo_user_to_device(cr, &x0, &y0);
      cairo_user_to_device(cr, &x1, &y1);
      double box[4] = {t.scaleX * std::min(x0, x1) + t.offsetX, t.scaleY * std::min(y0, y1) + t.offsetY,
                       t.scaleX * std::max(x0, x1) + t.offsetX, t.scaleY * std::max(y0, y1) + t.offsetY};
      t.wholeClip = ctm.xy == 0 && ctm.yx == 0;
      for (int i = 0; i < 4; ++i) {
        const double whole = std::round(box[i]);
        if (std::abs(box[i] - whole) > 1e-6 || std::abs(whole) > 1e7) t.wholeClip = false;
        t.clip[i] = static_cast<int>(whole);
      }
    }
    cairo_rectangle_list_destroy(clips);
  }

  // The mask is a window on the target's device space: the same device scale and transformation,
  // its device offset moved by whole pixels, so that every point of the shape lands on the same
  // fixed-point coordinates as on the target; it is drawn with the context's antialiasing,
  // tolerance and line joins.
  template <typename Draw>
  Mask render(const Placement& at, Box box, const Draw& draw) {
    const double kx = at.scaleX * at.ctm.xx, ky = at.scaleY * at.ctm.yy;  // device pixels per unit
    Mask mask;
    const int originX = static_cast<int>(std::ceil(std::max(0.0, -box.x0) * kx)) + 2;
    const int originY = static_cast<int>(std::ceil(std::max(0.0, -box.y0) * ky)) + 2;
    const double w = originX + std::ceil(std::max(0.0, box.x1) * kx) + 3;
    const double h = originY + std::ceil(std::max(0.0, box.y1) * ky) + 3;
    if (!(w * h <= 4.0e6)) return {};
    mask.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(w), static_cast<int>(h));
    if (cairo_surface_status(mask.surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(mask.surface);
      return {};
    }
    mask.originX = originX;
    mask.originY = originY;
    cairo_surface_set_device_scale(mask.surface, at.scaleX, at.scaleY);
    cairo_surface_set_device_offset(mask.surface, at.offsetX - (at.pixelX - originX), at.offsetY - (at.pixelY - originY));
    cairo_t* m = cairo_create(mask.surface);
    cairo_set_matrix(m, &at.ctm);
    cairo_set_antialias(m, at.antialias);
    cairo_set_tolerance(m, at.tolerance);
    cairo_set_line_join(m, at.join);
    cairo_set_miter_limit(m, at.miterLimit);
    cairo_set_source_rgba(m, 0, 0, 0, 1);
    draw(m);
    cairo_destroy(m);
    cairo_surface_flush(mask.surface);
    const unsigned char* data = cairo_image_surface_get_data(mask.surface);
    const int stride = cairo_image_surface_get_stride(mask.surface);
    for (int y = 0; y < static_cast<int>(h); ++y) {
      const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < static_cast<int>(w);) {
        if (row[x] == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < static_cast<int>(w) && row[x] != 0) ++x;
        mask.runs.push_back({y, start, x - start});
      }
    }
    return mask;
  }

  // A kept mask serves an anchor at the same fraction of any pixel, placed by whole pixels. On an
  // ARGB32 target drawn with OVER and clipped to whole pixels (or not at all), the mask is blended
  // here: cairo's compositor costs more per call than these few pixels take, and the arithmetic is
  // pixman's for a solid colour through an A8 mask.
  static void show(cairo_t* cr, const Placement& at, const Mask& mask, core::Argb color) {
    if (blend(cr, at, mask, color)) return;
    cairo_surface_set_device_offset(mask.surface, at.offsetX - (at.pixelX - mask.originX),
                                    at.offsetY - (at.pixelY - mask.originY));
    setSource(cr, color);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask.surface, 0, 0);
    cairo_set_matrix(cr, &at.ctm);
  }

  // Each byte of x times a / 255, rounded as pixman rounds, two bytes at a time; and the same with
  // the bytes of y added, saturated.
  static std::uint32_t times(std::uint32_t x, std::uint32_t a) {
    std::uint32_t low = (x & 0xFF00FF) * a + 0x800080;
    low = ((low + ((low >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
    std::uint32_t high = ((x >> 8) & 0xFF00FF) * a + 0x800080;
    high = (high + ((high >> 8) & 0xFF00FF)) & 0xFF00FF00;
    return high | low;
  }
  static std::uint32_t timesPlus(std::uint32_t x, std::uint32_t a, std::uint32_t y) {
    const auto half = [a](std::uint32_t v, std::uint32_t add) {
      v = v * a + 0x800080;
      v = ((v + ((v >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
      v += add;
      v |= 0x1000100 - ((v >> 8) & 0xFF00FF);
      return v & 0xFF00FF;
    };
    return half((x >> 8) & 0xFF00FF, (y >> 8) & 0xFF00FF) << 8 | half(x & 0xFF00FF, y & 0xFF00FF);
  }

  static bool blend(cairo_t* cr, const Placement& at, const Mask& mask, core::Argb color) {
    if (!at.target->argb || !at.target->wholeClip || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
    cairo_surface_t* target = cairo_get_target(cr);
    const int* box = at.target->clip;
    const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
    const int left = static_cast<int>(at.pixelX) - mask.originX, top = static_cast<int>(at.pixelY) - mask.originY;
    const int x0 = std::max(0, box[0]), y0 = std::max(0, box[1]);
    const int x1 = std::min(width, box[2]), y1 = std::min(height, box[3]);
    if (x0 >= x1 || y0 >= y1) return true;
    // The colour as cairo hands it to pixman: premultiplied in 16 bits, then the top 8 bits.
    const double alpha = core::alphaOf(color) / 255.0;
    const auto channel = [&](int c) { return static_cast<std::uint32_t>(c / 255.0 * alpha * 65535.0 + 0.5) >> 8; };
    const std::uint32_t sa = static_cast<std::uint32_t>(alpha * 65535.0 + 0.5) >> 8;
    const std::uint32_t solid =
        sa << 24 | channel(core::redOf(color)) << 16 | channel(core::greenOf(color)) << 8 | channel(core::blueOf(color));
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const unsigned char* maskData = cairo_image_surface_get_data(mask.surface);
    const int maskStride = cairo_image_surface_get_stride(mask.surface);
    for (const Run& run : mask.runs) {
      const int y = top + run.y;
      if (y < y0 || y >= y1) continue;
      const int from = std::max(x0, left + run.x), to = std::min(x1, left + run.x + run.length);
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      const unsigned char* coverage = maskData + static_cast<std::ptrdiff_t>(run.y) * maskStride - left;
      for (int x = from; x < to; ++x) {
        const std::uint32_t m = coverage[x];
        if (m == 0xFF && sa == 0xFF) {
          row[x] = solid;
          continue;
        }
        const std::uint32_t source = m == 0xFF ? solid : times(solid, m), d = row[x];
        row[x] = d == 0 ? source : timesPlus(d, 255 - (source >> 24), source);
      }
    }
    cairo_surface_mark_dirty(target);
    return true;
  }

  void clear() {
    for (auto& [key, mask] : masks_) cairo_surface_destroy(mask.surface);
    masks_.clear();
    bytes_ = 0;
  }

  std::unordered_map<Key, Mask, KeyHash> masks_;
  std::size_t bytes_ = 0;
  Target scoped_, fresh_;
  cairo_font_options_t* targetFontOptions_ = cairo_font_options_create();
};

int at(std::span<const int> values, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0;
}

bool contains(const std::vector<int>& values, int v) { return std::find(values.begin(), values.end(), v) != values.end(); }

void fillDot(cairo_t* cr, double x, double y, double r, core::Argb color) {
  CoverageStamps::local().draw(cr, stampId('d', {r}), x, y, {-r, -r, r, r}, color, false, [&](cairo_t* on) {
    cairo_new_sub_path(on);
    cairo_arc(on, x, y, r, 0, 2 * std::numbers::pi);
    cairo_fill(on);
  });
}

// A ring in the context's line cap (round after a muted marker, else butt).
void strokeCircle(cairo_t* cr, double x, double y, double r, core::Argb color, double width) {
  const double e = r + width;
  const cairo_line_cap_t cap = cairo_get_line_cap(cr);
  CoverageStamps::local().draw(cr, stampId('r', {r, width, static_cast<double>(cap)}), x, y, {-e, -e, e, e}, color,
                               false, [&](cairo_t* on) {
                                 cairo_set_line_width(on, width);
                                 cairo_set_line_cap(on, cap);
                                 cairo_new_sub_path(on);
                                 cairo_arc(on, x, y, r, 0, 2 * std::numbers::pi);
                                 cairo_stroke(on);
                               });
}

void fillRoundedRect(cairo_t* cr, double cx, double cy, double w, double h, double radius, core::Argb color) {
  CoverageStamps::local().draw(cr, stampId('b', {w, h, radius}), cx, cy, {-w / 2, -h / 2, w / 2, h / 2}, color,
                               false, [&](cairo_t* on) {
                                 roundedRectPath(on, cx - w / 2, cy - h / 2, w, h, radius);
                                 cairo_fill(on);
                               });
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
  const auto [layout, logical, serial] = DiagramText::instance().layoutFor(cr, text, fontSize, weight, face);
  double left = x;
  if (maxWidth > 0 && logical.width > maxWidth * PANGO_SCALE) {
    // Too wide: laid out within the maximum width, centred by the layout itself.
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
  } else {
    pango_layout_set_width(layout, -1);
    const double natural = logical.width / static_cast<double>(PANGO_SCALE);
    left = x + (std::max(natural, minWidth) - natural) / 2 - logical.x / static_cast<double>(PANGO_SCALE);
  }
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  const double s = PANGO_SCALE;
  StampId id = stampId('t', {fontSize, static_cast<double>(weight), static_cast<double>(serial),
                             static_cast<double>(pango_layout_get_width(layout)), face.italic ? 1.0 : 0.0,
                             face.ellipsize ? 1.0 : 0.0},
                       face.family + '\n' + text);
  cairo_save(cr);
  CoverageStamps::local().draw(
      cr, std::move(id), left, y, {ink.x / s - 1, ink.y / s - 1, (ink.x + ink.width) / s + 1, (ink.y + ink.height) / s + 1},
      color, true, [&](cairo_t* on) {
        cairo_move_to(on, left, y);
        pango_cairo_show_layout(on, layout);
      });
  cairo_restore(cr);
}

void drawMutedMarker(cairo_t* cr, double cx, double cy, double h, core::Argb color, double strokeWidth) {
  const double e = h + strokeWidth;
  // The round cap stays on the context for what is stroked after the marker.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  CoverageStamps::local().draw(cr, stampId('x', {h, strokeWidth}), cx, cy, {-e, -e, e, e}, color, false,
                               [&](cairo_t* on) {
                                 cairo_set_line_width(on, strokeWidth);
                                 cairo_set_line_cap(on, CAIRO_LINE_CAP_ROUND);
                                 cairo_move_to(on, cx - h, cy - h);
                                 cairo_line_to(on, cx + h, cy + h);
                                 cairo_move_to(on, cx + h, cy - h);
                                 cairo_line_to(on, cx - h, cy + h);
                                 cairo_stroke(on);
                               });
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
  const CoverageStamps::Scope stamps(cr);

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

  // 2, 3. Frets and strings, one path stroked once (butt caps, kept for the rings).
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  const double e = m.gridStroke;
  CoverageStamps::local().draw(
      cr, stampId('g', {static_cast<double>(F), static_cast<double>(S), m.sideMargin, m.gridTop, m.gridWidth,
                            m.gridHeight, m.fretSpacing, m.stringSpacing, m.gridStroke}),
      0, 0, {m.sideMargin - e, m.gridTop - e, m.sideMargin + m.gridWidth + e, m.gridTop + m.gridHeight + e}, ink, false,
      [&](cairo_t* on) {
        cairo_set_line_width(on, m.gridStroke);
        cairo_set_line_cap(on, CAIRO_LINE_CAP_BUTT);
        for (int k = 0; k <= F; ++k) {
          const double y = m.gridTop + k * m.fretSpacing;
          cairo_move_to(on, m.sideMargin, y);
          cairo_line_to(on, m.sideMargin + m.gridWidth, y);
        }
        for (int i = 0; i < S; ++i) {
          cairo_move_to(on, m.stringX(i), m.gridTop);
          cairo_line_to(on, m.stringX(i), m.gridTop + m.gridHeight);
        }
        cairo_stroke(on);
      });

  // 4. Nut or base fret.
  if (baseFret == 1) {
    CoverageStamps::local().draw(cr, stampId('n', {m.gridWidth, m.nutHeight}), m.sideMargin, m.topMargin,
                                 {0, 0, m.gridWidth, m.nutHeight}, inkColor.value_or(lineColor), false,
                                 [&](cairo_t* on) {
                                   cairo_rectangle(on, m.sideMargin, m.topMargin, m.gridWidth, m.nutHeight);
                                   cairo_fill(on);
                                 });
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
      // A root or bass dot on the barre leaves the finger to the barre's own label: numbered too,
      // a barre over two or three strings showed its finger two or three times side by side.
      const int finger = at(fingers, i);
      const bool middle = !inImplied || impliedGroup[impliedGroup.size() / 2] == i;
      if (finger >= 1 && showFingerNumbers && middle && !covered) {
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
