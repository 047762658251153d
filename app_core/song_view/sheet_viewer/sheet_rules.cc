// The score-sheet viewer's rules: loading decisions, refine pages, zoom steps, pinch and layout.
#include "song_view/sheet_viewer/sheet_rules.h"

#include <algorithm>
#include <cmath>

#include "l10n/app_localizations.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/wifi_audio.h"

namespace qzv::song_view {

// The local file is checked first, so a sheet already on the device needs neither a remote copy
// nor the right to fetch one.
SheetLoadDecision decideSheetLoad(bool hasLocalFile, bool hasRemote, bool canFetchAttachments) {
  if (hasLocalFile) return SheetLoadDecision::render;
  if (hasRemote && canFetchAttachments) return SheetLoadDecision::download;
  return SheetLoadDecision::notOnDevice;
}

SheetDownloadPresentation sheetPresentationOf(AttachmentDownloadOutcome outcome) {
  switch (outcome) {
    case AttachmentDownloadOutcome::downloaded: return SheetDownloadPresentation::render;
    case AttachmentDownloadOutcome::skipped:
    case AttachmentDownloadOutcome::noCryptoKey:
    case AttachmentDownloadOutcome::notFoundOnServer:
    case AttachmentDownloadOutcome::stalePointer: return SheetDownloadPresentation::notOnDevice;
    case AttachmentDownloadOutcome::failed:
    case AttachmentDownloadOutcome::wrongKey: return SheetDownloadPresentation::transportFailure;
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // outcome is not handled above.
  return SheetDownloadPresentation::transportFailure;
}

SheetDownloadPresentation presentationAfterDownload(AttachmentDownloadOutcome outcome, bool alreadyDownloadedOnce) {
  const auto p = sheetPresentationOf(outcome);
  // Ends the cycle of download, look for the file, download again. Other outcomes pass through
  // unchanged on a second try.
  if (p == SheetDownloadPresentation::render && alreadyDownloadedOnce) return SheetDownloadPresentation::notOnDevice;
  return p;
}

LanSyncFailureKind classifyLanSyncFailure(const std::optional<std::string>& error) {
  std::string text = error.value_or("");
  const auto first = text.find_first_not_of(" \t\r\n");
  // Trims both ends: in "  no-peer" the first kept index is 2 and the last 8, so 7 characters
  // remain. Blank text becomes empty.
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text.empty()) return LanSyncFailureKind::network;
  if (text == "no-peer" || text == "no-client") return LanSyncFailureKind::noPeer;
  if (text == "account-mismatch") return LanSyncFailureKind::accountMismatch;
  // Only the prefix has to match, so whatever follows it gives the same kind. Texts that match
  // nothing fall through to `network`, as does a missing error.
  if (text.rfind("protocol-version-", 0) == 0) return LanSyncFailureKind::protocolMismatch;
  if (text == "peer-unverified") return LanSyncFailureKind::notVerified;
  return LanSyncFailureKind::network;
}

std::string lanSyncFailureMessage(const l10n::AppLocalizations& catalog, const std::optional<std::string>& error) {
  const l10n::DiagramsNotesMessages peer(catalog);
  const l10n::WifiAudioMessages wifi(catalog);
  switch (classifyLanSyncFailure(error)) {
    case LanSyncFailureKind::network: return std::string(peer.wifiSyncPeerUnreachable());
    case LanSyncFailureKind::noPeer: return std::string(wifi.wifiSyncNoDeviceAnswered());
    case LanSyncFailureKind::accountMismatch: return std::string(peer.wifiSyncPeerOtherAccount());
    case LanSyncFailureKind::protocolMismatch: return std::string(wifi.wifiSyncVersionMismatch());
    case LanSyncFailureKind::notVerified: return std::string(peer.wifiSyncPeerNotVerified());
  }
  return std::string(peer.wifiSyncPeerUnreachable());
}

double refineDpiForZoom(double zoom) {
  // std::clamp would let NaN through, and infinity would otherwise give the maximum dpi. Ordinary
  // zooms scale: 1.5 gives 180, and 3 is capped at 240.
  if (!std::isfinite(zoom)) zoom = 1;
  return std::clamp(zoom * kSheetBaseDpi, kSheetBaseDpi, kSheetMaxDpi);
}

// Each page takes a share of the list equal to its aspect over the total. With aspects 1, 1, 2 and
// a view from 0.3 to 0.4, page 1 (0.25 to 0.5) is visible, and its neighbours make the result 0,
// 1, 2.
std::vector<int> pagesNearView(const std::vector<double>& aspects, double bottom, double top) {
  const int n = static_cast<int>(aspects.size());
  double total = 0;
  for (double a : aspects) total += a;
  // Written as a negation so that a NaN total also gives no pages, before anything is divided by
  // it.
  if (n == 0 || !(total > 0)) return {};
  const double t = std::clamp(top, 0.0, 1.0);
  // The lower bound is `t`, so a bottom above the top becomes an empty view instead of an inverted
  // range.
  const double b = std::clamp(bottom, t, 1.0);
  int first = n - 1, last = 0;
  double start = 0;
  for (int j = 0; j < n; ++j) {
    const double s = start / total, e = (start + aspects[j]) / total;
    // Strict comparisons leave out a page that merely touches the edge of the view.
    if (e > t && s < b) {
      first = std::min(first, j);
      last = std::max(last, j);
    }
    start += aspects[j];
  }
  // No page overlaps when an empty view lies exactly on a page boundary. The page that starts
  // there is taken: with two equal pages and both fractions 0.5, page 1. At the very end it is the
  // last page.
  if (last < first) {
    start = 0;
    first = last = n - 1;
    for (int j = 0; j < n; ++j) {
      start += aspects[j];
      if (start / total > t) {
        first = last = j;
        break;
      }
    }
  }
  std::vector<int> out;
  for (int j = std::max(first - 1, 0); j <= std::min(last + 1, n - 1); ++j) out.push_back(j);
  return out;
}

std::vector<int> pagesBelowDpi(const std::vector<int>& candidates, const std::vector<double>& dpis, double target) {
  std::vector<int> out;
  for (int j : candidates)
    if (j >= 0 && j < static_cast<int>(dpis.size()) && dpis[j] < target - 0.5) out.push_back(j);
  return out;
}

std::optional<double> clampedZoomChange(double current, double requested) {
  // Clamping comes before the comparison, so a request for 4.6 while already at 4 counts as no
  // change.
  const double z = std::clamp(requested, kSheetMinZoom, kSheetMaxZoom);
  if (std::abs(z - current) < 0.001) return std::nullopt;
  return z;
}

std::optional<double> wheelZoom(double zoom, double deltaY) {
  if (deltaY == 0) return std::nullopt;
  return clampedZoomChange(zoom, deltaY > 0 ? zoom / kWheelZoomStep : zoom * kWheelZoomStep);
}

std::optional<std::pair<PinchTracker::Point, PinchTracker::Point>> PinchTracker::firstTwo() const {
  if (pointers_.size() < 2) return std::nullopt;
  return std::make_pair(pointers_[0].second, pointers_[1].second);
}

namespace {
double pinchDistance(PinchTracker::Point a, PinchTracker::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
PinchTracker::Point pinchMiddle(PinchTracker::Point a, PinchTracker::Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
}  // namespace

void PinchTracker::down(int id, Point p, double zoom) {
  pointers_.emplace_back(id, p);
  // A pinch starts only as the second touch lands. Two touches on the same point start none, since
  // their distance is later the divisor.
  if (pointers_.size() == 2 && !pinching_) {
    const auto [a, b] = *firstTwo();
    const double d = pinchDistance(a, b);
    if (d > 0) {
      startDistance_ = d;
      baseZoom_ = zoom;
      ratio_ = 1;
      focus_ = pinchMiddle(a, b);
      pinching_ = true;
    }
  }
}

void PinchTracker::move(int id, Point p) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [id](const auto& e) { return e.first == id; });
  if (it == pointers_.end()) return;
  it->second = p;
  if (pinching_ && startDistance_ > 0) {
    if (const auto pair = firstTwo()) {
      // The ratio is measured from the start of the pinch, not from the last move: fingers going
      // from 100 to 150 apart give 1.5. Moving a third touch leaves the pair's values as they
      // were.
      ratio_ = pinchDistance(pair->first, pair->second) / startDistance_;
      focus_ = pinchMiddle(pair->first, pair->second);
    }
  }
}

std::optional<double> PinchTracker::up(int id) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [id](const auto& e) { return e.first == id; });
  if (it == pointers_.end()) return std::nullopt;
  pointers_.erase(it);
  if (pinching_ && pointers_.size() <= 1) {
    // Must be read before `ratio_` is reset, because `liveZoom` is computed from it. From a base
    // of 2, a ratio of 1.005 gives 2.01, too small a change to commit.
    const double committed = liveZoom();
    pinching_ = false;
    ratio_ = 1;
    if (std::abs(committed - baseZoom_) >= 0.02) return committed;
    return std::nullopt;
  }
  // One of the pair lifted while two or more remain: the next touch takes its place.
  if (pinching_ && startDistance_ > 0) {
    if (const auto pair = firstTwo()) {
      ratio_ = pinchDistance(pair->first, pair->second) / startDistance_;
      focus_ = pinchMiddle(pair->first, pair->second);
    }
  }
  return std::nullopt;
}

