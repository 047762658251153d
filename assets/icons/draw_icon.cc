// Draws the application's icon at each of its seven sizes: a guitar pick carrying a small chord
// diagram, on a rounded square. Usage: draw_icon <folder for icon_<size>.png and Icon.png> <app.png>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Cairo's y axis points down, so the four arcs run clockwise from the top right corner, and
// cairo_arc joins each to the last with a straight edge. The new sub-path keeps a leftover current
// point from being joined to the first arc.
void roundedSquare(cairo_t* cr, double s, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A pick: wide rounded top, narrowing to a rounded point at the bottom.
void pick(cairo_t* cr, double s) {
  // `bottom` is a guide for the control points, not the tip: the lower curve reaches only bottom -
  // 0.045 s, so at size 256 the tip lies near y = 209, not 220.
  double cx = s / 2, top = s * 0.17, bottom = s * 0.86, half = s * 0.33;
  cairo_move_to(cr, cx, top);
  cairo_curve_to(cr, cx + half * 1.15, top, cx + half * 1.2, top + s * 0.28, cx + half * 0.55, bottom - s * 0.12);
  cairo_curve_to(cr, cx + half * 0.25, bottom - s * 0.02, cx - half * 0.25, bottom - s * 0.02, cx - half * 0.55,
                 bottom - s * 0.12);
  cairo_curve_to(cr, cx - half * 1.2, top + s * 0.28, cx - half * 1.15, top, cx, top);
  cairo_close_path(cr);
}

bool draw(int size, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double s = size;

  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0.16, 0.10, 0.33);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0.05, 0.33, 0.42);
  roundedSquare(cr, s, s * 0.2);
  cairo_set_source(cr, bg);
  cairo_fill(cr);
  // The context holds its own reference to the gradient, so this gives up only the local one.
  cairo_pattern_destroy(bg);

  pick(cr, s);
  cairo_set_source_rgb(cr, 0.98, 0.80, 0.30);
  cairo_fill(cr);

  if (size >= 24) {
    // The chord diagram: four strings, three frets, two fingers.
    double left = s * 0.38, right = s * 0.62, top = s * 0.30, bottom = s * 0.60;
    cairo_set_source_rgb(cr, 0.16, 0.10, 0.33);
    cairo_set_line_width(cr, std::max(1.0, s / 48));
    for (int i = 0; i < 4; ++i) {
      double x = left + (right - left) * i / 3;
      cairo_move_to(cr, x, top);
      cairo_line_to(cr, x, bottom);
    }
    for (int j = 0; j < 4; ++j) {
      double y = top + (bottom - top) * j / 3;
      cairo_move_to(cr, left, y);
      cairo_line_to(cr, right, y);
    }
    cairo_stroke(cr);
    // The top line is drawn again, thicker: about 10.7 pixels over 5.3 at size 256.
    cairo_set_line_width(cr, std::max(1.5, s / 24));
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, right, top);
    cairo_stroke(cr);
    double dot = std::max(1.5, s * 0.035);
    // A sixth of the height is the middle of the first fret's space, and half is the middle of the
    // second's. Each fill clears the path, so no line joins the dots.
    cairo_arc(cr, left + (right - left) / 3, top + (bottom - top) / 6, dot, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, left + 2 * (right - left) / 3, top + (bottom - top) / 2, dot, 0, 2 * M_PI);
    cairo_fill(cr);
  }

  cairo_destroy(cr);
  // A surface that could not be created ignores the drawing and reports its error here, so this
  // one check covers both cases.
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) std::fprintf(stderr, "draw_icon: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_icon <asset icon folder> <app.png>\n");
    return 2;
  }
  std::string folder = argv[1];
  bool ok = true;
  // `&=` still calls draw after a failure, so one unwritable file does not stop the others but
  // makes the exit code 1.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) ok &= draw(size, folder + "/icon_" + std::to_string(size) + ".png");
  ok &= draw(256, folder + "/Icon.png");
  ok &= draw(256, argv[2]);
  return ok ? 0 : 1;
}
