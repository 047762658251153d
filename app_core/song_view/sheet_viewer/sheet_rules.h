// The score-sheet viewer's rules, free of widgets: how a sheet is loaded (the decision, the
// presentation of a download's outcome, the Wi-Fi failure kinds), which pages a sharper pass
// re-rasterises, the zoom steps of the wheel and the two-finger pinch, and the page layout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sheets/sheet_attachment.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::song_view {

// At most this many pages of a PDF are shown; the first rendering asks for one more to tell that
// the file was longer.
inline constexpr int kSheetPageCap = 60;
inline constexpr double kSheetBaseDpi = 120;
inline constexpr double kSheetMaxDpi = 240;
inline constexpr double kSheetMinZoom = 1.0;
inline constexpr double kSheetMaxZoom = 4.0;
inline constexpr double kWheelZoomStep = 1.15;

// Why the viewer shows no sheet.
enum class SheetUnavailableKind { missingMetadata, fileNotOnDevice, downloading, downloadFailed, fileUnreadable };

enum class SheetLoadDecision { render, download, notOnDevice };
// A local file renders; without one a remote copy is downloaded when the account can fetch it.
SheetLoadDecision decideSheetLoad(bool hasLocalFile, bool hasRemote, bool canFetchAttachments);

// The cloud download's outcome and its member name ("failed", "wrongKey", ...).
using cloud::AttachmentDownloadOutcome;
using cloud::attachmentDownloadOutcomeName;
enum class SheetDownloadPresentation { render, notOnDevice, transportFailure };
SheetDownloadPresentation sheetPresentationOf(AttachmentDownloadOutcome outcome);
// What a download gives the viewer: the presentation, except that "downloaded" with still no local
// file (a second try in the same opening) gives notOnDevice instead of downloading again.
SheetDownloadPresentation presentationAfterDownload(AttachmentDownloadOutcome outcome, bool alreadyDownloadedOnce);

enum class LanSyncFailureKind { network, noPeer, accountMismatch, protocolMismatch, notVerified };
LanSyncFailureKind classifyLanSyncFailure(const std::optional<std::string>& error);
// The notice for a Wi-Fi sync run that failed with this error text: one message per kind.
std::string lanSyncFailureMessage(const l10n::AppLocalizations& catalog, const std::optional<std::string>& error);

// dpi of a zoom: zoom x 120 within 120..240 (not a number or infinite counts as zoom 1).
double refineDpiForZoom(double zoom);
// The pages to re-rasterise: those visible between the fractions `top` and `bottom` of the list
// (by their height / width), with one page on each side.
std::vector<int> pagesNearView(const std::vector<double>& aspects, double bottom, double top);
// The pages whose dpi is more than 0.5 below the target, in candidate order.
std::vector<int> pagesBelowDpi(const std::vector<int>& candidates, const std::vector<double>& dpis, double target);

// The zoom after one wheel step with Ctrl or Meta held: down divides by 1.15, up multiplies; none
// for a zero delta or a change below 0.001.
std::optional<double> wheelZoom(double zoom, double deltaY);
// A zoom request clamped to 1..4; none when it differs from the current one by less than 0.001.
std::optional<double> clampedZoomChange(double current, double requested);

// Two-finger pinch over the pages: only touches count; the first two tracked touches (in the
// order they went down) make the pair, a third neither starts nor ends a pinch.
class PinchTracker {
 public:
  struct Point {
    double x = 0, y = 0;
  };
  // A touch went down (inside the pages); `zoom` is the viewer's zoom now.
  void down(int id, Point p, double zoom);
  void move(int id, Point p);
  // A touch went up or was cancelled; gives the zoom to commit when the pinch ended with a change
  // of at least 0.02.
  std::optional<double> up(int id);
  bool pinching() const { return pinching_; }
  double ratio() const { return ratio_; }
  Point focus() const { return focus_; }
  double baseZoom() const { return baseZoom_; }
  // The live zoom of the pinch: base x ratio within 1..4.
  double liveZoom() const;

 private:
  std::optional<std::pair<Point, Point>> firstTwo() const;
  std::vector<std::pair<int, Point>> pointers_;  // in the order they went down
  bool pinching_ = false;
  double startDistance_ = 0;
  double baseZoom_ = 1;
  double ratio_ = 1;
  Point focus_;
};

// Layout of the page list for the width W at zoom Z: boxes of width W x Z and height aspect x that.
struct SheetPageBox {
  double top = 0, width = 0, height = 0;
};
std::vector<SheetPageBox> layoutSheetPages(const std::vector<std::pair<int, int>>& pixelSizes, double width,
                                           double zoom);
// The furthest down a drawing reaches (cairo's coordinates keep 24 bits of whole pixels): pages
// laid out below it cannot be drawn.
inline constexpr double kSheetMaxLayoutHeight = 8'388'607;
// Whether the pages, laid out across `width` at the largest zoom, stay within that reach.
bool sheetLayoutFits(const std::vector<std::pair<int, int>>& pixelSizes, double width);
// The width a page image is decoded at: device pixels of the box, no wider than the raster (the
// full raster when that rounds below 1).
int sheetDecodeWidth(double boxWidth, double devicePixelRatio, int rasterWidth);
// The horizontal offset that keeps the middle column in place across a zoom change.
double horizontalAnchorOffset(double offset, double width, double oldZoom, double newZoom, double maxOffset);

}  // namespace qzv::song_view
