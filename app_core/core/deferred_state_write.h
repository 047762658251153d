// State writes that must not happen while a frame is being built, laid out or painted: a watcher
// of one holder that writes another holder while the frame is under way is deferred to the end of
// that frame, in order, with duplicates of one key dropped.
//
//   core::applyOutsideBuild([this] { reload(); }, core::StateWriteKey{this, "countInConfig"});
//
// The frame phase is marked by whoever owns the frame clock (`FramePhase::enter` / `leave`); code
// without a display never enters it, so there every write runs at once. Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/main_thread.h"

namespace qzv::core {

// What makes two deferred writes the same write: an owner's address and a text.
struct StateWriteKey {
  const void* owner = nullptr;
  std::string what;
  bool operator==(const StateWriteKey&) const = default;
};

class FramePhase {
 public:
  static FramePhase& instance();
  bool inFrame() const { return depth_ > 0; }
  // A frame starts (the frame clock's update phase).
  void enter() { ++depth_; }
  // The frame ends (after its paint): the callbacks registered for its end run, in order.
  void leave();
  // Runs `fn` once when the current frame ends.
  void atEndOfFrame(std::function<void()> fn) { endOfFrame_.push_back(std::move(fn)); }

 private:
  int depth_ = 0;
  std::deque<std::function<void()>> endOfFrame_;
};

// Runs `write` now, or after the current frame when one is under way. Returns true when it ran
// at once. A write deferred with a key is dropped when one with an equal key is already waiting.
bool applyOutsideBuild(std::function<void()> write, std::optional<StateWriteKey> key = std::nullopt);

// Runs the waiting writes, oldest first; a write that throws is reported and the next one runs.
void flushDeferredStateWrites();

// How many writes wait (for tests).
std::size_t pendingDeferredStateWrites();

}  // namespace qzv::core
