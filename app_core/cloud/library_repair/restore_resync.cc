// The authoritative resync (see restore_resync.h).
#include "cloud/library_repair/restore_resync.h"

#include <algorithm>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/keys/data_key.h"
#include "cloud/keys/rekey_sweep.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/synced_table.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/pull/sync_purges.h"
#include "cloud/sync_schedule/program_cycle_steps.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

constexpr const char* kResyncLabel = "restoreResync";

std::string joinedErrors(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) out += (out.empty() ? "" : "; ") + e;
  return out;
}

bool isMissingServerTable(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostgrestException& e) {
    return e.code() == "PGRST205";
  } catch (...) {
  }
  return false;
}

void updateResyncState(SyncEngineHost& host, const std::function<void(settings::SyncState&)>& change) {
  auto next = host.syncState().state();
  change(next);
  host.syncState().set(std::move(next));
}

core::Task<std::set<std::string>> localIdsOf(database::LibraryDatabase& database, std::string table) {
  co_return co_await database.run([table](database::Connection& db) {
    std::set<std::string> ids;
    for (const auto& row : db.query("SELECT id FROM \"" + table + "\"")) {
      const auto* id = row.find("id");
      if (id && id->isText()) ids.insert(id->text());
      else if (id && id->isInteger()) ids.insert(std::to_string(id->integer()));
    }
    return ids;
  });
}

core::Task<std::optional<std::int64_t>> readPurgeHeadQuietly(BackendClient& client) {
  std::exception_ptr failure;
  try {
    co_return co_await fetchPurgeHead(client);
  } catch (...) {
    failure = std::current_exception();
  }
  diagnostics::logBasic("pull", "purge head not read", {{"kind", diagnostics::classifyErrorKind(failure)}});
  co_return std::nullopt;
}

}  // namespace

std::vector<std::string> resyncDeleteOrder(const SyncedTables& tables) {
  std::vector<std::string> order;
  const auto& all = syncedTables();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (tables.rulesOf(*it).keptByResync || isOwnerlessTable(*it) || isServerManagedTable(*it)) continue;
    order.emplace_back(*it);
  }
  return order;
}

std::vector<std::vector<std::string>> staleIdChunks(const std::set<std::string>& server,
                                                    const std::set<std::string>& local,
                                                    const std::set<std::string>& kept, std::size_t chunk) {
  std::vector<std::vector<std::string>> chunks;
  for (const auto& id : server) {
    if (local.contains(id) || kept.contains(id)) continue;
    if (chunks.empty() || chunks.back().size() >= chunk) chunks.emplace_back();
    chunks.back().push_back(id);
  }
  return chunks;
}

core::Task<std::set<std::string>> fetchOwnRowIds(BackendClient& client, const SyncedTables& tables, std::string table,
                                                 std::string userId) {
  std::set<std::string> ids;
  std::optional<std::string> after;
  for (;;) {
    auto query = client.from(table).select("id").eq("owner_id", userId);
    if (tables.has(table)) tables.bridgeOf(table).narrowResyncDelete(table, query);
    if (after) query.gt("id", *after);
    const auto page = co_await query.order("id").limit(1000).execute();
    if (!page.is_array() || page.empty()) break;
    const auto before = ids.size();
    for (const auto& row : page)
      if (row.contains("id") && row["id"].is_string()) {
        after = row["id"].get<std::string>();
        ids.insert(*after);
      }
    if (page.size() < 1000 || ids.size() == before) break;
  }
  co_return ids;
}

