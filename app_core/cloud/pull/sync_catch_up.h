// A receive-only device's catch-up to a new library generation (a safety copy of the database, the
// outbox and the synced library thrown away, everything pulled again, the generation recorded
// locally and in the device registry), the safety copy itself, the device-generation write and
// the pure decisions of receive-only mode. The engine's part (`receiveOnlyCatchUp`,
// `stampLastSyncSuccess`, `sharedPlaintextBackfill`) is declared on `SyncEngine`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/engine/device_registry.h"
#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

class BackendClient;

// "tamberlo_pre-repair_<yyyyMMdd_HHmmss>.db" for a local time.
std::string preRepairBackupName(const std::tm& localTime);

// Copies the library database (through SQLite's online backup, checked) to
// `folder`/tamberlo_pre-repair_<stamp>.db after a full checkpoint (its failure is only logged);
// gives the copy's path. Fails when `folder`/tamberlo.db does not exist ("No local database found
// to back up") or the copy or its check fails; no partial copy is left.
core::Task<std::filesystem::path> writePreRepairBackup(database::LibraryDatabase& database, std::filesystem::path folder);

// What the device registry needs of this device.
struct DeviceFacts {
  std::string deviceId;
  std::string deviceName;
  std::string appVersion;  // "unknown" when it cannot be read
};
// The user_devices row of this device with the acknowledged generation, keys in their order.
core::Json deviceGenerationRow(const DeviceFacts& facts, std::int64_t generation, std::string_view directionWire,
                               const std::string& userId, std::int64_t nowMicros);
// Upserts it; never fails ("gen_stamp_ok" / "gen_stamp_err" on "device_registry").
core::Task<DeviceRegistrationOutcome> registerDeviceGeneration(BackendClient& client, std::int64_t generation,
                                                               DeviceFacts facts, std::string directionWire,
                                                               std::string userId);

// A device of the account as the roster lists it.
struct RosterEntry {
  std::string deviceId;
  settings::SyncDirection direction = settings::SyncDirection::bidirectional;
  std::optional<std::int64_t> lastSeenMicros;  // UTC
};
// Another device, not receive-only, seen at most 30 days before `nowMicros`.
bool hasRecentOtherSender(const std::string& ownDeviceId, std::int64_t nowMicros, const std::vector<RosterEntry>& roster);

// True for a receive-only direction with entries waiting.
bool isReceiveOnlyWithEntries(settings::SyncDirection direction, std::int64_t count);

}  // namespace qzv::cloud
