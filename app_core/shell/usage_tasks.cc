// The usage statistics as the application shell drives them.
#include "shell/usage_tasks.h"

#include "cloud/backend/backend_bootstrap.h"
#include "database/app_meta.h"
#include "shell/backend_ready.h"

namespace qzv::shell {

core::Task<void> CloudUsageBackend::ensureReady() { co_await ensureBackendReady(); }

bool CloudUsageBackend::signedIn() { return signedInUser().has_value(); }

// An empty address counts as none, so a caller never has to tell "" from a missing email.
std::optional<std::string> CloudUsageBackend::signedInEmail() {
  const auto user = signedInUser();
  if (!user || user->email.empty()) return std::nullopt;
  return user->email;
}

core::Task<void> CloudUsageBackend::callProcedure(std::string name, core::Json params) {
  auto client = cloud::requireHomeBackendClient();
  // The parameters are written out as text and parsed again to turn core::Json into the plain
  // nlohmann::json handed to rpc.
  co_await client->rpc(std::move(name), nlohmann::json::parse(params.dump()));
}

// `prefs` and `backend` are locals of the coroutine, so the references passed on stay valid until
// the upload ends.
core::Task<void> uploadUsagePing(bool force) {
  auto prefs = co_await core::PreferenceStore::obtain();
  CloudUsageBackend backend;
  co_await diagnostics::uploadUsageStats(database::usageStatsStore(), backend, *prefs, force);
}

core::Task<void> answerUsageConsent(bool agreed) {
  auto prefs = co_await core::PreferenceStore::obtain();
  // The answer is stored before the backend is contacted, for agreement and refusal alike.
  co_await diagnostics::setUsageConsent(*prefs, agreed);
  CloudUsageBackend backend;
  if (agreed) {
    co_await diagnostics::uploadUsageStats(database::usageStatsStore(), backend, *prefs, true);
  } else {
    co_await diagnostics::deleteUsageStats(database::usageStatsStore(), backend);
  }
}

core::Task<bool> takeUsageConsentQuestion(diagnostics::UsageStatsStore& store, core::PreferenceStore& prefs) {
  if (prefs.read<bool>(diagnostics::kUsageConsentAskedKey).value_or(false)) co_return false;
  const auto record = co_await store.load();
  // Returns without marking the question as asked, so a first launch only postpones it: with
  // launches at 1 the answer is no, at 2 it is yes, and after that the stored mark ends the call
  // at the first line.
  if (record.launches <= 1) co_return false;
  co_await prefs.setBool(diagnostics::kUsageConsentAskedKey, true);
  co_return true;
}

}  // namespace qzv::shell
