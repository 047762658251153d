// Small process-wide switches of live sessions: the handler that takes the metronome's on/off
// switch while this device leads a session (none: the metronome switches itself).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::live {

class MetronomeToggleInterceptor : public core::Notifier<std::optional<std::function<bool(bool)>>> {
 public:
  // Takes the wanted state; true when it took the switch.
  using Handler = std::function<bool(bool on)>;
  static std::shared_ptr<MetronomeToggleInterceptor> create(core::Container&) {
    return std::make_shared<MetronomeToggleInterceptor>();
  }
  // True when an installed handler took the switch.
  bool intercept(bool on) const { return state() && (*state())(on); }
};

}  // namespace qzv::live
