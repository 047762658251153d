// The pull's per-account cursors in app_meta.
#include "cloud/engine/pull_cursors.h"

#include <charconv>

#include "cloud/engine/sync_tables.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/writes.h"

namespace qzv::cloud {

namespace {
std::string perUser(std::string_view prefix, std::string_view userId, std::string_view table) {
  std::string key(prefix);
  key += userId;
  key += ':';
  key += table;
  return key;
}

void put(database::Connection& c, std::string key, std::string value) {
  database::AppMetaCompanion meta;
  meta.key = std::move(key);
  meta.value = std::move(value);
  database::upsert(c, meta);
}
}  // namespace

std::string revCursorKey(std::string_view userId, std::string_view table) {
  return perUser("cursor_rev:user:", userId, table);
}
std::string timeCursorKey(std::string_view userId, std::string_view table) {
  return perUser("cursor:user:", userId, table);
}
std::string lastSyncTsKey(std::string_view userId) { return "last_sync_ts:" + std::string(userId); }
std::string withheldLedgerKey(std::string_view userId, std::string_view table) {
  return perUser("sync_withheld:user:", userId, table);
}
std::string withheldSeedKey(std::string_view userId) { return "sync_withheld_seed_v1:user:" + std::string(userId); }
std::string syncPendingPostPullKey(std::string_view userId) {
  return "sync_pending_post_pull:user:" + std::string(userId);
}
std::string purgeCursorKey(std::string_view userId) { return revCursorKey(userId, "sync_purges"); }

core::Task<std::optional<std::int64_t>> readRevCursor(database::LibraryDatabase& database, std::string userId,
                                                      std::string table) {
  const auto value = co_await database::AppMetaDao(database).getValue(revCursorKey(userId, table));
  if (!value || value->empty()) co_return std::nullopt;
  std::int64_t out = 0;
  const auto* end = value->data() + value->size();
  const auto [ptr, ec] = std::from_chars(value->data(), end, out);
  if (ec != std::errc() || ptr != end) co_return std::nullopt;
  co_return out;
}

void writeRevCursorOn(database::Connection& c, std::string_view userId, std::string_view table,
                      std::optional<std::int64_t> revision) {
  put(c, revCursorKey(userId, table), revision ? std::to_string(*revision) : std::string());
}

core::Task<void> writeRevCursor(database::LibraryDatabase& database, std::string userId, std::string table,
                                std::optional<std::int64_t> revision) {
  co_await database.run([userId, table, revision](database::Connection& c) { writeRevCursorOn(c, userId, table, revision); });
}

core::Task<void> resetPullCursors(database::LibraryDatabase& database, std::string userId) {
  co_await database.transaction([userId](database::Connection& c) {
    put(c, lastSyncTsKey(userId), "");
    for (auto table : syncedTables()) {
      put(c, timeCursorKey(userId, table), "");
      put(c, revCursorKey(userId, table), "");
    }
    put(c, purgeCursorKey(userId), "");
  });
}

}  // namespace qzv::cloud
