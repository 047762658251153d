// The terms of use's acceptance.
#include "cloud/account/terms_service.h"

#include <glib.h>

#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {
// Answers whether the signed-in user accepted the current terms, and records an acceptance. Both
// operations use the user's profiles row as the source and a local preference as a cache of
// positive answers. The cache is written only after the backend has confirmed or stored the
// acceptance.
core::Task<std::shared_ptr<core::PreferenceStore>> preferences(core::Container& container) {
  auto& setup = container.get<BackendSetup>();
  if (setup.preferences) co_return setup.preferences;
  co_return co_await core::PreferenceStore::obtain();
}

std::string utcNow() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format_iso8601(now);
  std::string out = text ? text : "";
  g_free(text);
  g_date_time_unref(now);
  return out;
}
}  // namespace

// The version is part of the key, so raising currentTermsVersion makes earlier cached acceptances
// miss and the profile is asked again.
std::string termsAcceptedKey(std::string_view userId) {
  return "terms_accepted_v" + std::to_string(currentTermsVersion) + "_" + std::string(userId);
}

TermsService& termsService() { return core::Container::global().get<TermsService>(); }

core::Task<bool> TermsService::readTermsVersion() {
  // Copied, not referenced: the user can change while the coroutine is suspended, and the id must
  // stay the same for the query and the cache key.
  const auto user = container_.get<CurrentUserProvider>().state();
  if (!user) co_return false;
  auto prefs = co_await preferences(container_);
  // A missing preference and a stored false both fall through to the backend.
  if (prefs->read<bool>(termsAcceptedKey(user->id)) == true) co_return true;
  auto client = container_.get<BackendBootstrap>().requireClient();
  const auto rows = co_await client->from("profiles").select("terms_version").eq("id", user->id).limit(1).execute();
  bool accepted = false;
  if (rows.is_array() && !rows.empty()) {
    const auto& v = rows[0]["terms_version"];
    // With version 2 current, 2 and 3 are accepted, while 1, null or a text is not.
    accepted = v.is_number() && v.get<double>() >= currentTermsVersion;
  }
  // A negative answer is not cached, so an acceptance made on another device is noticed at the
  // next check.
  if (accepted) co_await prefs->setBool(termsAcceptedKey(user->id), true);
  co_return accepted;
}

core::Task<void> TermsService::acceptTerms() {
  const auto user = container_.get<CurrentUserProvider>().state();
  if (!user) co_return;
  const nlohmann::json values = {{"terms_version", currentTermsVersion}, {"terms_accepted_at", utcNow()}};
  auto client = container_.get<BackendBootstrap>().requireClient();
  const auto updated = co_await client->from("profiles").update(values).eq("id", user->id).select("id").execute();
  // select("id") makes the update answer with the rows it changed; an empty answer means that
  // there was no row to update, so one is inserted with the same values plus the id.
  if (!updated.is_array() || updated.empty()) {
    nlohmann::json row = values;
    row["id"] = user->id;
    co_await client->from("profiles").insert(row).execute();
  }
  auto prefs = co_await preferences(container_);
  // Comes after the backend writes: if one of them throws, this device does not remember an
  // acceptance that the profile lacks.
  co_await prefs->setBool(termsAcceptedKey(user->id), true);
  diagnostics::logToChannel("safety", "terms accepted", nullptr, {{"version", currentTermsVersion}});
}

}  // namespace qzv::cloud
