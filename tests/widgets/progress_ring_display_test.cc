// The progress ring over a control: its child while there is no progress; else a ring of the
// control's size with the rounded percentage as tooltip and accessible name, turning at 0; the
// ring's drawing as pixels.
#include <atk/atk.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <cmath>
#include <limits>
#include <optional>

#include "widgets/progress_ring.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/progress_ring.h"

namespace qzv::widgets {
namespace {

class ProgressRingDisplayTest : public testing::DisplayTest {};

// The alpha of the pixel at (x, y) of an ARGB32 surface.
int alphaAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return (reinterpret_cast<const std::uint32_t*>(row)[x] >> 24) & 0xFF;
}

TEST_F(ProgressRingDisplayTest, TheRingStandsInForItsChildWithThePercentage) {
  Gtk::Window window;
  Gtk::Image icon;
  icon.set_from_icon_name("emblem-synchronizing-symbolic", Gtk::ICON_SIZE_BUTTON);
  ProgressRingWithPercent control(icon, 20);
  window.add(control);
  window.show_all();
  settle();
  // No progress: the child unchanged, no tooltip, no ring.
  EXPECT_EQ(&control.shown(), &icon);
  EXPECT_TRUE(icon.get_visible());
  EXPECT_FALSE(control.ring().get_visible());
  EXPECT_FALSE(control.get_has_tooltip());

  control.setProgress(0.426);
  settle();
  EXPECT_EQ(&control.shown(), &control.ring());
  EXPECT_FALSE(icon.get_visible());
  EXPECT_TRUE(control.ring().determinate());
  EXPECT_FALSE(control.ring().turning());
  EXPECT_EQ(control.get_tooltip_text(), "Syncing… 43%");
  int w = 0, h = 0;
  control.ring().get_size_request(w, h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 20);
  // Assistive technologies read a progress bar named with the percentage.
  AtkObject* ring = control.ring().get_accessible()->gobj();
  EXPECT_EQ(atk_object_get_role(ring), ATK_ROLE_PROGRESS_BAR);
  EXPECT_STREQ(atk_object_get_name(ring), "Syncing… 43%");
  EXPECT_EQ(testing::widgetsNamed(control, "Syncing… 43%").size(), 1u);

  // 0 or less: the turning ring, with the tooltip for 0.
  control.setProgress(0.0);
  settle();
  EXPECT_FALSE(control.ring().determinate());
  EXPECT_TRUE(control.ring().turning());
  EXPECT_EQ(control.get_tooltip_text(), "Syncing… 0%");
  control.setProgress(-0.3);
  EXPECT_EQ(control.get_tooltip_text(), "Syncing… 0%");
  control.setProgress(1.0);
  EXPECT_EQ(control.get_tooltip_text(), "Syncing… 100%");
  EXPECT_FALSE(control.ring().turning());

  // The progress gone: the child again.
  control.setProgress(std::nullopt);
  settle();
  EXPECT_EQ(&control.shown(), &icon);
  EXPECT_TRUE(icon.get_visible());
  EXPECT_FALSE(control.ring().get_visible());
  EXPECT_FALSE(control.get_has_tooltip());

  EXPECT_EQ(progressRingPercent(0.005), 1);
  EXPECT_EQ(progressRingPercent(1.7), 100);
  EXPECT_EQ(progressRingPercent(-0.2), 0);
  EXPECT_EQ(progressRingPercent(std::numeric_limits<double>::quiet_NaN()), 0);
}

// A quarter of progress draws the ring from the top clockwise to the right, inside the padding.
TEST_F(ProgressRingDisplayTest, TheRingDrawsItsProgressClockwiseFromTheTop) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t* cr = cairo_create(s);
  ProgressRingPaint ring{.side = 40, .stroke = 2.5, .padding = 1.5, .color = 0xFF204080, .progress = 0.25};
  ring.paint(cr, 0, 0);
  // The ring's centre line lies at radius 20 - 1.5 - 1.25 = 17.25.
  EXPECT_GT(alphaAt(s, 20 + 12, 20 - 12), 200);  // 45° into the arc: drawn
  EXPECT_EQ(alphaAt(s, 20 - 12, 20 + 12), 0);    // the opposite side: not drawn
  EXPECT_EQ(alphaAt(s, 0, 20), 0);               // the padding stays free
  EXPECT_EQ(alphaAt(s, 20, 20), 0);              // the middle stays free

  // Unknown progress: three quarters of the ring, where the turn puts them.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  ring.progress = 0;
  ring.turn = 0;
  ring.paint(cr, 0, 0);
  EXPECT_GT(alphaAt(s, 20 + 12, 20 - 12), 200);
  EXPECT_GT(alphaAt(s, 20 - 12, 20 + 12), 200);
  EXPECT_EQ(alphaAt(s, 20 - 12, 20 - 12), 0);  // the last quarter is the gap
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace qzv::widgets
