// What the views that move with the playback transport share: one scroll animation of the view at
// a time (a newer one, a jump or the user's scroll ends it, running its completion), the work that
// waits for the end of the current frame, and asking the view for frames exactly while an
// animation runs, work waits or the owner's ticker runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"

namespace qzv::song_view {

class SheetViewport;

enum class ScrollCurve { linear, easeOut };
// The ease-out curve of page turns and the return to the top (cubic 0, 0, 0.58, 1).
double easeOut(double t);

class ViewMotion {
 public:
  using Clock = core::Clock;
  // `ticking`: the owner's ticker runs and wants frames too.
  ViewMotion(SheetViewport& view, Clock& clock, std::function<bool()> ticking);
  ~ViewMotion();
  ViewMotion(const ViewMotion&) = delete;
  ViewMotion& operator=(const ViewMotion&) = delete;

  // Starts moving the view from where it is; a running animation ends first. Gives its id.
  int animateTo(double offset, std::chrono::milliseconds duration, ScrollCurve curve, std::function<void(int id)> done);
  // Ends the running animation where it is (its completion runs).
  void endAnimation();
  // Forgets the running animation without its completion.
  void dropAnimation();
  // Moves the view now; a running animation ends first.
  void jumpTo(double offset);
  // One frame of the running animation; it ends on reaching its target.
  void stepAnimation();
  bool animating() const { return animation_.has_value(); }
  std::optional<double> animationTarget() const;

  void afterFrame(std::function<void()> fn);
  void clearAfterFrame();
  // Runs the work that waited for the end of the frame; stops when `alive` expires meanwhile.
  void runAfterFrame(const std::weak_ptr<int>& alive);

  bool wantsFrames() const;
  // Tells the view whether frames are wanted, when that changed.
  void refresh();

 private:
  struct Animation {
    int id = 0;
    double from = 0, to = 0;
    Clock::TimePoint start;
    std::chrono::milliseconds duration{0};
    ScrollCurve curve = ScrollCurve::linear;
    std::function<void(int id)> done;
  };
  SheetViewport& view_;
  Clock& clock_;
  std::function<bool()> ticking_;
  std::optional<Animation> animation_;
  int nextId_ = 1;
  std::vector<std::function<void()>> afterFrame_;
  bool framesWanted_ = false;
};

}  // namespace qzv::song_view
