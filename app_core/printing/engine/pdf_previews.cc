// PDF rasterising (through the song view's page renderer) and the preview controllers.
#include "printing/engine/pdf_previews.h"

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "core/errors.h"
#include "core/parallel_for.h"
#include "core/worker.h"
#include "diagnostics/debug_console.h"
#include "import_export/import_seams.h"
#include "printing/output/song_pdf_output.h"
#include "song_view/sheet_viewer/pdf_raster.h"

namespace qzv::printing {

namespace {

// Frees a replaced list of page images, a book's PDF or its page map, on a worker when nothing else
// holds it: freeing a few hundred images held the main loop for several milliseconds, and a whole
// book's bytes, made on a worker, gave that worker's memory back to the system from the main loop.
template <class T>
void releaseOffMainLoop(std::shared_ptr<T> held) {
  if (held && held.use_count() == 1) core::detail::postToBackgroundWorker([held = std::move(held)]() mutable { held.reset(); });
}

// Frees a raster's PDF off the main loop when the raster ends, however it ends.
struct ReleasedOffMainLoop {
  std::shared_ptr<const std::string>& pdf;
  ~ReleasedOffMainLoop() { releaseOffMainLoop(std::move(pdf)); }
};

// A rendered page as the PNG of a preview: opaque over white, encoded fast rather than small.
void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Writes the opaque RGB rows; false when libpng fails. Kept apart from objects with destructors:
// libpng reports errors by a long jump back here.
bool writeRgbPng(std::string& out, const std::vector<png_bytep>& rows, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, &appendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A preview page is encoded once and decoded once: no filtering and run-length compression,
  // which keep mostly white pages small and cost a fraction of the default settings.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows hold RGBX: the fourth byte is dropped
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A rendered page as the PNG of a preview: opaque over white.
std::string previewPng(song_view::PageRaster&& raster) {
  song_view::compositeOnWhite(raster.rgba);
  std::vector<png_bytep> rows(static_cast<std::size_t>(std::max(0, raster.height)));
  for (int y = 0; y < raster.height; ++y) {
    rows[static_cast<std::size_t>(y)] = raster.rgba.data() + static_cast<std::size_t>(y) * raster.width * 4;
  }
  std::string png;
  if (raster.width <= 0 || raster.height <= 0 || !writeRgbPng(png, rows, raster.width, raster.height) || png.empty()) {
    throw std::runtime_error("the page image could not be encoded");
  }
  return png;
}

// The pages of a book rendered before they are shown: two runs of pages for each core.
constexpr int kPagesPerCoreInABatch = 12;

// Page images to share, their bytes moved.
std::vector<PreviewImage> shared(std::vector<std::string>&& pngs) {
  std::vector<PreviewImage> out;
  out.reserve(pngs.size());
  for (auto& png : pngs) out.push_back(std::make_shared<const std::string>(std::move(png)));
  return out;
}

}  // namespace

std::shared_ptr<import_export::PdfFirstPage> pdfFirstPagePart() {
  struct FirstPage final : import_export::PdfFirstPage {
    std::string firstPagePng(const std::string& pdf, double dpi) override {
      auto pages = rasterizePdf(pdf, dpi, 1);
      return pages.pngs.empty() ? std::string() : std::move(pages.pngs.front());
    }
  };
  return std::make_shared<FirstPage>();
}

RasterizedPdf rasterizePdf(const std::string& pdf, double dpi, int maxImages) {
  RasterizedPdf out;
  std::optional<std::vector<int>> pages;
  if (maxImages <= 0) pages.emplace();
  out.pageCount = song_view::renderPdfPages(pdf, pages, dpi, [&](int, song_view::PageRaster&& raster) {
    out.pngs.push_back(previewPng(std::move(raster)));
    return static_cast<int>(out.pngs.size()) < maxImages;
  });
  out.truncated = out.pageCount > static_cast<int>(out.pngs.size());
  return out;
}

namespace {

// Pages go to the page threads in runs of a few: each run opens the document once, and the runs
// spread over the threads.
constexpr int kRun = 6;
int runsOf(int from, int to) { return (to - from + kRun - 1) / kRun; }

// Pages [from, to) of the PDF as PNGs at `dpi`, rendered on the threads' slots past the first: the
// calling thread (slot 0) only waits.
std::vector<std::string> rasterizePagesOn(core::KeptThreads& threads, const std::string& pdf, double dpi, int from, int to) {
  const int count = to - from;
  const int runs = runsOf(from, to);
  std::vector<std::string> pngs(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  threads.run([&](int slot) {
    if (slot == 0) return;
    for (int run = next++; run < runs && !failed; run = next++) {
      std::vector<int> pages;
      for (int i = from + run * kRun; i < std::min(to, from + (run + 1) * kRun); ++i) pages.push_back(i);
      try {
        song_view::renderPdfPages(pdf, pages, dpi, [&](int index, song_view::PageRaster&& raster) {
          pngs[static_cast<std::size_t>(index - from)] = previewPng(std::move(raster));
          return true;
        });
      } catch (...) {
        failed = true;
        throw;
      }
    }
  });
  return pngs;
}

// The page threads of one raster of the book preview, kept from batch to batch: a batch wakes them
// instead of starting threads of its own (a freshly started thread could keep the main loop's core
// until the scheduler's tick). They start with the first batch, on the background worker that runs
// it (with its priority), one for each usable core, and end on a background worker when the raster
// is done with them, wherever it lets go of them last.
class PageThreads {
 public:
  PageThreads() = default;
  PageThreads(const PageThreads&) = delete;
  PageThreads& operator=(const PageThreads&) = delete;
  ~PageThreads() {
    if (threads_) core::detail::postToBackgroundWorker([threads = std::shared_ptr<core::KeptThreads>(std::move(threads_))] {});
  }
  // Used by one batch at a time, on a background worker.
  std::vector<std::string> rasterize(const std::string& pdf, double dpi, int from, int to) {
    if (to <= from) return {};
    if (!threads_) threads_ = std::make_unique<core::KeptThreads>(core::usableCores());
    return rasterizePagesOn(*threads_, pdf, dpi, from, to);
  }

 private:
  std::unique_ptr<core::KeptThreads> threads_;
};

}  // namespace

std::vector<std::string> rasterizePdfPagesInParallel(const std::string& pdf, double dpi, int from, int to) {
  if (to <= from) return {};
  // As many threads as there are cores, not as the pool has: each holds a Poppler document of the
  // book and a page's pixels. They are threads of their own, started by the calling thread (with
  // its priority), which only waits: a thread that ends leaves its memory arena to the next one
  // started, where the pool's threads would each keep one grown to a render's size.
  core::KeptThreads threads(std::min(runsOf(from, to), core::usableCores()));
  return rasterizePagesOn(threads, pdf, dpi, from, to);
}

FullBookPreview::FullBookPreview(Builder build, core::Clock& clock) : build_(std::move(build)), clock_(clock) {}

void FullBookPreview::open() { lifetime_.spawn(render(kPreviewDpi), "full-book preview", "print"); }

void FullBookPreview::inputsChanged() {
  refine_.cancel();
  releaseOffMainLoop(std::exchange(refinePdf_, nullptr));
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
  const auto it = s.pageMap->find(*s.pendingJump);
  if (it == s.pageMap->end()) return;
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
  releaseOffMainLoop(std::exchange(refinePdf_, nullptr));
  if (!shortSlice_) shortSlice_.emplace();
  next.loading = true;
  next.error.reset();
  set(std::move(next));
  BuiltBook book;
  try {
    book = co_await build_();
  } catch (...) {
    if (state().generation != generation) co_return;
    fail("Full-book preview failed: ", std::current_exception());
    co_return;
  }
  if (state().generation != generation) co_return;  // a newer render has started
  auto mapped = state();
  auto olderMap = std::exchange(mapped.pageMap, std::make_shared<const SongPageMap>(std::move(book.pageMap)));
  set(std::move(mapped));
  releaseOffMainLoop(std::move(olderMap));
  if (!book.rest) {
    co_await rasterize(std::make_shared<const std::string>(std::move(book.pdf)), generation, dpi);
    co_return;
  }
  // The first pages are shown while the whole book is built.
  std::vector<PreviewImage> first;
  std::shared_ptr<const std::string> whole;
  std::exception_ptr error;
  try {
    auto early = std::make_shared<const std::string>(std::move(book.pdf));
    auto shown = co_await core::onBackgroundWorker([early, dpi, older = state().pages, pageCount = book.pageCount] {
      auto images = shared(std::move(rasterizePdf(*early, dpi, kFirstPreviewPages).pngs));
      auto pages = withFirstPages(images, *older, pageCount);
      return std::make_pair(std::move(images), std::move(pages));
    });
    if (state().generation != generation) co_return;
    first = std::move(shown.first);
    auto next = state();
    PreviewImages older = std::exchange(next.pages, std::move(shown.second));
    next.pageCount = book.pageCount;
    set(std::move(next));
    releaseOffMainLoop(std::move(older));
    whole = std::make_shared<const std::string>(co_await book.rest());
  } catch (...) {
    error = std::current_exception();
  }
  if (state().generation != generation) co_return;
  if (error) {
    fail("Full-book preview failed: ", error);
    co_return;
  }
  co_await rasterize(std::move(whole), generation, dpi, std::move(first));
}

void FullBookPreview::fail(const char* console, std::exception_ptr error) {
  shortSlice_.reset();
  diagnostics::debugPrint(console + core::errorText(error));
  auto failed = state();
  failed.loading = false;
  failed.error = core::errorText(error);
  set(std::move(failed));
}

PreviewImages withFirstPages(const std::vector<PreviewImage>& first, const std::vector<PreviewImage>& older, int pageCount) {
  const auto limit = static_cast<std::size_t>(std::min(pageCount, kFullBookPreviewPageLimit));
  std::vector<PreviewImage> pages(first.begin(), first.end());
  for (std::size_t i = pages.size(); i < std::min(older.size(), limit); ++i) pages.push_back(older[i]);
  return std::make_shared<const std::vector<PreviewImage>>(std::move(pages));
}

core::Task<void> FullBookPreview::rasterize(std::shared_ptr<const std::string> pdf, int generation, double dpi,
                                            std::vector<PreviewImage> shown) {
  const ReleasedOffMainLoop releasePdf{pdf};
  PreviewImages pages;
  int pageCount = 0;
  std::exception_ptr error;
  if (!shortSlice_) shortSlice_.emplace();
  try {
    if (shown.empty()) {
      auto first = co_await core::onBackgroundWorker([pdf, dpi, older = state().pages] {
        RasterizedPdf raster = rasterizePdf(*pdf, dpi, kFirstPreviewPages);
        auto images = shared(std::move(raster.pngs));
        auto early = withFirstPages(images, *older, raster.pageCount);
        return std::make_tuple(std::move(images), std::move(early), raster.pageCount);
      });
      if (state().generation != generation) co_return;
      shown = std::move(std::get<0>(first));
      pageCount = std::get<2>(first);
      if (pageCount > static_cast<int>(shown.size())) {
        auto next = state();
        PreviewImages older = std::exchange(next.pages, std::move(std::get<1>(first)));
        next.pageCount = pageCount;
        set(std::move(next));
        releaseOffMainLoop(std::move(older));
      }
    } else {
      pageCount = (co_await core::onBackgroundWorker([pdf] { return rasterizePdf(*pdf, 0, 0); })).pageCount;
    }
    const int to = std::min(pageCount, kFullBookPreviewPageLimit);
    // The pages are rendered a batch at a time, and each batch takes the place of the older images
    // of its pages at once: the book's old and new images are not all held together, and the pages
    // come in as they are ready. The batches of a raster run on the same page threads.
    const int batch = kPagesPerCoreInABatch * std::max(1, core::usableCores());
    const auto threads = std::make_shared<PageThreads>();
    while (static_cast<int>(shown.size()) < to) {
      const int from = static_cast<int>(shown.size()), end = std::min(to, from + batch);
      auto images = co_await core::onBackgroundWorker(
          [pdf, dpi, from, end, threads] { return shared(threads->rasterize(*pdf, dpi, from, end)); });
      if (state().generation != generation) co_return;
      shown.insert(shown.end(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
      if (static_cast<int>(shown.size()) == to) break;
      auto next = state();
      PreviewImages older = std::exchange(next.pages, withFirstPages(shown, *next.pages, pageCount));
      next.pageCount = pageCount;
      set(std::move(next));
      releaseOffMainLoop(std::move(older));
    }
    pages = std::make_shared<const std::vector<PreviewImage>>(std::move(shown));
  } catch (...) {
    error = std::current_exception();
  }
  if (state().generation != generation) co_return;
  if (error) {
    fail("Full-book preview raster failed: ", error);
    co_return;
  }
  auto done = state();
  PreviewImages older = std::exchange(done.pages, std::move(pages));
  done.pageCount = pageCount;
  done.truncated = pageCount > static_cast<int>(done.pages->size());
  done.loading = false;
  set(std::move(done));
  shortSlice_.reset();
  releaseOffMainLoop(std::move(older));
  tryJump();
  if (dpi < kPreviewDpi) {
    // The PDF waits for the refine in a member, not in the timer: a timer keeps its function after
    // it fired, and with it the whole book's bytes.
    refinePdf_ = std::move(pdf);
    refine_.start(std::chrono::milliseconds(450),
                  [this, generation] {
                    if (auto pdf = std::exchange(refinePdf_, nullptr)) {
                      lifetime_.spawn(rasterize(std::move(pdf), generation, kPreviewDpi), "full-book preview refine", "print");
                    }
                  },
                  clock_);
  }
}

FullBookPreview::Builder fullBookBuilder(std::function<BookPreviewInputs()> inputs) {
  // The songs of the first pages keep their layout; the others keep their page counts and are laid
  // out again as the rest of the book is written.
  auto cache = std::make_shared<BookLayoutCache>(static_cast<std::size_t>(kFirstPreviewPages));
  return [inputs, cache]() -> core::Task<BuiltBook> {
    co_return co_await core::onBackgroundWorker([in = inputs(), cache]() mutable {
      BookPdfRequest r = std::move(in.request);
      if (in.entries) r.entries = *in.entries;
      auto prepared = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).prepareBook(std::move(r), cache);
      BuiltBook book;
      book.pageMap = prepared->pageMap();
      book.pageCount = prepared->frontPages() + prepared->songPages();
      if (book.pageCount <= kFirstPreviewPages) {
        book.pdf = prepared->pdf();
        return book;
      }
      book.pdf = prepared->pdf(kFirstPreviewPages);
      // The book goes on the worker that writes it: freeing its songs' layouts takes a while.
      auto held = std::make_shared<std::shared_ptr<PreparedBook>>(std::move(prepared));
      book.rest = [held]() -> core::Task<std::string> {
        co_return co_await core::onBackgroundWorker([held] {
          auto whole = std::exchange(*held, nullptr);
          return whole ? whole->pdf() : std::string();
        });
      };
      return book;
    });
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
    auto pdf = std::make_shared<const std::string>(co_await build_());
    if (state().generation != generation) co_return;
    raster = co_await core::onWorker([pdf, dpi = dpi_] { return rasterizePdf(*pdf, dpi); });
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
