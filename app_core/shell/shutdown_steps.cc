#include "shell/shutdown_steps.h"

#include "audio/linked_audio_player.h"
#include "core/completer.h"
#include "core/container.h"
#include "database/library_database.h"
#include "core/timeout.h"
#include "diagnostics/log.h"
#include "lan_sync/registry.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/window_manager.h"

namespace qzv::shell {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kQuittingFrameWait{300};
constexpr milliseconds kLanSyncStopLimit{1000};

core::Task<void> endOfNextFrame(engine::Engine& engine) {
  core::Completer<void> painted;
  auto frame = painted.future();
  engine.addPostFrameCallback([painted = std::move(painted)]() mutable {
    if (!painted.isCompleted()) painted.complete();
  });
  engine.scheduleFrame();
  co_await std::move(frame);
}

editor::SaveOptions quitSaveOptions() {
  editor::SaveOptions options;
  options.trim = true;
  options.policy = editor::SaveConflictPolicy::conflictCopy;
  return options;
}

// Runs the save; a failed outcome is raised as its error.
core::Task<void> saveOrThrow(editor::SaveOperation save, editor::SaveOptions options) {
  auto outcome = co_await save(std::move(options));
  if (outcome.kind == editor::SaveOutcome::Kind::failed && outcome.error) std::rethrow_exception(outcome.error);
}

core::Task<void> stopEveryServer() {
  for (auto& server : lan_sync::lanSyncRegistries().servers.snapshot()) {
    try {
      co_await server->stop();
    } catch (...) {
    }
  }
}

core::Task<void> stopEveryDiscovery() {
  for (auto& discovery : lan_sync::lanSyncRegistries().discoveries.snapshot()) {
    try {
      discovery->stop();
    } catch (...) {
    }
  }
  co_return;
}

}  // namespace

core::Task<void> enterQuittingState() {
  if (isAppQuitting()) co_return;
  appQuitting().set(true);
  engine::Engine* engine = engineAccess().engine();
  if (engine == nullptr || !engine->isProducingFrames()) co_return;
  try {
    co_await core::withTimeout(endOfNextFrame(*engine), kQuittingFrameWait, core::clock(), "quitting frame");
  } catch (...) {
  }
}

core::Task<void> saveOpenSongForQuit(ShutdownCoordinator& coordinator) {
  auto save = coordinator.currentSave();
  if (!save) co_return;
  try {
    co_await saveOrThrow(*save, quitSaveOptions());
  } catch (...) {
    diagnostics::logError("lifecycle", "boundary save failed during shutdown", std::current_exception(), {}, true);
  }
}

core::Task<void> tearDownMediaForQuit() {
  try {
    co_await audio::tearDownCurrentLinkedAudioPlayer();
  } catch (...) {
    diagnostics::logError("lifecycle", "media player teardown failed during shutdown", std::current_exception());
  }
}

core::Task<void> stopLanSyncForQuit() {
  try {
    co_await core::withTimeout(stopEveryServer(), kLanSyncStopLimit, core::clock(), "lan sync stop");
  } catch (...) {
    diagnostics::logError("lifecycle", "lan sync stop failed during shutdown", std::current_exception());
  }
  try {
    co_await core::withTimeout(stopEveryDiscovery(), kLanSyncStopLimit, core::clock(), "lan sync discovery stop");
  } catch (...) {
    diagnostics::logError("lifecycle", "lan sync discovery stop failed during shutdown", std::current_exception());
  }
}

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
  co_await stopLanSyncForQuit();
  co_await closeDatabaseForQuit(coordinator.databaseClose(), nullptr);
  co_await clearSessionMarker();
}

core::Task<void> flushEditorDrafts(const EditorDraftFlushContext& context, ShutdownCoordinator& coordinator) {
  if (!context.mounted()) co_return;
  const auto dirty = context.dirtySongIds();
  if (dirty.empty()) co_return;
  auto save = coordinator.currentSave();
  auto openId = context.openSongId();
  if (save) co_await saveOrThrow(*save, quitSaveOptions());
  for (const auto& id : dirty) {
    if (save && openId && *openId == id) continue;
    co_await context.flushDraft(id);
  }
}

core::Task<void> closeLibraryDatabase() {
  auto& container = core::Container::global();
  if (!container.has<database::LibraryDatabase>()) co_return;
  auto db = container.getShared<database::LibraryDatabase>();
  co_await core::sleepFor(milliseconds(0));
  co_await core::sleepFor(milliseconds(0));
  co_await db->close();
}

void reopenLibraryDatabaseOnNextUse() {
  auto& container = core::Container::global();
  if (container.has<database::LibraryDatabase>()) container.get<database::LibraryDatabase>().reopenOnNextUse();
}

core::Task<void> windowCloseCleanup(ShutdownCoordinator& coordinator) {
  bool quit = co_await orderlyQuit(coordinator);
  if (!quit) co_return;
  co_await requestExit();
  try {
    co_await windowManager().destroy();
  } catch (...) {
  }
  diagnostics::logToChannel("lifecycle", "shutdown step", nullptr, {{"at", "destroy_returned"}});
}

void startWindowCloseCleanup(ShutdownCoordinator& coordinator) {
  runGuardedTask("window close cleanup", windowCloseCleanup(coordinator), "lifecycle");
}

std::vector<ShutdownStep> quitSteps(ShutdownCoordinator& coordinator) {
  return {
      {"notice", [] { return enterQuittingState(); }},
      {"save", [&coordinator] { return saveOpenSongForQuit(coordinator); }, kSaveStepFallbackLimit},
      {"media", [] { return tearDownMediaForQuit(); }, kMediaStepFallbackLimit},
      {"lan_sync", [] { return stopLanSyncForQuit(); }},
  };
}

}  // namespace qzv::shell
