// The key side of the account's sign-out.
#include "cloud/e2ee/account_keys.h"

#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/report.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud::e2ee {


// Removes the account's keys and session from this device. The keys go first, then the device's
// row on the server, and the auth session last, because the row's removal still uses the signed-in
// client. Most failures along the way are logged and passed over.
AccountKeys& accountKeys() { return core::seams().get<AccountKeys>(); }
std::vector<core::SeamKey> accountKeySeams() { return {core::seamKey<AccountKeys>()}; }

namespace {
// Memory is cleared first, so the loaded key is gone even when the keyring refuses; the result
// speaks for the keyring only.
core::Task<bool> clearLoadedAndStoredKey() {
  auto& keys = accountKeys();
  keys.clearLoadedKey();
  co_return co_await keys.clearStoredKey();
}
}  // namespace

void registerStoredKeyClearing(core::Container& container) {
  container.get<StoredDataKeyClearing>().clearers.push_back([]() -> core::Task<void> {
    co_await clearLoadedAndStoredKey();
  });
}

core::Task<void> clearKeysOnSignOut(core::Container& container) {
  // Read at the start, while the user is still known, because the device row's deletion further
  // down needs the id.
  const auto user = container.get<CurrentUserProvider>().state();
  const bool storageCleared = co_await clearLoadedAndStoredKey();
  diagnostics::logBasic("e2ee", "cleared on sign out", {{"storage_cleared", storageCleared}});
  co_await accountKeys().clearIdentityAndBandKeys();
  auto& database = container.get<database::LibraryDatabase>();
  const auto client = container.get<BackendClientProvider>().state();
  if (client && user && !user->id.empty()) {
    try {
      const auto deviceId = co_await database::AppMetaDao(database).getValue("device_id");
      // Without a stored device id there is no row to name, so no request is sent.
      if (deviceId && !deviceId->empty()) {
        try {
          co_await client->from("user_devices").remove().eq("user_id", user->id).eq("device_id", *deviceId).execute();
          diagnostics::logBasic("device_registry", "sign_out_delete_ok");
        } catch (...) {
          diagnostics::logBasic("device_registry", "sign_out_delete_err",
                                {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
        }
      }
    } catch (...) {
      diagnostics::logBasic("auth", "heartbeat delete failed on sign out",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
  try {
    co_await database::writeAppMeta(database, "last_signed_in_email", "");
  } catch (...) {
    core::ignoreFailure("auth", "emptying the last signed-in e-mail");
  }
  auto& bootstrap = container.get<BackendBootstrap>();
  // Without a client there is no session to end, and the local clearing above is already done.
  if (!bootstrap.client()) co_return;
  // This device's session ends on the service too (its refresh token is revoked there), and here
  // even when the service cannot be reached.
  bool firstFailed = false;
  try {
    co_await bootstrap.client()->auth().signOut("local");
  } catch (...) {
    core::ignoreFailure("auth", "first local sign-out");
    firstFailed = true;
  }
  // The second attempt is not caught, so its failure reaches the caller.
  if (firstFailed) co_await bootstrap.client()->auth().signOut("local");
}

}  // namespace qzv::cloud::e2ee
