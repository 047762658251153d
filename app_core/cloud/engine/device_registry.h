// This installation's device id and its row in the account's device roster (user_devices): the
// heartbeat that writes and refreshes the row, the check that notices when another device removed
// it (this device is then signed out remotely and stops syncing until it is used again), the
// roster read once or watched through the realtime feed, and the removal of another device's row.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/engine/sync_tables.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/required_parts.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

class BackendClient;
class RealtimeChannel;

enum class DeviceRegistrationOutcome { ok, failed, deregistered };

inline constexpr std::string_view kDeviceIdKey = "device_id";
inline constexpr std::string_view kRegisteredDeviceKey = "device_roster_registered_id";
inline constexpr std::string_view kRegisteredUserKey = "device_roster_registered_user";
// The id shown for this device while none is stored.
inline constexpr std::string_view kPlaceholderDeviceId = "local-this-device";

// The name shown for this device in the account's roster: the machine's host name; the system's
// pretty name when the host has no name of its own (none, or "localhost"); "Linux" when neither
// names it. Either text may be null.
std::string deviceDisplayName(const char* hostName, const char* prettyName);
std::optional<std::string> deviceDisplayName();

// The signed-out-remotely flag: true after another device removed this device's row; sync runs
// are skipped while it holds. Starts false in every run.
class DeviceRegistrationState {
 public:
  core::Notifier<bool> signedOutRemotely{false};
  // `ok` clears the flag, `deregistered` sets it, `failed` leaves it.
  void apply(DeviceRegistrationOutcome outcome);
};

// The registry over one library database (one device). The application version is read through
// the given reader ("unknown" without one or when it gives none).
class DeviceRegistry {
 public:
  using VersionReader = std::function<core::Task<std::optional<std::string>>()>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static std::shared_ptr<DeviceRegistry> create(core::Container& container);
  // No version reader: "unknown"; no clock: the process's wall clock.
  explicit DeviceRegistry(database::LibraryDatabase& database, VersionReader version = {}, WallClock now = {});

  void setVersionReader(VersionReader version) {
    version_ = core::required("device registry", "version reader", std::move(version));
  }

  // app_meta "device_id"; made once (a random version-4 UUID) when missing or empty.
  core::Task<std::string> deviceId();
  // The stored id (trimmed), without making one.
  core::Task<std::optional<std::string>> storedDeviceId();

  // The remote sign-out check, then the upsert of this device's row; never fails (a failure is
  // logged and answers `failed`).
  core::Task<DeviceRegistrationOutcome> heartbeat(std::int64_t acknowledgedGeneration, BackendClient& client,
                                                  std::string direction, std::string userId);
  // True when this installation registered this id for this user and the server no longer has
  // its row (the registration memory is then emptied); false on any failure.
  core::Task<bool> checkDeregistered(BackendClient& client, std::string userId);
  core::Task<void> rememberRegistration(std::string deviceId, std::string userId);
  core::Task<void> forgetRegistration();

  // This installation's own record, for a roster that lacks it.
  core::Task<DeviceRecord> thisDeviceRecord(settings::SyncDirection direction);

  std::chrono::system_clock::time_point now() const { return now_(); }

 private:
  core::Task<std::optional<std::string>> readTrimmed(std::string key);
  core::Task<std::string> appVersion();

  database::LibraryDatabase& database_;
  VersionReader version_;
  WallClock now_;
};

// Every roster row of the user, in the server's order.
core::Task<std::vector<DeviceRecord>> fetchUserDevices(BackendClient& client, std::string userId);
// The roster ordered by last contact, newest first.
core::Task<std::vector<DeviceRecord>> fetchUserDevicesNewestFirst(BackendClient& client, std::string userId);
// Deletes the user's row of that device.
core::Task<void> removeUserDevice(BackendClient& client, std::string deviceId, std::string userId);

// The last contact in Unix microseconds; none when the record has none that parses.
std::optional<std::int64_t> lastSeenMicros(const DeviceRecord& device);

// The roster of one user, kept current: read at `start`, then again after every change the
// realtime channel "user_devices_roster_<user>" announces. Ending the watch leaves the channel.
class DeviceRosterWatch {
 public:
  DeviceRosterWatch(std::shared_ptr<BackendClient> client, std::string userId);
  ~DeviceRosterWatch();
  DeviceRosterWatch(const DeviceRosterWatch&) = delete;
  DeviceRosterWatch& operator=(const DeviceRosterWatch&) = delete;

  // Reads the roster and subscribes; a failing first read or subscription reaches the caller.
  core::Task<void> start();
  core::Notifier<std::vector<DeviceRecord>>& roster() { return roster_; }
  // Emissions so far (the first read counts).
  int emissions() const { return emissions_; }

 private:
  core::Task<void> refresh();

  std::shared_ptr<BackendClient> client_;
  std::string userId_;
  std::shared_ptr<RealtimeChannel> channel_;
  core::Notifier<std::vector<DeviceRecord>> roster_;
  int emissions_ = 0;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
