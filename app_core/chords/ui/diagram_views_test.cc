// Display tests of the chord diagram views: a view drawn again with nothing changed shows its kept
// drawing, which is what the painter paints; a new painter, a new size or a scaled drawing is
// painted afresh.
#include "chords/ui/diagram_views.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include <cairomm/surface.h>

#include <cstdint>
#include <cstdlib>

#include "settings/diagram_colors.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::chords {
namespace {

FretboardDiagramPainter shape(std::vector<int> frets) {
  FretboardDiagramPainter p;
  p.frets = std::move(frets);
  p.fingers = {1, 3, 4, 2, 1, 1};
  p.baseFret = 5;
  p.colorScheme = settings::tonalSpotScheme(0xFF3355CC, false);
  p.primaryColor = p.colorScheme.primary;
  p.lineColor = 0xDD000000;
  p.tuning = {4, 9, 2, 7, 11, 4};
  p.showNoteNames = true;
  return p;
}

constexpr int kWidth = 62, kHeight = 54;

class DiagramViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    showView(shape({1, 3, 3, 2, 1, 1}));
  }
  void TearDown() override {
    if (view_) frame_->remove();
  }
  // A new view of `painter` in a new window, in place of the last.
  void showView(FretboardDiagramPainter painter, int width = kWidth, int height = kHeight) {
    TearDown();
    view_.reset();
    frame_ = std::make_unique<Gtk::OffscreenWindow>();
    view_ = std::make_unique<FretboardDiagramView>(std::move(painter));
    view_->set_size_request(width, height);
    frame_->add(*view_);
    frame_->show_all();
    widgets::testing::settle();
  }

  // A white image of the view's size with `draw` done on it, under `scale` (1: none).
  template <typename Draw>
  static Cairo::RefPtr<Cairo::ImageSurface> image(const Draw& draw, double scale = 1) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(kWidth * scale),
                                               static_cast<int>(kHeight * scale));
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    if (scale != 1) cr->scale(scale, scale);
    draw(cr->cobj());
    surface->flush();
    return surface;
  }
  Cairo::RefPtr<Cairo::ImageSurface> drawView(double scale = 1) {
    return image([&](cairo_t* cr) { gtk_widget_draw(GTK_WIDGET(view_->gobj()), cr); }, scale);
  }
  static Cairo::RefPtr<Cairo::ImageSurface> painted(const FretboardDiagramPainter& p, double scale = 1) {
    return image([&](cairo_t* cr) { p.paint(cr, kWidth, kHeight); }, scale);
  }
  // The largest difference of one channel of one pixel between two images of one size.
  static int largestDifference(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
    int largest = 0;
    for (int y = 0; y < a->get_height(); ++y) {
      const auto* ra = a->get_data() + y * a->get_stride();
      const auto* rb = b->get_data() + y * b->get_stride();
      for (int x = 0; x < 4 * a->get_width(); ++x) largest = std::max(largest, std::abs(ra[x] - rb[x]));
    }
    return largest;
  }
  static int differingPixels(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
    int count = 0;
    for (int y = 0; y < a->get_height(); ++y) {
      const auto* ra = reinterpret_cast<const std::uint32_t*>(a->get_data() + y * a->get_stride());
      const auto* rb = reinterpret_cast<const std::uint32_t*>(b->get_data() + y * b->get_stride());
      for (int x = 0; x < a->get_width(); ++x) count += ra[x] != rb[x];
    }
    return count;
  }

  std::unique_ptr<Gtk::OffscreenWindow> frame_;
  std::unique_ptr<FretboardDiagramView> view_;
};

