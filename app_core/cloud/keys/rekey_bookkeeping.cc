// Re-key bookkeeping after a password change.
#include "cloud/keys/rekey_bookkeeping.h"

#include <glib.h>

#include "cloud/backend/utc_now.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "database/app_meta.h"
#include "database/library_database.h"

namespace qzv::cloud::e2ee {

// Keeps the records around a re-key: a mark per user id in app_meta, the wrap columns of the
// profile on the server, and two helpers for finding trashed rows. The mark's name is built in one
// place, so markRekeyPending writes the same entry that the sweep code later reads and clears.
std::string rekeyPendingKey(const std::string& userId) { return "e2ee_rekey_pending:" + userId; }

core::Task<void> clearWrapColumnsBeforeSweep(core::Container& container, std::string userId) {
  auto client = co_await container.get<BackendBootstrap>().ensure();
  co_await client->from("profiles")
      .update({{"e2ee_wrapped_dk", nullptr},
               {"e2ee_wrapped_dk_pending", nullptr},
               {"e2ee_wrap_version", nullptr},
               {"e2ee_wrap_updated_at", utcNowText()}})
      .eq("id", userId)
      .execute();
}

core::Task<void> markRekeyPending(core::Container& container, std::string userId) {
  co_await database::writeAppMeta(container.get<database::LibraryDatabase>(), rekeyPendingKey(userId), "1");
}

QueryBuilder& trashedRowsFilter(QueryBuilder& query) { return query.notIs("deleted_at", "null"); }

// Duplicates survive: local {a} with remote [b, a, b] gives [b, b], and an empty remote list gives
// an empty result.
std::vector<std::string> idsMissingLocally(const std::set<std::string>& localIds, const std::vector<std::string>& remoteIds) {
  std::vector<std::string> out;
  for (const auto& id : remoteIds)
    if (!localIds.contains(id)) out.push_back(id);
  return out;
}

}  // namespace qzv::cloud::e2ee
