// The bodies of the quit's four steps, the session-end save, the editor-draft flush and the
// window-close clean-up.
#include "shell/shutdown_steps.h"

#include "core/completer.h"
#include "core/container.h"
#include "core/report.h"
#include "core/timeout.h"
#include "diagnostics/log.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/window_manager.h"

namespace qzv::shell {

using std::chrono::milliseconds;

namespace {

// The longest the quit waits for the quitting state to be painted; after it the quit goes on
// without the frame.
constexpr milliseconds kQuittingFrameWait{300};

core::Task<void> endOfNextFrame(engine::Engine& engine) {
  core::Completer<void> painted;
  auto frame = painted.future();
  // The callback alone owns the completer, so the wait can also end if the engine drops the
  // callback. It is registered before the frame is requested, so that this frame can run it.
  engine.addPostFrameCallback([painted = std::move(painted)]() mutable {
    if (!painted.isCompleted()) painted.complete();
  });
  engine.scheduleFrame();
  co_await std::move(frame);
}

// Shared by the quit, the session-end save and the draft flush, so the open song is saved under
// the same rules on all three paths.
library::SaveOptions quitSaveOptions() {
  library::SaveOptions options;
  options.trim = true;
  options.policy = library::SaveConflictPolicy::conflictCopy;
  return options;
}

// Runs the save; a failed outcome is raised as its error.
core::Task<void> saveOrThrow(library::SaveOperation save, library::SaveOptions options) {
  auto outcome = co_await save(std::move(options));
  if (outcome.kind == library::SaveOutcome::Kind::failed && outcome.error) std::rethrow_exception(outcome.error);
}

}  // namespace

core::Task<void> enterQuittingState() {
  // A second call, such as a session end during a quit, neither sets the state nor waits for a
  // frame again.
  if (isAppQuitting()) co_return;
  appQuitting().set(true);
  engine::Engine* engine = engineAccess().engine();
  // The state is already set here; without an engine, or with one that draws no frames, waiting
  // for a paint would just use up the limit.
  if (engine == nullptr || !engine->isProducingFrames()) co_return;
  try {
    co_await core::withTimeout(endOfNextFrame(*engine), kQuittingFrameWait, core::clock(), "quitting frame");
  } catch (...) {
    core::ignoreFailure("lifecycle", "waiting for the quitting frame");
  }
}

core::Task<void> saveOpenSongForQuit(ShutdownCoordinator& coordinator) {
  auto save = coordinator.currentSave();
  if (!save) co_return;
  try {
    co_await saveOrThrow(*save, quitSaveOptions());
  } catch (...) {
    // The error is logged and goes no further, so the step ends normally and the quit continues.
    diagnostics::logError("lifecycle", "boundary save failed during shutdown", std::current_exception(), {}, true);
  }
}

// The shorter path for a session end: no guard and no question. The draft flush, the save and each
// step have their own try, so a failure in one does not keep the later ones or the database close
// from running.
core::Task<void> runSessionEndSave(ShutdownCoordinator& coordinator) {
  markCurrentQuitInProgress();
  co_await enterQuittingState();
  if (auto flush = coordinator.draftFlush()) {
    try {
      co_await (*flush)();
    } catch (...) {
      diagnostics::logError("lifecycle", "session-end draft flush failed", std::current_exception(), {}, true);
    }
  }
  if (auto save = coordinator.currentSave()) {
    try {
      co_await saveOrThrow(*save, quitSaveOptions());
    } catch (...) {
      diagnostics::logError("lifecycle", "session-end boundary save failed", std::current_exception(), {}, true);
    }
  }
  for (const auto& step : quitSteps()) {
    if (!step.atSessionEnd) continue;
    try {
      // A step without its own limit gets the common 10 s, the same bound as in a quit without a
      // budget.
      const auto limit = step.fallbackLimit.value_or(std::chrono::duration_cast<std::chrono::microseconds>(kQuitStepLimit));
      co_await core::withTimeout(step.run(), std::chrono::duration_cast<core::Clock::Duration>(limit), core::clock(),
                                 "session-end step " + step.name);
    } catch (...) {
      diagnostics::logError("lifecycle", "session-end step failed: " + step.name, std::current_exception());
    }
  }
  // Without a budget the close has 10 s, and a timeout is logged as an error.
  co_await closeDatabaseForQuit(coordinator.databaseClose(), nullptr);
  co_await clearSessionMarker();
}

core::Task<void> flushEditorDrafts(const EditorDraftFlushContext& context, ShutdownCoordinator& coordinator) {
  if (!context.mounted()) co_return;
  const auto dirty = context.dirtySongIds();
  if (dirty.empty()) co_return;
  auto save = coordinator.currentSave();
  auto openId = context.openSongId();
  // The open song counts as written only when its save says so: a screen that went before its
  // edit was stored leaves that draft to the flush below.
  bool openSaved = false;
  if (save) {
    auto outcome = co_await (*save)(quitSaveOptions());
    // A failed save leaves the function here, before any other draft is flushed; the caller
    // handles the error.
    if (outcome.kind == library::SaveOutcome::Kind::failed && outcome.error) std::rethrow_exception(outcome.error);
    openSaved = outcome.kind != library::SaveOutcome::Kind::unsaved;
  }
  for (const auto& id : dirty) {
    // With songs a and b dirty and a open, a successful save of a leaves only b to flush; if the
    // save reports unsaved, both are flushed.
    if (openSaved && openId && *openId == id) continue;
    co_await context.flushDraft(id);
  }
}

core::Task<void> windowCloseCleanup(ShutdownCoordinator& coordinator) {
  bool quit = co_await orderlyQuit(coordinator);
  // The user cancelled at the guard, so the window stays open.
  if (!quit) co_return;
  co_await requestExit();
  try {
    co_await windowManager().destroy();
  } catch (...) {
    core::ignoreFailure("lifecycle", "window destroy");
  }
  // Logged only if the program still runs after the destroy call has returned or failed.
  diagnostics::logToChannel("lifecycle", "shutdown step", nullptr, {{"at", "destroy_returned"}});
}

void startWindowCloseCleanup(ShutdownCoordinator& coordinator) {
  runGuardedTask("window close cleanup", windowCloseCleanup(coordinator), "lifecycle");
}

const std::vector<ShutdownStep>& quitSteps() { return core::Container::global().get<core::ShutdownSteps>().inOrder(); }

void registerShutdownSteps(core::ShutdownSteps& steps) {
  steps.add({"notice", core::quit_order::notice, [] { return enterQuittingState(); }});
  // The coordinator is looked up when the step runs, not at registration, so the hooks in place at
  // that moment are the ones used.
  steps.add({"save", core::quit_order::save, [] { return saveOpenSongForQuit(shutdownCoordinator()); },
             kSaveStepFallbackLimit});
}

}  // namespace qzv::shell
