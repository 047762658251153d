// Chord diagram drawing areas.
#include "chords/ui/diagram_views.h"

#include <cairomm/context.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "core/color.h"

#include "chordpro/music/tunings.h"
#include "core/container.h"
#include "settings/preferences_notifier.h"
#include "settings/theme_data.h"
#include "l10n/messages/chord_editor.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// The client images of kept drawings that are gone (main thread), for new drawings of the same
// size on the same display: a chord list shown again makes its views anew, and each new image
// would be shared memory that both the client and the X server map and fault in. Held up to a
// budget, and on to the end of the process (the display may be closed before its images: those of
// a closed display are let go when the budget is reached, and none is kept for one).
class SpareImages {
 public:
  static SpareImages& instance() {
    static auto* spares = new SpareImages;
    return *spares;
  }

  // A spare image of `width` x `height` pixels for `target`'s display, else one larger by less
  // than twice that each way (a drawing uses its top left corner), or null.
  cairo_surface_t* take(cairo_surface_t* target, int width, int height) {
    for (const bool exact : {true, false}) {
      for (auto it = images_.rbegin(); it != images_.rend(); ++it) {
        const int w = cairo_image_surface_get_width(*it), h = cairo_image_surface_get_height(*it);
        const bool fits = exact ? w == width && h == height
                                : w >= width && w < 2 * width && h >= height && h < 2 * height;
        if (fits && cairo_surface_get_device(*it) == cairo_surface_get_device(target)) {
          cairo_surface_t* image = *it;
          images_.erase(std::next(it).base());
          bytes_ -= bytesOf(image);
          return image;
        }
      }
    }
    return nullptr;
  }

  void give(cairo_surface_t* image) {
    if (!onOpenDisplay(image) || !hasRoomFor(image)) {
      cairo_surface_destroy(image);
      return;
    }
    bytes_ += bytesOf(image);
    images_.push_back(image);
  }

  // Whether `image` would be kept; images of displays closed since are let go to make room.
  bool hasRoomFor(cairo_surface_t* image) {
    if (bytes_ + bytesOf(image) <= kBudgetBytes) return true;
    std::erase_if(images_, [this](cairo_surface_t* spare) {
      if (onOpenDisplay(spare)) return false;
      bytes_ -= bytesOf(spare);
      cairo_surface_destroy(spare);
      return true;
    });
    return bytes_ + bytesOf(image) <= kBudgetBytes;
  }

  // How many spare images of `width` x `height` pixels there are for `target`'s display.
  int count(cairo_surface_t* target, int width, int height) const {
    return static_cast<int>(std::count_if(images_.begin(), images_.end(), [&](cairo_surface_t* image) {
      return cairo_surface_get_device(image) == cairo_surface_get_device(target) &&
             cairo_image_surface_get_width(image) == width && cairo_image_surface_get_height(image) == height;
    }));
  }

 private:
  static bool onOpenDisplay(cairo_surface_t* image) {
    cairo_device_t* device = cairo_surface_get_device(image);
    if (!device || cairo_device_acquire(device) != CAIRO_STATUS_SUCCESS) return false;
    cairo_device_release(device);
    return true;
  }
  static constexpr std::size_t kBudgetBytes = 8u << 20;
  static std::size_t bytesOf(cairo_surface_t* image) {
    return static_cast<std::size_t>(cairo_image_surface_get_stride(image)) *
           static_cast<std::size_t>(cairo_image_surface_get_height(image));
  }

  std::vector<cairo_surface_t*> images_;
  std::size_t bytes_ = 0;
};

}  // namespace

KeptDiagramDrawing::~KeptDiagramDrawing() {
  release();
  if (fontOptions_) cairo_font_options_destroy(fontOptions_);
}

void KeptDiagramDrawing::forget() { painted_ = false; }

void KeptDiagramDrawing::release() {
  if (surface_ && onClient_ && !image_) {
    SpareImages::instance().give(surface_);
  } else if (surface_) {
    cairo_surface_destroy(surface_);
  }
  if (image_) cairo_surface_destroy(image_);
  surface_ = image_ = nullptr;
  painted_ = false;
}

