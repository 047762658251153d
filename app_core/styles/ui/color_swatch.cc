// The colour swatch.
#include "styles/ui/color_swatch.h"

#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"

namespace qzv::styles {

// Draws a button as nothing but a rounded patch of its colour: the drawing override leaves out
// GTK's own button look, while clicks still work as usual.
ColorSwatchButton::ColorSwatchButton(core::Argb color, const std::string& name) : color_(color) {
  set_size_request(22, 20);
  set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(*this, name);
  set_tooltip_text(name);
  // The GDK window exists only once the widget is realized, so the cursor has to wait until then.
  signal_realize().connect([this] {
    if (auto w = get_window()) w->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
}

void ColorSwatchButton::setColor(core::Argb color) {
  if (color == color_) return;
  color_ = color;
  queue_draw();
}

bool ColorSwatchButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = 22, h = 20, r = 4;
  // Centres the patch when the button gets more room: 30 wide gives x = (30 - 22) / 2 = 4.
  const double x = (get_allocated_width() - w) / 2, y = (get_allocated_height() - h) / 2;
  widgets::roundedRectPath(cr, x, y, w, h, r);
  widgets::setSourceColor(cr, color_);
  cr->fill_preserve();
  widgets::setSourceColor(cr, widgets::themeOf(*this).scheme.outline | 0xFF000000u);
  cr->set_line_width(0.5);
  cr->stroke();
  return true;
}

}  // namespace qzv::styles
