// The one PDF page renderer of the program (Poppler onto Cairo image surfaces): the score-sheet
// viewer's pages and the print previews both come from it. A page is rendered at a dpi into
// premultiplied RGBA bytes, its pixels capped so that no page from outside can ask for more memory
// than the cap; `compositeOnWhite` makes it opaque and `renderImageToPng` encodes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qzv::song_view {

// One rendered page: premultiplied RGBA, 4 bytes a pixel, rows without padding.
struct PageRaster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The most pixels of one page (about 4000 x 4000) and the longest side.
inline constexpr std::int64_t kMaxPagePixels = 16'000'000;
inline constexpr int kMaxPageSide = 8192;

// The pixel size of a page of `widthPoints` x `heightPoints` at `dpi` (points x dpi / 72, rounded up,
// at least 1), scaled down to keep within the caps.
std::pair<int, int> pagePixelSize(double widthPoints, double heightPoints, double dpi);

// Renders the pages of `pdf` (all of them in order, or the given indexes from 0 in their order;
// indexes outside the document are skipped) at `dpi`, handing each to `onPage` with its index;
// `onPage` returns false to stop. Gives the document's page count. Throws std::runtime_error for
// bytes that are no PDF.
int renderPdfPages(const std::string& pdf, const std::optional<std::vector<int>>& pages, double dpi,
                   const std::function<bool(int index, PageRaster&& raster)>& onPage);

// Every pixel opaque over white: R, G and B each gain 255 - A (capped at 255), A becomes 255. A
// trailing incomplete group of bytes is left alone.
void compositeOnWhite(std::vector<std::uint8_t>& rgba);
// The raster as PNG bytes; throws std::runtime_error when the encoder yields nothing.
std::string renderImageToPng(const PageRaster& raster);

// One rasterised page of a PDF sheet: its PNG and pixel size.
struct SheetPageImage {
  std::string png;
  int width = 0;
  int height = 0;
};
// Opaque over white, then PNG.
SheetPageImage pageImageFromRaster(PageRaster&& raster);
// The first `maxPages` pages at `dpi`, in page order (the rendering stops after them).
std::vector<SheetPageImage> rasterizePdfPages(const std::string& pdf, int maxPages, double dpi = 120);
// The given pages (indexes from 0) at `dpi`, in the order given; empty without asking Poppler
// when `pages` is empty.
std::vector<SheetPageImage> rasterizeSelectedPages(const std::string& pdf, const std::vector<int>& pages, double dpi);

}  // namespace qzv::song_view
