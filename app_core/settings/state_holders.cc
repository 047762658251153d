// First values of state holders declared with the settings and owned by other subsystems: the sync
// engine's state and its enumerations, and the song list's tag filter.
#include "settings/state_holders.h"

namespace qzv::settings {

int syncIntervalMinutes(SyncInterval interval) {
  constexpr int minutes[] = {-1, 0, 5, 60, 1440, 10080, 43200};
  return minutes[static_cast<int>(interval)];
}

const char* syncIntervalLabel(SyncInterval interval) {
  constexpr const char* labels[] = {"Manual — never ask", "Manual — ask for sync", "Every 5 minutes", "Every hour",
                                    "Once a day",         "Once a week",           "Once a month"};
  return labels[static_cast<int>(interval)];
}

void TagFilterHolder::clearTagFilterEntry(const std::string& tagId) {
  if (!state().count(tagId)) return;
  auto next = state();
  next.erase(tagId);
  set(std::move(next));
}

}  // namespace qzv::settings
