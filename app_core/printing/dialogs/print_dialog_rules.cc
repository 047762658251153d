// The print dialogs' rules.
#include "printing/dialogs/print_dialog_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "chordpro/text_util.h"
#include "printing/compose/page_formats.h"

namespace qzv::printing {

// The step is taken in whole percent, so repeated presses do not pile up fractions: 1.234 becomes
// 123, plus 1 is 124, which gives 1.24. `max` must round to 20 percent or more, since std::clamp
// needs its bounds in order.
double printScaleStep(double current, int step, double max) {
  const double percent = std::round(current * 100) + step;  // std::round rounds halves away from zero
  return std::clamp(percent, 20.0, std::round(max * 100)) / 100;
}

// Values outside the three papers still get a name: above 2 they read as US Legal, below 0 as A4.
std::string_view paperSizeName(settings::PaperSize paper) {
  const int index = static_cast<int>(paper);
  if (index >= 2) return "US Legal";
  if (index == 1) return "US Letter";
  return "A4";
}

double clampPreviewZoom(double zoom) {
  // NaN alone differs from itself; std::clamp would hand it on unchanged, as comparisons with it
  // are false.
  if (!(zoom == zoom)) return kPreviewZoomMax;
  return std::clamp(zoom, kPreviewZoomMin, kPreviewZoomMax);
}

PreviewZoomBarState previewZoomBarState(double zoom) {
  PreviewZoomBarState s;
  s.canZoomOut = zoom > kPreviewZoomMin;
  s.canZoomIn = zoom < kPreviewZoomMax;
  s.canActualSize = zoom < kPreviewZoomMax;
  // The slider takes the clamped zoom and the percent the raw one: a zoom of 1.2 gives 1.0 and
  // 120.
  s.sliderValue = clampPreviewZoom(zoom);
  s.percent = static_cast<int>(std::lround(zoom * 100));
  return s;
}

double PreviewGeometry::contentHeight(int pages) const {
  if (pages <= 0) return 2 * kPreviewListPadding;
  // Gaps lie only between pages, so there is one fewer than pages; without the early return, zero
  // pages would subtract a gap.
  return 2 * kPreviewListPadding + pages * pageHeight() + (pages - 1) * kPreviewPageGap;
}

PreviewGeometry previewGeometry(double availableWidth, double availableHeight, double zoom, double ratio) {
  PreviewGeometry g;
  g.paneWidth = std::clamp(availableWidth - 24, 1.0, 1'000'000.0);
  // The height stays whole here, unlike the width: fitPageZoom takes its own 24 off.
  g.paneHeight = std::max(0.0, availableHeight);
  g.zoom = zoom;
  g.ratio = ratio;
  return g;
}

double pageRatio(const PdfPageFormat& format) {
  return format.width > 0 && format.height > 0 ? format.height / format.width : std::sqrt(2.0);
}

std::optional<double> fitPageZoom(double paneWidth, double paneHeight, double ratio) {
  if (!(paneWidth > 0) || !(paneHeight > 0)) return std::nullopt;
  // A pane of 376 by 524 with a ratio of 1.414 gives 500 / 531.7, about 0.94. A height under 24
  // makes the quotient negative, which the clamp turns into the smallest zoom.
  return clampPreviewZoom((paneHeight - 24) / (paneWidth * ratio));
}

double pageScrollOffset(const PreviewGeometry& geometry, int page, double maxOffset) {
  // The inner max keeps the clamp's bounds in order when `maxOffset` is negative.
  return std::clamp(page * geometry.pageStride(), 0.0, std::max(0.0, maxOffset));
}

// Undoes pageScrollOffset as long as width, zoom and ratio are those the offset was made with,
// because both use the same stride.
double readingPosition(double offset, double paneWidth, double zoom, double newRatio) {
  const double stride = paneWidth * zoom * newRatio + kPreviewPageGap;
  return stride > 0 ? offset / stride : 0;
}

bool showsThumbnailStrip(int pages) { return pages >= kThumbnailStripMinPages; }

VisiblePages visiblePages(const PreviewGeometry& geometry, int pages, double offset, double height) {
  VisiblePages v;
  if (pages <= 0) return v;
  const double stride = geometry.pageStride();
  // With the padding taken off, page i starts at i × stride. At offset 0 this is -12, whose floor
  // of -1 the clamp below lifts to page 0.
  const double top = offset - kPreviewListPadding;
  v.first = std::clamp(static_cast<int>(std::floor(top / stride)), 0, pages - 1);
  // A page whose top is below the visible end does not show.
  v.last = std::clamp(static_cast<int>(std::floor((top + height) / stride)), 0, pages - 1);
  if (v.first * stride + geometry.pageHeight() < top) ++v.first;  // only the gap below it showed
  if (v.first > v.last) v.last = v.first - 1;
  return v;
}

double easeInOut(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Solve x(u) = t for the curve's parameter u, then give y(u).
  const auto bezier = [](double a, double b, double u) {
    const double v = 1 - u;
    return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
  };
  // x(u) rises steadily over 0..1, so halving the interval closes in on the one u with x(u) = t;
  // 40 halvings leave an error near 1e-12.
  double lo = 0, hi = 1, u = t;
  for (int i = 0; i < 40; ++i) {
    u = (lo + hi) / 2;
    if (bezier(0.42, 0.58, u) < t) lo = u; else hi = u;
  }
  return bezier(0.0, 1.0, u);
}

std::optional<std::string> shownLayoutName(const std::optional<settings::ActivePrintLayout>& active,
                                           const std::optional<settings::PrintSettings>& current) {
  if (!active) return std::nullopt;
  if (current && !(*current == active->settings)) return std::nullopt;
  return active->name;
}

std::string songPrintFileBaseName(std::string_view title, std::string_view fallback) {
  std::string name;
  bool blank = false;
  for (char c : title) {
    // Read as unsigned so that the bytes of UTF-8 letters, negative in a signed char, do not pass
    // for control characters below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      blank = true;
      continue;
    }
    // A blank is written only once a further character follows, which drops leading and trailing
    // white space and joins runs.
    if (blank && !name.empty()) name += ' ';
    blank = false;
    const bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                     c == '|' || u < 0x20 || u == 0x7f;
    name += bad ? '_' : c;
  }
  // A name starting with a dot would be a hidden file.
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  return name.empty() ? std::string(fallback) : name;
}

