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
  co_await store.setBool(kPendingPromptKey, prompt);
  if (prompt) {
    if (summary) co_await store.setString(kPendingSummaryKey, *summary);
    if (fields.scene && !fields.scene->empty()) co_await store.setString(kPendingSceneKey, *fields.scene);
    if (fields.build && !fields.build->empty()) co_await store.setString(kPendingBuildKey, *fields.build);
    co_await store.setBool(kPendingSeriousKey, fields.serious);
    co_await store.setString(kPendingCategoryKey, fields.category);
  } else {
    for (const char* key : {kPendingSummaryKey, kPendingSceneKey, kPendingBuildKey, kPendingSeriousKey,
                            kPendingCategoryKey}) {
      co_await store.remove(key);
    }
  }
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
