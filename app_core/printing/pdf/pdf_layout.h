// The layout facility of PDF output: content made of text spans, stacks, rows, wrapping rows,
// boxes, insets, framed boxes, images and custom painting, measured with Pango (on the private font
// set of pdf_fonts.h) and painted on any Cairo context, a PDF page's above all.
//
// Lengths are PDF points. Content is laid out for a maximum width (infinity for its natural
// width), keeps the size it took, and is then painted at a position. A node may be laid out again
// for another width; painting uses the last layout.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/pdf/pdf_fonts.h"

namespace qzv::printing {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct PdfColor {
  double r = 0, g = 0, b = 0, a = 1;
  static constexpr PdfColor rgb(int red, int green, int blue) { return {red / 255.0, green / 255.0, blue / 255.0, 1.0}; }
  // 0xAARRGGBB, each channel divided by 255.
  static PdfColor argb(std::uint32_t value);
  bool operator==(const PdfColor&) const = default;
};

struct PdfSize {
  double width = 0, height = 0;
};

struct PdfInsets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static PdfInsets all(double v) { return {v, v, v, v}; }
  static PdfInsets symmetric(double horizontal, double vertical) { return {horizontal, vertical, horizontal, vertical}; }
};

struct PdfTextStyle {
  PdfFontRef font;
  std::vector<PdfFontRef> fallback;  // tried in order for characters the font lacks
  double size = 12;
  std::optional<PdfColor> color;     // none: black
  int maxLines = 0;                  // 0: no limit; beyond the limit the text ends with an ellipsis
  double lineSpacing = 0;            // extra space between wrapped lines
};

enum class PdfAlign { start, center, end };

class PdfLayoutContext;
struct PdfTextGlyphs;  // pdf_gathered_text.h

class PdfNode {
 public:
  virtual ~PdfNode() = default;
  // Lays the node out within `maxWidth` and returns (and keeps) the size it takes.
  virtual PdfSize layout(PdfLayoutContext& ctx, double maxWidth) = 0;
  virtual void paint(cairo_t* cr, double x, double y) const = 0;
  PdfSize size() const { return size_; }
  // How much a flexible child of a row takes of the width left (0: not flexible).
  virtual int flex() const { return 0; }

 protected:
  PdfSize size_;
};
using PdfContent = std::shared_ptr<PdfNode>;

// What layout needs: the Pango context over the private font set. One per document (and thread).
class PdfLayoutContext {
 public:
  // `textsPerGeneration`: how many shared texts each of the two generations holds (see
  // `sharedText`).
  explicit PdfLayoutContext(std::size_t textsPerGeneration = kSharedTextsPerGeneration);
  ~PdfLayoutContext();
  PdfLayoutContext(const PdfLayoutContext&) = delete;
  PdfLayoutContext& operator=(const PdfLayoutContext&) = delete;

  PangoContext* pango();
  // A laid-out text as the nodes that show it keep it: its logical extents (Pango units) and its
  // glyphs, ready to be painted; the Pango layout itself only where Pango must draw it (a text
  // that runs right to left or lacks a glyph). A book keeps thousands of these: a layout with its
  // lines and shaped runs weighs several times its glyphs.
  struct SharedText {
    PangoRectangle logical{};
    std::shared_ptr<const PdfTextGlyphs> glyphs;  // none: drawn through `layout`
    PangoLayout* layout = nullptr;                // held only without glyphs
    SharedText() = default;
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;
    ~SharedText();
  };
  // The text under `key` (its text, style and width), laid out by `make` the first time: a text
  // that many nodes show alike (a chord name, a chorus line) is shaped once per context while it is
  // in use (the context keeps the texts used lately, two generations at most, not all it ever
  // shaped).
  std::shared_ptr<const SharedText> sharedText(const std::string& key, const std::function<PangoLayout*()>& make);
  // A start-aligned text on one line at its natural width, shared as `sharedText` shares it. A
  // text whose letters are of one simple script (Latin, Cyrillic, Greek), in a face that has all
  // its characters, is one run of that face: where the face's substitutions and positions never
  // reach across a space beside its characters it is put together from its words and spaces, each
  // shaped once per context (the words a book's songs share are shaped once, not in every line),
  // and otherwise shaped as one run. Either gives the glyphs and extents Pango's layout of the
  // whole text gives. Any other text is laid out by `make` (given the text; `make` lays out any
  // text in the style, which `face`, the key's part before the text, names).
  std::shared_ptr<const SharedText> sharedLine(const std::string& key, std::string_view face, std::string_view text,
                                               const std::function<PangoLayout*(std::string_view)>& make);
  // Lets go of the shared texts that no content holds (a document done with its layouts).
  void releaseSharedTexts();
  // How many shared texts each of the two generations holds unless the context is told otherwise.
  static constexpr std::size_t kSharedTextsPerGeneration = 4096;
  // Held while content laid out with this context is used on a thread that shares it with others
  // (Pango's fonts are shared by the layouts of one context).
  std::mutex& inUse() { return inUse_; }

