// The tour anchor registry and the placement rules of tour cards and tip bubbles.
#include "widgets/tour_anchors.h"

#include <algorithm>

namespace qzv::widgets {

void TourAnchorRegistry::registerAnchor(TourAnchorId id, const void* owner,
                                        std::shared_ptr<const TourAnchorHandle> handle) {
  TourAnchorMap next = state();
  next[id] = TourAnchorEntry{owner, std::move(handle)};
  set(std::move(next));
}

void TourAnchorRegistry::unregisterAnchor(TourAnchorId id, const void* owner) {
  auto it = state().find(id);
  if (it == state().end() || it->second.owner != owner) return;
  TourAnchorMap next = state();
  next.erase(id);
  set(std::move(next));
}

std::optional<Rect> TourAnchorRegistry::locate(TourAnchorId id) const {
  auto it = state().find(id);
  if (it == state().end() || !it->second.handle) return std::nullopt;
  const auto& h = *it->second.handle;
  if (h.mounted && !h.mounted()) return std::nullopt;
  if (!h.rect) return std::nullopt;
  auto r = h.rect();
  if (!r || r->width <= 0 || r->height <= 0) return std::nullopt;
  return r;
}

TourCardPlacement placeTourCard(Size window, std::optional<Rect> anchor) {
  TourCardPlacement p;
  p.width = std::max(0.0, std::min(window.width - 24, 360.0));
  if (!anchor) {
    p.centred = true;
    p.left = (window.width - p.width) / 2;
    return p;
  }
  p.centred = false;
  const double centre = anchor->x + anchor->width / 2;
  const double maxLeft = std::max(12.0, window.width - p.width - 12);
  p.left = std::clamp(centre - p.width / 2, 12.0, maxLeft);
  const double anchorBottom = anchor->y + anchor->height;
  const double below = window.height - anchorBottom;
  const double above = anchor->y;
  if (below >= above) {
    p.top = anchorBottom + 12;
    p.maxHeight = std::max(140.0, window.height - anchorBottom - 24);
  } else {
    p.bottom = anchor->y - 12;
    p.maxHeight = std::max(140.0, anchor->y - 24);
  }
  return p;
}

TipPlacement placeTip(Size window, Rect target) {
  TipPlacement p;
  const double w = window.width, h = window.height;
  const double maxLeft = std::clamp(w - 248, 8.0, std::max(8.0, w));
  const double cx = target.x + target.width / 2;
  if (target.width >= 0.7 * w || target.height >= 0.7 * h) {
    p.below = true;
    p.showArrow = false;
    if (target.width >= 0.7 * w) {
      p.left = std::max(8.0, (w - kTipBubbleWidth) / 2);
      p.top = 0.12 * h;
    } else {
      // A tall, narrow target (a sidebar section's content): over the target itself, so that the
      // bubble covers nothing of what stands beside it (the chords tab's diagrams), a third of the
      // way down (clear of the header and search field that float over the section's top).
      p.left = std::clamp(cx - kTipBubbleWidth / 2, 8.0, maxLeft);
      p.top = target.y + target.height / 3;
    }
    return p;
  }
  p.frame = Rect{target.x - 4, target.y - 4, target.width + 8, target.height + 8};
  p.left = std::clamp(cx - 120, 8.0, maxLeft);
  const double bottom = target.y + target.height;
  if (bottom < 0.6 * h) {
    p.below = true;
    p.top = bottom + 8;
  } else {
    p.below = false;
    p.bottom = target.y - 8;
  }
  p.arrowX = std::clamp(cx - p.left, 20.0, 220.0);
  return p;
}

}  // namespace qzv::widgets
