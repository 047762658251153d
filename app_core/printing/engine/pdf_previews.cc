// PDF rasterising (through the song view's page renderer) and the preview controllers.
#include "printing/engine/pdf_previews.h"

#include <cmath>
#include <stdexcept>

#include "core/errors.h"
#include "diagnostics/debug_console.h"
#include "printing/output/song_pdf_output.h"
#include "song_view/sheet_viewer/pdf_raster.h"

namespace qzv::printing {

RasterizedPdf rasterizePdf(const std::string& pdf, double dpi, int maxImages) {
  RasterizedPdf out;
  std::optional<std::vector<int>> pages;
  if (maxImages <= 0) pages.emplace();
  out.pageCount = song_view::renderPdfPages(pdf, pages, dpi, [&](int, song_view::PageRaster&& raster) {
    out.pngs.push_back(song_view::pageImageFromRaster(std::move(raster)).png);
    return static_cast<int>(out.pngs.size()) < maxImages;
  });
  out.truncated = out.pageCount > static_cast<int>(out.pngs.size());
  return out;
}

FullBookPreview::FullBookPreview(Builder build, core::Clock& clock) : build_(std::move(build)), clock_(clock) {}

void FullBookPreview::open() { lifetime_.spawn(render(kPreviewDpi), "full-book preview", "print"); }

void FullBookPreview::inputsChanged() {
  refine_.cancel();
  debounce_.call([this] { lifetime_.spawn(render(kDraftPreviewDpi), "full-book preview", "print"); }, clock_);
}

void FullBookPreview::selectEntry(const std::string& entryId) {
  auto next = state();
  next.pendingJump = entryId;
  set(std::move(next));
  tryJump();
}

void FullBookPreview::tryJump() {
  const auto& s = state();
  if (!s.pendingJump) return;
  const auto it = s.pageMap.find(*s.pendingJump);
  if (it == s.pageMap.end()) return;
  auto next = s;
  next.pendingJump.reset();
  next.jumpPage = it->second;
  ++next.jumpCounter;
  set(std::move(next));
}

core::Task<void> FullBookPreview::render(double dpi) {
  auto next = state();
  const int generation = ++next.generation;
  refine_.cancel();
  next.loading = true;
  next.error.reset();
  set(std::move(next));
  BuiltBook book;
  try {
    book = co_await build_();
  } catch (...) {
    if (state().generation != generation) co_return;
    const auto error = std::current_exception();
    diagnostics::debugPrint("Full-book preview failed: " + core::errorText(error));
    auto failed = state();
    failed.loading = false;
    failed.error = core::errorText(error);
    set(std::move(failed));
    co_return;
  }
  if (state().generation != generation) co_return;  // a newer render has started
  auto mapped = state();
  mapped.pageMap = std::move(book.pageMap);
  set(std::move(mapped));
  co_await rasterize(std::move(book.pdf), generation, dpi);
}

core::Task<void> FullBookPreview::rasterize(std::string pdf, int generation, double dpi) {
  RasterizedPdf raster;
  try {
    raster = rasterizePdf(pdf, dpi, kFullBookPreviewPageLimit);
  } catch (...) {
    if (state().generation != generation) co_return;
    diagnostics::debugPrint("Full-book preview raster failed: " + core::errorText(std::current_exception()));
    auto failed = state();
    failed.loading = false;
    failed.error = core::errorText(std::current_exception());
    set(std::move(failed));
    co_return;
  }
  if (state().generation != generation) co_return;
  auto shown = state();
  shown.pages = std::move(raster.pngs);
  shown.pageCount = raster.pageCount;
  shown.truncated = raster.truncated;
  shown.loading = false;
  set(std::move(shown));
  tryJump();
  if (dpi < kPreviewDpi) {
    refine_.start(std::chrono::milliseconds(450),
                  [this, pdf = std::move(pdf), generation] {
                    lifetime_.spawn(rasterize(pdf, generation, kPreviewDpi), "full-book preview refine", "print");
                  },
                  clock_);
  }
}

FullBookPreview::Builder fullBookBuilder(std::function<BookPdfRequest()> request) {
  return [request]() -> core::Task<BuiltBook> {
    BuiltBook book;
    BookPdfRequest r = request();
    r.onPageMap = [&book](const SongPageMap& map) { book.pageMap = map; };
    book.pdf = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(r);
    co_return book;
  };
}

core::Task<void> PdfPreview::render() {
  auto next = state();
  const int generation = ++next.generation;
  next.loading = true;
  next.error.reset();
  set(std::move(next));
  std::optional<RasterizedPdf> raster;
  std::optional<std::string> error;
  try {
    const std::string pdf = co_await build_();
    if (state().generation != generation) co_return;
    raster = rasterizePdf(pdf, dpi_);
  } catch (...) {
    error = core::errorText(std::current_exception());
  }
  // An older render that ends after a newer one started shows nothing, not even its error.
  if (state().generation != generation) co_return;
  auto done = state();
  done.loading = false;
  if (raster) done.pages = std::move(raster->pngs);
  done.error = error;
  set(std::move(done));
}

}  // namespace qzv::printing