 private:
  struct TextLayouts;
  struct LineWords;
  std::mutex inUse_;
  std::unique_ptr<TextLayouts> texts_;  // after inUse_: made with the generation size
  std::unique_ptr<LineWords> words_;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  unsigned generation_ = 0;
};

// A text span. `align` places wrapped lines within the width given (center and end take it all).
PdfContent pdfText(std::string_view text, const PdfTextStyle& style, PdfAlign align = PdfAlign::start);
// Children one below the other; the column is as wide as its widest child.
PdfContent pdfColumn(std::vector<PdfContent> children, PdfAlign cross = PdfAlign::start, double spacing = 0);
// Children side by side; flexible children share the width left. `cross` aligns them vertically.
PdfContent pdfRow(std::vector<PdfContent> children, PdfAlign cross = PdfAlign::start, double spacing = 0);
// A flexible child of a row (takes its share of the width left).
PdfContent pdfExpanded(PdfContent child, int flex = 1);
// Empty flexible space in a row.
PdfContent pdfSpacer();
// Children side by side, wrapping onto further runs at the width given.
PdfContent pdfWrap(std::vector<PdfContent> children, PdfAlign cross = PdfAlign::start, double spacing = 0,
                   double runSpacing = 0);
// A box of a fixed width and/or height (the child's size where one is not given; none: empty).
PdfContent pdfBox(std::optional<double> width, std::optional<double> height, PdfContent child = nullptr);
PdfContent pdfPadding(PdfInsets insets, PdfContent child);
// The child centred (or at the end) in the whole width given.
PdfContent pdfAlign(PdfContent child, PdfAlign align);
// The child centred both ways in the width given and `height`.
PdfContent pdfCentered(PdfContent child, double height);
// A frame around the child: inner padding, border width and colour (no border at width 0), corner
// radius, and a fill behind the child.
PdfContent pdfFramed(PdfContent child, PdfInsets padding, double borderWidth, PdfColor borderColor, double radius,
                     std::optional<PdfColor> fill = std::nullopt);
// A horizontal rule across the width given.
PdfContent pdfRule(double thickness, PdfColor color, std::optional<double> width = std::nullopt);
// The child in its place but not painted.
PdfContent pdfInvisible(PdfContent child);
// The child on one line, never wrapped: scaled down to the width given when it is wider.
PdfContent pdfFitWidth(PdfContent child);
// The child painted shifted by (dx, dy); its place in the layout stays.
PdfContent pdfShifted(PdfContent child, double dx, double dy);
// Custom painting in a box of the given size; `paint` draws with (0, 0) at the box's corner.
PdfContent pdfPaint(double width, double height, std::function<void(cairo_t*)> paint);
// An image (PNG, or any format GdkPixbuf reads: JPEG, WebP, ...) scaled to fit the box (aspect
// kept), centred. Fails on bytes that are no image.
PdfContent pdfImage(const std::string& imageBytes, double width, double height);
// The image as PNG bytes (PNG bytes as they are). Fails on bytes that are no image.
std::string imageAsPng(const std::string& bytes);
// Children placed at fixed positions over a box of the given size (a page background).
struct PdfPositioned {
  double left = 0, top = 0;
  PdfContent child;
};
PdfContent pdfStack(double width, double height, std::vector<PdfPositioned> children);

}  // namespace qzv::printing
