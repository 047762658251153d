// The bookkeeping of a re-key after a password change, on the signed-in account: the profile's
// wrap columns cleared before the sweep, the app_meta mark of a re-key not yet confirmed complete,
// and the two helpers that find trashed remote rows missing locally.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cloud/backend/rest_client.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud::e2ee {

std::string rekeyPendingKey(const std::string& userId);

// Sets e2ee_wrapped_dk, e2ee_wrapped_dk_pending and e2ee_wrap_version to null and
// e2ee_wrap_updated_at to now on the account's profiles row.
core::Task<void> clearWrapColumnsBeforeSweep(core::Container& container, std::string userId);
// app_meta "e2ee_rekey_pending:<user id>" = "1".
core::Task<void> markRekeyPending(core::Container& container, std::string userId);
// deleted_at is not null.
QueryBuilder& trashedRowsFilter(QueryBuilder& query);
// The remote ids not in the local set, in their order.
std::vector<std::string> idsMissingLocally(const std::set<std::string>& localIds, const std::vector<std::string>& remoteIds);

}  // namespace qzv::cloud::e2ee
