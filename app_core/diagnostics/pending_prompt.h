// The pending support prompt: what an incident leaves for the next start, one preference key a
// field, so that it survives until the incident routing deals with it.
#pragma once

#include <optional>
#include <string>

#include "core/task.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::diagnostics {

inline constexpr const char* kPendingPromptKey = "support_pending_prompt";
inline constexpr const char* kPendingSummaryKey = "support_pending_summary";
inline constexpr const char* kPendingSeriousKey = "support_pending_serious";
inline constexpr const char* kPendingSceneKey = "support_pending_scene";
inline constexpr const char* kPendingBuildKey = "support_pending_build";
inline constexpr const char* kPendingCategoryKey = "support_pending_category";
// The summary of an unclean end of the previous run found at start.
inline constexpr const char* kUncleanSummary = "__UNCLEAN__";

struct PendingPromptFields {
  std::optional<std::string> scene;
  std::optional<std::string> build;
  bool serious = false;
  std::string category = "crash";
};

// Stores (flag true) or clears (flag false) the pending prompt. While one is pending, a new
// incident only raises the serious flag: the first incident's summary, scene, build and category stay.
core::Task<void> setPendingSupportPrompt(core::PreferenceStore& store, std::optional<std::string> summary,
                                         bool prompt, PendingPromptFields fields = {});
core::Task<void> clearPendingSupportPrompt(core::PreferenceStore& store);

// Readers, each reading the store afresh; a key of another type reads as absent.
bool pendingPromptSet(const core::PreferenceStore& store);
std::optional<std::string> pendingSummary(const core::PreferenceStore& store);
bool pendingSerious(const core::PreferenceStore& store);
std::optional<std::string> pendingScene(const core::PreferenceStore& store);
std::optional<std::string> pendingBuild(const core::PreferenceStore& store);
std::string pendingCategory(const core::PreferenceStore& store);

}  // namespace qzv::diagnostics
