// Small helpers that the drawn controls share: a theme colour as the Cairo source or as a GDK colour,
// a rounded rectangle path.
#pragma once

#include <cairomm/context.h>
#include <gdkmm/rgba.h>

#include <cmath>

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

}  // namespace qzv::widgets
