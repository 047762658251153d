// What a widget looks like as drawn: its window rendered into memory (no other window on the
// display can cover it), the pixels of one widget's place in it, the contrast of what is drawn
// there against its background, and a PNG of the window for a person to look at.
#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/color.h"

namespace qzv::song_view::testing {

// The toplevel of `widget` drawn into an image of its size.
inline Cairo::RefPtr<Cairo::ImageSurface> drawWindow(Gtk::Widget& widget) {
  Gtk::Widget* top = widget.get_toplevel();
  // Drawn as laid out now: a size change still waiting for the next frame is made first.
  if (auto* container = dynamic_cast<Gtk::Container*>(top)) container->check_resize();
  const int w = std::max(1, top->get_allocated_width()), h = std::max(1, top->get_allocated_height());
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(top->gobj(), cr->cobj());
  surface->flush();
  return surface;
}

// Writes the window's image as <build>/screens/<name>.png.
inline void saveScreen(Gtk::Widget& widget, const std::string& name) {
  const std::filesystem::path dir(QZV_SCREENS_DIR);
  std::filesystem::create_directories(dir);
  drawWindow(widget)->write_to_png((dir / (name + ".png")).string());
}

struct DrawnContrast {
  core::Argb background = 0;  // the colour most of the place shows
  core::Argb ink = 0;         // the drawn colour that differs most from it
  double ratio = 1;           // their WCAG contrast ratio
};

// The contrast of what is drawn in `widget`'s place of its window (inset by `inset` pixels, so
// that a button's rim does not count) against the background there.
inline DrawnContrast drawnContrast(Gtk::Widget& widget, int inset = 0) {
  Gtk::Widget* top = widget.get_toplevel();
  auto surface = drawWindow(widget);
  int x = 0, y = 0;
  widget.translate_coordinates(*top, 0, 0, x, y);
  const int x0 = std::clamp(x + inset, 0, surface->get_width()), y0 = std::clamp(y + inset, 0, surface->get_height());
  const int x1 = std::clamp(x + widget.get_allocated_width() - inset, 0, surface->get_width());
  const int y1 = std::clamp(y + widget.get_allocated_height() - inset, 0, surface->get_height());
  const unsigned char* data = surface->get_data();
  const int stride = surface->get_stride();
  const auto pixel = [&](int i, int j) {
    const auto* p = reinterpret_cast<const std::uint32_t*>(data + j * stride) + i;
    return static_cast<core::Argb>(*p | 0xFF000000u);  // the window is opaque
  };
  std::map<core::Argb, int> counts;
  for (int j = y0; j < y1; ++j)
    for (int i = x0; i < x1; ++i) ++counts[pixel(i, j)];
  DrawnContrast out;
  int most = 0;
  for (const auto& [colour, n] : counts) {
    if (n > most) most = n, out.background = colour;
  }
  for (const auto& [colour, n] : counts) {
    const double r = core::contrastRatio(colour, out.background);
    if (r > out.ratio) out.ratio = r, out.ink = colour;
  }
  return out;
}

}  // namespace qzv::song_view::testing
