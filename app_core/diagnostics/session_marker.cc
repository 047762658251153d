// The running-session marker.
#include "diagnostics/session_marker.h"

#include "core/container.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/worker.h"
#include "diagnostics/build_info.h"
#include "diagnostics/file_io.h"
#include "diagnostics/log.h"
#include "diagnostics/pending_prompt.h"
#include "diagnostics/serial_queue.h"
#include "diagnostics/support_session_store.h"

namespace qzv::diagnostics {

namespace fs = std::filesystem;

namespace {

// The marker's process-wide state.
struct MarkerState {
  // Stays empty until the path is first needed. clearSessionMarkerSync takes an empty value to
  // mean that this run has made no marker.
  std::optional<fs::path> file;  // made once per process
  // The latest request, not the state of the file. Queued jobs read it when they run, which is how
  // the last request wins.
  bool armed = false;
  bool clearedByLifecycle = false;  // the last clear came from a lifecycle change
  bool endedInOrder = false;        // the orderly end ran and nothing armed the marker since
  // Keeps file writes and deletions from overlapping. clearSessionMarkerSync works outside it, so
  // endSession queues a second removal behind it.
  SerialQueue queue;
};

MarkerState& state() { return core::Container::global().get<MarkerState>(); }

// When the folder cannot be determined the exception passes through and the path stays unset, so
// the next call tries again.
const fs::path& markerPath() {
  auto& s = state();
  if (!s.file) s.file = core::paths().applicationSupportDirectory() / kSessionMarkerFile;
  return *s.file;
}

// Has to be called inside a catch block; elsewhere it yields a null pointer and the log line would
// carry no error.
std::exception_ptr current() { return std::current_exception(); }

// A failure is logged and swallowed, so the marker steps around this call carry on without the
// preference.
core::Task<void> setRunningPreference(bool running) {
  try {
    auto prefs = co_await core::PreferenceStore::obtain();
    co_await prefs->setBool(kSessionRunningKey, running);
  } catch (...) {
    logToChannel("lifecycle", "session marker preference failed", current());
  }
}

}  // namespace

// Unlike the functions below, this one lets a failure to find the folder reach its caller.
fs::path sessionMarkerFile() { return markerPath(); }

core::Task<void> rearmSessionMarker() {
  auto& s = state();
  s.armed = true;
  s.endedInOrder = false;
  fs::path file;
  try {
    file = markerPath();
  } catch (...) {
    logToChannel("lifecycle", "session marker arm failed", current());
    co_return;
  }
  const std::string label = buildLabelOrRevision();
  // The captures live in the queue's item, which is held until the job has ended, so the coroutine
  // may use them after a suspension. The worker gets its own copies.
  co_await s.queue.run([file, label]() -> core::Task<void> {
    // A disarm may have come in while this job was waiting. With an arm and then a disarm both
    // requested before the first job runs, armed is false here, nothing is written, and the second
    // job deletes whatever is there.
    if (!state().armed) co_return;
    try {
      co_await core::onWorker([file, label] {
        fs::create_directories(file.parent_path());
        // The build label is the whole content; readSessionMarkerBuild reads it at the next start
        // to name the build that ended badly.
        fileio::writeFlushed(file, label);
      });
    } catch (...) {
      logToChannel("lifecycle", "session marker arm failed", current());
    }
  });
}

core::Task<void> disarmSessionMarker() {
  auto& s = state();
  s.armed = false;
  fs::path file;
  try {
    file = markerPath();
  } catch (...) {
    logToChannel("lifecycle", "session marker clear failed", current());
    co_return;
  }
  co_await s.queue.run([file]() -> core::Task<void> {
    // The mirror of the check in rearmSessionMarker: when the marker was armed again in the
    // meantime, the file has to stay.
    if (state().armed) co_return;
    try {
      co_await core::onWorker([file] { fileio::removeIfExists(file); });
    } catch (...) {
      logToChannel("lifecycle", "session marker clear failed", current());
    }
  });
}

bool clearSessionMarkerSync() {
  auto& s = state();
  // Set before the deletion, so that an arm job still waiting in the queue skips its write and
  // does not bring the marker back.
  s.armed = false;
  if (!s.file) return false;
  try {
    if (fs::exists(*s.file)) fs::remove(*s.file);
    // Also reached when the file was already gone: true means that no marker is left, not that one
    // was deleted.
    return true;
  } catch (...) {
    logToChannel("lifecycle", "session marker sync clear failed", current());
    return false;
  }
}

namespace {
core::Task<void> endSession() {
  // The synchronous steps first: marker and clean mark are settled even if the process ends
  // during the asynchronous ones.
  clearSessionMarkerSync();
  auto& store = core::Container::global().get<SupportSessionStore>();
  store.markCurrentCleanSync();
  // Not redundant after the synchronous clear: an arm job that had already passed its check can
  // write the file after that deletion. This removal is queued behind it and takes the file away
  // again.
  co_await disarmSessionMarker();
  co_await store.markCurrentClean();
  co_await setRunningPreference(false);
}
}  // namespace

core::Task<void> clearSessionMarker() {
  // Blocks the re-arm on a later resumed. Only rearmSessionMarker resets it, when the marker is
  // armed again by request.
  state().endedInOrder = true;
  state().clearedByLifecycle = false;
  co_await endSession();
}

bool sessionMarkerPresent() {
  try {
    return fs::exists(markerPath());
  } catch (...) {
    logToChannel("lifecycle", "session marker check failed", current());
    // A failed check counts as no marker, so it leads to no prompt.
    return false;
  }
}

std::optional<std::string> readSessionMarkerBuild() {
  try {
    std::string text(fileio::trim(fileio::readAll(markerPath())));
    // An empty marker still proves an unclean end, but names no build. The caller then logs
    // "unknown" and removes the build key.
    if (text.empty()) return std::nullopt;
    return text;
  } catch (...) {
    logToChannel("lifecycle", "session marker build read failed", current());
    return std::nullopt;
  }
}

bool previousQuitUnfinished() {
  try {
    auto& store = core::Container::global().get<SupportSessionStore>();
    if (store.disabled()) return false;
    const fs::path dir = store.sessionsDir().empty() ? SupportSessionStore::supportSessionsDir() : store.sessionsDir();
    auto ids = SupportSessionStore::sessionIds(dir);
    // This run's session may already have files here. Without taking it out, the last id would be
    // the current run and not the previous one.
    if (store.currentSessionId()) std::erase(ids, *store.currentSessionId());
    if (ids.empty()) return false;
    // Takes the last id for the newest, so it relies on sessionIds listing them in ascending
    // order.
    const std::string& last = ids.back();
    // A clean mark outweighs a quit mark: that quit was begun and also finished.
    if (fs::exists(cleanFileFor(dir, last))) return false;
    return SupportSessionStore::readQuitting(dir, last).has_value();
  } catch (...) {
    return false;
  }
}

core::Task<void> checkUncleanShutdown(core::PreferenceStore& prefs, bool arm) {
  // Has to be read before arming, since from then on the file belongs to this run.
  const bool present = sessionMarkerPresent();
  const bool pending = prefs.read<bool>(kPendingPromptKey).value_or(false);
  if (present && pending) {
    logToChannel("lifecycle", "Session marker set but incident prompt already pending (keeping summary)");
  } else if (present) {
    co_await prefs.setBool(kPendingPromptKey, true);
    co_await prefs.setString(kPendingSummaryKey, kUncleanSummary);
    co_await prefs.setBool(kPendingSeriousKey, false);
    const bool quitUnfinished = previousQuitUnfinished();
    co_await prefs.setString(kPendingCategoryKey, quitUnfinished ? "shutdown" : "crash");
    // Read before the arm step below, which overwrites the file with the label of this run.
    const auto build = readSessionMarkerBuild();
    if (build) {
      co_await prefs.setString(kPendingBuildKey, *build);
    } else {
      // A value left by an earlier incident would otherwise be reported as the build of this one.
      co_await prefs.remove(kPendingBuildKey);
    }
    LogData data{{"incident_build", build.value_or("unknown")}};
    if (quitUnfinished) data.emplace_back("quit_unfinished", true);
    logToChannel("lifecycle", "Unclean shutdown detected (session marker)", nullptr, data);
  }
  // Without arm the file is left as it is, so another check in the same run finds it again.
  if (arm) {
    co_await rearmSessionMarker();
    co_await setRunningPreference(true);
    try {
      // rearmSessionMarker logs its failures but does not return them, so looking at the file is
      // how the log shows whether the marker is really there.
      const fs::path file = markerPath();
      logToChannel("lifecycle", "session marker armed", nullptr,
                   {{"exists", fs::exists(file)}, {"dir", file.parent_path().string()}});
    } catch (...) {
      logToChannel("lifecycle", "session marker verify failed", current());
    }
  }
}

SupportMarkerLifecycleAction sessionMarkerActionFor(engine::LifecycleState lifecycle) {
  switch (lifecycle) {
    case engine::LifecycleState::paused:
    case engine::LifecycleState::detached:
      return SupportMarkerLifecycleAction::clear;
    case engine::LifecycleState::resumed: {
      const auto& s = state();
      // After paused the flags read cleared, not ended, not armed, and the answer is rearm. After
      // clearSessionMarker endedInOrder is true, and before any pause clearedByLifecycle is false;
      // both give none.
      return s.clearedByLifecycle && !s.endedInOrder && !s.armed ? SupportMarkerLifecycleAction::rearm
                                                                  : SupportMarkerLifecycleAction::none;
    }
    case engine::LifecycleState::inactive:
    case engine::LifecycleState::hidden:
      break;
  }
  return SupportMarkerLifecycleAction::none;
}

core::Task<void> applySessionMarkerLifecycle(engine::LifecycleState lifecycle) {
  switch (sessionMarkerActionFor(lifecycle)) {
    case SupportMarkerLifecycleAction::none:
      co_return;
    case SupportMarkerLifecycleAction::clear: {
      // Set before the first suspension in endSession, so a resumed that arrives while the slower
      // steps still run is answered with rearm.
      state().clearedByLifecycle = true;
      co_await endSession();
      co_return;
    }
    case SupportMarkerLifecycleAction::rearm:
      state().clearedByLifecycle = false;
      co_await rearmSessionMarker();
      // The marker is back before the clean mark goes. Left in place, that mark would show the
      // session as ended in order although it goes on.
      co_await core::Container::global().get<SupportSessionStore>().clearCurrentClean();
      co_await setRunningPreference(true);
      co_return;
  }
}

}  // namespace qzv::diagnostics
