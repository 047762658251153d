// A subtree exempt from the UI scale draws its text at the sizes of scale 1 while the rest of the
// window keeps the scaled sizes; buttons inside keep their scaled size but lose the density steps.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "settings/theme_data.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/ui_scale_exemption.h"

namespace qzv::widgets {
namespace {

double fontPixels(Gtk::Widget& w) {
  const auto font = w.get_style_context()->get_font();
  const double size = static_cast<double>(font.get_size()) / PANGO_SCALE;
  return font.get_size_is_absolute() ? size : size * 96.0 / 72.0;  // points at the style's 96 dpi
}

int minHeight(Gtk::Widget& w) {
  int minH = 0, natH = 0;
  w.get_preferred_height(minH, natH);
  return minH;
}

TEST(UiScaleExemptionDisplay, TextInsideIsUnscaled) {
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(settings::appThemeCss(settings::bareThemeData(settings::Brightness::light), 2));
  auto screen = Gdk::Screen::get_default();
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label outside("Outside"), inside("Inside");
  Gtk::Button outsideButton("Out"), insideButton("In");
  Gtk::Box insideBox(Gtk::ORIENTATION_VERTICAL);
  UiScaleExemption exemption;
  insideBox.add(inside);
  insideBox.add(insideButton);
  exemption.add(insideBox);
  box.add(outside);
  box.add(outsideButton);
  box.add(exemption);
  window.add(box);
  window.show_all();
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);

  EXPECT_DOUBLE_EQ(fontPixels(outside), 28);
  EXPECT_DOUBLE_EQ(fontPixels(inside), 14);
  EXPECT_DOUBLE_EQ(fontPixels(insideButton.get_child() ? *insideButton.get_child() : insideButton), 13);
  // Scale 2 adds four density steps (16 pixels) to the button's scaled minimum height outside only.
  EXPECT_EQ(minHeight(outsideButton) - minHeight(insideButton), 16);
  testing::expectEveryControlNamed(window);
  Gtk::StyleContext::remove_provider_for_screen(screen, provider);
}

}  // namespace
}  // namespace qzv::widgets
