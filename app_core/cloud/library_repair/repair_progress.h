// The arithmetic of the repair's progress views: a duration as "mm:ss" (or "h:mm:ss"), and the
// time left of a whole-library pass from its progress and the time spent so far.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qzv::settings {
struct SyncState;
}

namespace qzv::cloud {

// The progress of the resync's current step, 0..1: during the upload and the read back, the rows
// counted per category over their totals (the counts the progress view lists beside it); otherwise,
// or while no category has a total, its tables (`passProgress`). None before the step has tables.
std::optional<double> resyncStepProgress(const settings::SyncState& state);

// Whole seconds (a negative duration counts 0): "07:05" under an hour, "1:02:03" from one on.
std::string formatDurationMinSec(std::chrono::duration<double> duration);

// The time left: elapsed ÷ progress rounded to whole seconds, minus elapsed, not below 0; none
// while progress is unknown or below `minProgress`, or fewer than `minElapsed` whole seconds passed.
std::optional<std::chrono::seconds> remainingTime(std::optional<double> progress, std::chrono::duration<double> elapsed,
                                                  double minProgress = 0.03,
                                                  std::chrono::seconds minElapsed = std::chrono::seconds(5));

}  // namespace qzv::cloud
