// A drawn widget's symbolic theme icons, painted in one colour with Cairo and kept between draws.
#pragma once

#include <cairomm/context.h>
#include <gdkmm/pixbuf.h>
#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

#include <map>
#include <string>

namespace qzv::widgets {

// The symbolic icons a drawn widget paints itself (a picture widget each would double the widgets
// of a list), read from the widget's screen's icon theme at its scale factor and kept per name,
// size and colour until `forget` (a new style: the theme, or the colours, changed).
class SymbolicIconPainter {
 public:
  // Paints `name` at `size` pixels in `colour` with its top left corner at (x, y) of `widget`'s
  // drawing; an icon the theme lacks leaves its place empty.
  void paint(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int size,
             const Gdk::RGBA& colour, double x, double y);
  // The same in the widget's own colours of the moment (its style's foreground, with the theme's
  // success, warning and error colours for the parts of an icon that use them).
  void paint(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int size, double x,
             double y);
  void forget() { pictures_.clear(); }

 private:
  std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> pictures_;
};

}  // namespace qzv::widgets
