// The device registry's upsert.
#include "cloud/sync_schedule/device_upsert.h"

#include "cloud/backend_client.h"
#include "cloud/sync_engine.h"

namespace qzv::cloud {

// Writes the device row, and repeats the write with a smaller row only when the backend rejects
// the optional column.
core::Task<void> upsertDeviceRow(BackendClient& client, core::Json row) {
  std::exception_ptr failure;
  try {
    co_await client.from("user_devices").upsert(nlohmann::json::array({row}), {.onConflict = "user_id,device_id"}).execute();
    co_return;
  } catch (...) {
    // Kept for later because C++ forbids `co_await` inside a catch handler.
    failure = std::current_exception();
  }
  // Any other failure reaches the caller unchanged.
  if (!row.contains("e2ee_wrap_support") || !isUnknownColumnError(failure)) std::rethrow_exception(failure);
  row.erase("e2ee_wrap_support");
  co_await client.from("user_devices").upsert(nlohmann::json::array({row}), {.onConflict = "user_id,device_id"}).execute();
}

}  // namespace qzv::cloud
