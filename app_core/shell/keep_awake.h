// Keeps the display from sleeping while the song is on stage: on exactly while theater mode is
// on, the preference to keep the display awake in theater mode is set and the application is in
// the foreground. Every change of one of these sets the wake lock again (the setter ignores
// failures); going away releases it.
#pragma once

#include "core/connections.h"

#include <functional>
#include <vector>

#include <sigc++/connection.h>

namespace qzv::shell {

class KeepAwakeGuard {
 public:
  explicit KeepAwakeGuard(std::function<void(bool)> setKeepScreenAwake);
  ~KeepAwakeGuard();
  KeepAwakeGuard(const KeepAwakeGuard&) = delete;
  KeepAwakeGuard& operator=(const KeepAwakeGuard&) = delete;

  // The application came to the foreground (resumed) or left it.
  void onAppResumed(bool resumed);
  void update();

 private:
  std::function<void(bool)> set_;
  bool appResumed_ = true;
  core::Connections watches_;
};

}  // namespace qzv::shell
