// On-screen previews of PDFs as page images: the full-book preview (debounced at 80 dpi after edits,
// refined at 110 dpi, at most 250 page images), the set-list list preview and the song preview.
// Every render takes a generation number: a result of an older render never replaces a newer one.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "printing/engine/book_pdf.h"

namespace qzv::printing {

struct RasterizedPdf {
  std::vector<std::string> pngs;  // one PNG per page, up to the limit
  int pageCount = 0;
  bool truncated = false;         // more pages than images
};

// Every page of the PDF as a PNG at `dpi`; pages past `maxImages` are only counted. Fails on bytes
// that are no PDF.
RasterizedPdf rasterizePdf(const std::string& pdf, double dpi, int maxImages = 1 << 30);

inline constexpr int kFullBookPreviewPageLimit = 250;
inline constexpr double kPreviewDpi = 110, kDraftPreviewDpi = 80, kSongPreviewDpi = 150;

struct BuiltBook {
  std::string pdf;
  SongPageMap pageMap;
};

struct FullBookPreviewState {
  bool loading = true;
  std::optional<std::string> error;
  std::vector<std::string> pages;
  bool truncated = false;
  int pageCount = 0;
  int generation = 0;
  SongPageMap pageMap;
  std::optional<std::string> pendingJump;
  int jumpPage = 0;
  int jumpCounter = 0;
  bool operator==(const FullBookPreviewState&) const = default;
};

class FullBookPreview : public core::Notifier<FullBookPreviewState> {
 public:
  using Builder = std::function<core::Task<BuiltBook>()>;
  explicit FullBookPreview(Builder build, core::Clock& clock = core::clock());

  // Renders at 110 dpi (the screen opened).
  void open();
  // The inputs changed: one render at 80 dpi 240 ms after the last change.
  void inputsChanged();
  // The selected entry changed: the preview jumps to its first page once the page map knows it.
  void selectEntry(const std::string& entryId);

  core::Task<void> render(double dpi);

 private:
  core::Task<void> rasterize(std::string pdf, int generation, double dpi);
  void tryJump();

  Builder build_;
  core::Clock& clock_;
  core::Debouncer debounce_{std::chrono::milliseconds(240)};
  core::Timer refine_;
  core::Lifetime lifetime_;
};

// A builder of the full book for the preview: the book of `request` with its page map.
FullBookPreview::Builder fullBookBuilder(std::function<BookPdfRequest()> request);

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