bool KeptDiagramDrawing::prepare(cairo_t* cr, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != std::floor(m.x0) || m.y0 != std::floor(m.y0)) {
    return false;
  }
  cairo_surface_t* target = cairo_get_target(cr);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_surface_get_font_options(target, options);
  const bool same = surface_ && width == width_ && height == height_ && sx == scaleX_ && sy == scaleY_ &&
                    fontOptions_ && cairo_font_options_equal(options, fontOptions_);
  if (same) {
    cairo_font_options_destroy(options);
    return true;
  }
  release();
  if (fontOptions_) cairo_font_options_destroy(fontOptions_);
  fontOptions_ = options;
  onClient_ = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_XLIB;
  cleared_ = true;
  if (onClient_) {
    // For an X server: an image in memory the server reads too (shared memory where it can), which
    // the diagram is painted on directly and the server composites from without an upload.
    const int w = static_cast<int>(std::ceil(width * sx)), h = static_cast<int>(std::ceil(height * sy));
    surface_ = SpareImages::instance().take(target, w, h);
    if (surface_) {
      cleared_ = false;
    } else {
      surface_ = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, w, h);
    }
    cairo_surface_set_device_scale(surface_, sx, sy);
    if (!cairo_surface_get_device(surface_)) {
      // Not shared with the server (a small image, a server without shared memory): it would be
      // uploaded every time it is shown. It is painted on and copied to a pixmap once instead.
      image_ = surface_;
      surface_ = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height);
    }
  } else {
    // A surface like the target: the same kind, device scale and font options, so that what is
    // painted on it is what would have been painted on the target.
    surface_ = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height);
  }
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS ||
      (image_ && cairo_surface_status(image_) != CAIRO_STATUS_SUCCESS)) {
    cairo_surface_destroy(surface_);
    if (image_) cairo_surface_destroy(image_);
    surface_ = image_ = nullptr;
    return false;
  }
  width_ = width;
  height_ = height;
  scaleX_ = sx;
  scaleY_ = sy;
  return true;
}

cairo_t* KeptDiagramDrawing::beginPainting() {
  cairo_t* cr = cairo_create(image_ ? image_ : surface_);
  if (cleared_) {
    cleared_ = false;
  } else {
    // The surface of an earlier drawing, kept for the next one; only the drawing's box of it is
    // shown.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, 0, 0, width_, height_);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // Text on the client's image takes the options of the surface it is shown on (an X server's
  // hinting), over the image's own.
  if (onClient_) cairo_set_font_options(cr, fontOptions_);
  return cr;
}

void KeptDiagramDrawing::endPainting(cairo_t* painted) {
  cairo_destroy(painted);
  if (!image_) {
    cairo_surface_flush(surface_);
    return;
  }
  cairo_surface_flush(image_);
  cairo_t* kept = cairo_create(surface_);
  cairo_set_operator(kept, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(kept, image_, 0, 0);
  cairo_paint(kept);
  cairo_destroy(kept);
}

void KeptDiagramDrawing::show(cairo_t* cr) const {
  cairo_save(cr);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_rectangle(cr, 0, 0, width_, height_);
  cairo_fill(cr);
  cairo_restore(cr);
}

void prepareDiagramImages(Gtk::Widget& widget, int width, int height, int count) {
  if (width <= 0 || height <= 0 || count <= 0) return;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget.gobj()));
  cairo_surface_t* target = gdk_window_create_similar_surface(root, CAIRO_CONTENT_COLOR_ALPHA, width, height);
  if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_XLIB) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(target, &sx, &sy);
    const int w = static_cast<int>(std::ceil(width * sx)), h = static_cast<int>(std::ceil(height * sy));
    SpareImages& spares = SpareImages::instance();
    for (int made = spares.count(target, w, h); made < count; ++made) {
      // Zeroed by the client as it is made; shared with the server only where it can be.
      cairo_surface_t* image = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, w, h);
      if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || !cairo_surface_get_device(image) ||
          !spares.hasRoomFor(image)) {
        cairo_surface_destroy(image);
        break;
      }
      // Read by the server once, so that its side of the memory is mapped too.
      cairo_surface_set_device_scale(image, sx, sy);
      cairo_t* cr = cairo_create(target);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      spares.give(image);
    }
    // Done by the server now rather than in a frame, and known to be done: a kept drawing waits,
    // once painted, for the server to be done with what its image showed last.
    cairo_surface_flush(target);
    gdk_display_sync(gtk_widget_get_display(widget.gobj()));
  }
  cairo_surface_destroy(target);
}

FretboardDiagramView::FretboardDiagramView(FretboardDiagramPainter painter) : painter_(std::move(painter)) {}

void FretboardDiagramView::setPainter(FretboardDiagramPainter painter) {
  const bool repaint = painter.shouldRepaint(painter_);
  painter_ = std::move(painter);
  drawing_.forget();
  if (repaint) queue_draw();
}

bool FretboardDiagramView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ++draws_;
  const int width = get_allocated_width(), height = get_allocated_height();
  drawing_.draw(cr->cobj(), width, height, [&](cairo_t* on) { painter_.paint(on, width, height); });
  return true;
}

PianoDiagramView::PianoDiagramView(PianoDiagramPainter painter) : painter_(std::move(painter)) {}

void PianoDiagramView::setPainter(PianoDiagramPainter painter) {
  const bool repaint = painter.shouldRepaint(painter_);
  painter_ = std::move(painter);
  drawing_.forget();
  if (repaint) queue_draw();
}

bool PianoDiagramView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width(), height = get_allocated_height();
  drawing_.draw(cr->cobj(), width, height, [&](cairo_t* on) { painter_.paint(on, width, height); });
  return true;
}

