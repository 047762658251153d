// A device with the program's end-to-end encryption against the backend stand-in, for the tests and
// benchmarks that reach it: the keyring as a map, this device in the process's container (a
// temporary home, a library database, the keyring map and the backend client), device identities,
// and a band of the first account whose key is minted and wrapped for the second, a member.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bands/band_keys.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/keys/identity_keys.h"
#include "cloud/keys/secure_key_store.h"
#include "cloud/keys/testing/memory_items.h"
#include "cloud/keys/session_keys.h"
#include "cloud/pull/local_purges.h"
#include "cloud/sync_schedule/folder_engine_host.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "library/song_storage_purge.h"
#include "pg_db.h"
#include "stand_in.h"
#include "synced_tables_composition.h"

namespace qzv::backend::testing {

// The keyring as a map.
using cloud::e2ee::testing::MemoryItems;

// Points ClusterAddress at `standIn` (a benchmark's process stand-in).
inline void addressStandIn(const StandIn& standIn) {
  ClusterAddress::socketDir = standIn.socketDir;
  ClusterAddress::port = standIn.port;
  ClusterAddress::gatewayUrl = standIn.gatewayUrl;
  ClusterAddress::jwtSecret = standIn.jwtSecret;
  ClusterAddress::publishableKey = standIn.publishableKey;
}

struct EncryptedDevice {
  std::filesystem::path root;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<database::LibraryDatabase> database;
  std::shared_ptr<MemoryItems> items;
  std::shared_ptr<cloud::BackendClient> client;
};

// This device in the process's container: a temporary home, a library database, the keyring map
// and the backend client of the stand-in at ClusterAddress, the program's encryption registered,
// nobody signed in.
inline EncryptedDevice openEncryptedDevice() {
  EncryptedDevice device;
  device.root = core::installTempHome().root();
  auto& container = core::Container::global();
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{ClusterAddress::gatewayUrl, ClusterAddress::publishableKey};
  std::filesystem::create_directories(device.root / "prefs");
  device.prefs = core::PreferenceStore::open(device.root / "prefs" / "prefs.json");
  setup->preferences = device.prefs;
  container.override(setup);
  const auto file = device.root / "tamberlo.db";  // the name a repair's safety copy is made from
  device.database = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  container.override<database::LibraryDatabase>(device.database);
  // The synced tables' bridges as the program has them; sheet files stay where they are.
  core::seams().provide<cloud::SyncedTables>(app::makeSyncedTables([](std::string) -> core::Task<void> { co_return; }));
  // The engine's program: the library's folder, no secure store of its own, the storage's purge.
  core::seams().provide<cloud::SyncEngineHost>(std::make_shared<cloud::FolderSyncEngineHost>(device.root, device.root));
  core::seams().provide<cloud::LocalSongPurge>(std::make_shared<library::SongStoragePurge>());
  device.items = std::make_shared<MemoryItems>();
  container.override<cloud::e2ee::SecureKeyStore>(
      std::make_shared<cloud::e2ee::SecureKeyStore>(device.items, device.prefs));
  cloud::e2ee::registerAccountEncryption(container);
  device.client = core::runUntilComplete(cloud::backendBootstrap().ensure());
  return device;
}

// An account's identity on one device: its own keyring.
struct DeviceIdentity {
  std::shared_ptr<MemoryItems> items = std::make_shared<MemoryItems>();
  std::unique_ptr<cloud::e2ee::IdentityKeys> identity;
  std::string seedItem() const {
    const auto it = items->items.find(std::string(cloud::e2ee::kIdentitySeedItem));
    return it == items->items.end() ? "" : it->second;
  }
};

inline DeviceIdentity deviceIdentity() {
  DeviceIdentity d;
  d.identity = std::make_unique<cloud::e2ee::IdentityKeys>(core::Container::global(), d.items);
  return d;
}

// The identity's public key as published; empty when it has none.
inline std::string publicKeyOf(cloud::e2ee::IdentityKeys& identity) {
  const auto pair = core::runUntilComplete(identity.current());
  return pair ? pair->publicKeyText() : "";
}

// A band key service of one device: this process's account, client and library, the device's own
// identity.
// (`now`, when given, is the service's wall clock.)
inline std::unique_ptr<bands::BandKeyService> bandKeysOf(
    cloud::e2ee::IdentityKeys& identity, std::function<std::chrono::system_clock::time_point()> now = {}) {
  auto env = bands::BandKeyEnvironment::of(core::Container::global());
  env.identity = [&identity]() -> cloud::e2ee::IdentityKeys& { return identity; };
  if (now) env.now = std::move(now);
  return std::make_unique<bands::BandKeyService>(std::move(env));
}

// The band in this device's library, owned by `owner`; `unpushed`: with its outbox row not sent.
inline void writeLocalBand(database::LibraryDatabase& library, const std::string& id, const std::string& owner,
                           bool unpushed) {
  core::runUntilComplete(library.run([id, owner, unpushed](database::Connection& db) {
    db.execute("INSERT INTO bands (id, name, owner_id, created_at, updated_at, sync_status, version) "
               "VALUES (?, 'The Band', ?, 0, 0, 'pending', 1)",
               {database::SqlValue(id), database::SqlValue(owner)});
    if (unpushed)
      db.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at) "
                 "VALUES ('bands', ?, 'insert', '{}', 0)",
                 {database::SqlValue(id)});
  }));
}

