// A value moved along an easing curve on the process clock.
#include "widgets/tween.h"

#include <algorithm>
#include <cmath>

namespace qzv::widgets {

// Moves a value along a curve: animateTo() records the start and runs a 16 ms timer, and step()
// derives the value from elapsed clock time and hands it to apply_, so late ticks skip ahead
// instead of slowing the motion. jumpTo() ends a run at once.
double decelerateCurve(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return 1.0 - (1.0 - t) * (1.0 - t);
}

double linearCurve(double t) { return std::clamp(t, 0.0, 1.0); }

double easeInOutCurve(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Control points (0.42, 0) and (0.58, 1): find the curve parameter whose x is t, then its y.
  constexpr double x1 = 0.42, y1 = 0.0, x2 = 0.58, y2 = 1.0;
  auto at = [](double a, double b, double s) { return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s; };
  double lo = 0, hi = 1, s = t;
  // Bisection works because x rises with s; 40 halvings narrow the interval to about 1e-12.
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    if (at(x1, x2, s) < t) lo = s; else hi = s;
  }
  return at(y1, y2, s);
}

void Tween::animateTo(double target, std::chrono::milliseconds duration, Curve curve, bool animations) {
  if (target == to_ && (running() || value_ == target)) return;
  if (!animations || duration.count() <= 0 || value_ == target) {
    jumpTo(target);
    return;
  }
  // Starting from the current value lets a new target take over mid-run without a jump.
  from_ = value_;
  to_ = target;
  duration_ = duration;
  curve_ = curve ? curve : decelerateCurve;
  start_ = core::clock().now();
  timer_.startPeriodic(std::chrono::milliseconds(16), [this] { step(); });
}

void Tween::jumpTo(double value) {
  timer_.cancel();
  from_ = to_ = value_ = value;
  apply_(value_);
}

void Tween::step() {
  const double t = std::chrono::duration<double>(core::clock().now() - start_) / std::chrono::duration<double>(duration_);
  if (t >= 1.0) {
    // Cancelled before apply_, so an animation begun from that callback keeps its timer.
    timer_.cancel();
    value_ = to_;
  } else {
    // From 10 to 20 with decelerateCurve, half the duration gives 0.75, hence 17.5.
    value_ = from_ + (to_ - from_) * curve_(t);
  }
  apply_(value_);
}

}  // namespace qzv::widgets
