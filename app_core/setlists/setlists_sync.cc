// The set-list tables' bridge to the sync engine (see setlists_sync.h).
#include "setlists/setlists_sync.h"

#include <algorithm>
#include <map>
#include <set>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/utc_now.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/pull/local_purges.h"
#include "database/conditions.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "diagnostics/log.h"
#include "setlists/setlist_dao.h"

namespace qzv::setlists {

using cloud::PushContext;
using cloud::Repair;
using database::Connection;
using database::SqlValue;

namespace {

// A column of one local row as text (none: no row, or NULL).
struct SetlistColumn {
  // Keeps a missing row apart from a row whose column is NULL, since the repairs below settle the
  // two differently: {false, none} is no row, {true, none} is a row without a text value.
  bool rowExists = false;
  std::optional<std::string> value;
};
// The statement must take the id as its one parameter. The first column of the first row is what
// counts, and a value that is not text, such as a number, reads as none.
SetlistColumn lookUpSetlistColumn(Connection& db, const std::string& sql, const std::string& id) {
  const auto rows = db.query(sql, {SqlValue(id)});
  if (rows.empty()) return {};
  const SqlValue& v = rows.front().entries().front().second;
  return {true, v.isText() ? std::optional(v.text()) : std::nullopt};
}

// The data comes by value, so putting the row id in front leaves the caller's own list as it was.
void logSetlistRow(std::string_view message, const std::string& id, diagnostics::LogData data = {}) {
  data.insert(data.begin(), {"row_id", id});
  diagnostics::logToChannel("sync", message, nullptr, data);
}

// The print layouts are left out, so the foreign-owner check below gives none for their rows.
bool isSetlistRowTable(std::string_view table) {
  return table == "setlists" || table == "setlist_songs" || table == "setlist_sticky_notes";
}

// Must match the server's constraint name exactly, because failures are recognised by finding this
// text in them.
constexpr std::string_view kPositionKey = "setlist_songs_setlist_id_position_key";

// Both parts are needed: a sign of a unique violation (the SQLSTATE or the server's wording) and
// the position key's name. A 23505 that names setlist_songs_pkey is therefore not a position
// collision.
bool isPositionCollision(const std::string& text) {
  return (text.find("23505") != std::string::npos ||
          text.find("duplicate key value violates unique constraint") != std::string::npos) &&
         text.find(kPositionKey) != std::string::npos;
}

// The entry ids of a reorder's payload, in its order.
std::vector<std::string> orderedIdsOf(const nlohmann::json& payload) {
  // Callers check first that ordered_ids is there and is an array, because reading a missing key
  // of a const object is undefined. Elements that are not text are skipped, so the result can be
  // shorter than the payload's list.
  std::vector<std::string> ordered;
  for (const auto& each : payload["ordered_ids"])
    if (each.is_string()) ordered.push_back(each.get<std::string>());
  return ordered;
}

// The live entries the server holds for the set list, in their order.
core::Task<std::vector<std::string>> serverLiveEntries(cloud::BackendClient& client, const std::string& setlistId) {
  const auto rows = co_await client.from("setlist_songs")
                        .select("id,position")
                        .eq("setlist_id", setlistId)
                        .is("deleted_at", "null")
                        .order("position")
                        .executeRows();
  // An answer that is not an array gives an empty list, which sendSetlistOrder takes as no entries
  // to add.
  std::vector<std::string> out;
  if (rows.is_array())
    for (const auto& row : rows)
      if (auto id = cloud::rowTextAt(row, "id")) out.push_back(*id);
  co_return out;
}

// An entry whose position another device's live entry took on the server first (both added a song
// at the same place before either synced): it goes after the set list's last entry, here and on the
// server, so that every device ends with the same order. Only this account's own entry; false when
// it is not, or when sending it again fails.
core::Task<bool> moveEntryPastTakenPosition(PushContext& context, const std::string& id) {
  // What the move needs from the local library: the entry's set list and the highest position
  // known here, -1 when none could be read.
  struct Local {
    std::string setlistId;
    std::int64_t highest = -1;
  };
  const auto local = co_await context.database.run([id, account = context.account](Connection& db) -> std::optional<Local> {
    // The inner MAX has no deleted_at condition, so positions of deleted entries count too, while
    // the entry itself must be live.
    const auto rows = db.query(
        "SELECT e.setlist_id, e.owner_id, (SELECT MAX(o.position) FROM setlist_songs o WHERE o.setlist_id = "
        "e.setlist_id) AS highest FROM setlist_songs e WHERE e.id = ? AND e.deleted_at IS NULL",
        {SqlValue(id)});
    if (rows.empty()) return std::nullopt;
    const SqlValue* owner = rows[0].find("owner_id");
    // An entry with a NULL or empty owner passes as this account's own; another account's id ends
    // the move before anything is written.
    if (owner && owner->isText() && !owner->text().empty() && owner->text() != account) return std::nullopt;
    const SqlValue* highest = rows[0].find("highest");
    return Local{rows[0].find("setlist_id")->text(), highest && highest->isInteger() ? highest->integer() : -1};
  });
  if (!local) co_return false;
  std::exception_ptr failure;
  try {
    // The server is asked as well because it can hold live entries that were never pulled here,
    // and a position free in this library may be taken there.
    const auto top = co_await context.client.from("setlist_songs")
                         .select("position")
                         .eq("setlist_id", local->setlistId)
                         .is("deleted_at", "null")
                         .order("position", false)
                         .limit(1)
                         .executeRows();
    // The larger of the two maxima counts. With 4 here and 6 on the server the entry goes to 7;
    // with no live entry on the server it goes to 5.
    std::int64_t highest = local->highest;
    if (top.is_array() && !top.empty() && top[0].is_object() && top[0].contains("position") &&
        top[0]["position"].is_number_integer())
      highest = std::max(highest, top[0]["position"].get<std::int64_t>());
    // The push below is given just the id, so the new position has to be in the local row before
    // it. If the push then fails, the row keeps that position and stays pending.
    co_await context.database.run([id, position = highest + 1](Connection& db) {
      db.execute("UPDATE setlist_songs SET position = ?, sync_status = 'pending' WHERE id = ?",
                 {SqlValue(position), SqlValue(id)});
    });
    const auto refused = co_await context.engine.pushBulkRows(context.client, "setlist_songs", {id}, std::nullopt,
                                                              cloud::utcNowMicros(), context.account, context.key);
    // An empty result means that the server refused no row. A refusal ends in false below without
    // a log line, since no exception was caught.
    if (refused.empty()) {
      logSetlistRow("setlist_songs push: position taken on the server, entry moved after the last", id,
                    {{"setlist_id", local->setlistId}, {"position", highest + 1}});
      co_return true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) diagnostics::logToChannel("sync", "setlist_songs push: moving the entry failed", failure, {{"row_id", id}});
  co_return false;
}

// One reorder of a set list's entries. Live entries this device does not know yet (another
// device's, not pulled) may hold positions the order needs: then they follow it, in the server's
// order, and the pull brings them here.
core::Task<void> sendSetlistOrder(cloud::BackendClient& client, const std::string& setlistId,
                                  const std::vector<std::string>& ordered) {
  // The exception is carried out of the handler because co_await is not allowed inside a catch
  // block, and the second attempt has to await.
  std::exception_ptr failure;
  try {
    co_await client.rpc("reorder_setlist_songs", core::Json{{"p_setlist_id", setlistId}, {"p_ordered_ids", ordered}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Only a position collision is worth a second attempt with more entries; other errors reach the
  // caller unchanged.
  if (!isPositionCollision(core::errorText(failure))) std::rethrow_exception(failure);
  // The wanted order stays in front and the unknown entries follow as the server has them. With
  // [a, b] wanted and [a, x, b, y] on the server, the second call sends [a, b, x, y].
  std::vector<std::string> whole = ordered;
  for (auto& id : co_await serverLiveEntries(client, setlistId))
    if (std::find(ordered.begin(), ordered.end(), id) == ordered.end()) whole.push_back(std::move(id));
  // The server named no entry beyond the order, so a second call would repeat the first one; the
  // caller gets the original collision.
  if (whole.size() == ordered.size()) std::rethrow_exception(failure);
  // This call is not guarded: when it fails too, its error goes to the caller.
  co_await client.rpc("reorder_setlist_songs", core::Json{{"p_setlist_id", setlistId}, {"p_ordered_ids", whole}});
  diagnostics::logToChannel("sync", "setlist_songs reorder: entries of another device put after this order", nullptr,
                            {{"setlist_id", setlistId}, {"count", whole.size() - ordered.size()}});
}

// An entry whose position is taken on the server while a reorder of its set list waits in the
// outbox (an entry added at a place in the list): the order goes first, which frees the entry's
// position, then the entry. False when either fails; the entry then waits for the reorder.
core::Task<bool> sendPendingOrderThenEntry(PushContext& context, const std::string& setlistId, const std::string& id) {
  std::exception_ptr failure;
  try {
    // Reorders are logged with the set list's id as record id. The newest unsent one is taken,
    // since a later order replaces an earlier one.
    const auto payload = co_await context.database.run([setlistId](Connection& db) {
      const auto rows = db.query(
          "SELECT payload FROM sync_change_logs WHERE table_name = 'setlist_songs' AND operation = 'reorder' AND "
          "record_id = ? AND synced_at IS NULL ORDER BY id DESC LIMIT 1",
          {SqlValue(setlistId)});
      const SqlValue* v = rows.empty() ? nullptr : rows[0].find("payload");
      // Parsing without exceptions turns broken text into a discarded value. That, like the null
      // for a missing row, fails the is_object test that follows.
      return v && v->isText() ? nlohmann::json::parse(v->text(), nullptr, false) : nlohmann::json();
    });
    if (!payload.is_object() || !payload.contains("ordered_ids") || !payload["ordered_ids"].is_array()) co_return false;
    co_await sendSetlistOrder(context.client, setlistId, orderedIdsOf(payload));
    // Sends this one entry again. Nothing here marks the reorder's log row as synced, so the
    // reorder remains queued for its own turn.
    const auto refused = co_await context.engine.pushBulkRows(context.client, "setlist_songs", {id}, std::nullopt,
                                                              cloud::utcNowMicros(), context.account, context.key);
    co_return refused.empty();
  } catch (...) {
    // An error from the query, the order or the entry's push ends here, so the caller sees false
    // and never an exception from these steps.
    failure = std::current_exception();
  }
  diagnostics::logToChannel("sync", "setlist_songs push: the order before the entry failed", failure, {{"row_id", id}});
  co_return false;
}

}  // namespace

// The table is built at the first call and lives until the program ends, so the returned span
// stays valid. The purgeTouches of setlists must name the tables that purgeSetlistRows deletes
// from; a table added there belongs here too.
std::span<const cloud::SyncedTableRules> SetlistsSync::tables() const {
  static const std::vector<cloud::SyncedTableRules> tables{
      {.name = "setlists",
       .purgeTouches = {"setlists", "setlist_songs", "setlist_sticky_notes", "setlist_print_layouts"}},
      // An entry goes after its song, and with it when the song is gone.
      {.name = "setlist_songs",
       .parents = {{.column = "song_id", .table = "songs", .constraint = "setlist_songs_song_id_fkey",
                    .childGoesWithParent = true, .liveParentOnly = true}}},
      {.name = "setlist_print_layouts", .purgeTouches = {"setlist_print_layouts"}},
  };
  return tables;
}

// Removes a set list with its entries, notes, print layout and unsent changes. The pair tells
// whether a layout row and a set-list row were really deleted, in that order; both are false for
// an unknown id.
std::pair<bool, bool> purgeSetlistRows(Connection& db, const std::string& id) {
  // The ids are gathered before the deletes because unsent changes are discarded by record id, and
  // once the rows are gone their ids could no longer be looked up.
  std::vector<std::string> entries, notes;
  for (const auto& row : db.query("SELECT id FROM setlist_songs WHERE setlist_id = ?", {SqlValue(id)}))
    entries.push_back(row.find("id")->text());
  for (const auto& row : db.query("SELECT id FROM setlist_sticky_notes WHERE setlist_id = ?", {SqlValue(id)}))
    notes.push_back(row.find("id")->text());
  // A reorder of the set list's entries is logged under setlist_songs with the set list's id.
  entries.push_back(id);
  // Without this, changes of deleted rows would stay in the outbox and be pushed later with no
  // local row behind them.
  cloud::discardPendingSyncEntries(
      db, {{"setlists", {id}}, {"setlist_songs", entries}, {"setlist_sticky_notes", notes}, {"setlist_print_layouts", {id}}});
  db.execute("DELETE FROM setlist_songs WHERE setlist_id = ?", {SqlValue(id)});
  db.execute("DELETE FROM setlist_sticky_notes WHERE setlist_id = ?", {SqlValue(id)});
  // A print layout shares its set list's id, so the same id finds it.
  const bool layout = db.execute("DELETE FROM setlist_print_layouts WHERE id = ?", {SqlValue(id)}) > 0;
  const bool setlist = db.execute("DELETE FROM setlists WHERE id = ?", {SqlValue(id)}) > 0;
  return {layout, setlist};
}

// Reports the set list alone: when just a leftover layout was deleted, the answer is false.
bool purgeSetlist(Connection& db, const std::string& id) { return purgeSetlistRows(db, id).second; }

// Removes the layout and its unsent changes; the set list and its entries stay.
bool purgeSetlistPrintLayoutRow(Connection& db, const std::string& id) {
  cloud::discardPendingSyncEntries(db, {{"setlist_print_layouts", {id}}});
  return db.execute("DELETE FROM setlist_print_layouts WHERE id = ?", {SqlValue(id)}) > 0;
}

// False means either that no row with this id existed or that the table has no purge here, as for
// setlist_songs.
bool SetlistsSync::purgeRowOn(cloud::PurgeContext& context, std::string_view table, const std::string& id) const {
  if (table == "setlists") return purgeSetlist(context.db, id);
  if (table == "setlist_print_layouts") return purgeSetlistPrintLayoutRow(context.db, id);
  return false;
}

// Sends a queued reorder; other operations give false untouched. An error from the server passes
// out of here, and in that case no entry is marked synced.
core::Task<bool> SetlistsSync::sendOperation(PushContext& context, const database::SyncChangeLog& entry) {
  if (entry.operation != "reorder" || entry.targetTable != "setlist_songs") co_return false;
  const auto payload = nlohmann::json::parse(entry.payload, nullptr, false);
  if (!payload.is_object() || !cloud::rowTextAt(payload, "setlist_id") || !payload.contains("ordered_ids") ||
      !payload["ordered_ids"].is_array())
    co_return true;  // nothing left to send
  const std::string setlistId = *cloud::rowTextAt(payload, "setlist_id");
  // Holds this device's order alone. Entries of other devices that sendSetlistOrder may append are
  // not in it, so they are not marked below.
  const std::vector<std::string> ordered = orderedIdsOf(payload);
  co_await sendSetlistOrder(context.client, setlistId, ordered);
  // Runs after the server has accepted the order, so a row never counts as synced on the strength
  // of an order that failed.
  const auto left = co_await context.database.run(
      [ordered, setlistId](Connection& db) { return markReorderedEntriesSyncedOn(db, ordered, setlistId); });
  if (!left.empty())
    diagnostics::logToChannel("sync", "setlist_songs reorder: left rows pending (their own push is still queued)", nullptr,
                              {{"setlist_id", setlistId}, {"count", left.size()}});
  co_return true;
}

std::optional<std::string> SetlistsSync::foreignOwnerOn(Connection& db, std::string_view table, const core::Json& row,
                                                        const std::string& account) const {
  return setlistForeignOwnerOn(db, table, row, account);
}

// Decides what becomes of an entry the server refused, by the kind of failure: delivered when it
// has arrived or has nothing left to send, deferred when it must wait for something else, none
// when the failure counts as an ordinary failed attempt. Tables other than setlist_songs get none.
core::Task<Repair> SetlistsSync::repairFailure(PushContext& context, const database::SyncChangeLog& entry,
                                               const cloud::PushFailure& failure) {
  if (entry.targetTable != "setlist_songs") co_return Repair::none;
  const std::string& id = entry.recordId;
  auto& database = context.database;
  if (failure.unique) {
    // The server already holds a row with this id, so the insert has nothing more to bring.
    if (failure.names("setlist_songs_pkey")) {
      logSetlistRow("setlist_songs push: server already has PK", id);
      co_return Repair::delivered;
    }
    // Names the entry's set list when a reorder of it is still unsent. A failed lookup is
    // swallowed and counts as no reorder, so the repair goes on to the cases below.
    std::optional<std::string> pendingReorder;
    try {
      pendingReorder = co_await database.run([id](Connection& db) -> std::optional<std::string> {
        const auto setlist = lookUpSetlistColumn(db, "SELECT setlist_id FROM setlist_songs WHERE id = ? LIMIT 1", id);
        if (setlist.value && hasPendingReorderOn(db, *setlist.value)) return setlist.value;
        return std::nullopt;
      });
    } catch (...) {
    }
    if (pendingReorder) {
      // Order before entry: the pending reorder may be exactly what frees the wanted position.
      // Moving the entry to the end here would undo the place the user gave it.
      if (failure.names(kPositionKey) && co_await sendPendingOrderThenEntry(context, *pendingReorder, id)) {
        logSetlistRow("setlist_songs push: position collision settled by the pending reorder", id);
        co_return Repair::delivered;
      }
      logSetlistRow("setlist_songs push: position collision deferred (covered by pending reorder)", id);
      co_return Repair::deferred;
    }
    // Reached only without a pending reorder, when no local order is going to free the position.
    // The entry goes to the end instead, provided it is this account's own.
    if (failure.names(kPositionKey) && co_await moveEntryPastTakenPosition(context, id)) co_return Repair::delivered;
    logSetlistRow("setlist_songs push: position collision, counts against retry budget", id);
    co_return Repair::none;
  }
  if (failure.rowSecurity) {
    const auto setlist = co_await database.run(
        [id](Connection& db) { return lookUpSetlistColumn(db, "SELECT setlist_id FROM setlist_songs WHERE id = ? LIMIT 1", id); });
    // The entry was deleted here in the meantime, so its queued push has no data; calling it
    // delivered takes it out of the outbox.
    if (!setlist.rowExists) {
      logSetlistRow("dropped orphaned setlist_songs outbox", id, {{"reason", "rls_forbidden_no_local_row"}});
      co_return Repair::delivered;
    }
    // The set list's presence decides what follows; its sync status is read just for the log. An
    // entry without a set-list id skips the query and is treated as if its set list were missing.
    const auto parent = setlist.value ? co_await database.run([sid = *setlist.value](Connection& db) {
      return lookUpSetlistColumn(db, "SELECT sync_status FROM setlists WHERE id = ? LIMIT 1", sid);
    })
                                      : SetlistColumn{};
    // An entry whose set list is gone here cannot be shown or performed, so the row is removed
    // along with its push.
    if (!parent.rowExists) {
      try {
        co_await database.run([id](Connection& db) { db.execute("DELETE FROM setlist_songs WHERE id = ?", {SqlValue(id)}); });
      } catch (...) {
        // The entry goes either way; a row left behind is queued again as a stranded row.
      }
      logSetlistRow("dropped orphaned setlist_songs outbox", id,
             {{"reason", "rls_forbidden_parent_missing_locally"}, {"parent_id", setlist.value.value_or("")}});
      co_return Repair::delivered;
    }
    // The set list exists here, so the entry is kept and tried again later. The set-list id is
    // certain to hold a value at this point, because a parent row was found through it.
    logSetlistRow("setlist_songs push: RLS deferred, parent present", id,
           {{"parent_id", *setlist.value}, {"parent_sync_status", parent.value.value_or("")}});
    co_return Repair::deferred;
  }
  if (failure.notNull) {
    // Distinguishes an entry that can never satisfy the server, with no row or no song id, from
    // one that has a song id. The latter falls through to none, since the missing value must be in
    // another column.
    const auto song = co_await database.run(
        [id](Connection& db) { return lookUpSetlistColumn(db, "SELECT song_id FROM setlist_songs WHERE id = ? LIMIT 1", id); });
    if (!song.rowExists || !song.value || song.value->empty()) {
      logSetlistRow("dropped orphaned setlist_songs outbox", id,
             {{"reason", song.rowExists ? "not_null_missing_song_id" : "not_null_no_local_row"}});
      co_return Repair::delivered;
    }
  }
  co_return Repair::none;
}

// Words the failure for position collisions of entries; none for everything else.
std::optional<std::string> SetlistsSync::failureMessage(const database::SyncChangeLog& entry,
                                                        const cloud::PushFailure& failure, std::int64_t attempts) const {
  if (entry.targetTable != "setlist_songs" || !failure.unique || !failure.names(kPositionKey))
    return std::nullopt;
  return "Setlist order conflict (attempt " + std::to_string(attempts) + "/" + std::to_string(cloud::kPushAttemptBudget) +
         "): the server holds a different set of songs for this setlist. Your order is kept locally and the sync keeps "
         "retrying.";
}

// The row's own owner is looked at before the set list's, and empty owners are ignored. For
// account u1, a row of u1 in a set list of u2 gives u2, and a row of u3 there gives u3. When the
// row counts as the account's own, owners no longer matter.
std::optional<std::string> pickForeignOwner(bool countsAsMine, const std::optional<std::string>& rowOwner,
                                            const std::optional<std::string>& setlistOwner, const std::string& account) {
  if (countsAsMine) return std::nullopt;
  if (rowOwner && !rowOwner->empty() && *rowOwner != account) return rowOwner;
  if (setlistOwner && !setlistOwner->empty() && *setlistOwner != account) return setlistOwner;
  return std::nullopt;
}

std::optional<std::string> setlistForeignOwnerOn(Connection& db, std::string_view table, const core::Json& row,
                                                 const std::string& account) {
  if (!isSetlistRowTable(table)) return std::nullopt;
  // A set list's row carries its id in id, while entries and notes point to it through setlist_id.
  const auto setlistId = cloud::rowTextAt(row, table == "setlists" ? "id" : "setlist_id");
  bool mine = false;
  std::optional<std::string> setlistOwner;
  if (setlistId) {
    // A band's set list counts as the account's own through an active, undeleted membership, or
    // through a band that the account owns or that has no owner. Without a band the expression is
    // 0, so the owners decide. The account is bound twice, before the set-list id.
    const auto rows = db.query(
        "SELECT owner_id, band_id, (band_id IS NOT NULL AND (EXISTS (SELECT 1 FROM band_account_memberships m WHERE "
        "m.band_id = setlists.band_id AND m.user_id = ? AND m.status = 'active' AND m.deleted_at IS NULL) OR EXISTS "
        "(SELECT 1 FROM bands b WHERE b.id = setlists.band_id AND (b.owner_id IS NULL OR b.owner_id = ?)))) AS mine "
        "FROM setlists WHERE id = ?",
        {SqlValue(account), SqlValue(account), SqlValue(*setlistId)});
    // When the set list is not in this library, mine stays false and the row's own owner is all
    // that is compared.
    if (!rows.empty()) {
      const SqlValue* m = rows[0].find("mine");
      mine = m && m->isInteger() && m->integer() == 1;
      const SqlValue* owner = rows[0].find("owner_id");
      if (owner && owner->isText()) setlistOwner = owner->text();
    }
  }
  return pickForeignOwner(mine, cloud::rowTextAt(row, "owner_id"), setlistOwner, account);
}

// Marks the entries of a sent order as synced and returns the ids it left alone. An entry with a
// push of its own still queued may have changes that the reorder did not carry, so its status must
// not say synced yet.
std::set<std::string> markReorderedEntriesSyncedOn(Connection& db, const std::vector<std::string>& orderedIds,
                                                   const std::string& setlistId) {
  if (orderedIds.empty()) return {};
  const auto pending = cloud::pendingOutboxRecordIds(db, "setlist_songs");
  std::set<std::string> left;
  std::vector<std::string> done;
  for (const auto& id : orderedIds) {
    if (pending.count(id))
      left.insert(id);
    else
      done.push_back(id);
  }
  // In chunks, below the statement's parameter limit.
  for (std::size_t at = 0; at < done.size(); at += cloud::kSqlIdChunk) {
    // The last chunk takes what remains: with a chunk size of 3, seven ids go out as 3, 3 and 1.
    const std::size_t n = std::min(cloud::kSqlIdChunk, done.size() - at);
    // The arguments follow the order of the marks: status, set list, then ids. The set-list
    // condition leaves an entry untouched if it now belongs to another set list.
    std::vector<SqlValue> args{SqlValue("synced"), SqlValue(setlistId)};
    args.insert(args.end(), done.begin() + static_cast<std::ptrdiff_t>(at), done.begin() + static_cast<std::ptrdiff_t>(at + n));
    db.execute("UPDATE setlist_songs SET sync_status = ? WHERE setlist_id = ? AND id IN (" + cloud::sqlMarks(n) + ")",
               args);
  }
  return left;
}

// The record id of a reorder is the set list's id and not an entry's, so callers that start from
// an entry must look up its set list first.
bool hasPendingReorderOn(Connection& db, const std::string& setlistId) {
  return !db.query("SELECT 1 FROM sync_change_logs WHERE table_name = 'setlist_songs' AND operation = 'reorder'   "
                   "AND record_id = ? AND synced_at IS NULL LIMIT 1",
                   {SqlValue(setlistId)})
              .empty();
}

// Personal set lists have no band and are never picked. The result counts the deleted set lists,
// not their entries.
int dropSetlistsOfGoneBandsOn(Connection& db) {
  std::vector<SqlValue> ids;
  for (const auto& row : db.query("SELECT id FROM setlists WHERE band_id IS NOT NULL AND band_id NOT IN (SELECT id FROM bands)"))
    ids.emplace_back(row.entries().front().second.text());
  if (ids.empty()) return 0;
  std::string marks;
  for (std::size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
  db.execute("DELETE FROM setlist_songs WHERE setlist_id IN (" + marks + ")", ids);
  db.execute("DELETE FROM setlists WHERE id IN (" + marks + ")", ids);
  return static_cast<int>(ids.size());
}

namespace {

// One set-list entry as the position heal orders them.
struct HealedEntry {
  std::string id;
  std::int64_t position = 0;
  bool live = false;
  bool synced = false;
};

}  // namespace

// Gives every entry of a set list a position of its own and returns how many were moved. With a at
// 0, b and c at 1 and d at 2, b keeps 1 and c goes to 3. Set lists without a shared position are
// not written to.
int healSetlistPositionsOn(Connection& db) {
  // One pass over every entry: each set list's entries by position, and its highest position.
  struct Positions {
    std::map<std::int64_t, std::vector<HealedEntry>> at;
    // Starts below 0, the first position, so the first entry scanned sets it.
    std::int64_t highest = -1;
    bool shared = false;
  };
  std::map<std::string, Positions> lists;
  // Deleted entries are scanned too, since they hold positions as well. The scan runs to its end
  // before the first update, so the moves cannot change what it reads.
  auto scan = db.prepare("SELECT id, setlist_id, position, deleted_at IS NULL, sync_status = 'synced' FROM setlist_songs");
  while (scan.step()) {
    auto& list = lists[std::string(scan.columnTextView(1))];
    const std::int64_t position = scan.columnInt(2);
    auto& here = list.at[position];
    here.push_back({std::string(scan.columnTextView(0)), position, scan.columnInt(3) != 0, scan.columnInt(4) != 0});
    // Once two entries meet at a position the flag stays set, which lets the second pass skip the
    // lists that need nothing.
    list.shared = list.shared || here.size() > 1;
    list.highest = std::max(list.highest, position);
  }
  // At a shared position a live entry keeps it before a deleted one, a synced one before an
  // unsynced one, then the smaller id; the others go above the set list's highest position over
  // all its entries, so none lands on an entry that holds it.
  const auto keepsFirst = [](const HealedEntry& a, const HealedEntry& b) {
    // Each test decides only when its two entries differ. The ids settle the rest, so the same
    // rows give the same result whatever order the scan returned them in.
    if (a.live != b.live) return a.live;
    if (a.synced != b.synced) return a.synced;
    return a.id < b.id;
  };
  const auto now = database::DateTime::now();
  int moved = 0;
  for (auto& [setlist, list] : lists) {
    if (!list.shared) continue;
    // The moves change the rows and the highest position but not this map, so iterating over it
    // stays valid and a moved entry is not visited again.
    for (auto& [position, entries] : list.at) {
      if (entries.size() < 2) continue;
      std::sort(entries.begin(), entries.end(), keepsFirst);
      // Index 0 holds the entry that keeps the position. Three entries sharing position 2 under a
      // highest of 5 end at 2, 6 and 7.
      for (std::size_t i = 1; i < entries.size(); ++i) {
        database::SetlistSongsCompanion values;
        values.id = entries[i].id;
        values.position = ++list.highest;
        // The move happened only here, so the row has to be marked as unsent for the server to
        // learn of it.
        values.syncStatus = std::string("pending");
        updateEntryOn(db, values, now);
        ++moved;
      }
    }
  }
  return moved;
}

int SetlistsSync::dropRowsOfGoneBandsOn(Connection& db) const { return dropSetlistsOfGoneBandsOn(db); }

// The scan and its moves share one transaction, so no other write can take a position between the
// two and a failure leaves no list half moved.
core::Task<int> SetlistsSync::healBeforeWholePush(database::LibraryDatabase& database) {
  co_return co_await database.transaction([](Connection& db) { return healSetlistPositionsOn(db); });
}

// Adds its condition to the caller's query in place; for other tables the query is left as it
// came.
void SetlistsSync::narrowResyncDelete(std::string_view table, cloud::QueryBuilder& query) const {
  // A band's set lists belong to the band: a repair of one member's library keeps them.
  if (table == "setlists") query.is("band_id", "null");
}

}  // namespace qzv::setlists
