// Decides which Enter presses confirm a dialog: only a fresh press, never a key held down since
// before the dialog opened (the press that opened it) and never the automatic repeats of a held
// key. A press counts once the key has been seen up.
#pragma once

namespace qzv::widgets {

class FreshEnterGuard {
 public:
  // `heldAtStart`: the Enter key was down when the dialog opened.
  explicit FreshEnterGuard(bool heldAtStart = false) : armed_(!heldAtStart) {}

  // An Enter press (modifiers already excluded by the caller): true when it confirms.
  bool press() {
    if (!armed_ || down_) return false;
    down_ = true;
    return true;
  }
  void release() {
    armed_ = true;
    down_ = false;
  }

 private:
  bool armed_;
  bool down_ = false;
};

}  // namespace qzv::widgets
