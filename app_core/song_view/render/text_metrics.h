// Text measurement for the song sheet: widths through a process-wide cache, line metrics per style,
// the kerning that a word split by a chord loses, caret positions for drops, and wrapping at a width.
// Main thread only.
//
// The sheet lays its text out in its own Pango context, with unhinted metrics and unrounded glyph
// positions: there a text at any size is exactly its shape at one reference size, scaled. Every
// measurement is made at the reference size and scaled, and the painter draws the reference layout
// scaled the same way, so the drawn text fits its measured box exactly at every size and a new
// size (a zoom or size slider step) neither loads a font nor measures a text again.
#pragma once

#include <pango/pango.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text_style.h"

namespace qzv::song_view {

// The sheet's Pango context (96 dpi, unhinted metrics, unrounded positions).
PangoContext* sheetPangoContext();

// The font size every sheet text is laid out at; a style's text is that layout scaled by `scale`.
inline constexpr double kReferenceFontSize = 64.0;
struct ReferenceShape {
  core::TextStyle style;  // the style at the reference size (letter spacing scaled alike), no colour or line height
  double scale = 1.0;     // style size / reference size
};
ReferenceShape referenceShapeOf(const core::TextStyle& style);
// A wrap width for a layout at the reference size, in Pango units.
inline int referenceWrapWidth(double width, double scale) {
  return std::max(1, static_cast<int>(width / scale * PANGO_SCALE));
}

// The width of the text laid out left to right on one line. Cached by (text, style but its size):
// at most 512 entries; a hit becomes the newest, the oldest goes when the cache grows beyond that
// (and in the open sheet's widths, see below).
double measureTextWidth(const std::string& text, const core::TextStyle& style);
inline constexpr std::size_t kTextWidthCacheSize = 512;
// The number of entries in the width cache (for tests) and whether (text, style) is cached.
std::size_t textWidthCacheSize();
bool textWidthCached(const std::string& text, const core::TextStyle& style);
void clearTextWidthCache();

// The widths one sheet measured, kept for its next build. A sheet may hold more distinct texts than
// the process-wide cache, and a size or zoom step measures every one of them again (the reference
// widths stay the same); while a `SheetWidthsScope` is open on it, `measureTextWidth` reads and
// fills it first. It keeps only what the last build measured, so it holds one sheet's texts.
class SheetTextWidths {
 public:
  // The widths kept from the last build.
  std::size_t size() const { return last_.size(); }

 private:
  friend class SheetWidthsScope;
  friend double measureTextWidth(const std::string& text, const core::TextStyle& style);
  std::unordered_map<std::string, double> last_, current_;
};

// Makes `measureTextWidth` use the widths for as long as it lives (one build); at its end they hold
// exactly what was measured meanwhile. None: the process-wide cache alone.
class SheetWidthsScope {
 public:
  explicit SheetWidthsScope(SheetTextWidths* widths);
  ~SheetWidthsScope();
  SheetWidthsScope(const SheetWidthsScope&) = delete;
  SheetWidthsScope& operator=(const SheetWidthsScope&) = delete;

 private:
  SheetTextWidths* widths_;
  SheetTextWidths* outer_;
};

// Ascent and descent of the style's font at its size.
struct FontMetrics {
  double ascent = 0;
  double descent = 0;
};
FontMetrics fontMetricsOf(const core::TextStyle& style);

// A box of height size × line height: the top of the box to the baseline (the glyphs centred in it).
double baselineInBox(const core::TextStyle& style, double boxHeight);

// Width of a + width of b − width of a followed by b; 0 when either is empty or the result is not
// above 0.
double kerningOverlap(const std::string& a, const std::string& b, const core::TextStyle& style);

// The x of the caret before each UTF-8 character boundary of the text (one more than the number of
// characters), and the byte offset of each boundary.
struct CaretStops {
  std::vector<double> x;
  std::vector<int> byteOffsets;
};
CaretStops caretStopsOf(const std::string& text, const core::TextStyle& style);

// The text wrapped at the width: the number of lines and the widest line.
struct WrappedText {
  int lines = 1;
  double width = 0;
};
WrappedText wrapTextAt(const std::string& text, const core::TextStyle& style, double width);

}  // namespace qzv::song_view
