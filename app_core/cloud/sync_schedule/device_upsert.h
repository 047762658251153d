// The one write of this device's row in the backend's device registry (user_devices): an upsert on
// (user_id, device_id). A backend without the column e2ee_wrap_support gets the row once more
// without that key.
#pragma once

#include "core/json/tolerant_json.h"
#include "core/task.h"

namespace qzv::cloud {

class BackendClient;

core::Task<void> upsertDeviceRow(BackendClient& client, core::Json row);

}  // namespace qzv::cloud
