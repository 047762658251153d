// View keeping rules.
#include "library/view_keeping.h"

#include <algorithm>
#include <cmath>

namespace qzv::library {

// Computes scroll offsets and animation curves, and holds two small notifying classes. The offset
// functions turn the old offset into a relative position, apply it to the new size and clamp the
// result to the scroll range. PositionCursor follows an entry count and pulls its position back
// when the count shrinks, while MemberRegistry gathers joins and leaves into one deferred
// notification.
std::optional<double> offsetKeepingCentre(double offset, double viewport, double oldZoom, double newZoom,
                                          double maxOffset) {
  if (viewport <= 0) return std::nullopt;
  const double divisor = oldZoom * viewport;
  // The centre as a fraction of the old content, or the middle if that had no size. Offset 100,
  // viewport 400, zoom 1 to 2: 300 / 400 = 0.75, then 0.75 * 800 - 200 = 400.
  const double fraction = divisor > 0 ? (offset + viewport / 2) / divisor : 0.5;
  return std::clamp(fraction * (newZoom * viewport) - viewport / 2, 0.0, std::max(0.0, maxOffset));
}

double previewPageExtent(double scale, double availableWidth, double heightToWidth) {
  return scale * availableWidth * heightToWidth;
}

double previewPageStart(std::size_t index, double pageExtent) { return static_cast<double>(index) * (pageExtent + 12); }

std::optional<double> offsetKeepingPage(double offset, double oldExtent, double newExtent, double scale,
                                        double maxOffset) {
  if (scale <= 0) return std::nullopt;
  // The gap does not scale, so it is counted with the page: offset 618 at extent 400 is 1.5 pages,
  // which at extent 800 becomes 1.5 * 812 = 1218.
  const double pages = offset / (oldExtent + 12);
  const double next = std::clamp(pages * (newExtent + 12), 0.0, std::max(0.0, maxOffset));
  if (std::abs(next - offset) <= 0.5) return std::nullopt;
  return next;
}

bool sectionRevealsItself(bool firstShown, bool wasFlagged, bool flagged) {
  return flagged && (firstShown || !wasFlagged);
}

double CubicCurve::at(double t) const {
  // Solve x(s) = t for s by bisection, then give y(s).
  auto bezier = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  t = std::clamp(t, 0.0, 1.0);
  double lo = 0, hi = 1;
  // Forty halvings leave an interval of 2^-40. The search needs x to rise with s, which holds for
  // x1 and x2 within 0..1.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (bezier(x1, x2, mid) < t ? lo : hi) = mid;
  }
  return bezier(y1, y2, (lo + hi) / 2);
}

void PositionCursor::attach(Source& source) {
  // Attaching the same source again keeps the position, which detach would reset.
  if (source_ == &source) return;
  detach();
  source_ = &source;
  watch_ = source.watch([this](std::size_t entries) { onSource(entries); });
  onSource(source.state());
}

void PositionCursor::detach() {
  watch_.disconnect();
  if (!source_) return;
  source_ = nullptr;
  set(0);
}

void PositionCursor::onSource(std::size_t entries) {
  // The position may equal the count, one past the last entry; 5 becomes 3 when 3 entries remain.
  if (state() > entries) set(entries);
  sourceChanged.emit();
}

void MemberRegistry::join(Member member) {
  if (members_.insert(member).second) requestNotification();
}

void MemberRegistry::leave(Member member) {
  if (!members_.erase(member)) return;
  if (active_ == member) active_ = nullptr;
  requestNotification();
}

void MemberRegistry::requestNotification() {
  if (pending_) return;
  pending_ = true;
  // The queued call can outlive the registry, so it checks this flag before it touches any member.
  std::weak_ptr<bool> alive = alive_;
  afterFrame_([this, alive] {
    const auto still = alive.lock();
    if (!still || !*still) return;
    // Cleared before emitting, so that a join or leave made by a listener queues another
    // notification.
    pending_ = false;
    changed_.emit();
  });
}

void moveMember(MemberRegistry::Member member, MemberRegistry* from, MemberRegistry* to) {
  // Leaving and rejoining the same registry would lose the active member.
  if (from == to) return;
  if (from) from->leave(member);
  if (to) to->join(member);
}

}  // namespace qzv::library
