// Symbolic theme icons painted in one colour.
#include "widgets/ui/symbolic_icon.h"

#include <gdkmm/general.h>
#include <gtkmm/icontheme.h>

#include "widgets/ui/symbolic_icon_painter.h"

namespace qzv::widgets {

namespace {
// The icon `name` of `theme` at `pixels`, every part of it in `colour`; none when the theme lacks it.
Glib::RefPtr<Gdk::Pixbuf> loadSymbolic(const Glib::RefPtr<Gtk::IconTheme>& theme, const std::string& name, int pixels,
                                       const Gdk::RGBA& colour) {
  auto info = theme->lookup_icon(name, pixels, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return {};
  bool symbolic = false;
  try {
    return info.load_symbolic(colour, colour, colour, colour, symbolic);
  } catch (const Glib::Error&) {
    return {};
  }
}
}  // namespace

void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size, double x, double y,
                       core::Argb colour, double scale) {
  Gdk::RGBA fg;
  fg.set_rgba(((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0, 1.0);
  const auto pixbuf = loadSymbolic(Gtk::IconTheme::get_default(), name, size, fg);
  if (!pixbuf) return;
  cr->save();
  cr->translate(x, y);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
  cr->paint_with_alpha(((colour >> 24) & 0xFF) / 255.0);
  cr->restore();
}

namespace {
void paintPicture(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture, int scale, double x,
                  double y) {
  if (!picture) return;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(picture->gobj(), scale, nullptr);
  cairo_set_source_surface(cr->cobj(), surface, x, y);
  cairo_paint(cr->cobj());
  cairo_surface_destroy(surface);
}
std::string pictureKey(const std::string& name, int size, const Gdk::RGBA& colour, int scale) {
  return name + "|" + std::to_string(size) + "|" + colour.to_string() + "|" + std::to_string(scale);
}
}  // namespace

void SymbolicIconPainter::paint(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name,
                                int size, const Gdk::RGBA& colour, double x, double y) {
  const int scale = widget.get_scale_factor();
  auto it = pictures_.find(pictureKey(name, size, colour, scale));
  if (it == pictures_.end())
    it = pictures_
             .emplace(pictureKey(name, size, colour, scale),
                      loadSymbolic(Gtk::IconTheme::get_for_screen(widget.get_screen()), name, size * scale, colour))
             .first;
  paintPicture(cr, it->second, scale, x, y);
}

void SymbolicIconPainter::paint(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name,
                                int size, double x, double y) {
  const int scale = widget.get_scale_factor();
  auto style = widget.get_style_context();
  const std::string key = pictureKey(name, size, style->get_color(style->get_state()), scale);
  auto it = pictures_.find(key);
  if (it == pictures_.end()) {
    Glib::RefPtr<Gdk::Pixbuf> picture;
    if (auto info = Gtk::IconTheme::get_for_screen(widget.get_screen())->lookup_icon(name, size * scale, Gtk::ICON_LOOKUP_FORCE_SIZE)) {
      bool symbolic = false;
      try {
        picture = info.load_symbolic(style, symbolic);
      } catch (const Glib::Error&) {
      }
    }
    it = pictures_.emplace(key, picture).first;
  }
  paintPicture(cr, it->second, scale, x, y);
}

}  // namespace qzv::widgets
