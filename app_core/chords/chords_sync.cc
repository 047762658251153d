// The chord tables' bridge to the sync engine (see chords_sync.h).
#include "chords/chords_sync.h"

#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_engine.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::chords {

using cloud::PushContext;
using cloud::Repair;
using database::Connection;
using database::SqlValue;

// The list is built on the first call and then lives as long as the process, so the span handed
// out stays valid after the call returns.
std::span<const cloud::SyncedTableRules> ChordsSync::tables() const {
  static const std::vector<cloud::SyncedTableRules> tables{
      {.name = "chords", .upsert = {.keepServerRow = true}, .batchesFieldWrites = false},
      // A fingering goes up only when the user made it, and its chord first when the server lacks it.
      {.name = "chord_fingerings",
       .parents = {{.column = "chord_id", .table = "chords", .constraint = "chord_fingerings_chord_id_fkey"}},
       .batchesInserts = false,
       .batchesFieldWrites = false},
      {.name = "fingering_favorites"},
  };
  return tables;
}

// Asks the local row, not the log entry, whether the user made the fingering. Entries of the other
// tables are answered true without a query. For a fingering, a missing value, a non-integer or any
// number but 1 gives false.
core::Task<bool> ChordsSync::sendsEntry(PushContext& context, const database::SyncChangeLog& entry) {
  if (entry.targetTable != "chord_fingerings") co_return true;
  co_return co_await context.database.run([id = entry.recordId](Connection& db) {
    const auto v = db.queryValue("SELECT is_user_created FROM chord_fingerings WHERE id = ?", {SqlValue(id)});
    return v && v->isInteger() && v->integer() == 1;
  });
}

// One repair is known: read the row again, put the current account in as owner and upsert it
// directly. Repair::delivered is answered only once that upsert has returned; another table,
// another kind of refusal, a row that can't be read back or an exception gives Repair::none.
core::Task<Repair> ChordsSync::repairFailure(PushContext& context, const database::SyncChangeLog& entry,
                                             const cloud::PushFailure& failure) {
  // A fingering refused by row security: its owner stamped again.
  if (entry.targetTable != "chord_fingerings" || !failure.rowSecurity) co_return Repair::none;
  try {
    auto row = co_await context.engine.readRowForUpload(entry.targetTable, entry.recordId, context.account);
    if (!row) co_return Repair::none;
    (*row)["owner_id"] = context.account;
    // The owner is set before sealing, so the sealed copy carries it. Only the copy in memory is
    // changed; this method writes no local row.
    co_await context.engine.upsertRemoteRows(context.client, entry.targetTable,
                                             context.engine.sealForUpload(context.key, entry.targetTable, *row),
                                             context.key);
    diagnostics::logToChannel("sync", "chord_fingerings push: restamped owner_id", nullptr, {{"row_id", entry.recordId}});
    co_return Repair::delivered;
  } catch (...) {
    diagnostics::logWarning("sync", "chord_fingerings owner restamp failed", std::current_exception());
  }
  co_return Repair::none;
}

// The downward side of the rule in sendsEntry: only fingerings marked as made by the user are
// asked for. Queries for other tables are left as they are.
void ChordsSync::narrowPull(std::string_view table, cloud::QueryBuilder& query) const {
  if (table == "chord_fingerings") query.eq("is_user_created", "true");
}

// Carries a pulled favourite over to the is_favorite column of its fingering, on the connection it
// is given, and returns the name of that second table. A row without a text fingering_id changes
// nothing and returns an empty set.
std::set<std::string> ChordsSync::afterPulledRowOn(Connection& db, std::string_view table, const core::Json& row) const {
  if (table != "fingering_favorites") return {};
  const auto fingering = row.find("fingering_id");
  if (fingering == row.end() || !fingering->is_string()) return {};
  const auto deleted = row.find("deleted_at");
  // A favourite can be withdrawn by the flag or by deletion, so both are read: is_favorite true
  // with a null deleted_at stores 1, the same row with a deletion time stores 0.
  const bool favourite = (deleted == row.end() || deleted->is_null()) && row.value("is_favorite", false) == true;
  db.execute("UPDATE chord_fingerings SET is_favorite = ? WHERE id = ?",
             {SqlValue(std::int64_t(favourite ? 1 : 0)), SqlValue(fingering->get<std::string>())});
  return {"chord_fingerings"};
}

// The user id ends the key, so each account on a device has its own mark. Changing the fixed part
// would make the clean-up run again for everyone.
std::string seedFingeringsCleanupKey(std::string_view userId) {
  return "chord_fingerings_seed_server_cleanup_v1_" + std::string(userId);
}

core::Task<void> ChordsSync::tidyServerOnce(cloud::BackendClient& client, database::LibraryDatabase& database,
                                            const std::string& userId) {
  const std::string key = seedFingeringsCleanupKey(userId);
  try {
    if (co_await database::AppMetaDao(database).getValue(key) == std::optional<std::string>("done")) co_return;
    // Both filters are needed: the owner keeps the delete to this user's rows, and the false flag
    // spares the fingerings the user made.
    co_await client.from("chord_fingerings").remove().eq("owner_id", userId).eq("is_user_created", "false").execute();
    // Marked only after the delete has returned. If the delete throws, the key stays unset and the
    // next call tries again; repeating the delete after a failed mark does no harm.
    co_await database::writeAppMeta(database, key, "done");
    diagnostics::logToChannel("sync", "cleaned up server-side seed chord_fingerings for this user");
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::logBasic("chord_fingerings_seed_cleanup", "err", {{"kind", diagnostics::classifyErrorKind(error)}});
    diagnostics::logWarning("sync", "chord_fingerings seed cleanup failed", error);
  }
}

}  // namespace qzv::chords
