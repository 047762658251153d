// The sync engine object and its shared accessors.
#include "cloud/sync_engine.h"

#include "cloud/supabase_bootstrap.h"
#include "core/container.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/library_database.h"

namespace qzv::cloud {

// Reads the signed-in user, the device id and the session's remaining life for the rest of sync; a
// missing client, a missing session and an empty user id all count as signed out.
std::optional<std::string> SyncEngine::currentUserId() const {
  const auto client = client_ ? client_() : nullptr;
  if (!client) return std::nullopt;
  const auto& session = client->auth().currentSession();
  if (!session || session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

core::Task<std::string> SyncEngine::deviceId() {
  auto& database = database_;
  // An empty stored value counts as missing, so it is replaced by a new id below.
  if (auto id = co_await database::AppMetaDao(database).getValue("device_id"); id && !id->empty()) co_return *id;
  std::string id = core::newUuid();
  co_await database::writeAppMeta(database, "device_id", id);
  co_return id;
}

bool hasUsableSession(const std::optional<Session>& session, std::chrono::system_clock::time_point now) {
  if (!session) return false;
  // Zero means no known expiry, so the session passes.
  if (session->expiresAt == 0) return true;
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(session->expiresAt));
  // The limit itself still passes: with expiry 1000, a `now` of 970 is usable and 971 is not.
  return !(now + std::chrono::seconds(30) > expiry);
}

SyncEngine& syncEngine() { return core::Container::global().get<SyncEngine>(); }

}  // namespace qzv::cloud