int songDialogColumnCount(std::string_view chordProText, int current) {
  // Only a directive's count is clamped; `current` goes back as it came.
  if (const auto columns = columnsFromDirective(chordProText)) return std::clamp(*columns, 1, settings::kColumnCountMax);
  return current;
}

std::optional<std::pair<int, int>> rowDropMove(int dragged, int target) {
  if (dragged == target) return std::nullopt;
  // The destination counts the rows with the dragged one taken out, so targets below it move up by
  // one: row 0 dropped on row 4 goes to 3, while row 3 dropped on row 0 goes to 0.
  return std::pair{dragged, dragged < target ? target - 1 : target};
}

std::optional<std::pair<int, int>> endDropMove(int dragged, int count) {
  if (count <= 0 || dragged == count - 1) return std::nullopt;
  return std::pair{dragged, count - 1};
}

// The selection does not wrap at either end, and with nothing selected (-1) neither key starts
// one.
std::optional<int> arrowKeyTarget(int current, int count, bool down) {
  if (down) {
    if (current < 0 || current >= count - 1) return std::nullopt;
    return current + 1;
  }
  if (current < 1) return std::nullopt;
  return current - 1;
}


bool matchesSongSearch(std::string_view title, std::string_view artist, std::string_view query) {
  const auto first = query.find_first_not_of(" \t\n\r");
  // A blank query matches every song; returning here also keeps npos out of the substr below.
  if (first == std::string_view::npos) return true;
  const auto last = query.find_last_not_of(" \t\n\r");
  const std::string q = chordpro::toLowerCase(query.substr(first, last - first + 1));
  return chordpro::toLowerCase(title).find(q) != std::string::npos || chordpro::toLowerCase(artist).find(q) != std::string::npos;
}

}  // namespace qzv::printing
