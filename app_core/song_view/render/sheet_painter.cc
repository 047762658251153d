// Paints a laid-out song sheet with Cairo and Pango.
#include "song_view/render/sheet_painter.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "song_view/render/text_metrics.h"
#include "widgets/text_measure.h"

namespace qzv::song_view {

namespace {

// Turns the paint operations of a laid-out sheet into Cairo and Pango calls. For a vertical band,
// paint asks the layout for the operations that meet it, wraps each in its own save and restore,
// and dispatches on its kind. Text goes through layoutOf, which shapes a run on first use at a
// reference size and keeps the layout with its scale. That cache serves one content object at a
// time, and the painter owns the references in it.
void setColor(cairo_t* cr, core::Argb c) {
  cairo_set_source_rgba(cr, core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0,
                        core::alphaOf(c) / 255.0);
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    return;
  }
  // Starts a fresh subpath, since otherwise cairo_arc would draw a line from the current point to
  // the first corner. The arcs run clockwise from the top right, and Cairo joins them with the
  // straight edges.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

SheetPainter::SheetPainter() = default;

SheetPainter::~SheetPainter() {
  for (PangoLayout* l : layouts_) {
    // Slots of runs that were never painted are still null.
    if (l) g_object_unref(l);
  }
}

PangoLayout* SheetPainter::layoutOf(const SheetContent& content, int run) {
  // Another content object or run count drops every layout, because slots are matched to runs by
  // index alone.
  if (content_ != &content || layouts_.size() != content.runs.size()) {
    for (PangoLayout* l : layouts_) {
      if (l) g_object_unref(l);
    }
    layouts_.assign(content.runs.size(), nullptr);
    scales_.assign(content.runs.size(), 1.0);
    content_ = &content;
  }
  PangoLayout*& slot = layouts_[run];
  if (!slot) {
    const TextRun& r = content.runs[run];
    const ReferenceShape shape = referenceShapeOf(r.style);
    widgets::TextContext ctx;
    ctx.pango = sheetPangoContext();
    // release() hands the reference to the slot; the destructor or the next reset gives it back.
    slot = widgets::makeLayout(ctx, shape.style, r.text).release();
    scales_[run] = shape.scale;
  }
  return slot;
}

void SheetPainter::paint(cairo_t* cr, const SheetContent& content, const SheetLayout& layout, double top,
                         double bottom, const std::vector<double>& sidewaysOffsets) {
  for (const std::uint32_t index : layout.opsBetween(top, bottom)) {
    const PaintOp& op = layout.ops[index];
    cairo_save(cr);
    if (op.sidewaysRow >= 0 && op.sidewaysRow < static_cast<int>(layout.sidewaysRows.size())) {
      const Rect& band = layout.sidewaysRows[op.sidewaysRow].rect;
      // The clip is set before the translation, so the band stays put while its content slides
      // under it. A row without an offset is drawn unscrolled.
      cairo_rectangle(cr, band.x, band.y, band.w, band.h);
      cairo_clip(cr);
      if (op.sidewaysRow < static_cast<int>(sidewaysOffsets.size())) {
        cairo_translate(cr, -sidewaysOffsets[op.sidewaysRow], 0);
      }
    }
    switch (op.kind) {
      case PaintOp::Kind::fill:
      case PaintOp::Kind::rule:
        setColor(cr, op.color);
        roundedRect(cr, op.rect, op.radius);
        cairo_fill(cr);
        break;
      case PaintOp::Kind::stroke:
        setColor(cr, op.color);
        cairo_set_line_width(cr, op.lineWidth);
        // Insetting by half a unit keeps a stroke of width 1 inside the rectangle: x 10 and w 100
        // give a path from 10.5 to 109.5, which covers 10 to 110.
        roundedRect(cr, Rect{op.rect.x + 0.5, op.rect.y + 0.5, op.rect.w - 1, op.rect.h - 1}, op.radius);
        cairo_stroke(cr);
        break;
      case PaintOp::Kind::text: {
        const TextRun& r = content.runs[op.run];
        PangoLayout* pl = layoutOf(content, op.run);
        // Read after layoutOf, which fills in the scale when it first shapes the run.
        const double scale = scales_[op.run];
        setColor(cr, r.style.color.value_or(0xFF000000));
        // Set on every paint because the cached layout keeps the width of its last use; -1 turns
        // wrapping off.
        pango_layout_set_width(pl, op.wrapWidth > 0 ? referenceWrapWidth(op.wrapWidth, scale) : -1);
        pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
        const int lines = pango_layout_get_line_count(pl);
        for (int i = 0; i < lines; ++i) {
          PangoLayoutLine* line = pango_layout_get_line_readonly(pl, i);
          cairo_save(cr);
          // Moves to the line's baseline in sheet units before scaling, so the scale affects the
          // glyphs and not the spacing. With y 40, baseline 15 and lineBox 20, the lines sit at 55
          // and 75.
          cairo_translate(cr, op.rect.x, op.rect.y + op.baseline + i * r.lineBox);
          cairo_scale(cr, scale, scale);
          cairo_move_to(cr, 0, 0);
          pango_cairo_show_layout_line(cr, line);
          cairo_restore(cr);
        }
        break;
      }
      case PaintOp::Kind::chordDiagram:
        if (op.diagram >= 0 && op.diagram < static_cast<int>(content.diagrams.size())) {
          content.diagrams[static_cast<std::size_t>(op.diagram)].paint(cr, op.rect.x, op.rect.y, content.diagramScheme,
                                                                       loadingTurn);
        }
        break;
      case PaintOp::Kind::pageIcon: {
        // A sheet of paper cut by a dashed line.
        const Rect& b = op.rect;
        setColor(cr, op.color);
        cairo_set_line_width(cr, std::max(1.0, b.w / 12));
        cairo_rectangle(cr, b.x + b.w * 0.2, b.y + b.h * 0.05, b.w * 0.6, b.h * 0.9);
        cairo_stroke(cr);
        // Set after the outline is stroked, so that the paper's edge stays solid; the closing
        // restore removes the dash.
        const double dash[] = {b.w / 8, b.w / 10};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, b.x, b.y + b.h / 2);
        cairo_line_to(cr, b.x + b.w, b.y + b.h / 2);
        cairo_stroke(cr);
        break;
      }
      case PaintOp::Kind::columnsIcon: {
        // Two columns side by side.
        const Rect& b = op.rect;
        setColor(cr, op.color);
        cairo_set_line_width(cr, std::max(1.0, b.w / 12));
        cairo_rectangle(cr, b.x + b.w * 0.08, b.y + b.h * 0.1, b.w * 0.36, b.h * 0.8);
        cairo_rectangle(cr, b.x + b.w * 0.56, b.y + b.h * 0.1, b.w * 0.36, b.h * 0.8);
        cairo_stroke(cr);
        break;
      }
    }
    cairo_restore(cr);
  }
}

void SheetPainter::paintDropCaret(cairo_t* cr, const Rect& lyric, const Rect& caret, core::Argb primary) {
  cairo_save(cr);
  setColor(cr, core::withAlpha(primary, 0.1));
  cairo_rectangle(cr, lyric.x, lyric.y, lyric.w, lyric.h);
  cairo_fill(cr);
  setColor(cr, core::withAlpha(primary, 0.85));
  cairo_rectangle(cr, caret.x, caret.y, caret.w, caret.h);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace qzv::song_view
