// How the application logic reaches the engine: the engine object the entry point was given, its
// messenger, and method calls as tasks.
#pragma once

#include <memory>
#include <string>

#include "core/task.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/value.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

// The engine the entry point was given. Without one (headless tests) the application's end of a
// messenger of its own stands in, whose native end nobody answers unless a test attaches its own
// pair first.
class EngineAccess {
 public:
  static std::shared_ptr<EngineAccess> create(core::Container&) { return std::make_shared<EngineAccess>(); }
  void attach(engine::Engine& engine) { engine_ = &engine; }
  // Uses the application's end of `messengers`, kept as long as this object.
  void attach(std::shared_ptr<engine::MessengerPair> messengers) { own_ = std::move(messengers); }
  engine::Engine* engine() const { return engine_; }
  engine::BinaryMessenger& messenger();

 private:
  engine::Engine* engine_ = nullptr;
  std::shared_ptr<engine::MessengerPair> own_;
};

EngineAccess& engineAccess();
// The engine's messenger (a private one when no engine is attached).
engine::BinaryMessenger& appMessenger();

// Calls `method` and gives its success value; fails with engine::MethodCallError otherwise.
core::Task<engine::Value> invokeMethod(const engine::MethodChannel& channel, std::string method,
                                       engine::Value arguments = {});

}  // namespace qzv::shell