// What the push does for Alice's band: the server row (Bob an active member) and the entry synced.
inline void pushBand(Db& admin, database::LibraryDatabase& library, const std::string& id) {
  admin.must("insert into public.bands (id, name, owner_id) values ($1, 'The Band', $2)", {id, kAlice});
  admin.must("insert into public.band_account_memberships (id, band_id, user_id, role, status, owner_id) "
             "values ($1, $2, $3, 'member', 'active', $4)",
             {id + "-bob", id, kBob, kAlice});
  core::runUntilComplete(library.run([id](database::Connection& db) {
    db.execute("UPDATE sync_change_logs SET synced_at = 1 WHERE record_id = ?", {database::SqlValue(id)});
  }));
}

// Bob's and Alice's identities published, Alice's band `bandId` on the server with Bob an active
// member, its key minted on Alice's device; the client is left signed in as Alice. No owner when a
// step failed.
struct OwnedBand {
  DeviceIdentity alice, bob;
  std::unique_ptr<bands::BandKeyService> owner;
  cloud::e2ee::Bytes key;
};

inline OwnedBand ownedBand(Db& admin, EncryptedDevice& device, const std::string& bandId, const std::string& aliceEmail,
                           const std::string& bobEmail, const std::string& password) {
  OwnedBand band;
  auto& auth = device.client->auth();
  if (auth.currentSession()) core::runUntilComplete(auth.signOut());
  core::runUntilComplete(auth.signInWithPassword(bobEmail, password));
  band.bob = deviceIdentity();
  if (publicKeyOf(*band.bob.identity).empty()) return band;
  core::runUntilComplete(band.bob.identity->ensureEscrowUploaded());
  core::runUntilComplete(auth.signOut());
  core::runUntilComplete(auth.signInWithPassword(aliceEmail, password));
  band.alice = deviceIdentity();
  if (publicKeyOf(*band.alice.identity).empty()) return band;
  core::runUntilComplete(band.alice.identity->ensureEscrowUploaded());
  auto owner = bandKeysOf(*band.alice.identity);
  writeLocalBand(*device.database, bandId, kAlice, false);
  pushBand(admin, *device.database, bandId);
  core::runUntilComplete(owner->provisionOnCreate(bandId));
  if (!owner->hasCachedKey(bandId)) return band;
  band.key = *owner->cachedKey(bandId);
  band.owner = std::move(owner);
  return band;
}

}  // namespace qzv::backend::testing
