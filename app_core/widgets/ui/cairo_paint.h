// Small helpers that the drawn controls share: a theme colour as the Cairo source or as a GDK colour,
// a rounded rectangle path, the card a drag carries under the pointer.
#pragma once

#include <cairomm/context.h>
#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/color.h"

namespace qzv::widgets {

inline void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, core::Argb c) {
  cr->set_source_rgba(core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0,
                      core::alphaOf(c) / 255.0);
}

inline Gdk::RGBA rgbaOf(core::Argb c) {
  Gdk::RGBA rgba;
  rgba.set_rgba(core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0, core::alphaOf(c) / 255.0);
  return rgba;
}

inline void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                            double r) {
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// A card's face: a rounded rectangle of corners 6 filled with `fill` and outlined in `outline`
// (one pixel, on the pixel grid), over a `width` by `height` allocation.
inline void paintOutlinedCard(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, core::Argb fill,
                              core::Argb outline) {
  roundedRectPath(cr, 0.5, 0.5, width - 1, height - 1, 6);
  setSourceColor(cr, fill);
  cr->fill_preserve();
  setSourceColor(cr, outline);
  cr->set_line_width(1);
  cr->stroke();
}

// The card under the pointer while something is dragged: the text on one line (an ellipsis past the
// width), at most 280 wide, rounded corners of 6, on `background` at 92 % opacity in `foreground`;
// `padX` and `padY` around the text. Laid out in the widget's font.
inline Cairo::RefPtr<Cairo::ImageSurface> dragCardSurface(Gtk::Widget& widget, const std::string& text,
                                                          core::Argb background, core::Argb foreground,
                                                          int padX, int padY) {
  auto layout = widget.create_pango_layout(text);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  layout->set_width((280 - 2 * padX) * PANGO_SCALE);
  int textWidth = 0, textHeight = 0;
  layout->get_pixel_size(textWidth, textHeight);
  const int width = std::min(280, textWidth + 2 * padX), height = textHeight + 2 * padY;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  roundedRectPath(cr, 0, 0, width, height, 6);
  setSourceColor(cr, core::withAlpha(background, 0.92));
  cr->fill();
  setSourceColor(cr, foreground);
  cr->move_to(padX, padY);
  layout->show_in_cairo_context(cr);
  return surface;
}

}  // namespace qzv::widgets
