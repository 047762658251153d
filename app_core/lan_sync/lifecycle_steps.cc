// Wi-Fi sync's quit step.
#include "lan_sync/lifecycle_steps.h"

#include "core/clock.h"
#include "core/report.h"
#include "core/timeout.h"
#include "lan_sync/registry.h"

namespace qzv::lan_sync {

namespace {

// Stops the registered servers and then the discoveries when the program quits. One failing stop
// does not keep the others from being tried, and an overrun of the servers is caught before the
// discoveries get their own time.
core::Task<void> stopEveryServer() {
  // Works on a copy, since a stopping server leaves the registry; the copy's shared pointers also
  // keep it alive across the await.
  for (auto& server : lanSyncRegistries().servers.snapshot()) {
    try {
      co_await server->stop();
    } catch (...) {
      core::ignoreFailure("lifecycle", "stopping a Wi-Fi sync server");
    }
  }
}

core::Task<void> stopEveryDiscovery() {
  for (auto& discovery : lanSyncRegistries().liveLanSyncServices.snapshot()) {
    try {
      discovery->stop();
    } catch (...) {
      core::ignoreFailure("lifecycle", "stopping a Wi-Fi sync discovery");
    }
  }
  // Nothing here awaits; this makes the function a coroutine.
  co_return;
}

}  // namespace

core::Task<void> stopForQuit() {
  try {
    co_await core::withTimeout(stopEveryServer(), kStopLimit, core::clock(), "lan sync stop");
  } catch (...) {
    core::report(core::ReportLevel::error, "lifecycle", "lan sync stop failed during shutdown",
                 std::current_exception());
  }
  try {
    co_await core::withTimeout(stopEveryDiscovery(), kStopLimit, core::clock(), "lan sync discovery stop");
  } catch (...) {
    core::report(core::ReportLevel::error, "lifecycle", "lan sync discovery stop failed during shutdown",
                 std::current_exception());
  }
}

void registerLifecycleSteps(core::ShutdownSteps& steps) {
  core::QuitStep step{"lan_sync", core::quit_order::lanSync, [] { return stopForQuit(); }};
  // Its two stops have a second each; the step as a whole has a bound of its own as well.
  step.fallbackLimit = 2 * kStopLimit + std::chrono::milliseconds(500);
  step.atSessionEnd = true;
  steps.add(std::move(step));
}

}  // namespace qzv::lan_sync
