// The narrow pull of the account's artists rows (its connections), for the bands and sharing
// screens that need them at once, with the removal of artists deleted on another device.
#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/pull/sync_purges.h"
#include "cloud/engine/sync_row_codec.h"
#include "core/app_state.h"
#include "core/container.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// The account's artists rows, all columns, in one request.
core::Task<nlohmann::json> fetchOwnArtists(BackendClient& client, std::string userId) {
  co_return co_await client.from("artists").select("*").eq("owner_id", userId).execute();
}

bool flagSet(core::Container& container, bool catchUp) {
  if (catchUp) return container.has<core::ReceiveOnlyCatchUpFlag>() && container.get<core::ReceiveOnlyCatchUpFlag>().state();
  return container.has<core::LibraryRepairFlag>() && container.get<core::LibraryRepairFlag>().state();
}

}  // namespace

core::Task<int> SyncEngine::pullConnectionsOnly() {
  if (!client_ || !client_()) co_await backendBootstrap().ensure();
  auto client = client_ ? client_() : nullptr;
  const auto user = currentUserId();
  if (!client || !user) co_return 0;
  auto& container = core::Container::global();
  if (catchUpRunning || flagSet(container, true) || flagSet(container, false)) co_return 0;
  auto key = dataKey_ ? dataKey_() : nullptr;
  if (!key && restoreKeyFromStorage) key = co_await restoreKeyFromStorage();
  const nlohmann::json rows = co_await fetchOwnArtists(*client, *user);
  std::set<std::string> received;
  int count = 0;
  for (const auto& raw : rows) {
    if (!raw.is_object()) continue;
    ++count;
    core::Json row(raw);
    if (key) row = decryptRowFields(*key, "artists", row);
    if (const auto it = row.find("id"); it != row.end() && it->is_string()) received.insert(it->get<std::string>());
    co_await applyPulledRow(database_, "artists", std::move(row), std::set<std::string>{}, nullptr, localColumns_);
  }
  const int dropped = co_await dropConnectionsDeletedElsewhere(*user, received);
  // (The watchers of artists re-run on the commits of the applies and the purge.)
  diagnostics::logBasic("sync", "pullConnectionsOnly done", {{"rows", count}, {"dropped", dropped}});
  co_return count;
}

core::Task<int> SyncEngine::dropConnectionsDeletedElsewhere(std::string userId, std::set<std::string> receivedIds) {
  std::exception_ptr failure;
  try {
    auto client = client_ ? client_() : nullptr;
    if (!client) throw std::runtime_error("no backend client");
    const auto markers = co_await artistPurgeMarkers(*client, userId);
    if (!markers || markers->empty()) co_return 0;
    std::vector<PurgeMarker> kept;
    for (const auto& m : *markers)
      if (m.table == "artists" && !receivedIds.count(m.recordId)) kept.push_back(m);
    if (kept.empty()) co_return 0;
    if (!localSongPurge) throw std::runtime_error("no local song purge");
    const PurgeResult result = co_await purgeRowsByMarkers(database_, *localSongPurge, kept, userId);
    co_await database_.run([userId, kept](database::Connection& db) { pruneWithheldLedgers(db, userId, kept); });
    if (result.purgedCount > 0)
      diagnostics::logToChannel("sync", "dropped connections deleted elsewhere", nullptr,
                                {{"markers", static_cast<std::int64_t>(kept.size())}, {"dropped", result.purgedCount}});
    co_return result.purgedCount;
  } catch (...) {
    failure = std::current_exception();
  }
  diagnostics::logBasic("sync", "pullConnectionsOnly: markers not applied",
                        {{"kind", diagnostics::classifyErrorKind(failure)}});
  co_return 0;
}

}  // namespace qzv::cloud
