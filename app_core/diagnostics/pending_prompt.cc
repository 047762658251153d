// The pending support prompt: what an incident leaves for the next start, one preference key a
// field, so that it survives until the incident routing deals with it.
#include "diagnostics/pending_prompt.h"

#include "core/preference_store.h"

namespace qzv::diagnostics {

namespace {

// Another type reads as absent (and is reported), as an empty text does.
std::optional<std::string> readText(const core::PreferenceStore& store, const char* key) {
  auto v = store.read<std::string>(key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

bool promptFlag(const core::PreferenceStore& store, const char* key) { return store.read<bool>(key).value_or(false); }

}  // namespace

core::Task<void> setPendingSupportPrompt(core::PreferenceStore& store, std::optional<std::string> summary,
                                         bool prompt, PendingPromptFields fields) {
  if (prompt && promptFlag(store, kPendingPromptKey)) {
    if (fields.serious) co_await store.setBool(kPendingSeriousKey, true);
    co_return;
  }
  // One write for the whole record: a reader (or a process that ends) never meets half of it.
  using Change = core::PreferenceStore::Change;
  std::vector<Change> changes{{kPendingPromptKey, core::PreferenceValue(prompt)}};
  if (prompt) {
    if (summary) changes.emplace_back(kPendingSummaryKey, core::PreferenceValue(*summary));
    if (fields.scene && !fields.scene->empty()) changes.emplace_back(kPendingSceneKey, core::PreferenceValue(*fields.scene));
    if (fields.build && !fields.build->empty()) changes.emplace_back(kPendingBuildKey, core::PreferenceValue(*fields.build));
    changes.emplace_back(kPendingSeriousKey, core::PreferenceValue(fields.serious));
    changes.emplace_back(kPendingCategoryKey, core::PreferenceValue(fields.category));
  } else {
    for (const char* key : {kPendingSummaryKey, kPendingSceneKey, kPendingBuildKey, kPendingSeriousKey,
                            kPendingCategoryKey}) {
      changes.emplace_back(key, std::nullopt);
    }
  }
  co_await store.apply(std::move(changes));
}

core::Task<void> clearPendingSupportPrompt(core::PreferenceStore& store) {
  co_await setPendingSupportPrompt(store, std::nullopt, false);
}

bool pendingPromptSet(const core::PreferenceStore& store) { return promptFlag(store, kPendingPromptKey); }
std::optional<std::string> pendingSummary(const core::PreferenceStore& store) {
  return store.read<std::string>(kPendingSummaryKey);
}
bool pendingSerious(const core::PreferenceStore& store) { return promptFlag(store, kPendingSeriousKey); }
std::optional<std::string> pendingScene(const core::PreferenceStore& store) { return readText(store, kPendingSceneKey); }
std::optional<std::string> pendingBuild(const core::PreferenceStore& store) { return readText(store, kPendingBuildKey); }
std::string pendingCategory(const core::PreferenceStore& store) {
  return store.read<std::string>(kPendingCategoryKey).value_or("crash");
}

}  // namespace qzv::diagnostics
