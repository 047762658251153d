// Texts of a PDF page gathered by face and colour and drawn together at the page's end: one text
// object per face and colour instead of one per word, which makes the page's content (and Cairo's
// work of writing it) far smaller. The page's texts never overlap one another, and nothing painted
// after a text covers it, so the order they are drawn in does not show.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <memory>
#include <string_view>

#include "printing/pdf/pdf_layout.h"

namespace qzv::printing {

// Texts shown on `cr` from now on are gathered until `pdfDrawGatheredTexts`.
void pdfGatherTexts(cairo_t* cr);
// The glyphs of a laid-out text, which no longer need its layout; none when Pango is to draw the
// text itself (it runs right to left, or lacks a glyph).
std::shared_ptr<const PdfTextGlyphs> pdfTextGlyphsOf(PangoLayout* layout);
// The same for a text shaped already as one left-to-right run of `font`: `glyphs` over all of
// `text`, from x = 0 at `baseline` (Pango units).
std::shared_ptr<const PdfTextGlyphs> pdfTextGlyphsOfRun(const PangoGlyphString* glyphs, std::string_view text,
                                                        PangoFont* font, int baseline);
// The text at (x, y) in `color`: gathered when `cr` gathers texts and its transformation is the
// identity, else drawn at once.
void pdfShowTextGlyphs(cairo_t* cr, const PdfTextGlyphs& glyphs, double x, double y, const PdfColor& color);
// Draws the texts gathered so far (each face and colour as one run of glyphs) and forgets them.
void pdfDrawGatheredTexts(cairo_t* cr);

}  // namespace qzv::printing
