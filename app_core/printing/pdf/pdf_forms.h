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

// Ends the page on a PDF context that `pdfPaintRecurring` paints on (before cairo_show_page): the
// next page counts its paintings of each drawing afresh.
void pdfFormsPageEnded(cairo_t* cr);

// Appends the bytes of `value` to a key.
template <class T>
void appendKeyBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace qzv::printing
