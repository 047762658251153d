// Symbolic theme icons painted in one colour.
#include "widgets/ui/symbolic_icon.h"

#include <gdkmm/general.h>
#include <gtkmm/icontheme.h>

namespace qzv::widgets {

void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size, double x, double y,
                       core::Argb colour, double scale) {
  Gdk::RGBA fg;
  fg.set_rgba(((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0, 1.0);
  try {
    auto info = Gtk::IconTheme::get_default()->lookup_icon(name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
    bool symbolic = false;
    if (!info) return;
    const auto pixbuf = info.load_symbolic(fg, fg, fg, fg, symbolic);
    cr->save();
    cr->translate(x, y);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
    cr->paint_with_alpha(((colour >> 24) & 0xFF) / 255.0);
    cr->restore();
  } catch (const Glib::Error&) {
  }
}

}  // namespace qzv::widgets
