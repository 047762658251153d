// The running-session marker: armed at every start, deleted at every orderly end, so that a marker
// still present at the next start tells that the previous run did not end in order (a crash, a
// kill, power loss, a quit that hung).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/task.h"
#include "engine/engine.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::diagnostics {

inline constexpr const char* kSessionMarkerFile = ".session_running";
inline constexpr const char* kSessionRunningKey = "support_session_running";

// ".session_running" in the application-data folder.
std::filesystem::path sessionMarkerFile();

// Arms the marker (queued; the last arm or clear request wins). Completes once it ran.
core::Task<void> rearmSessionMarker();
core::Task<void> disarmSessionMarker();
// Deletes the marker at once; false on failure or when no marker was made in this run.
bool clearSessionMarkerSync();
// The orderly end of a session: marker gone and session log marked clean, synchronous steps first.
core::Task<void> clearSessionMarker();

// The check at start: a marker left by the previous run leaves a pending support prompt
// ("__UNCLEAN__", category "shutdown" when that run began a quit and never finished, else
// "crash"); then, with `arm`, the marker is armed for this run.
core::Task<void> checkUncleanShutdown(core::PreferenceStore& store, bool arm);

bool sessionMarkerPresent();
std::optional<std::string> readSessionMarkerBuild();
bool previousQuitUnfinished();

// What a lifecycle change means for the marker. `rearm` is chosen when the run comes back
// (resumed) after a lifecycle change had cleared the marker, so that a crash after the return is
// still detected.
enum class SupportMarkerLifecycleAction { none, clear, rearm };
SupportMarkerLifecycleAction sessionMarkerActionFor(engine::LifecycleState state);
// Maps the change and carries out its action (clear, or re-arm with the clean mark withdrawn).
core::Task<void> applySessionMarkerLifecycle(engine::LifecycleState state);

}  // namespace qzv::diagnostics
