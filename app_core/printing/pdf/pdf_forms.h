// Drawings that recur on the pages of a PDF (a chord diagram, a cell's frame) recorded once per
// document and painted wherever they stand: the PDF holds each as one form that its pages refer to,
// instead of the same path written out at every place.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

namespace qzv::printing {

// Paints at the current origin what `draw` draws in a box `width` × `height` (nothing past the box
// shows). On a PDF surface the drawing is recorded the first time `key` comes on this context and
// painted from that recording each time after; `key` must name everything the drawing depends on.
// On other surfaces `draw` draws directly, clipped to the box.
void pdfPaintRecurring(cairo_t* cr, const std::string& key, double width, double height,
                       const std::function<void(cairo_t*)>& draw);

// Strokes the current path as cairo_stroke does. Into the recording of a recurring drawing (which
// only a PDF plays back) the stroke is kept with a coarse tolerance: the PDF is given the path
// itself, and the tolerance only decides how finely Cairo works out the stroke's extents, which
// it does each time a page paints the drawing. The path must be built before (its arcs follow the
// tolerance they are drawn with).
void pdfStroke(cairo_t* cr);

// Ends the page on a PDF context that `pdfPaintRecurring` paints on (before cairo_show_page): the
// next page counts its paintings of each drawing afresh.
void pdfFormsPageEnded(cairo_t* cr);

// Appends the bytes of `value` to a key.
template <class T>
void appendKeyBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace qzv::printing