void applyTuning(FretboardDiagramPainter& painter, const std::string& tuningId) {
  const chordpro::TuningPreset tuning = chordpro::findTuning(tuningId);
  painter.tuning = tuning.openNotes;
  painter.octaveOffsets = tuning.stringOctaveShifts;
}

settings::ColorScheme appSchemeOf(const settings::AppPreferences& p, settings::Brightness brightness) {
  const settings::AppThemes themes = settings::buildAppThemes(p.lightThemeId, p.darkThemeId, p.themeMode);
  return (brightness == settings::Brightness::dark ? themes.dark : themes.light).scheme;
}

core::Argb diagramLineColor(const settings::ColorScheme& scheme) { return scheme.dark ? 0xB3FFFFFF : 0xDE000000; }

FretboardDiagramPainter voicingPainter(const ChordVoicing& voicing, const settings::ColorScheme& scheme) {
  FretboardDiagramPainter p;
  p.frets = voicing.frets;
  p.fingers = voicing.fingers;
  p.baseFret = voicing.baseFret;
  p.barreStrings = voicing.barreStrings;
  p.barreFret = voicing.barreFret;
  p.colorScheme = scheme;
  p.primaryColor = scheme.primary;
  p.lineColor = diagramLineColor(scheme);
  p.fretCount = 5;
  p.markRootAndBass = false;
  applyTuning(p, voicing.tuningId);
  return p;
}

std::string voicingSpokenFrets(const std::vector<int>& frets, int baseFret, std::string_view baseFretLabel) {
  std::string out;
  for (int f : frets) {
    if (!out.empty()) out += ' ';
    out += f < 0 ? std::string("x") : std::to_string(f);
  }
  if (baseFret != 1) out += ", " + std::string(baseFretLabel) + " " + std::to_string(baseFret);
  return out;
}

ChordDiagramBox::ChordDiagramBox(const ChordVoicing& voicing, const std::string& tuningId, int width, int height) {
  ChordVoicing shape = voicing;
  shape.tuningId = tuningId;
  setPainter(voicingPainter(shape, widgets::themeOf(*this).scheme));
  set_size_request(width, height);
  const auto catalog = widgets::catalogOf(*this);
  widgets::setAccessible(
      *this, voicingSpokenFrets(voicing.frets, voicing.baseFret, l10n::ChordEditorMessages(*catalog).diagramBaseFret()),
      ATK_ROLE_IMAGE);
}

Cairo::RefPtr<Cairo::ImageSurface> chordChipDragProxy(const std::string& label, double width, double height,
                                                      core::Argb fill, core::Argb ink, bool lifted) {
  const double w = std::max(1.0, width * 0.9), h = std::max(1.0, height * 0.9);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(std::ceil(w)),
                                             static_cast<int>(std::ceil(h)));
  auto cr = Cairo::Context::create(surface);
  widgets::roundedRectPath(cr, 0, 0, w, h, std::min(6.0, h / 2));
  widgets::setSourceColor(cr, fill);
  cr->fill();
  auto layout = Pango::Layout::create(cr);
  layout->set_text(label);
  Pango::FontDescription font;
  font.set_weight(Pango::WEIGHT_BOLD);
  font.set_absolute_size(std::max(1.0, h * 0.6) * PANGO_SCALE);
  layout->set_font_description(font);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  cr->move_to((w - tw) / 2, (h - th) / 2);
  widgets::setSourceColor(cr, ink);
  layout->show_in_cairo_context(cr);
  // The hot spot: the pointer sits below the chip by `lift` of its height.
  const double lift = lifted ? 1.2 : 1.0;
  cairo_surface_set_device_offset(surface->cobj(), -w / 2, -h * (0.5 + lift));
  return surface;
}

void makeChordDragSource(Gtk::Widget& source, std::string chord, std::string label) {
  source.drag_source_set({Gtk::TargetEntry(widgets::kChordDragTarget, Gtk::TARGET_SAME_APP)}, Gdk::BUTTON1_MASK,
                         Gdk::ACTION_COPY);
  source.signal_drag_begin().connect([&source, label = std::move(label)](const Glib::RefPtr<Gdk::DragContext>& context) {
    const auto& scheme = widgets::themeOf(source).scheme;
    context->set_icon(chordChipDragProxy(label, std::max(40, source.get_allocated_width() / 2), 28,
                                         scheme.primaryContainer, scheme.onPrimaryContainer, false));
    source.set_opacity(0.5);
  });
  source.signal_drag_end().connect([&source](const Glib::RefPtr<Gdk::DragContext>&) { source.set_opacity(1.0); });
  source.signal_drag_data_get().connect(
      [chord = std::move(chord)](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
        data.set(widgets::kChordDragTarget, chord);
      });
}

}  // namespace qzv::chords
