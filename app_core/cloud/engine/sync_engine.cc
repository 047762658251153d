// The sync engine object and its shared accessors.
#include "cloud/engine/sync_engine.h"

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/device_registry.h"
#include "core/container.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

std::optional<std::string> SyncEngine::currentUserId() const {
  const auto client = client_();
  if (!client) return std::nullopt;
  const auto& session = client->auth().currentSession();
  if (!session || session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

core::Task<std::string> SyncEngine::deviceId() { co_return co_await DeviceRegistry(database_).deviceId(); }

core::Task<void> SyncEngine::tidyServerRowsOnce(std::string userId) {
  const auto client = client_();
  if (!client) {
    diagnostics::logWarning("sync", "server tidy-up skipped: no backend client");
    co_return;
  }
  for (const auto& bridge : tables_.bridges()) co_await bridge->tidyServerOnce(*client, database_, userId);
}

bool hasUsableSession(const std::optional<Session>& session, std::chrono::system_clock::time_point now) {
  if (!session) return false;
  if (session->expiresAt == 0) return true;
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(session->expiresAt));
  return !(now + std::chrono::seconds(30) > expiry);
}

SyncEngine& syncEngine() { return core::Container::global().get<SyncEngine>(); }

}  // namespace qzv::cloud
