// The PDF page renderer: Poppler onto Cairo image surfaces, RGBA, compositing and PNG.
#include "song_view/sheet_viewer/pdf_raster.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qzv::song_view {

namespace {

// Cairo may deliver one PNG in several chunks, so each call appends. `closure` must be the
// std::string that the caller passed along with this function.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Owns one document reference, so the document is released on each way out, including an exception
// thrown by `onPage`. Copying it would release the same reference twice.
struct PopplerDocumentRef {
  PopplerDocument* doc = nullptr;
  ~PopplerDocumentRef() {
    if (doc) g_object_unref(doc);
  }
};

}  // namespace

// Negative sizes count as 0 and end up as one pixel. A page of 595 x 842 points at 120 dpi gives
// 991.7 x 1403.3, so 992 x 1404, well under the caps.
std::pair<int, int> pagePixelSize(double widthPoints, double heightPoints, double dpi) {
  const double scale = dpi / 72.0;
  double w = std::max(1.0, std::ceil(std::max(0.0, widthPoints) * scale));
  double h = std::max(1.0, std::ceil(std::max(0.0, heightPoints) * scale));
  double shrink = 1.0;
  if (w * h > static_cast<double>(kMaxPagePixels)) shrink = std::sqrt(static_cast<double>(kMaxPagePixels) / (w * h));
  // One factor for both sides keeps the proportions, and the strictest cap wins: 14400 x 1440
  // pixels would need 0.88 for the area but 0.57 for the side, giving about 8192 x 819.
  shrink = std::min({shrink, kMaxPageSide / w, kMaxPageSide / h});
  if (shrink < 1.0) {
    // Rounding down here keeps the result from creeping back over a cap; a very thin page still
    // keeps one pixel.
    w = std::max(1.0, std::floor(w * shrink));
    h = std::max(1.0, std::floor(h * shrink));
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

int renderPdfPages(const std::string& pdf, const std::optional<std::vector<int>>& pages, double dpi,
                   const std::function<bool(int index, PageRaster&& raster)>& onPage) {
  // The document reads the caller's bytes in place (it ends before this returns): a copy of a long
  // book's PDF for every thread that renders its pages added up.
  GBytes* data = g_bytes_new_static(pdf.data(), pdf.size());
  GError* error = nullptr;
  PopplerDocumentRef document{poppler_document_new_from_bytes(data, nullptr, &error)};
  // The document holds its own reference to the bytes, so only this function's is dropped. `pdf`
  // itself must stay alive until the document is gone.
  g_bytes_unref(data);
  if (!document.doc) {
    // The text is copied before g_clear_error frees it.
    const std::string message = error ? error->message : "not a PDF";
    g_clear_error(&error);
    throw std::runtime_error("the PDF cannot be read: " + message);
  }
  const int count = poppler_document_get_n_pages(document.doc);
  std::vector<int> order;
  if (pages) {
    // Duplicates are kept, so a page listed twice is rendered and handed over twice.
    for (int i : *pages)
      if (i >= 0 && i < count) order.push_back(i);
  } else {
    for (int i = 0; i < count; ++i) order.push_back(i);
  }
  for (int index : order) {
    PopplerPage* page = poppler_document_get_page(document.doc, index);
    if (!page) continue;
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    const auto [pw, ph] = pagePixelSize(w, h, dpi);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* cr = cairo_create(surface);
    // The scale comes from the final pixel size, not from dpi / 72, so the page fills the surface
    // exactly after rounding or shrinking. A page without a size skips the division by zero.
    if (w > 0 && h > 0) cairo_scale(cr, pw / w, ph / h);
    // Nothing is painted beneath the page, so untouched areas stay transparent until
    // `compositeOnWhite`.
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    g_object_unref(page);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    PageRaster raster;
    raster.width = pw;
    raster.height = ph;
    raster.rgba.resize(static_cast<std::size_t>(pw) * ph * 4);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    std::uint8_t* dst = raster.rgba.data();
    // Cairo's native-endian premultiplied ARGB to RGBA bytes, still premultiplied.
    for (int y = 0; y < ph; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < pw; ++x, dst += 4) {
        const std::uint32_t p = row[x];
        // The pixel 0x80402010 becomes the bytes 40 20 10 80 in hexadecimal.
        dst[0] = static_cast<std::uint8_t>(p >> 16);
        dst[1] = static_cast<std::uint8_t>(p >> 8);
        dst[2] = static_cast<std::uint8_t>(p);
        dst[3] = static_cast<std::uint8_t>(p >> 24);
      }
    }
    cairo_surface_destroy(surface);
    if (!onPage(index, std::move(raster))) break;
  }
  // This is the document's full count, even when `onPage` stopped early or pages were skipped.
  return count;
}

void compositeOnWhite(std::vector<std::uint8_t>& rgba) {
  const std::size_t groups = rgba.size() / 4;
  for (std::size_t i = 0; i < groups; ++i) {
    std::uint8_t* p = rgba.data() + i * 4;
    const int a = p[3];
    if (a == 255) continue;
    // The colours are already multiplied by alpha, so only white's share is added:
    // half-transparent red (128, 0, 0, 128) becomes (255, 127, 127, 255).
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + 255 - a));
    p[3] = 255;
  }
}

std::string renderImageToPng(const PageRaster& raster) {
  // The size check must come first, because the loop below reads width x height x 4 bytes without
  // further checks.
  if (raster.width <= 0 || raster.height <= 0 ||
      raster.rgba.size() < static_cast<std::size_t>(raster.width) * raster.height * 4)
    throw std::runtime_error("the page image is empty");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster.width, raster.height);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  const std::uint8_t* src = raster.rgba.data();
  for (int y = 0; y < raster.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < raster.width; ++x, src += 4)
      row[x] = static_cast<std::uint32_t>(src[3]) << 24 | static_cast<std::uint32_t>(src[0]) << 16 |
               static_cast<std::uint32_t>(src[1]) << 8 | src[2];
  }
  // Cairo has to be told that the pixels were written behind its back before it encodes them.
  cairo_surface_mark_dirty(surface);
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, &appendPng, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS || png.empty()) throw std::runtime_error("the page image could not be encoded");
  return png;
}

SheetPageImage pageImageFromRaster(PageRaster&& raster) {
  // Changes the caller's pixels in place, and must run before the encoding for the PNG to be
  // opaque.
  compositeOnWhite(raster.rgba);
  return SheetPageImage{renderImageToPng(raster), raster.width, raster.height};
}

std::vector<SheetPageImage> rasterizePdfPages(const std::string& pdf, int maxPages, double dpi) {
  std::vector<SheetPageImage> out;
  // The callback counts only after adding a page, so without this check a limit of 0 would still
  // give one.
  if (maxPages <= 0) return out;
  renderPdfPages(pdf, std::nullopt, dpi, [&](int, PageRaster&& raster) {
    out.push_back(pageImageFromRaster(std::move(raster)));
    return static_cast<int>(out.size()) < maxPages;
  });
  return out;
}

std::vector<SheetPageImage> rasterizeSelectedPages(const std::string& pdf, const std::vector<int>& pages, double dpi) {
  std::vector<SheetPageImage> out;
  if (pages.empty()) return out;
  renderPdfPages(pdf, pages, dpi, [&](int, PageRaster&& raster) {
    // Skipped indexes leave no placeholder, so the result can be shorter than `pages` and its
    // positions need not match.
    out.push_back(pageImageFromRaster(std::move(raster)));
    return true;
  });
  return out;
}

}  // namespace qzv::song_view
