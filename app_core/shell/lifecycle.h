// The lifecycle method channel between the application logic and the launcher, and what the
// application does when it comes back to the foreground, goes to the background or is detached.
#pragma once

#include <chrono>
#include <memory>

#include "core/task.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

inline constexpr auto kPreTerminateBudget = std::chrono::seconds(2);
inline constexpr auto kEngineTeardownSafeWait = std::chrono::milliseconds(250);
// How long after answering "sessionEnd" a still-running process takes the log-out as cancelled.
inline constexpr auto kSessionEndStandby = std::chrono::seconds(15);

class LifecycleChannel {
 public:
  static std::shared_ptr<LifecycleChannel> create(core::Container&);
  explicit LifecycleChannel(engine::BinaryMessenger& messenger);
  ~LifecycleChannel();
  const engine::MethodChannel& channel() const { return channel_; }
  // Answers "sessionEnd" and "preTerminate"; anything else with nothing.
  core::Task<engine::Value> handleLifecycleCall(engine::MethodCall call);

 private:
  engine::MethodChannel channel_;
};

// Installs the channel's handler (start-up).
void installLifecycleChannel();
// Sends "userPromptActive" in the background.
void notifyNativeUserPrompt();

// The root screen's lifecycle observer.
void onAppLifecycleChanged(engine::LifecycleState state);

}  // namespace qzv::shell
