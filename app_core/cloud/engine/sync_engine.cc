// The sync engine object and its shared accessors.
#include "cloud/engine/sync_engine.h"

#include <glib.h>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/sync_schedule/device_registry.h"
#include "core/container.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

std::optional<std::string> SyncEngine::currentUserId() const {
  const auto client = client_ ? client_() : nullptr;
  if (!client) return std::nullopt;
  const auto& session = client->auth().currentSession();
  if (!session || session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

core::Task<std::string> SyncEngine::deviceId() { co_return co_await DeviceRegistry(database_).deviceId(); }

std::string seedFingeringsCleanupKey(std::string_view userId) {
  return "chord_fingerings_seed_server_cleanup_v1_" + std::string(userId);
}

core::Task<void> SyncEngine::cleanupServerSeedFingerings(std::string userId) {
  const std::string key = seedFingeringsCleanupKey(userId);
  try {
    if (co_await database::AppMetaDao(database_).getValue(key) == std::optional<std::string>("done")) co_return;
    const auto client = client_ ? client_() : nullptr;
    if (!client) throw core::StateError("Supabase is not initialized. Call SupabaseBootstrap.ensure() first.");
    co_await client->from("chord_fingerings").remove().eq("owner_id", userId).eq("is_user_created", "false").execute();
    co_await database::writeAppMeta(database_, key, "done");
    diagnostics::logToChannel("sync", "cleaned up server-side seed chord_fingerings for this user");
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::logBasic("chord_fingerings_seed_cleanup", "err", {{"kind", diagnostics::classifyErrorKind(error)}});
    g_printerr("chord_fingerings seed cleanup failed: %s\n", errorTextOf(error).c_str());
  }
}

bool hasUsableSession(const std::optional<Session>& session, std::chrono::system_clock::time_point now) {
  if (!session) return false;
  if (session->expiresAt == 0) return true;
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(session->expiresAt));
  return !(now + std::chrono::seconds(30) > expiry);
}

SyncEngine& syncEngine() { return core::Container::global().get<SyncEngine>(); }

}  // namespace qzv::cloud
