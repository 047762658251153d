// Scroll animations and frame bookkeeping of the views that move with the transport.
#include "song_view/screen/view_motion.h"

#include <algorithm>

#include "song_view/screen/transport_follow.h"

namespace qzv::song_view {

namespace {

// Scroll positions follow elapsed clock time, so a late frame still lands on the curve.
// stepAnimation turns time into an eased fraction, and endAnimation runs the completion once that
// fraction reaches 1. Changes to the animation or the queue go through refresh, which reports only
// a flip of the wanted state.
double cubicBezier(double x1, double y1, double x2, double y2, double t) {
  // Solves x(s) = t for s by bisection, then gives y(s).
  auto at = [](double a, double b, double s) { return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s; };
  double lo = 0, hi = 1, s = t;
  // Each pass halves the interval, so 40 passes leave about 1e-12 of it. easeOut(0.5) finds s near
  // 0.626 and gives about 0.68.
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    if (at(x1, x2, s) < t) lo = s;
    else hi = s;
  }
  return at(y1, y2, s);
}

}  // namespace

double easeOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return cubicBezier(0.0, 0.0, 0.58, 1.0, t);
}

ViewMotion::ViewMotion(SheetViewport& view, Clock& clock, std::function<bool()> ticking)
    : view_(view), clock_(clock), ticking_(std::move(ticking)) {}

ViewMotion::~ViewMotion() {
  if (framesWanted_) view_.wantFrames(false);
}

bool ViewMotion::wantsFrames() const { return animation_ || !afterFrame_.empty() || (ticking_ && ticking_()); }

void ViewMotion::refresh() {
  const bool want = wantsFrames();
  if (want == framesWanted_) return;
  framesWanted_ = want;
  view_.wantFrames(want);
}

void ViewMotion::afterFrame(std::function<void()> fn) {
  afterFrame_.push_back(std::move(fn));
  refresh();
}

void ViewMotion::clearAfterFrame() {
  afterFrame_.clear();
  refresh();
}

void ViewMotion::runAfterFrame(const std::weak_ptr<int>& alive) {
  auto pending = std::move(afterFrame_);
  // A moved-from vector has no promised content. Once emptied, it collects work queued by the
  // callbacks for the next call.
  afterFrame_.clear();
  for (auto& fn : pending) {
    fn();
    // A callback may destroy this object; after that no member may be touched, and the remaining
    // work is dropped.
    if (alive.expired()) return;
  }
  refresh();
}

int ViewMotion::animateTo(double offset, std::chrono::milliseconds duration, ScrollCurve curve,
                          std::function<void(int)> done) {
  endAnimation();
  const int id = nextId_++;
  animation_ = Animation{id, view_.offset(), offset, clock_.now(), duration, curve, std::move(done)};
  refresh();
  return id;
}

void ViewMotion::endAnimation() {
  if (!animation_) return;
  // Detached before the callback, so an animation started by the completion is not reset here.
  Animation done = std::move(*animation_);
  animation_.reset();
  if (done.done) done.done(done.id);
  refresh();
}

void ViewMotion::dropAnimation() {
  animation_.reset();
  refresh();
}

void ViewMotion::jumpTo(double offset) {
  endAnimation();
  view_.setOffset(offset);
}

std::optional<double> ViewMotion::animationTarget() const {
  if (!animation_) return std::nullopt;
  return animation_->to;
}

void ViewMotion::stepAnimation() {
  if (!animation_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - animation_->start);
  // A zero duration counts as finished: the first step lands on the target.
  const double t = animation_->duration.count() > 0
                       ? std::clamp(static_cast<double>(elapsed.count()) / animation_->duration.count(), 0.0, 1.0)
                       : 1.0;
  const double eased = animation_->curve == ScrollCurve::easeOut ? easeOut(t) : t;
  const int id = animation_->id;
  view_.setOffset(animation_->from + (animation_->to - animation_->from) * eased);
  // Moving the view may have replaced the animation; the id check keeps this step from ending a
  // newer one.
  if (t >= 1 && animation_ && animation_->id == id) endAnimation();
}

}  // namespace qzv::song_view