core::Task<void> deleteStaleRemoteRows(core::Container& container, BackendClient& client, std::string userId,
                                       std::vector<std::string>& errors) {
  auto& database = container.get<database::LibraryDatabase>();
  auto& host = container.get<core::Seams>().get<SyncEngineHost>();
  const auto& tables = container.get<core::Seams>().get<SyncedTables>();
  const auto order = resyncDeleteOrder(tables);
  updateResyncState(host, [&](settings::SyncState& s) {
    s.resyncPhase = settings::ResyncPhase::deleteRemote;
    s.table.reset();
    s.tableNumber = 0;
    s.tableCount = static_cast<int>(order.size());
    s.progressDone = s.progressTotal = 0;
  });
  int position = 0;
  for (const auto& table : order) {
    ++position;
    updateResyncState(host, [&](settings::SyncState& s) {
      s.table = table;
      s.tableNumber = position;
      s.progressDone = s.progressTotal = 0;
    });
    std::exception_ptr failure;
    try {
      std::optional<std::set<std::string>> kept = std::set<std::string>{};
      if (tables.has(table)) kept = co_await tables.bridgeOf(table).rowsKeptByResync(client, table, userId);
      if (!kept) {
        diagnostics::logToChannel("sync", std::string(kResyncLabel) + ": kept band-shared rows", nullptr,
                                  {{"table", table}, {"band_state_known", false}, {"deleted", 0}});
        continue;
      }
      const auto server = co_await fetchOwnRowIds(client, tables, table, userId);
      const auto local = co_await localIdsOf(database, table);
      const auto chunks = staleIdChunks(server, local, *kept);
      int total = 0;
      for (const auto& c : chunks) total += static_cast<int>(c.size());
      updateResyncState(host, [&](settings::SyncState& s) { s.progressTotal = total; });
      int deleted = 0;
      for (const auto& ids : chunks) {
        co_await client.from(table).remove().eq("owner_id", userId).in("id", ids).execute();
        deleted += static_cast<int>(ids.size());
        updateResyncState(host, [&](settings::SyncState& s) { s.progressDone = deleted; });
      }
      if (!kept->empty())
        diagnostics::logToChannel("sync", std::string(kResyncLabel) + ": kept band-shared rows", nullptr,
                                  {{"table", table},
                                   {"kept", static_cast<std::int64_t>(kept->size())},
                                   {"band_state_known", true},
                                   {"deleted", deleted}});
      if (deleted > 0)
        diagnostics::logBasic("sync", "resync_stale_rows_deleted", {{"table", table}, {"deleted", deleted}});
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    diagnostics::logToChannel("sync", std::string(kResyncLabel) + ": delete remote table failed", failure,
                              {{"table", table}});
    diagnostics::debugPrint(std::string(kResyncLabel) + ": delete " + table + " failed: " + errorTextOf(failure));
    if (!isMissingServerTable(failure)) errors.push_back("delete " + table + ": " + errorTextOf(failure));
  }
}

core::Task<void> movePurgeCursorPastResync(BackendClient& client, database::LibraryDatabase& database,
                                           std::string userId, std::vector<std::string>& errors,
                                           std::optional<std::int64_t> head) {
  std::exception_ptr failure;
  try {
    if (!head) head = co_await fetchPurgeHead(client);
    co_await database::writeAppMeta(database, "post_restore_purge_skip", "");
    if (head) {
      const auto cursor = co_await readRevCursor(database, userId, "sync_purges");
      if (!cursor || *cursor < *head) {
        co_await writeRevCursor(database, userId, "sync_purges", *head);
        diagnostics::logBasic("pull", "purge cursor moved past own resync", {{"rev", *head}});
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("sync", "purge cursor not moved after resync", nullptr,
                              {{"kind", diagnostics::classifyErrorKind(failure)}});
    errors.push_back("Skip sync_purges after resync: " + errorTextOf(failure));
  }
}

namespace {

// Steps 3 to 15 with the key: the generation read, the heals, the whole library pushed, and only
// when all of it went up the stale server rows deleted, the pull, the purge cursor, the mirror
// repair and the decrypt statistics; every watcher reloads.
core::Task<void> resyncWithKey(core::Container& container, BackendClient& client, const std::string& userId,
                               std::vector<std::string>& errors, std::shared_ptr<e2ee::LibraryDataKey> key) {
  auto& engine = container.get<SyncEngine>();
  auto& database = container.get<database::LibraryDatabase>();
  auto& host = container.get<core::Seams>().get<SyncEngineHost>();
  co_await LibraryGeneration::refresh(client, database, userId);
  engine.cycleState().checkGeneration(co_await readLocalGenerationOrOne(database, userId));
  co_await engine.setLastSyncStamp(std::nullopt);
  if (auto* cycles = engine.cycles()) cycles->forgetPostCycleUser();
  const int fixedBefore = co_await engine.scrubUnreadableSongFields();
  if (fixedBefore > 0) diagnostics::logBasic("sync", "mirror_repair", {{"fixed", fixedBefore}, {"when", "pre_push"}});
  int moved = 0;
  for (const auto& bridge : container.get<core::Seams>().get<SyncedTables>().bridges())
    moved += co_await bridge->healBeforeWholePush(database);
  if (moved > 0) {
    diagnostics::logBasic("sync", "setlist_position_heal", {{"moved", moved}, {"when", "pre_push"}});
    diagnostics::logToChannel("sync", "Healed duplicate setlist_songs positions", nullptr, {{"moved", moved}});
  }
  // The whole library first: while anything of it did not reach the server, nothing there is
  // deleted (the server keeps the account's whole previous library).
  updateResyncState(host, [](settings::SyncState& s) { s.resyncPhase = settings::ResyncPhase::push; });
  co_await e2ee::pushAll(container, errors, {}, userId, e2ee::sweepWhereClause, key);
  if (errors.empty()) {
    co_await deleteStaleRemoteRows(container, client, userId, errors);
    const auto head = co_await readPurgeHeadQuietly(client);
    updateResyncState(host, [](settings::SyncState& s) { s.resyncPhase = settings::ResyncPhase::pull; });
    co_await engine.pullAllTables(errors, {}, false);
    co_await movePurgeCursorPastResync(client, database, userId, errors, head);
    const int fixed = co_await engine.scrubUnreadableSongFields();
    if (fixed > 0) diagnostics::logBasic("sync", "mirror_repair", {{"fixed", fixed}});
    logDecryptStats(takeCurrentDecryptStats(), fixed, kResyncLabel, kResyncLabel);
    co_await LibraryGeneration::refresh(client, database, userId);
  } else {
    diagnostics::logToChannel("sync", "restoreResync: the push had errors, nothing on the server was deleted", nullptr,
                              {{"errors", static_cast<std::int64_t>(errors.size())}});
  }
  std::set<std::string> all;
  for (const auto table : syncedTables()) all.emplace(table);
  database.announceTablesChanged(all);
}

// Step 17: whether the key needs the user's attention, from the server's rows: no for a key that
// opens them, yes for one that does not, else as at the start. Set only while the resync's account
// is still signed in, and only while its key is still the session's.
core::Task<void> settleResyncKeyAttention(core::Container& container, BackendClient& client, const std::string& userId,
                                          const std::shared_ptr<e2ee::LibraryDataKey>& key, bool attentionAtStart) {
  bool attention = attentionAtStart;
  switch (co_await e2ee::verifyKeyAgainstRemote(client, userId, *key)) {
    case e2ee::CryptoUnlockVerification::verified: attention = false; break;
    case e2ee::CryptoUnlockVerification::invalidKey: attention = true; break;
    case e2ee::CryptoUnlockVerification::unknown: break;
  }
  if (container.get<SyncEngine>().currentUserId() != userId) co_return;
  const bool sameKey = e2ee::readCurrentDataKey() == key;
  updateResyncState(container.get<core::Seams>().get<SyncEngineHost>(),
                    [&](settings::SyncState& s) { s.encryptionLocked = sameKey ? attention : attentionAtStart; });
}

}  // namespace

core::Task<bool> restoreResync(core::Container& container) {
  if (core::isReceiveOnlyCatchUpRunning()) {
    diagnostics::logBasic("sync", "authoritative resync skipped: slave catch-up in progress");
    co_return false;
  }
  co_await backendBootstrap().ensure();
  auto& engine = container.get<SyncEngine>();
  auto& host = container.get<core::Seams>().get<SyncEngineHost>();
  const auto client = container.get<BackendClientProvider>().state();
  const auto userId = engine.currentUserId();
  if (!client || !userId) co_return false;
  if (host.syncState().state().syncing) co_return false;
  const bool attentionAtStart = host.syncState().state().encryptionLocked;
  updateResyncState(host, [](settings::SyncState& s) {
    s.syncing = true;
    s.statusText.reset();
  });
  std::vector<std::string> errors;
  std::exception_ptr failure;
  try {
    auto key = e2ee::readCurrentDataKey();
    if (!key) key = co_await host.restoreKeyFromStorage();
    diagnostics::logBasic("sync", "restoreResync start", {{"crypto_loaded", key != nullptr}});
    if (!key) {
      diagnostics::logToChannel("sync", "restoreResync refused: no local E2EE key");
      updateResyncState(host, [](settings::SyncState& s) {
        s.syncing = false;
        s.statusText = "restoreResync needs the encryption key: unlock with your password first. Nothing on the server was changed.";
        s.encryptionLocked = true;
      });
    } else {
      co_await resyncWithKey(container, *client, *userId, errors, key);
      const auto text = joinedErrors(errors);
      const auto stamp = errors.empty() ? std::optional(isoUtcText(co_await engine.stampLastSyncSuccess())) : std::nullopt;
      updateResyncState(host, [&](settings::SyncState& s) {
        s.syncing = false;
        s.pendingChanges = 0;
        if (stamp) {
          s.statusText.reset();
          s.lastSuccess = *stamp;
        } else {
          s.statusText = text;
        }
      });
      co_await settleResyncKeyAttention(container, *client, *userId, key, attentionAtStart);
      if (!errors.empty()) diagnostics::logToChannel("sync", "restoreResync finished with errors", nullptr, {{"detail", text}});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("sync", "restoreResync failed", failure);
    diagnostics::debugPrint("restoreResync failed: " + errorTextOf(failure));
    const auto text = errorTextOf(failure);
    updateResyncState(host, [&](settings::SyncState& s) {
      s.syncing = false;
      s.statusText = text;
    });
  }
  engine.cycleState().endGenerationCheck();
  updateResyncState(host, [](settings::SyncState& s) {
    s.resyncPhase.reset();
    s.phase.reset();
    s.table.reset();
    s.tableNumber = s.tableCount = 0;
    s.progressDone = s.progressTotal = 0;
  });
  co_return true;
}

}  // namespace qzv::cloud
