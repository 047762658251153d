// The device registry: device id, heartbeat, remote sign-out, roster reads and watch, removal.
#include "cloud/engine/device_registry.h"

#include <glib.h>

#include <algorithm>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/realtime_client.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/device_upsert.h"
#include "cloud/backend/trim_blanks.h"
#include "core/container.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// Keeps this device's row in `user_devices` in step with what the local `app_meta` store remembers
// about it. A heartbeat gets or makes the device id, asks the server whether a formerly registered
// row is gone, and otherwise upserts the row and then remembers the id and user. That memory is
// what lets a later check tell a removed row from one that was never written. Roster reads turn
// the server's rows into records, and `DeviceRosterWatch` repeats such a read on each announced
// change and publishes the result through its notifier.
constexpr std::string_view kRegistryLog = "device_registry";

// Null, empty and blank texts all become "no value", so callers need only one test for a missing
// name.
std::optional<std::string> nonEmptyOsText(const char* text) {
  if (!text) return std::nullopt;
  auto trimmed = trimBlanks(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// The host name is compared after trimming and with exact case. For example, " studio " gives
// "studio", while "localhost" with a null pretty name gives "Linux".
std::string deviceDisplayName(const char* hostName, const char* prettyName) {
  // The system's name is the same on every computer of one kind: the host name tells them apart.
  if (auto host = nonEmptyOsText(hostName); host && *host != "localhost" && *host != "localhost.localdomain")
    return *host;
  // A system that names itself nowhere is still a Linux system.
  return nonEmptyOsText(prettyName).value_or("Linux");
}

std::optional<std::string> deviceDisplayName() {
  gchar* pretty = g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME);
  auto name = deviceDisplayName(g_get_host_name(), pretty);
  // `g_get_os_info` returns a string that the caller must free, or null, which `g_free` accepts.
  // The host name belongs to GLib and must not be freed. The name is already a copy of its own at
  // this point.
  g_free(pretty);
  return name;
}

void DeviceRegistrationState::apply(DeviceRegistrationOutcome outcome) {
  if (outcome == DeviceRegistrationOutcome::ok) signedOutRemotely.set(false);
  if (outcome == DeviceRegistrationOutcome::deregistered) signedOutRemotely.set(true);
}

std::shared_ptr<DeviceRegistry> DeviceRegistry::create(core::Container& container) {
  return std::make_shared<DeviceRegistry>(container.get<database::LibraryDatabase>());
}

// Empty functions are replaced here, so `version_` and `now_` can be called without a test;
// calling an empty `std::function` would throw.
DeviceRegistry::DeviceRegistry(database::LibraryDatabase& database, VersionReader version, WallClock now)
    : database_(database),
      version_(version ? std::move(version) : VersionReader([]() -> core::Task<std::optional<std::string>> { co_return std::nullopt; })),
      now_(now ? std::move(now) : WallClock([] { return core::clock().wallNow(); })) {}

core::Task<std::optional<std::string>> DeviceRegistry::readTrimmed(std::string key) {
  const auto value = co_await database::AppMetaDao(database_).getValue(std::move(key));
  if (!value) co_return std::nullopt;
  co_return trimBlanks(*value);
}

// The new id is stored before it is returned, so a failed write throws and no caller gets an id
// that the next call would not find. A stored text of blanks counts as missing.
core::Task<std::string> DeviceRegistry::deviceId() {
  if (auto id = co_await readTrimmed(std::string(kDeviceIdKey)); id && !id->empty()) co_return *id;
  std::string id = core::newUuid();
  co_await database::writeAppMeta(database_, std::string(kDeviceIdKey), id);
  co_return id;
}

core::Task<std::optional<std::string>> DeviceRegistry::storedDeviceId() {
  auto id = co_await readTrimmed(std::string(kDeviceIdKey));
  if (id && id->empty()) co_return std::nullopt;
  co_return id;
}

// A throwing reader, a missing version and an empty one all end as "unknown", so a version problem
// cannot make a heartbeat fail.
core::Task<std::string> DeviceRegistry::appVersion() {
  std::optional<std::string> version;
  try {
    version = co_await version_();
  } catch (...) {
    version.reset();
  }
  co_return version && !version->empty() ? *version : std::string("unknown");
}

core::Task<void> DeviceRegistry::rememberRegistration(std::string deviceId, std::string userId) {
  co_await database::writeAppMeta(database_, std::string(kRegisteredDeviceKey), std::move(deviceId));
  co_await database::writeAppMeta(database_, std::string(kRegisteredUserKey), std::move(userId));
}

// Empty texts stand for "not registered": `checkDeregistered` compares the remembered id with a
// device id that is not empty, so an empty one never matches.
core::Task<void> DeviceRegistry::forgetRegistration() {
  co_await database::writeAppMeta(database_, std::string(kRegisteredDeviceKey), "");
  co_await database::writeAppMeta(database_, std::string(kRegisteredUserKey), "");
}

// The local conditions come first, so the server is asked only when this id was registered and the
// remembered user does not contradict `userId`.
core::Task<bool> DeviceRegistry::checkDeregistered(BackendClient& client, std::string userId) {
  try {
    const auto device = co_await readTrimmed(std::string(kDeviceIdKey));
    if (!device || device->empty()) co_return false;
    const auto registeredId = co_await readTrimmed(std::string(kRegisteredDeviceKey));
    // A device that has not registered yet has no row to lose; without this test its first
    // heartbeat would be taken for a remote sign-out.
    if (registeredId != device) co_return false;
    const auto registeredUser = (co_await readTrimmed(std::string(kRegisteredUserKey))).value_or("");
    // A row remembered for another account says nothing about this one. An empty remembered user
    // does not block the check.
    if (!registeredUser.empty() && registeredUser != userId) co_return false;
    const auto rows =
        co_await client.from("user_devices").select("device_id").eq("user_id", userId).eq("device_id", *device).limit(1).execute();
    if (rows.is_array() && !rows.empty()) co_return false;
    // Emptying the memory makes the sign-out count once: the next heartbeat finds no registered
    // id, passes the check, and writes the row anew.
    co_await forgetRegistration();
    diagnostics::logBasic(kRegistryLog, "deregistered_remotely");
    diagnostics::logToChannel(kRegistryLog, "this device was signed out from another device");
    co_return true;
  } catch (...) {
    diagnostics::logAdvanced(kRegistryLog, "dereg_check_err", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    co_return false;
  }
}

core::Task<DeviceRegistrationOutcome> DeviceRegistry::heartbeat(std::int64_t acknowledgedGeneration, BackendClient& client,
                                                                std::string direction, std::string userId) {
  try {
    const std::string device = co_await deviceId();
    const auto registeredId = co_await readTrimmed(std::string(kRegisteredDeviceKey));
    const auto registeredUser = co_await readTrimmed(std::string(kRegisteredUserKey));
    // This must come before the upsert, which would put the removed row back and hide the
    // sign-out. The check answers false on its own failures, so the heartbeat then goes on to the
    // upsert.
    if (co_await checkDeregistered(client, userId)) co_return DeviceRegistrationOutcome::deregistered;
    const auto name = deviceDisplayName();
    const std::string version = co_await appVersion();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
    const std::string nowText = isoUtcText(micros);
    core::Json row = core::Json::object();
    row["user_id"] = userId;
    row["device_id"] = device;
    row["platform"] = "linux";
    row["device_name"] = name ? core::Json(*name) : core::Json(nullptr);
    row["app_version"] = version;
    row["last_seen_at"] = nowText;
    row["updated_at"] = nowText;
    row["acknowledged_generation"] = acknowledgedGeneration;
    row["sync_direction"] = direction;
    row["e2ee_wrap_support"] = 1;
    co_await upsertDeviceRow(client, std::move(row));
    // Reached only after the upsert succeeded, because a failure jumps to the handler. Remembering
    // earlier would let a later check take a row that was never written for a removed one. The two
    // local writes are skipped when id and user are unchanged.
    if (registeredId != device || registeredUser != userId) co_await rememberRegistration(device, userId);
    diagnostics::logAdvanced(kRegistryLog, "heartbeat_ok",
                             {{"platform", "linux"},
                              {"app_version", version},
                              {"acknowledged_generation", acknowledgedGeneration},
                              {"sync_direction", direction}});
    co_return DeviceRegistrationOutcome::ok;
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::logBasic(kRegistryLog, "heartbeat_err", {{"kind", diagnostics::classifyErrorKind(error)}});
    diagnostics::logToChannel(kRegistryLog, "heartbeat failed", error);
    co_return DeviceRegistrationOutcome::failed;
  }
}

core::Task<DeviceRecord> DeviceRegistry::thisDeviceRecord(settings::SyncDirection direction) {
  DeviceRecord record;
  // Reads the id without making one, so showing the roster does not create an identity; the
  // placeholder stands in until a heartbeat or another caller of `deviceId` stores one.
  record.deviceId = (co_await storedDeviceId()).value_or(std::string(kPlaceholderDeviceId));
  record.platform = "linux";
  record.deviceName = deviceDisplayName();
  record.appVersion = co_await appVersion();
  record.lastSeenAt = isoUtcText(std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count());
  record.acknowledgedGeneration = 1;
  record.syncDirection = direction;
  co_return record;
}

namespace {

// An answer that is not an array gives an empty list, which callers cannot tell from an empty
// roster.
std::vector<DeviceRecord> deviceRecordsOf(const nlohmann::json& rows) {
  std::vector<DeviceRecord> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) out.push_back(deviceRecordFromJson(jsonObjectOf(row)));
  return out;
}

}  // namespace

core::Task<std::vector<DeviceRecord>> fetchUserDevices(BackendClient& client, std::string userId) {
  co_return deviceRecordsOf(co_await client.from("user_devices").select("*").eq("user_id", userId).execute());
}

core::Task<std::vector<DeviceRecord>> fetchUserDevicesNewestFirst(BackendClient& client, std::string userId) {
  co_return deviceRecordsOf(
      co_await client.from("user_devices").select("*").eq("user_id", userId).order("last_seen_at", false).execute());
}

// Both filters are needed to limit the deletion to one device of one user. The removed device
// learns of it in its own next `checkDeregistered`. A failure reaches the caller, and the success
// entry is then not logged.
core::Task<void> removeUserDevice(BackendClient& client, std::string deviceId, std::string userId) {
  co_await client.from("user_devices").remove().eq("user_id", userId).eq("device_id", deviceId).execute();
  diagnostics::logBasic(kRegistryLog, "roster_remove_ok");
}

std::optional<std::int64_t> lastSeenMicros(const DeviceRecord& device) {
  return device.lastSeenAt ? parseIsoMicros(*device.lastSeenAt) : std::nullopt;
}

DeviceRosterWatch::DeviceRosterWatch(std::shared_ptr<BackendClient> client, std::string userId)
    : client_(std::move(client)), userId_(std::move(userId)) {}

DeviceRosterWatch::~DeviceRosterWatch() {
  // Refreshes use the members of this object, so they are cancelled before anything is taken
  // apart.
  lifetime_.cancelAll();
  // No channel exists when `start` was never called or its first read failed, so there is nothing
  // to leave.
  if (!channel_) return;
  // The leave outlives the watch: the client and the channel are held by the leave itself.
  auto leave = [](std::shared_ptr<BackendClient> client, std::shared_ptr<RealtimeChannel> channel) -> core::Task<void> {
    co_await client->realtime().removeChannel(std::move(channel));
  };
  // A destructor cannot await, so the leave runs as a separate task. Both pointers are passed as
  // arguments and so live in the coroutine's frame; captures would be gone with the lambda object
  // when the destructor ends.
  core::spawn(leave(client_, std::move(channel_)), "leave the device roster channel", std::string(kRegistryLog));
}

core::Task<void> DeviceRosterWatch::start() {
  // The read comes before the channel is made, so if it fails, the exception leaves no channel
  // behind.
  roster_.set(co_await fetchUserDevicesNewestFirst(*client_, userId_));
  ++emissions_;
  channel_ = client_->realtime().channel("user_devices_roster_" + userId_);
  // The handler is registered before `subscribe`. It ignores the content of the change and reads
  // the whole roster again, which keeps the newest-first order without merging rows.
  channel_->onPostgresChanges("*", "user_devices", "user_id=eq." + userId_, [this](const PostgresChange&) {
    lifetime_.spawn(refresh(), "device roster refresh", std::string(kRegistryLog));
  });
  co_await client_->realtime().connect();
  co_await channel_->subscribe();
}

// The fetch comes before any member changes, so a failed one leaves the last roster and the count
// as they were. The error is only logged, and the next announced change tries again.
core::Task<void> DeviceRosterWatch::refresh() {
  try {
    auto devices = co_await fetchUserDevicesNewestFirst(*client_, userId_);
    ++emissions_;
    roster_.set(std::move(devices));
  } catch (...) {
    diagnostics::logBasic(kRegistryLog, "realtime_refresh_err", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

}  // namespace qzv::cloud
