// Symbolic theme icons painted in one colour.
#include "widgets/ui/symbolic_icon.h"

#include <gdk/gdk.h>
#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>
#include <glibmm/fileutils.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace qzv::widgets {

namespace {

// The icon read once at `pixels` across: an SVG file through the SVG loader named (the bytes are
// not sniffed for their type), anything else as the theme loads it.
Glib::RefPtr<Gdk::Pixbuf> loadIcon(const Gtk::IconInfo& info, int pixels) {
  const std::string file = info.get_filename();
  // The test is case-sensitive, and an icon without a file has an empty name; both that and other
  // file types go to `load_icon`.
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0) {
    const std::string bytes = Glib::file_get_contents(file);
    auto loader = Gdk::PixbufLoader::create("svg");
    // The loader is captured by reference because the signal fires during the write or close
    // below; a copied pointer would make the loader keep itself alive.
    loader->signal_size_prepared().connect([&loader, pixels](int width, int height) {
      // The longer side at `pixels`, as the theme's forced size draws it.
      const double fit = static_cast<double>(pixels) / std::max(1, std::max(width, height));
      loader->set_size(std::max(1, static_cast<int>(std::lround(width * fit))),
                       std::max(1, static_cast<int>(std::lround(height * fit))));
    });
    loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
    // Closing marks the end of the data, so the picture is fetched only afterwards. Read and parse
    // errors are thrown as `Glib::Error` and caught in `symbolicIconShape`.
    loader->close();
    return loader->get_pixbuf();
  }
  return info.load_icon();
}

// An entry with an empty shape is a valid result meaning the icon could not be had. `followsTheme`
// keeps the theme signal from being connected more than once.
struct ShapeCache {
  std::map<std::pair<std::string, int>, Cairo::RefPtr<Cairo::ImageSurface>> shapes;
  bool followsTheme = false;
};

ShapeCache& shapeCache() {
  static ShapeCache cache;
  return cache;
}

}  // namespace

// Returns a counted pointer, so a shape the caller holds outlives a clearing of the cache.
Cairo::RefPtr<Cairo::ImageSurface> symbolicIconShape(const std::string& name, int pixels) {
  auto& cache = shapeCache();
  const auto key = std::make_pair(name, pixels);
  if (auto found = cache.shapes.find(key); found != cache.shapes.end()) return found->second;
  auto theme = Gtk::IconTheme::get_default();
  if (!cache.followsTheme) {
    // Another theme (or icons added to this one) draws the shapes anew.
    cache.followsTheme = true;
    theme->signal_changed().connect([] { shapeCache().shapes.clear(); });
  }
  Cairo::RefPtr<Cairo::ImageSurface> shape;
  try {
    if (auto info = theme->lookup_icon(name, pixels, Gtk::ICON_LOOKUP_FORCE_SIZE)) {
      if (auto pixbuf = loadIcon(info, pixels)) {
        cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), 1, nullptr);
        // The image wrapper is only valid for an image surface. It takes over the existing
        // reference (`true`), while a surface of another type is released here.
        if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
          shape = Cairo::RefPtr<Cairo::ImageSurface>(new Cairo::ImageSurface(surface, true));
        } else {
          cairo_surface_destroy(surface);
        }
      }
    }
  } catch (const Glib::Error&) {
    // Unreadable: kept as none, as a missing icon is.
  }
  // Stored even when empty, so a missing icon is not looked up again on every draw.
  cache.shapes.emplace(key, shape);
  return shape;
}

void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int pixels, double x,
                       double y, const Gdk::RGBA& colour, double scale) {
  const auto shape = symbolicIconShape(name, pixels);
  if (!shape) return;
  cr->save();
  // Moving before scaling keeps x and y in the caller's units: with x 10 and scale 0.5 the icon
  // starts at 10, not 5.
  cr->translate(x, y);
  cr->scale(scale, scale);
  cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
  // The mask uses only the shape's alpha; the colour comes from the source set above.
  cr->mask(shape, 0, 0);
  cr->restore();
}

void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size, double x, double y,
                       core::Argb colour, double scale) {
  Gdk::RGBA fg;
  // Alpha sits in the top byte, then red, green and blue: 0x80FF0000 becomes full red at about
  // half opacity.
  fg.set_rgba(((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
              ((colour >> 24) & 0xFF) / 255.0);
  paintSymbolicIcon(cr, std::string(name), size, x, y, fg, scale);
}

void paintSymbolicIcon(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int size,
                       const Gdk::RGBA& colour, double x, double y) {
  // At size 16 and factor 2 the shape is made 32 pixels across and drawn at 0.5, so it covers 16
  // units with one image pixel per device pixel.
  const int scale = std::max(1, widget.get_scale_factor());
  paintSymbolicIcon(cr, name, size * scale, x, y, colour, 1.0 / scale);
}

void paintSymbolicIcon(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int size,
                       double x, double y) {
  auto style = widget.get_style_context();
  // The state is read at each draw, so the colour follows hover or insensitivity without a new
  // shape.
  paintSymbolicIcon(widget, cr, name, size, style->get_color(style->get_state()), x, y);
}

}  // namespace qzv::widgets
