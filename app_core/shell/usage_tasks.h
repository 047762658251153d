// The usage statistics as the application shell drives them: the backend they are sent to, the
// upload and deletion of the process, and the one-time consent question.
#pragma once

#include <optional>
#include <string>

#include "core/preference_store.h"
#include "core/task.h"
#include "diagnostics/usage_stats.h"

namespace qzv::shell {

// The home backend as the usage statistics reach it.
class CloudUsageBackend final : public diagnostics::UsageBackend {
 public:
  core::Task<void> ensureReady() override;
  bool signedIn() override;
  std::optional<std::string> signedInEmail() override;
  core::Task<void> callProcedure(std::string name, core::Json params) override;
};

// Uploads the process's usage statistics (forced: ignoring the hourly throttle). Never fails.
core::Task<void> uploadUsagePing(bool force = false);
// Records the answer; on agreement uploads at once, on refusal asks the backend to delete this
// installation's data. Never fails outward.
core::Task<void> answerUsageConsent(bool agreed);

// Whether the one-time consent question is to be shown now: not answered yet and launched more
// than once. When it is, it is marked asked before anything is shown.
core::Task<bool> takeUsageConsentQuestion(diagnostics::UsageStatsStore& store, core::PreferenceStore& prefs);

}  // namespace qzv::shell
