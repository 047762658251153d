// A value that moves from one number to another over a duration along an easing curve, stepped on
// the process clock about once a frame (16 ms), so that tests advance a fake clock instead of
// waiting. Moves are skipped (the end value applies at once) while animations are off.
#pragma once

#include <chrono>
#include <functional>

#include "core/clock.h"

namespace qzv::widgets {

// Easing curves over t in 0..1.
using Curve = double (*)(double t);
// Fast start, slow end: 1 - (1 - t)².
double decelerateCurve(double t);
// The cubic Bézier ease-in-out curve (0.42, 0, 0.58, 1).
double easeInOutCurve(double t);
double linearCurve(double t);

class Tween {
 public:
  explicit Tween(std::function<void(double)> apply) : apply_(std::move(apply)) {}
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;

  // Moves from the value shown now to `target`; a move under way continues from where it is.
  // Without animations, or with a zero duration, the target applies at once.
  void animateTo(double target, std::chrono::milliseconds duration, Curve curve = decelerateCurve,
                 bool animations = true);
  // Shows `value` at once (a move under way stops).
  void jumpTo(double value);
  double value() const { return value_; }
  double target() const { return to_; }
  bool running() const { return timer_.active(); }

 private:
  void step();

  std::function<void(double)> apply_;
  double value_ = 0, from_ = 0, to_ = 0;
  std::chrono::milliseconds duration_{0};
  Curve curve_ = decelerateCurve;
  core::Clock::TimePoint start_{};
  core::Timer timer_;
};

}  // namespace qzv::widgets
