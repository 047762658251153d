// The narrow pull of the account's connections (the tables whose rules say so: its artists rows),
// for the bands and sharing screens that need them at once, with the removal of rows deleted on
// another device.
#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/pull/sync_purges.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/synced_table.h"
#include "core/app_state.h"
#include "core/container.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// Reads all of the account's rows from each table marked `pulledAsConnections`, writes them
// locally, then purges rows that were deleted on another device. `pullConnectionsOnly` drives the
// work table by table and hands the ids it received to `dropConnectionsDeletedElsewhere`, so a
// table's rows are applied before its purge. `flagSet` looks up one of two container flags; either
// one, like a running catch-up, ends the pull with 0 before any table is read.
bool flagSet(core::Container& container, bool catchUp) {
  if (catchUp) return container.has<core::ReceiveOnlyCatchUpFlag>() && container.get<core::ReceiveOnlyCatchUpFlag>().state();
  return container.has<core::LibraryRepairFlag>() && container.get<core::LibraryRepairFlag>().state();
}

}  // namespace

// The result counts the row objects received, not the rows that changed locally. An exception from
// a request or an apply leaves this coroutine, and the remaining tables are then not pulled.
core::Task<int> SyncEngine::pullConnectionsOnly() {
  if (!client_()) co_await backendBootstrap().ensure();
  auto client = client_();
  const auto user = currentUserId();
  if (!client || !user) co_return 0;
  auto& container = core::Container::global();
  if (cycle_.catchUpRunning() || flagSet(container, true) || flagSet(container, false)) co_return 0;
  auto key = dataKey_();
  // Still having no key after the restore does not stop the pull: the rows are then applied as
  // received, without decryption.
  if (!key) key = co_await host_.restoreKeyFromStorage();
  int count = 0, dropped = 0;
  for (const auto& bridge : tables_.bridges())
    for (const auto& rules : bridge->tables()) {
      if (!rules.pulledAsConnections) continue;
      const std::string& table = rules.name;
      const nlohmann::json rows = co_await client->from(table).select("*").eq("owner_id", *user).execute();
      std::set<std::string> received;
      for (const auto& raw : rows) {
        if (!raw.is_object()) continue;
        ++count;
        core::Json row(raw);
        if (key) row = decryptRowFields(*key, rules, row);
        // The id is noted for every received row that has one, because a row the server still
        // returns must outlive an older purge marker.
        if (const auto id = rowTextAt(row, "id")) received.insert(*id);
        co_await applyPulledRow(database_, rules, std::move(row), std::set<std::string>{}, nullptr, localColumns_);
      }
      dropped += co_await dropConnectionsDeletedElsewhere(*user, table, received);
    }
  // (The watchers of the tables re-run on the commits of the applies and the purge.)
  diagnostics::logBasic("sync", "pullConnectionsOnly done", {{"rows", count}, {"dropped", dropped}});
  co_return count;
}

// Takes its arguments by value, so they stay valid in the coroutine across its suspensions. A
// failure here is logged and counts as 0 dropped, so the rows already applied still stand.
core::Task<int> SyncEngine::dropConnectionsDeletedElsewhere(std::string userId, std::string table,
                                                            std::set<std::string> receivedIds) {
  std::exception_ptr failure;
  try {
    auto client = client_();
    if (!client) throw std::runtime_error("no backend client");
    const auto markers = co_await fetchPurgePage(*client, std::nullopt, userId, table);
    if (!markers || markers->empty()) co_return 0;
    std::vector<PurgeMarker> kept;
    // With markers for a1 and a2 and a2 among the received ids, only a1 is purged.
    for (const auto& m : *markers)
      if (m.table == table && !receivedIds.count(m.recordId)) kept.push_back(m);
    if (kept.empty()) co_return 0;
    const PurgeResult result = co_await purgeRowsByMarkers(database_, tables_, songPurge_, kept, userId);
    // Runs even when the purge removed no row.
    co_await database_.run([this, userId, kept](database::Connection& db) { pruneWithheldLedgers(db, tables_, userId, kept); });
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
