// The one write of this device's row in the account's device roster (user_devices): an upsert on
// (user_id, device_id). A backend that lacks the column "e2ee_wrap_support" refuses the first row
// that carries it; from then on, for the rest of the run, every writer of the row leaves it out.
#pragma once

#include "core/json/tolerant_json.h"
#include "core/task.h"

namespace qzv::cloud {

class BackendClient;

// Upserts the row; on an unknown-column refusal it notes the missing column once (logged on
// "device_registry") and sends the row again without "e2ee_wrap_support". Other failures, and a
// failure of the second try, reach the caller.
core::Task<void> upsertDeviceRow(BackendClient& client, core::Json row);

// Whether this run has seen a backend without the column (never cleared during the run).
bool deviceWrapSupportAbsent();
// For tests that switch backends within one process.
void resetDeviceWrapSupportForTesting();

}  // namespace qzv::cloud
