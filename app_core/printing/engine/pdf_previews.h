// On-screen previews of PDFs as page images: the full-book preview (debounced at 80 dpi after edits,
// refined at 110 dpi, at most 250 page images), the set-list list preview and the song preview.
// Every render takes a generation number: a result of an older render never replaces a newer one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/scheduler_slice.h"
#include "core/task.h"
#include "printing/engine/book_pdf.h"

namespace qzv::import_export {
class PdfFirstPage;
}

namespace qzv::printing {

struct RasterizedPdf {
  std::vector<std::string> pngs;  // one PNG per page, up to the limit
  int pageCount = 0;
  bool truncated = false;         // more pages than images
};

// Every page of the PDF as a PNG at `dpi`; pages past `maxImages` are only counted. Fails on bytes
// that are no PDF.
RasterizedPdf rasterizePdf(const std::string& pdf, double dpi, int maxImages = 1 << 30);
// Pages [from, to) of the PDF as PNGs at `dpi`, rendered at once on the calling thread and threads
// it starts, one for each usable core (each with a Poppler document of its own), at the calling
// thread's priority. Blocks: call it on a (background) worker.
std::vector<std::string> rasterizePdfPagesInParallel(const std::string& pdf, double dpi, int from, int to);
// The import screens' preview of a PDF's first page, drawn by `rasterizePdf`.
std::shared_ptr<import_export::PdfFirstPage> pdfFirstPagePart();

inline constexpr int kFullBookPreviewPageLimit = 250;
inline constexpr double kPreviewDpi = 110, kDraftPreviewDpi = 80, kSongPreviewDpi = 150;
// The pages of a book preview shown before the others are rendered.
inline constexpr int kFirstPreviewPages = 4;

struct BuiltBook {
  std::string pdf;
  SongPageMap pageMap;
  // When set, `pdf` holds only the book's first pages (numbered as in the whole book), the whole
  // book has about `pageCount` pages, and `rest` builds it.
  std::function<core::Task<std::string>()> rest;
  int pageCount = 0;
};

// Page images (PNG bytes), shared: a new list replaces the whole list, so that states are copied
// and compared without their images, and a list that keeps some images of another shares them.
using PreviewImage = std::shared_ptr<const std::string>;
using PreviewImages = std::shared_ptr<const std::vector<PreviewImage>>;

// The images of a render's first pages in front of the older images of the pages after them (the
// reading position holds until the rest are rendered), at most as many as `pageCount` allows.
PreviewImages withFirstPages(const std::vector<PreviewImage>& first, const std::vector<PreviewImage>& older, int pageCount);

struct FullBookPreviewState {
  bool loading = true;
  std::optional<std::string> error;
  PreviewImages pages = std::make_shared<const std::vector<PreviewImage>>();  // never null
  bool truncated = false;
  int pageCount = 0;
  int generation = 0;
  // Shared: a state is copied at every change, and a long book's map would be copied with it.
  std::shared_ptr<const SongPageMap> pageMap = std::make_shared<const SongPageMap>();  // never null
  std::optional<std::string> pendingJump;
  int jumpPage = 0;
  int jumpCounter = 0;
  bool operator==(const FullBookPreviewState&) const = default;
};

class FullBookPreview : public core::Notifier<FullBookPreviewState> {
 public:
  using Builder = std::function<core::Task<BuiltBook>()>;
  explicit FullBookPreview(Builder build, core::Clock& clock = core::clock());

  // Renders at 110 dpi (the screen opened). A render builds the book and rasterises its pages on the
  // worker pool; the first pages are shown (loading still on) while the others are rendered.
  void open();
  // The inputs changed: one render at 80 dpi 240 ms after the last change.
  void inputsChanged();
  // The selected entry changed: the preview jumps to its first page once the page map knows it.
  void selectEntry(const std::string& entryId);

  core::Task<void> render(double dpi);

 private:
  // Rasterises the pages of `pdf`; `shown` are its first pages already rendered at `dpi`.
  core::Task<void> rasterize(std::shared_ptr<const std::string> pdf, int generation, double dpi,
                             std::vector<PreviewImage> shown = {});
  void tryJump();
  // A failed build or raster: the console line and the error shown.
  void fail(const char* console, std::exception_ptr error);

  Builder build_;
  core::Clock& clock_;
  core::Debouncer debounce_{std::chrono::milliseconds(240)};
  // While a render runs, the main loop wakes on time beside the threads that render.
  std::optional<core::ShortSchedulerSlice> shortSlice_;
  core::Timer refine_;
  std::shared_ptr<const std::string> refinePdf_;  // the book the refine renders, until it starts
  core::Lifetime lifetime_;
};

// What the preview's build reads on the main thread: the book's request but for its entries, and the
// entries shared (a list nobody changes once made), copied into the request on the worker that builds
// the book: copying a long book's entries (their texts, voicings and sheet pages) held the main loop
// for about a millisecond at 1,000 songs.
struct BookPreviewInputs {
  BookPdfRequest request;  // its entries are `entries`
  std::shared_ptr<const std::vector<SetlistPrintEntry>> entries;  // none: no entries
};

// A builder of the full book for the preview: the book of `inputs` (read on the main thread) with
// its page map, built on the worker pool. The builder keeps each song's page count between its
// builds, and the laid-out pages of the songs on the first pages, so a render after an option change
// counts again only the songs the change touches and shows its first pages without laying them
// out; the other songs are laid out again, a window at a time, as the rest of the book is written.
FullBookPreview::Builder fullBookBuilder(std::function<BookPreviewInputs()> inputs);

struct PdfPreviewState {
  bool loading = true;
  std::optional<std::string> error;
  std::vector<std::string> pages;
  int generation = 0;
  bool operator==(const PdfPreviewState&) const = default;
};

// A preview of one PDF (the song, the set-list list): each render takes a generation number and only
// the newest render's result is shown.
class PdfPreview : public core::Notifier<PdfPreviewState> {
 public:
  using Builder = std::function<core::Task<std::string>()>;
  PdfPreview(Builder build, double dpi) : build_(std::move(build)), dpi_(dpi) {}
  core::Task<void> render();

 private:
  Builder build_;
  double dpi_;
};

}  // namespace qzv::printing