double PinchTracker::liveZoom() const {
  // Fingers that meet give a ratio of 0, which falls back to the base zoom rather than dropping to
  // the minimum.
  if (!(ratio_ > 0)) return baseZoom_;
  return std::clamp(baseZoom_ * ratio_, kSheetMinZoom, kSheetMaxZoom);
}

std::vector<SheetPageBox> layoutSheetPages(const std::vector<std::pair<int, int>>& sizes, double width, double zoom) {
  const double content = width * std::clamp(zoom, kSheetMinZoom, kSheetMaxZoom);
  std::vector<SheetPageBox> out;
  double top = 0;
  for (const auto& [w, h] : sizes) {
    // A page of unknown width counts as square. At width 800 and zoom 2, a 1000 x 1400 page gets a
    // box 1600 wide and 2240 high, and the next page starts at 2240 with no gap.
    const double r = w == 0 ? 1.0 : static_cast<double>(h) / w;
    out.push_back({top, content, r * content});
    top += r * content;
  }
  return out;
}

bool sheetLayoutFits(const std::vector<std::pair<int, int>>& sizes, double width) {
  // Tested at the largest zoom, so a list that fits here also fits at each smaller one. The boxes
  // are stacked, so the bottom of the last gives the total height.
  const auto boxes = layoutSheetPages(sizes, width, kSheetMaxZoom);
  return boxes.empty() || boxes.back().top + boxes.back().height <= kSheetMaxLayoutHeight;
}

int sheetDecodeWidth(double boxWidth, double devicePixelRatio, int rasterWidth) {
  const long w = std::lround(boxWidth * devicePixelRatio);
  if (w < 1) return rasterWidth;
  // A box of 400 at pixel ratio 2 decodes an image 992 wide at 800; a box of 700 would need 1400
  // and stays at 992.
  return static_cast<int>(std::min<long>(w, rasterWidth));
}

double horizontalAnchorOffset(double offset, double width, double oldZoom, double newZoom, double maxOffset) {
  const double span = oldZoom * width;
  // `f` is the fraction of the content under the middle of the view. At width 800 and offset 0,
  // going from zoom 1 to 2 keeps 0.5 in the middle, so the new offset is 0.5 x 1600 - 400 = 400.
  const double f = span > 0 ? (offset + width / 2) / span : 0.5;
  return std::clamp(f * newZoom * width - width / 2, 0.0, std::max(0.0, maxOffset));
}

}  // namespace qzv::song_view
