// The rules of the print dialogs, free of the toolkit: scale steps, paper names, the preview
// viewer's zoom and scroll geometry, the layout picker's shown name and the preview's refresh
// counter.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "core/container.h"
#include "core/notifier.h"
#include "printing/pdf/pdf_document.h"
#include "settings/print_settings.h"
#include "settings/stored_settings.h"

namespace qzv::printing {

// One press of a scale slider's minus or plus: the value in whole percent (halves away from zero)
// plus `step`, clamped to 20..(100 × max), as a fraction.
double printScaleStep(double current, int step, double max);

// The paper's name as the paper menu spells it: "A4", "US Letter", "US Legal".
std::string_view paperSizeName(settings::PaperSize paper);

// ---- The preview viewer ----

inline constexpr double kPreviewZoomMin = 0.3, kPreviewZoomMax = 1.0;
inline constexpr double kPreviewPageGap = 12, kPreviewListPadding = 12;
inline constexpr int kThumbnailStripMinPages = 4;
inline constexpr double kThumbnailStripWidth = 132;

double clampPreviewZoom(double zoom);

// What the zoom bar shows for a zoom.
struct PreviewZoomBarState {
  bool canZoomOut = false;
  bool canZoomIn = false;
  bool canActualSize = false;
  double sliderValue = 1.0;
  int percent = 100;
  bool operator==(const PreviewZoomBarState&) const = default;
};
PreviewZoomBarState previewZoomBarState(double zoom);

// The geometry of the page list for a pane and a page shape (height / width).
struct PreviewGeometry {
  double paneWidth = 1;   // the list's width minus 24, within 1..1,000,000
  double paneHeight = 0;
  double zoom = 1.0;
  double ratio = 1.0;     // page height / page width
  double pageWidth() const { return paneWidth * zoom; }
  double pageHeight() const { return paneWidth * zoom * ratio; }
  double pageStride() const { return pageHeight() + kPreviewPageGap; }
  // The list's whole height for `pages` pages, padding included.
  double contentHeight(int pages) const;
};
PreviewGeometry previewGeometry(double availableWidth, double availableHeight, double zoom, double ratio);
double pageRatio(const PdfPageFormat& format);

// The zoom at which one whole page fits the pane's height (clamped); none while the pane is unmeasured.
std::optional<double> fitPageZoom(double paneWidth, double paneHeight, double ratio);
// The scroll offset that shows page `page` (from 0) at the top, within 0..maxOffset.
double pageScrollOffset(const PreviewGeometry& geometry, int page, double maxOffset);
// The reading position in pages of an offset, before a relayout for a new page shape.
double readingPosition(double offset, double paneWidth, double zoom, double newRatio);
bool showsThumbnailStrip(int pages);
// The index of the first page that shows at `offset` and the number of pages up to `offset + height`.
struct VisiblePages {
  int first = 0;
  int last = -1;  // inclusive; below first when none
};
VisiblePages visiblePages(const PreviewGeometry& geometry, int pages, double offset, double height);

// The ease-in-out curve (cubic 0.42, 0, 0.58, 1) at t in 0..1.
double easeInOut(double t);

// A request to scroll the viewer to a page; new when either number differs from the last one's.
struct PreviewPageRequest {
  int page = 0;
  int number = 0;
  bool operator==(const PreviewPageRequest&) const = default;
};

// ---- The layout picker ----

// The name the picker shows in app-wide mode: the active layout's, while no current settings are
// given or they equal the layout's; else none (the default label).
std::optional<std::string> shownLayoutName(const std::optional<settings::ActivePrintLayout>& active,
                                           const std::optional<settings::PrintSettings>& current);

// ---- The song print dialog ----

// The preview's refresh counter: starts at 0, set back to 0 when the song print dialog opens, and
// otherwise only counts up; each new value renders the preview again.
class PrintPreviewRefreshTick : public core::Notifier<int> {
 public:
  PrintPreviewRefreshTick() : core::Notifier<int>(0) {}
  static std::shared_ptr<PrintPreviewRefreshTick> create(core::Container&) {
    return std::make_shared<PrintPreviewRefreshTick>();
  }
  void bump() { set(state() + 1); }
  void reset() { set(0); }
};

// The name of a saved or shared PDF without its extension: the title made safe for a file name
// (control characters and / \\ : * ? " < > | become "_", runs of white space one blank, no
// leading dot), `fallback` when nothing is left.
std::string songPrintFileBaseName(std::string_view title, std::string_view fallback = "song");

// The column count the dialog opens with: the text's columns directive when it has one, else the
// count in effect.
int songDialogColumnCount(std::string_view chordProText, int current);

// ---- The set-list book's entry list ----

// A drop of the dragged row on row `target`: the move (from, to); none when the row refuses it
// (its own row).
std::optional<std::pair<int, int>> rowDropMove(int dragged, int target);
// A drop after the last entry; none for the last entry itself.
std::optional<std::pair<int, int>> endDropMove(int dragged, int count);
// The entry an arrow key selects from `current` (-1: none); none when the key changes nothing.
std::optional<int> arrowKeyTarget(int current, int count, bool down);
// The add-songs search: the trimmed, lower-case query inside the title or the artist.
bool matchesSongSearch(std::string_view title, std::string_view artist, std::string_view query);

}  // namespace qzv::printing
