// The log areas whose detailed events the user wants recorded.
#include "settings/log_categories.h"

#include <algorithm>

#include "core/preference_store.h"

namespace qzv::settings {

namespace {
std::vector<LogCategory> fromSet(const diagnostics::LogAreaSet& set) { return {set.begin(), set.end()}; }
}  // namespace

AdvancedLogCategories::AdvancedLogCategories() : Notifier(fromSet(diagnostics::advancedLogAreas())) {}

bool AdvancedLogCategories::contains(LogCategory category) const {
  const auto& list = state();
  return std::find(list.begin(), list.end(), category) != list.end();
}

core::Task<void> AdvancedLogCategories::setLogCategory(LogCategory category, bool on) {
  std::vector<LogCategory> next = state();
  const auto it = std::find(next.begin(), next.end(), category);
  if (on && it == next.end()) next.push_back(category);
  if (!on && it != next.end()) next.erase(it);
  return apply(std::move(next));
}

core::Task<void> AdvancedLogCategories::setAllLogCategories(bool all) {
  const auto& every = diagnostics::allLogAreas();
  return apply(all ? std::vector<LogCategory>(every.begin(), every.end()) : std::vector<LogCategory>{});
}

namespace {
core::Task<void> storeCategories(std::string stored) {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(diagnostics::kDebugLogAreasKey, std::move(stored));
}
}  // namespace

core::Task<void> AdvancedLogCategories::apply(std::vector<LogCategory> next) {
  // The logger first, so that the very next line follows the new choice, then the state; both
  // before the returned write starts.
  diagnostics::setAdvancedLogAreas({next.begin(), next.end()});
  std::string stored = joinLogCategories(next);
  set(std::move(next));
  return storeCategories(std::move(stored));
}

std::string joinLogCategories(const std::vector<LogCategory>& categories) {
  std::string out;
  for (LogCategory c : categories) {
    if (!out.empty()) out += ',';
    out += diagnostics::logAreaName(c);
  }
  return out;
}

}  // namespace qzv::settings
