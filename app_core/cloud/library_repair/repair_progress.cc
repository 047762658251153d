// The repair's progress arithmetic (see repair_progress.h).
#include "cloud/library_repair/repair_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cloud/engine/sync_tables.h"
#include "settings/state_holders.h"

namespace qzv::cloud {

std::optional<double> resyncStepProgress(const settings::SyncState& state) {
  const bool counted = state.resyncPhase == settings::ResyncPhase::push || state.resyncPhase == settings::ResyncPhase::pull;
  long long done = 0, total = 0;
  if (counted)
    for (const auto& [category, counts] : state.categoryProgress)
      if (counts.second > 0) {
        done += std::clamp(counts.first, 0, counts.second);
        total += counts.second;
      }
  if (total > 0) return static_cast<double>(done) / static_cast<double>(total);
  return passProgress(state.tableNumber, state.tableCount, state.progressDone, state.progressTotal);
}

std::string formatDurationMinSec(std::chrono::duration<double> duration) {
  long long total = static_cast<long long>(duration.count());
  if (total < 0) total = 0;
  const long long hours = total / 3600, minutes = (total % 3600) / 60, seconds = total % 60;
  char text[32];
  if (hours > 0) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  else std::snprintf(text, sizeof text, "%02lld:%02lld", minutes, seconds);
  return text;
}

std::optional<std::chrono::seconds> remainingTime(std::optional<double> progress, std::chrono::duration<double> elapsed,
                                                  double minProgress, std::chrono::seconds minElapsed) {
  if (!progress || *progress < minProgress || *progress <= 0) return std::nullopt;
  const auto whole = static_cast<long long>(elapsed.count());
  if (whole < minElapsed.count()) return std::nullopt;
  const long long total = std::llround(elapsed.count() / *progress);
  const long long left = total - static_cast<long long>(std::llround(elapsed.count()));
  return std::chrono::seconds(left < 0 ? 0 : left);
}

}  // namespace qzv::cloud
