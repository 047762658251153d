// The log areas whose detailed (advanced-level) events the user wants recorded: one watched list,
// in the order the areas were switched on. A change reaches the logger at once and is then
// stored under the areas preference.
#pragma once

#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "diagnostics/log_settings.h"

namespace qzv::settings {

using LogCategory = diagnostics::LogArea;

class AdvancedLogCategories : public core::Notifier<std::vector<LogCategory>> {
 public:
  // Starts from the logger's areas as loaded at start-up.
  AdvancedLogCategories();

  bool contains(LogCategory category) const;
  // Both change the logger and the state at once; the returned task writes the preference.
  // Adds the area at the end (an area already present keeps its place) or removes it.
  core::Task<void> setLogCategory(LogCategory category, bool on);
  // All 18 areas in declaration order, or none.
  core::Task<void> setAllLogCategories(bool all);

 private:
  core::Task<void> apply(std::vector<LogCategory> next);
};

// The areas as stored: member names joined by "," in the list's order.
std::string joinLogCategories(const std::vector<LogCategory>& categories);

}  // namespace qzv::settings
