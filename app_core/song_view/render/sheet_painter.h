// Paints a laid-out song sheet onto any Cairo context: a widget's, an image surface's or a PDF
// page's. Knows nothing of GTK.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <memory>
#include <vector>

#include "song_view/render/sheet_model.h"

namespace qzv::song_view {

class SheetPainter {
 public:
  SheetPainter();
  ~SheetPainter();
  SheetPainter(const SheetPainter&) = delete;
  SheetPainter& operator=(const SheetPainter&) = delete;

  // Paints the operations of `layout` that meet the band [top, bottom) of the sheet, in sheet
  // coordinates (the caller translates). `sidewaysOffsets` holds, per row that scrolls sideways,
  // how far it is scrolled.
  void paint(cairo_t* cr, const SheetContent& content, const SheetLayout& layout, double top, double bottom,
             const std::vector<double>& sidewaysOffsets = {});

  // Where the loading rings of diagrams whose shapes are still read stand, in turns.
  double loadingTurn = 0;

  // A tint and a caret where a dragged chord would land.
  static void paintDropCaret(cairo_t* cr, const Rect& lyric, const Rect& caret, core::Argb primary);

 private:
  PangoLayout* layoutOf(const SheetContent& content, int run);

  const SheetContent* content_ = nullptr;  // the content the cached layouts belong to
  std::vector<PangoLayout*> layouts_;  // per run: its text at the reference size
  std::vector<double> scales_;         // per run: its size / the reference size
};

}  // namespace qzv::song_view
