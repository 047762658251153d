// The lifecycle method channel between the application logic and the launcher, and what the
// application does when it comes back to the foreground, goes to the background or is detached.
#include "shell/lifecycle.h"

#include "core/app_paused.h"
#include "core/app_state.h"

#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/product.h"
#include "core/report.h"
#include "core/timeout.h"
#include "database/app_meta.h"
#include "diagnostics/log.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/keyboard_state.h"
#include "shell/monitors.h"
#include "shell/notices.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/shutdown_steps.h"
#include "shell/usage_tasks.h"

namespace qzv::shell {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Answers the launcher's calls and turns lifecycle states into work for the rest of the shell.
// installLifecycleChannel() passes each call to handleLifecycleCall(), which replies once the
// session-end save or the orderly quit has finished. onAppLifecycleChanged() starts its work as
// guarded tasks and does not wait for them, so their order of completion is not fixed. A refused
// quit and a cancelled log-out both arm the session marker again.
std::shared_ptr<LifecycleChannel> LifecycleChannel::create(core::Container&) {
  return std::make_shared<LifecycleChannel>(appMessenger());
}

LifecycleChannel::LifecycleChannel(engine::BinaryMessenger& messenger) : channel_(messenger, core::kLifecycleChannelName) {}

LifecycleChannel::~LifecycleChannel() { channel_.setMethodCallHandler({}); }

namespace {

// Still running well after the session-end save: the log-out was cancelled, and the program goes
// on working. The database reopens on its next use; the quitting veil goes and the session marker
// is armed again, unless a real quit has started meanwhile.
void scheduleSessionEndStandby() {
  core::clock().schedule(duration_cast<core::Clock::Duration>(kSessionEndStandby), [] {
    // Checked when the timer fires, not when it is set. If the quitting state has been lifted by
    // then, there is nothing to undo.
    if (exitState().exitRequested || orderlyQuitStarted() || !isAppQuitting()) return;
    auto resume = []() -> core::Task<void> {
      diagnostics::logToChannel("lifecycle", "session end cancelled — resuming");
      core::Container::global().get<core::ShutdownSteps>().sessionEndCancelled();
      appQuitting().set(false);
      co_await rearmSessionMarker();
    };
    runGuardedTask("resume after cancelled session end", resume(), "lifecycle");
  });
}

// Waits 250 ms at most and swallows a timeout as well as a channel error, so the reply to
// "preTerminate" is neither held up for long nor lost because of this message.
core::Task<void> teardownSafe(const engine::MethodChannel& channel) {
  try {
    co_await core::withTimeout(invokeMethod(channel, "engineTeardownSafe"), kEngineTeardownSafeWait, core::clock(),
                               "engine teardown safe");
  } catch (...) {
    core::ignoreFailure("lifecycle", "engineTeardownSafe");
  }
}

}  // namespace

core::Task<engine::Value> LifecycleChannel::handleLifecycleCall(engine::MethodCall call) {
  if (call.method == "sessionEnd") {
    co_await runSessionEndSave(shutdownCoordinator());
    // Scheduled after the save, so the 15 s run from its end and a slow save does not use them up.
    scheduleSessionEndStandby();
    co_return engine::Value();
  }
  if (call.method == "preTerminate") {
    bool result = co_await orderlyQuit(shutdownCoordinator(), [] { notifyNativeUserPrompt(); },
                                       duration_cast<microseconds>(kPreTerminateBudget));
    // False means the program stays, so the marker is needed again. After a quit within its
    // deadlines the launcher hears that teardown may go ahead before it gets the reply; after a
    // late quit it gets the reply `true` alone.
    if (!result) {
      co_await rearmSessionMarker();
    } else if (lastQuitMetDeadlines()) {
      co_await teardownSafe(channel_);
    }
    co_return engine::Value(result);
  }
  co_return engine::Value();
}

void installLifecycleChannel() {
  auto channel = core::Container::global().getShared<LifecycleChannel>();
  // The channel object owns this handler; a shared pointer captured in it would form a cycle and
  // keep the channel alive for good.
  std::weak_ptr<LifecycleChannel> weak = channel;
  channel->channel().setMethodCallHandler([weak](const engine::MethodCall& call, engine::MethodResponder responder) {
    auto self = weak.lock();
    if (!self) return;
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // parameters into its frame, while captures would die with the lambda when the handler
    // returns.
    auto answer = [](std::shared_ptr<LifecycleChannel> self, engine::MethodCall call,
                     engine::MethodResponder responder) -> core::Task<void> {
      engine::Value reply = co_await self->handleLifecycleCall(std::move(call));
      responder.success(std::move(reply));
    };
    runGuardedTask("lifecycle call " + call.method, answer(self, call, responder), "lifecycle");
  });
}

void notifyNativeUserPrompt() {
  auto channel = core::Container::global().getShared<LifecycleChannel>();
  // The channel is a parameter here too, so it stays alive until the message has been sent.
  auto send = [](std::shared_ptr<LifecycleChannel> c) -> core::Task<void> {
    co_await invokeMethod(c->channel(), "userPromptActive");
  };
  runGuardedTask("notify native: user prompt active", send(channel), "lifecycle");
}

void onAppLifecycleChanged(engine::LifecycleState state) {
  using engine::LifecycleState;
  // Runs synchronously and first, so the gap is on record before the tasks below are started.
  trackBackgroundGap(state);
  if (state == LifecycleState::resumed) {
    runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle");
    runGuardedTask("usage: bump active day", database::usageStatsStore().markActiveDay(), "lifecycle");
    refreshNoticesIfCreated();
  }
  if (state == LifecycleState::paused || state == LifecycleState::hidden) {
    runGuardedTask("usage: upload ping (pause)", uploadUsagePing(), "lifecycle");
  }
  // The session marker's action for the state: "paused" and "detached" end the session cleanly,
  // and a run that comes back arms it again.
  if (auto marker = quitSessionServices().markerLifecycle) {
    const bool clears = state == LifecycleState::paused || state == LifecycleState::detached;
    // A markerLifecycle service gets every state, inactive and hidden included; the text is just
    // the task's label. Without such a service, only the two clearing states do something.
    runGuardedTask(clears ? "mark support session clean" : "re-arm support session marker", marker(state),
                   "lifecycle");
  } else if (state == LifecycleState::paused || state == LifecycleState::detached) {
    runGuardedTask("mark support session clean", clearSessionMarker(), "lifecycle");
  }
  if (state == LifecycleState::paused) core::Container::global().get<core::AppPausedCount>().request();
  if (state == LifecycleState::resumed) core::Container::global().get<core::AppResumedCount>().request();
  if (state == LifecycleState::detached) {
    for (const auto& [name, run] : core::Container::global().get<core::ShutdownSteps>().detached()) {
      runGuardedTask(name, run(), "lifecycle");
    }
  }
}

}  // namespace qzv::shell
