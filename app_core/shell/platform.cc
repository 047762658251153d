// How the application logic reaches the engine: the engine object the entry point was given, its
// messenger, and method calls as tasks.
#include "shell/platform.h"

#include "core/completer.h"
#include "core/container.h"

namespace qzv::shell {

engine::BinaryMessenger& EngineAccess::messenger() {
  if (engine_) return engine_->messenger();
  if (!own_) own_ = std::make_shared<engine::MessengerPair>();
  return own_->application();
}

EngineAccess& engineAccess() { return core::Container::global().get<EngineAccess>(); }
engine::BinaryMessenger& appMessenger() { return engineAccess().messenger(); }

core::Task<engine::Value> invokeMethod(const engine::MethodChannel& channel, std::string method,
                                       engine::Value arguments) {
  // Only the reply callback holds the completer: a reply that can never come ends the wait.
  core::Completer<engine::MethodResult> done;
  auto reply = done.future();
  channel.invokeMethod(method, std::move(arguments), [done = std::move(done)](engine::MethodResult result) mutable {
    if (!done.isCompleted()) done.complete(std::move(result));
  });
  engine::MethodResult result = co_await std::move(reply);
  co_return result.valueOrThrow();
}

}  // namespace qzv::shell
