// The device row's upsert with its fallback for a backend without the wrap-support column.
#include "cloud/engine/device_upsert.h"

#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_engine.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

bool wrapSupportAbsent = false;

core::Task<void> sendDeviceRow(BackendClient& client, core::Json row) {
  co_await client.from("user_devices").upsert(core::Json::array({std::move(row)}), {.onConflict = "user_id,device_id"}).execute();
}

}  // namespace

bool deviceWrapSupportAbsent() { return wrapSupportAbsent; }
void resetDeviceWrapSupportForTesting() { wrapSupportAbsent = false; }

core::Task<void> upsertDeviceRow(BackendClient& client, core::Json row) {
  if (wrapSupportAbsent) {
    row.erase("e2ee_wrap_support");
    co_await sendDeviceRow(client, std::move(row));
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await sendDeviceRow(client, row);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isUnknownColumnError(failure)) std::rethrow_exception(failure);
  wrapSupportAbsent = true;
  diagnostics::logBasic("device_registry", "e2ee_wrap_support column absent",
                        {{"note", "migration 20260823120000 not pushed to this project"}});
  row.erase("e2ee_wrap_support");
  co_await sendDeviceRow(client, std::move(row));
}

}  // namespace qzv::cloud