TEST_F(DiagramViewsTest, ADiagramDrawnAgainShowsWhatItsPainterPaintsAndANewPainterIsPaintedAfresh) {
  const auto reference = painted(view_->painter());
  const auto first = drawView();
  const auto again = drawView();
  EXPECT_EQ(differingPixels(first, again), 0);
  // Painted on a surface of its own, then shown: what the painter paints, give or take the
  // rounding of one step of colour.
  EXPECT_LE(largestDifference(first, reference), 1);

  // A new painter is painted afresh, even one that the painter's repaint test tells from the last
  // by nothing.
  auto other = shape({3, 5, 5, 4, 3, 3});
  view_->setPainter(other);
  const auto afterNewPainter = drawView();
  EXPECT_GT(differingPixels(afterNewPainter, first), 50);
  EXPECT_LE(largestDifference(afterNewPainter, painted(other)), 1);
  other.defaultBarreFinger = 2;
  view_->setPainter(other);
  EXPECT_LE(largestDifference(drawView(), painted(other)), 1);

  // A scaled drawing (a zoomed snapshot, a print) is painted at its scale, not enlarged from the kept one.
  EXPECT_EQ(differingPixels(drawView(2), painted(other, 2)), 0);
}

// On the display's own kind of surface (an X pixmap under X11) the kept drawing is painted on a
// client image with that surface's font options: what shows is what the painter paints on such an
// image, and drawing it again shows the same.
TEST_F(DiagramViewsTest, OnTheDisplaysSurfaceADiagramShowsWhatItsPainterPaintsWithTheDisplaysFontOptions) {
  auto onDisplay = [&](FretboardDiagramView& view) {
    cairo_surface_t* s = gdk_window_create_similar_surface(gdk_get_default_root_window(), CAIRO_CONTENT_COLOR_ALPHA,
                                                           kWidth, kHeight);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    gtk_widget_draw(GTK_WIDGET(view.gobj()), cr);
    cairo_destroy(cr);
    auto read = image([&](cairo_t* on) {
      cairo_set_source_surface(on, s, 0, 0);
      cairo_paint(on);
    });
    cairo_surface_destroy(s);
    return read;
  };
  cairo_surface_t* probe = gdk_window_create_similar_surface(gdk_get_default_root_window(), CAIRO_CONTENT_COLOR_ALPHA, 1, 1);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_surface_get_font_options(probe, options);
  cairo_surface_destroy(probe);
  const auto reference = [&](const FretboardDiagramPainter& p, int width = kWidth, int height = kHeight) {
    return image([&](cairo_t* cr) {
      cairo_set_font_options(cr, options);
      p.paint(cr, width, height);
    });
  };
  const auto first = onDisplay(*view_);
  EXPECT_LE(largestDifference(first, reference(view_->painter())), 1);
  EXPECT_EQ(differingPixels(onDisplay(*view_), first), 0);
  // A new painter, and a new view in place of one that is gone, show their own drawing and
  // nothing of the last.
  auto other = shape({3, 5, 5, 4, 3, 3});
  other.showNoteNames = false;
  view_->setPainter(other);
  const auto afterNewPainter = onDisplay(*view_);
  EXPECT_GT(differingPixels(afterNewPainter, first), 50);
  EXPECT_LE(largestDifference(afterNewPainter, reference(other)), 1);
  auto third = shape({-1, 0, 2, 2, 1, 0});
  third.showNoteNames = false;
  showView(third);
  EXPECT_LE(largestDifference(onDisplay(*view_), reference(third)), 1);
  // And one on an image made ahead of it (the last made, after the last view went).
  TearDown();
  view_.reset();
  prepareDiagramImages(*frame_, kWidth, kHeight, 64);
  auto fourth = shape({0, 2, 2, 1, 0, 0});
  fourth.showNoteNames = false;
  showView(fourth);
  EXPECT_LE(largestDifference(onDisplay(*view_), reference(fourth)), 1);
  // A smaller view with no image of its size takes a larger one, here the last view's: it shows
  // its drawing alone in the top left corner.
  showView(fourth, kWidth - 12, kHeight - 10);
  EXPECT_LE(largestDifference(onDisplay(*view_), reference(fourth, kWidth - 12, kHeight - 10)), 1);
  cairo_font_options_destroy(options);
}

}  // namespace
}  // namespace qzv::chords
