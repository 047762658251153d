// The sync engine object and its shared accessors.
#include "cloud/sync_engine.h"

#include "cloud/supabase_bootstrap.h"
#include "core/container.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/library_database.h"

namespace qzv::cloud {

SyncEngine::SyncEngine(core::Container& container) : container_(container) {}
SyncEngine::~SyncEngine() = default;

std::optional<std::string> SyncEngine::currentUserId() const {
  const auto client = container_.get<BackendClientProvider>().state();
  if (!client) return std::nullopt;
  const auto& session = client->auth().currentSession();
  if (!session || session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

core::Task<std::string> SyncEngine::deviceId() {
  auto& database = container_.get<database::LibraryDatabase>();
  if (auto id = co_await database::AppMetaDao(database).getValue("device_id"); id && !id->empty()) co_return *id;
  std::string id = core::newUuid();
  co_await database::writeAppMeta(database, "device_id", id);
  co_return id;
}

bool hasUsableSession(const std::optional<Session>& session, core::Clock::WallTime now) {
  if (!session) return false;
  if (session->expiresAt == 0) return true;
  const auto expiry = core::Clock::WallTime(std::chrono::seconds(session->expiresAt));
  return !(now + std::chrono::seconds(30) > expiry);
}

SyncEngine& syncEngine() { return core::Container::global().get<SyncEngine>(); }

}  // namespace qzv::cloud
