// A symbolic icon of the desktop theme painted in one colour with Cairo, for drawn controls.
#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

#include <string>

#include "core/color.h"

namespace qzv::widgets {

// The shape of the theme's icon `name` at `pixels` device pixels across: an image whose alpha is
// the icon's ink (its colours are the theme's and are not used). Each name and size is read and
// drawn once and kept until the icon theme changes (a symbolic icon loaded for a colour is read
// and drawn several times over, and again for every other colour); none when the theme lacks it.
Cairo::RefPtr<Cairo::ImageSurface> symbolicIconShape(const std::string& name, int pixels);

// Fills the shape of `name` at `pixels` device pixels with `colour`, its top left corner at (x, y)
// and scaled by `scale` (1 / the widget's scale factor draws each pixel on one device pixel); an
// icon the theme lacks leaves its place empty.
void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int pixels, double x,
                       double y, const Gdk::RGBA& colour, double scale = 1.0);

// Paints the icon `name` at `size` pixels with its top left corner at (x, y), scaled by `scale`, in
// `colour` (its alpha fades the icon); an icon the theme lacks leaves its place empty.
void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size, double x, double y,
                       core::Argb colour, double scale = 1.0);

// For a drawn widget that paints theme icons itself (a picture widget each would double the
// widgets of a list): `name` at `size` pixels with its top left corner at (x, y) of `widget`'s
// drawing, sharp at the widget's scale factor, in `colour` or else in the widget's foreground of
// the moment (hover, pressed, insensitive).
void paintSymbolicIcon(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int size,
                       const Gdk::RGBA& colour, double x, double y);
void paintSymbolicIcon(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, int size,
                       double x, double y);

// The double arrow of the toggles that show and hide a side panel, pointing left or right.
inline const char* doubleArrowIconName(bool pointsLeft) {
  return pointsLeft ? "media-seek-backward-symbolic" : "media-seek-forward-symbolic";
}

}  // namespace qzv::widgets
