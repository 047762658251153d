// The push: remote row writes, the failure routing and the drain of the outbox.
#include <glib.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "cloud/backend/backend_client.h"
#include "cloud/engine/synced_table.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/keys/data_key.h"
#include "cloud/backend/utc_now.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/push/dead_letters.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/push/outbox_compaction.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/outbox_queries.h"
#include "cloud/push/push_batches.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/push/sync_push_helpers.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/push/sync_song_text.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/errors.h"
#include "database/conditions.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/schema.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using push_detail::contains;
using push_detail::decodeNames;
using push_detail::requireKeyForEncryptedTable;
using push_detail::isFieldWritable;
using push_detail::sessionIsLive;
using database::SqlValue;
using RowJson = core::Json;

namespace {


// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// the bytes of non-ASCII text can be where char is signed.
std::string lowerErrorText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Without a key the row comes back as it is. The check for a missing key is made later, by the
// requireKeyForEncryptedTable call that opens both upsertRemoteRows and pushFieldsLww.
RowJson encryptRowForPush(const e2ee::LibraryDataKey* key, const SyncedTableRules& table, const RowJson& row) {
  return key ? sealRowFields(key->key(), table, row) : row;
}

// The message is built from `table` before the member takes it over: a base class is initialized
// before the members, so the move comes last.
KeylessEncryptedUploadRefused::KeylessEncryptedUploadRefused(std::string table)
    : std::runtime_error("KeylessEncryptedUploadRefused: " + table +
                         " carries E2EE fields and no key encrypted this payload; refusing a plaintext upload"),
      table_(std::move(table)) {}

std::string errorTextOf(const std::exception_ptr& error) { return diagnostics::logErrorText(error); }

// Looks at the error's type first and then at its text, because a network failure can also arrive
// as another type that only carries the message. A GioError of another domain falls through to the
// text check as well. The null check is needed because rethrowing a null exception pointer is
// undefined.
bool isOfflineError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const core::GioError& e) {
    if (e.domain() == "g-io-error-quark" || e.domain() == "g-resolver-error-quark") return true;
  } catch (...) {
  }
  const std::string text = lowerErrorText(errorTextOf(error));
  // The markers are in lower case because they are compared with lowered text; a marker with a
  // capital letter would never match.
  for (const char* marker : {"socketexception", "failed host lookup", "network is unreachable", "no route to host",
                             "connection refused", "nodename nor servname", "no address associated with hostname"}) {
    if (contains(text, marker)) return true;
  }
  return false;
}

// Tells whether a refused write points to a row of another account. A row-level security refusal
// (42501) means a collision for both kinds of write, and a whole-row write is judged by nothing
// else. For a field-wise write two more codes count, because the procedure inserts the row when it
// finds none. The error must not be null.
ForeignRowSignal mapPostgresWriteError(const std::exception_ptr& error, bool fieldWise) {
  const std::string text = errorTextOf(error);
  if (contains(text, "42501") || contains(text, "new row violates row-level security policy"))
    return ForeignRowSignal::collision;
  if (!fieldWise) return ForeignRowSignal::none;
  std::optional<std::string> code;
  std::string message = text;
  try {
    std::rethrow_exception(error);
  } catch (const PostgrestException& e) {
    code = e.code();
    message = e.message();
  } catch (...) {
  }
  // A not-null violation in a field-wise write means that the procedure tried to insert from a few
  // fields, so it saw no row to update. The message text decides only when the error carried no
  // code, so a known code is never overruled by words in the message.
  if (code == "23502" || (!code && contains(message, "violates not-null constraint")))
    return ForeignRowSignal::noVisibleRow;
  // Only a clash on the primary key says that the row's id is taken. PostgreSQL names that
  // constraint after the table with _pkey at the end, so "songs_pkey" gives a collision, while a
  // clash on another unique constraint, say "tags_name_key", gives none. The closing quote in the
  // search text ties the match to the end of the name.
  if (code == "23505" || (!code && contains(message, "duplicate key value violates unique")))
    return contains(message, "_pkey\"") ? ForeignRowSignal::collision : ForeignRowSignal::none;
  return ForeignRowSignal::none;
}

// True when a write failed for want of a parent row whose table is held back in this run. With
// songs held back, an error saying that a key is not present in table "songs" gives true, and the
// same error naming "tags" gives false. With nothing held back the answer is false at once.
bool isForeignKeyReferenceError(std::string_view text, const std::set<std::string>& heldBack) {
  if (heldBack.empty()) return false;
  if (!contains(text, "code: 23503") && !contains(text, "violates foreign key constraint")) return false;
  // This wording belongs to the opposite case, the removal of a parent that still has children,
  // and no held-back upload would cure it.
  if (contains(text, "is still referenced from table")) return false;
  // The optional backslashes let the pattern match both a plain message and one quoted inside JSON
  // text, where the quotes are escaped.
  static const std::regex parent(R"(is not present in table \\?"([A-Za-z0-9_]+)\\?")");
  std::cmatch match;
  const std::string s(text);
  // When the message does not name the parent table, the failure is put down to the held-back
  // tables, since at least one table is held back here.
  if (!std::regex_search(s.c_str(), match, parent)) return true;
  return heldBack.count(match[1].str()) > 0;
}

// PGRST204 is PostgREST's code for a column missing from its schema cache and 42703 is
// PostgreSQL's for an undefined column. The text is searched too, for errors that reach this point
// as another type or with the code only in the message. The error must not be null.
bool isUnknownColumnError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostgrestException& e) {
    if (e.code() == "PGRST204" || e.code() == "42703") return true;
  } catch (...) {
  }
  const std::string text = errorTextOf(error);
  return contains(text, "PGRST204") || contains(text, "42703") ||
         (contains(text, "e2ee_wrap_support") && contains(text, "column"));
}

RowJson applyFieldLwwParameters(std::int64_t changedAtMicros, const RowJson& fields, const std::optional<std::string>& ownerId,
                             std::int64_t now, const std::string& rowId, const std::string& table) {
  RowJson params = RowJson::object();
  params["p_table"] = table;
  params["p_row_id"] = rowId;
  params["p_fields"] = fields;
  // The library keeps change times to the second: the change was made within that second and not
  // after now, so the last moment of the second, never after now, is sent. Sending its first moment
  // let another device's write stamped later within the same second (in milliseconds) keep its
  // value on the server while this device kept its own, the entry marked delivered.
  const std::int64_t second = changedAtMicros - (((changedAtMicros % 1'000'000) + 1'000'000) % 1'000'000);
  params["p_updated_at"] = isoUtcText(std::min(second + 999'999, now));
  params["p_owner_id"] = ownerId ? RowJson(*ownerId) : RowJson(nullptr);
  return params;
}

// Table names that are joined into SQL text are checked against this pattern first, because a name
// cannot be bound as a parameter the way a value can. The pattern is compiled once, on first use.
const std::regex& tableNamePattern() {
  static const std::regex pattern("^[a-z_][a-z0-9_]*$");
  return pattern;
}

// Adds its filters to the query it is given and returns that same query. No ids means no filter on
// the id, so with neither ids nor a band the query stays as wide as it came in.
QueryBuilder& bandSongIdFilter(QueryBuilder& query, const BandSongIds& request) {
  if (request.ids.size() == 1)
    query.eq("id", request.ids.front());
  else if (!request.ids.empty())
    query.in("id", request.ids);
  if (request.bandId) query.eq("band_id", *request.bandId);
  return query;
}

// Keeps a log line short: at most five ids, so callers log the full count beside them.
diagnostics::LogValue::List firstIds(const std::vector<std::string>& ids) {
  diagnostics::LogValue::List first;
  for (std::size_t i = 0; i < ids.size() && i < 5; ++i) first.emplace_back(ids[i]);
  return first;
}

void logSkippedForeignBulkRows(std::string_view table, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  diagnostics::logWarning("sync", "bulk push: skipped rows owned by another account", nullptr,
                          {{"table", std::string(table)}, {"count", ids.size()}, {"ids", firstIds(ids)}});
}

// On an owner-scoped table the signed-in account replaces whatever owner the row had; on other
// tables an owner that is present stays, and only a missing or empty one is filled in. Because the
// old owner can be lost here, the check for rows of another account must come first, as it does in
// pushEntry and pushBulkRows.
void stampOwnerForPush(RowJson& row, std::string_view table, const std::string& accountId) {
  if (isOwnerlessTable(table)) return;
  const auto owner = rowTextAt(row, "owner_id");
  if (isOwnerScopedTable(table) || !owner || owner->empty()) row["owner_id"] = accountId;
}

// Takes out columns that must not go up with the values stored locally. stampLibraryGeneration may
// set the generation again, so it has to run after this. The status is set to synced because the
// local row still says pending while it is being sent.
void dropServerManagedColumns(RowJson& row) {
  row.erase("field_updated_at");
  row.erase("sync_library_generation");
  row.erase("sync_rev");
  row["sync_status"] = "synced";
}

// Returns the row's own change time and overwrites updated_at with the time of sending, so the old
// value has to be read first. A row changed at 10:00:05 and sent at 10:00:09.7 returns 10:00:05
// and carries 10:00:09. The fallback counts only when updated_at is missing or cannot be parsed.
// The bridge comes last and so sees the final owner and time.
std::int64_t stampRowForUpload(RowJson& row, std::string_view table, const std::string& account,
                               std::int64_t changedAtFallback, std::int64_t now, const SyncedTables& tables) {
  // The row's own change time, never after now: what last-writer-wins compares.
  const std::int64_t changedAt =
      std::min(parseIsoMicros(rowTextAt(row, "updated_at").value_or("")).value_or(changedAtFallback), now);
  stampOwnerForPush(row, table, account);
  // The time of sending in whole seconds: local change times are whole seconds, and a field time
  // stamped finer would beat an edit made later in the same second.
  row["updated_at"] = isoUtcText(now / 1'000'000 * 1'000'000);
  if (tables.has(table)) tables.bridgeOf(table).prepareUploadRow(table, row);
  return changedAt;
}

// Picks the named columns for a field-wise write. The values come from the sealed row, but the
// test for emptiness reads the plain row. For a system entry naming color and name, where color is
// null, the result is color in `dropped` and only name in the fields. An entry of another origin
// sends the null, since clearing a field is a change too. A name the row does not have is passed
// over and is not listed as dropped.
std::pair<std::vector<std::string>, RowJson> selectFieldsToSend(const RowJson& sealedRow, const std::vector<std::string>& names,
                                                             std::string_view origin, const RowJson& plainRow) {
  std::vector<std::string> dropped;
  RowJson fields = RowJson::object();
  for (const auto& name : names) {
    if (origin == "system") {
      const auto it = plainRow.find(name);
      if (it != plainRow.end() && (it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))) {
        dropped.push_back(name);
        continue;
      }
    }
    const auto it = sealedRow.find(name);
    if (it != sealedRow.end()) fields[name] = *it;
  }
  return {dropped, fields};
}

// ---- the engine

std::shared_ptr<SyncEngine> SyncEngine::create(core::Container& container) {
  // The seams first: a missing one stops the engine, naming it, before anything is opened.
  auto& seams = container.get<core::Seams>();
  const auto& tables = seams.get<SyncedTables>();
  const Links links{container.get<SyncCycleState>(), seams.get<SyncEngineHost>(), seams.get<LocalSongPurge>()};
  auto engine = std::make_shared<SyncEngine>(
      container.get<database::LibraryDatabase>(), tables,
      [&container]() -> std::shared_ptr<BackendClient> {
        // Asked at each run and not once at creation, so the engine can exist before the backend
        // is set up. A null client is turned into an error by pushOutbox. The lambda keeps a
        // reference to the container, which must therefore outlive the engine.
        auto& bootstrap = container.get<BackendBootstrap>();
        return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
      },
      [] { return e2ee::readCurrentDataKey(); }, links);
  // This seam is optional. Without it pushSongTextChange settles nothing, and a text change goes
  // up like any other field.
  if (seams.has<SongTextWrites>()) engine->setSongTextWrites(&seams.get<SongTextWrites>());
  return engine;
}

SyncEngine::SyncEngine(database::LibraryDatabase& database, const SyncedTables& tables, ClientSource client,
                       KeySource dataKey, Links links)
    : setlistReorderWrite_(links.host.setlistReorderWrite()),
      database_(database),
      tables_(tables),
      client_(std::move(client)),
      dataKey_(std::move(dataKey)),
      cycle_(links.cycle),
      host_(links.host),
      songPurge_(links.songPurge) {
  // Tests the members, because the parameters have already been moved from. A missing source thus
  // shows when the engine is built and not at the first push.
  if (!client_ || !dataKey_) throw std::invalid_argument("the sync engine needs its backend client and data key sources");
}

// Call this only after pushOutbox has filled in the run's client, key and account, because the
// client pointer is dereferenced without a check.
PushContext SyncEngine::pushContext(Run& run) {
  return PushContext{*this, *run.client, database_, run.key.get(), run.key, run.account, run.touched};
}

// Leaves the row alone when no generation is known, so the column is then absent from the request,
// dropServerManagedColumns having removed it.
void SyncEngine::stampLibraryGeneration(std::string_view table, RowJson& row) const {
  const auto generation = cycle_.generationInCheck();
  if (syncTableOrderIndex(table) < 25 && !isServerManagedTable(table) && generation)
    row["sync_library_generation"] = *generation;
}

// Turns a sealed whole row into the field map of a field-wise write. It works on its own copy, so
// the caller's row keeps all its columns. sync_status has to be left out by name because
// dropServerManagedColumns has just set it.
RowJson SyncEngine::wholeRowFieldWrites(RowJson sealed, std::string_view table) const {
  dropServerManagedColumns(sealed);
  stampLibraryGeneration(table, sealed);
  RowJson fields = RowJson::object();
  for (const auto& [column, value] : sealed.items())
    if (isFieldWritable(column) && column != "sync_status") fields[column] = value;
  return fields;
}

// Sends one row as an upsert, in one of three ways set by the table's rule: keep the server's row
// if there is one, match on the rule's own conflict columns, or match on the default key. The row
// must already be sealed; the key is passed only for the check at the top.
core::Task<void> SyncEngine::upsertRemoteRows(BackendClient& client, const std::string& table, RowJson row,
                                              const e2ee::LibraryDataKey* key) {
  requireKeyForEncryptedTable(tables_.rulesOf(table), key);
  dropServerManagedColumns(row);
  stampLibraryGeneration(table, row);
  const UpsertRule& rule = tables_.rulesOf(table).upsert;
  // Ignoring duplicates makes this an insert that leaves an existing server row untouched. The row
  // goes up without an owner, whatever stampOwnerForPush put there.
  if (rule.keepServerRow) {
    row["owner_id"] = nullptr;
    co_await client.from(table).upsert(RowJson::array({row}), {.onConflict = "", .ignoreDuplicates = true}).execute();
    co_return;
  }
  if (rule.onConflict.empty()) {
    co_await client.from(table).upsert(RowJson::array({row})).execute();
    co_return;
  }
  // The error is carried out of the handler because co_await is not allowed inside a catch block.
  // The same pattern appears wherever a failed request is followed by more awaited work.
  std::exception_ptr failure;
  try {
    co_await client.from(table).upsert(RowJson::array({row}), {.onConflict = rule.onConflict}).execute();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorTextOf(failure);
  // 42P10 says that the server has no unique constraint on the conflict columns asked for. Only
  // then is the row sent once more, with the default conflict target; any other error goes to the
  // caller.
  if (!contains(text, "42P10") &&
      !contains(text, "there is no unique or exclusion constraint matching the ON CONFLICT"))
    std::rethrow_exception(failure);
  co_await client.from(table).upsert(RowJson::array({row})).execute();
}

// Sends the changed fields of one row to the server's procedure, which compares the change time
// for each field. If the request fails, the table's bridge may offer a smaller field map for one
// second try; a failure of that try goes to the caller.
core::Task<void> SyncEngine::pushFieldsLww(BackendClient& client, std::int64_t changedAtMicros,
                                           const e2ee::LibraryDataKey* key, RowJson fields,
                                           std::optional<std::string> ownerId, std::string rowId, std::string table) {
  requireKeyForEncryptedTable(tables_.rulesOf(table), key);
  std::exception_ptr failure;
  try {
    co_await client.rpc("apply_field_lww", applyFieldLwwParameters(changedAtMicros, fields, ownerId, utcNowMicros(), rowId, table));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The family may send fewer fields when the server lacks a column.
  const auto reduced = tables_.has(table) ? tables_.bridgeOf(table).fieldWritesToRetry(table, fields, failure)
                                          : std::nullopt;
  if (!reduced) std::rethrow_exception(failure);
  diagnostics::logToChannel("sync", "push: field write sent again without the columns the server lacks", nullptr,
                            {{"table", table}, {"row_id", rowId}});
  // Nothing is left that the server could store, so the write counts as done and the caller marks
  // the entry delivered.
  if (reduced->empty()) co_return;
  co_await client.rpc("apply_field_lww",
                      applyFieldLwwParameters(changedAtMicros, *reduced, ownerId, utcNowMicros(), rowId, table));
}

core::Task<void> SyncEngine::markSynced(std::int64_t entryId) {
  // A delivered entry goes; what an older version left marked goes at the end of the run.
  co_await database_.run([entryId](Connection& db) {
    db.execute("DELETE FROM sync_change_logs WHERE id = ?", {SqlValue(entryId)});
  });
}

// Sets the row to synced only if it is still pending and no undelivered entry for it remains. An
// edit made while the upload ran has left such an entry, so the row stays pending until that goes
// up too. For the same reason the sent entry must be removed by markSynced before this is called,
// or it would block the update itself.
core::Task<void> SyncEngine::markRowSynced(const std::string& table, const std::string& rowId) {
  // The bulk id stands for many rows and matches no single one, so there is nothing to update for
  // it.
  if (!std::regex_match(table, tableNamePattern()) || rowId == database::kBulkRecordId) co_return;
  try {
    co_await database_.run([table, rowId](Connection& db) {
      db.execute("UPDATE " + table +
                     " SET sync_status = 'synced' WHERE id = ? AND sync_status = 'pending' AND NOT EXISTS (SELECT 1 FROM "
                     "sync_change_logs c   WHERE c.table_name = ? AND c.record_id = ?     AND c.synced_at IS NULL)",
                 {SqlValue(rowId), SqlValue(table), SqlValue(rowId)});
    });
  } catch (const std::exception&) {
    // Never fails its caller.
  }
}

// Tidies the outbox, queues stranded rows, reads all pending entries once and sends them in table
// order, in batches where it can. Each step answers whether to go on; the first false pauses the
// run and leaves the remaining entries for a later one. What was parked or kept back is reported
// at the end, also after a pause.
core::Task<PushSummary> SyncEngine::pushOutbox(std::vector<std::string>& cycleErrors,
                                               std::set<std::string> heldBackTables,
                                               std::set<std::string>& touchedTables) {
  // The tidying comes before the read because the entries are then held in memory for the whole
  // run, which would not notice a later change to the queue.
  co_await pruneChangeLogTables(database_);
  co_await dropCreatedThenDeleted(database_);
  co_await coalescePendingChanges(database_);
  // Stranded rows first: each pending row without an unsynced entry gets one.
  std::int64_t requeued = 0;
  diagnostics::LogData byTable;
  for (const auto table : syncedTables()) {
    const std::string name(table);
    if (heldBackTables.count(name) || isServerManagedTable(table)) continue;
    try {
      const std::int64_t n = co_await requeueStrandedRows(database_, name, setlistReorderWrite_);
      if (n > 0) byTable.emplace_back(name, n);
      requeued += n;
    } catch (...) {
      // A failure here costs only this table its requeue; the other tables and the push itself go
      // on.
      diagnostics::logWarning("sync", "requeue of stranded rows failed", std::current_exception(), {{"table", name}});
    }
  }
  if (requeued > 0)
    diagnostics::logToChannel("sync", "requeued stranded pending rows", nullptr, {{"count", requeued}, {"by_table", byTable}});

  auto entries = co_await database_.run([](Connection& db) { return readPendingOutbox(db); });
  // An empty outbox ends the run before the client and the session are asked for, so having
  // nothing to push is no error even when signed out.
  if (entries.empty()) co_return PushSummary{};
  // The sort must be stable: entries that compare equal keep the order in which they were read, so
  // two changes of one row are not swapped.
  std::stable_sort(entries.begin(), entries.end(), compareOutboxBySyncOrder);
  for (const auto& entry : entries) {
    if (syncTableOrderIndex(entry.targetTable) < 25 && !heldBackTables.count(entry.targetTable))
      touchedTables.insert(entry.targetTable);
  }

  Run run{.cycleErrors = cycleErrors,
          .heldBack = std::move(heldBackTables),
          .touched = touchedTables,
          .client = client_()};
  if (!run.client) throw core::StateError("Supabase is not initialized. Call SupabaseBootstrap.ensure() first.");
  const auto session = run.client->auth().currentSession();
  if (!session) throw core::StateError("push needs a signed-in account");
  run.account = session->user.id;
  run.key = dataKey_();
  run.ledger = co_await loadOutboxOwnerLedger(database_);
  // If a table with a merged text is held back, the server's texts are not read at all. The empty
  // result makes pushEntry keep text edits that have a base for the next sync, where they can be
  // compared.
  const bool textsHeldBack = std::any_of(run.heldBack.begin(), run.heldBack.end(), [this](const std::string& table) {
    return tables_.rulesOf(table).mergedTextColumn.has_value();
  });
  run.serverTexts = textsHeldBack ? ServerSongTexts{}
                                  : co_await readServerSongTexts(*run.client, tables_, entries, run.account, run.key.get());

  // A length of 0 or 1 takes the one-entry path and moves on by one; a length of 500 goes to
  // pushBatch and moves on by 500. Moving on by the raw length would loop forever on a 0.
  for (std::size_t at = 0; at < entries.size();) {
    const std::size_t batch = push::batchLengthAt(entries, at, run.heldBack, tables_);
    bool goOn = true;
    if (batch > 1) {
      std::vector<const database::SyncChangeLog*> part;
      // The batch holds pointers into `entries`, so that vector must not be changed or resized
      // while the loop runs.
      for (std::size_t i = at; i < at + batch; ++i) part.push_back(&entries[i]);
      std::exception_ptr failure;
      try {
        goOn = co_await pushBatch(run, std::move(part));
      } catch (...) {
        failure = std::current_exception();
      }
      // An error that escapes pushBatch is routed through the batch's first entry alone, and the
      // loop still steps past the whole batch. Whether the run goes on is then routeFailure's
      // decision.
      if (failure) goOn = co_await routeFailure(run, entries[at], failure);
      at += batch;
    } else {
      goOn = co_await pushEntryOrRoute(run, entries[at]);
      ++at;
    }
    if (!goOn) {
      run.summary.paused = true;
      break;
    }
  }
  // A paused run skips the follow-ups, since it has stopped before all its entries had their turn.
  if (!run.summary.paused) co_await pushFollowUps(run, entries);

  const auto sum = [](const std::map<std::string, int>& m) {
    int n = 0;
    for (const auto& [_, v] : m) n += v;
    return n;
  };
  const auto asData = [](const std::map<std::string, int>& m) {
    diagnostics::LogData data;
    for (const auto& [k, v] : m) data.emplace_back(k, v);
    return data;
  };
  if (!run.parked.empty()) {
    diagnostics::logWarning("sync", "push: parked entries of another account on this device", nullptr,
                            {{"count", sum(run.parked)}, {"by_table", asData(run.parked)}});
    cycle_.noteParkedEntries();
    core::Container::global().get<SyncProviders>().noteParkedForeignEntries();
  }
  if (!run.kept.empty() || !run.childrenWaiting.empty()) {
    // The cycle is told how many entries stay behind: those of the held-back tables and those
    // counted as children waiting.
    cycle_.deferEntries(sum(run.kept) + sum(run.childrenWaiting));
    diagnostics::LogValue::List keptTables, childTables;
    for (const auto& [k, _] : run.kept) keptTables.emplace_back(k);
    for (const auto& [k, _] : run.childrenWaiting) childTables.emplace_back(k);
    diagnostics::LogData data{{"kept", sum(run.kept)}, {"kept_tables", keptTables}};
    if (sum(run.childrenWaiting) > 0) {
      data.emplace_back("children_waiting", sum(run.childrenWaiting));
      data.emplace_back("child_tables", childTables);
    }
    diagnostics::logBasic("push", "degraded: entries kept for the E2EE key", data);
    diagnostics::logToChannel("sync", "degraded push: kept entries for the E2EE key", nullptr, data);
  }
  if (run.keptTexts > 0) {
    cycle_.deferEntries(run.keptTexts);
    diagnostics::logToChannel("sync", "songs text check: text edits kept for the next sync", nullptr,
                              {{"kept", run.keptTexts}});
  }
  co_await deleteSyncedOutboxEntries();
  if (cycle_.announceConflictCopies()) {
    std::vector<ConflictCopyEntry> notice;
    for (const auto& copy : cycle_.announcedConflictCopies()) notice.push_back({copy.copyId, copy.copyTitle, copy.sourceTitle});
    core::Container::global().get<SyncProviders>().announceBatchNotice(notice);
  }
  co_return run.summary;
}

core::Task<void> SyncEngine::pushFollowUps(Run& run, const std::vector<database::SyncChangeLog>& entries) {
  if (run.followUps.empty()) co_return;
  // A bridge's write after its row went up (where a sheet's file now lies, say) is a change of its
  // own: it goes up in the same run, so the account's other devices see it after this one sync.
  // Only the entries made since the run read the outbox: the others had their turn.
  std::int64_t lastRead = 0;
  // The entries are sorted by table order, so the highest id may stand anywhere and all of them
  // are looked at. If it is 40, entry 41 of a row in `followUps` is sent now, while entry 42 of
  // another row waits for the next run. Changes written while these follow-ups go up are not read
  // again here.
  for (const auto& entry : entries) lastRead = std::max(lastRead, entry.id);
  const auto written = co_await database_.run([lastRead, rows = run.followUps](Connection& db) {
    auto pending = readPendingOutbox(db);
    std::erase_if(pending, [&](const database::SyncChangeLog& e) {
      return e.id <= lastRead || !rows.count({e.targetTable, e.recordId});
    });
    return pending;
  });
  for (const auto& entry : written) {
    if (!co_await pushEntryOrRoute(run, entry)) {
      run.summary.paused = true;
      co_return;
    }
  }
}

// Sends one entry and hands any failure to routeFailure. The result means whether the run may go
// on, not whether the entry was delivered.
core::Task<bool> SyncEngine::pushEntryOrRoute(Run& run, const database::SyncChangeLog& entry) {
  std::exception_ptr failure;
  try {
    co_return co_await pushEntry(run, entry);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await routeFailure(run, entry, failure);
}

// Also used for entries that need no upload, so the pushed count covers them too. It removes the
// entry but does not touch the row's own sync_status; the normal path in pushEntry does that
// itself.
core::Task<bool> SyncEngine::delivered(Run& run, const database::SyncChangeLog& entry) {
  co_await markSynced(entry.id);
  ++run.summary.pushed;
  co_return true;
}

// A bulk entry stands for many rows. It is delivered only when no row was refused; otherwise
// splitRejectedBulkRows gets the refused ids, so that one foreign row does not hold up the others.
core::Task<bool> SyncEngine::pushBulkEntry(Run& run, const database::SyncChangeLog& entry) {
  const std::string& table = entry.targetTable;
  if (run.heldBack.count(table)) {
    ++run.kept[table];
    co_return true;
  }
  if (syncTableOrderIndex(table) >= 25 || isServerManagedTable(table)) co_return co_await delivered(run, entry);
  const auto ids = bulkEntryIds(entry.payload);
  std::vector<std::string> refused;
  if (ids.empty()) {
    // The older form names no rows: it stands for every pending row of its table.
    diagnostics::logBasic("push", "bulk_legacy_pending_sweep", {{"table", table}, {"operation", entry.operation}});
    refused = co_await pushPendingRowsOfTable(*run.client, table, run.account, run.key.get());
  } else {
    refused = co_await pushBulkRows(*run.client, table, ids, entry.changedFields, entry.changedAt.microsSinceEpoch(),
                                    run.account, run.key.get());
  }
  if (refused.empty()) co_return co_await delivered(run, entry);
  // The entry is not counted as pushed in this case. The run's list was read earlier, so the new
  // single entries are not part of the main loop.
  const std::int64_t queued = co_await splitRejectedBulkRows(database_, entry.id, refused);
  diagnostics::logWarning("sync", "bulk push: rejected rows split into single entries", nullptr,
                          {{"table", table}, {"count", refused.size()}, {"queued", queued}, {"ids", firstIds(refused)}});
  co_return true;
}

core::Task<bool> SyncEngine::pushHardDelete(Run& run, const database::SyncChangeLog& entry) {
  const std::string& table = entry.targetTable;
  if (syncTableOrderIndex(table) >= 25) co_return co_await delivered(run, entry);
  // Asked before the bridge and the server, so that a delete belonging to another account has no
  // effect in either place.
  if (co_await parkForeignHardDelete(database_, entry, run.ledger, run.account, run.parked)) co_return true;
  // Parsing without exceptions turns a damaged payload into a discarded value, which becomes an
  // empty object, so the delete itself can still go through.
  RowJson payload = RowJson::parse(entry.payload, nullptr, false);
  if (!payload.is_object()) payload = RowJson::object();
  auto context = pushContext(run);
  co_await tables_.bridgeOf(table).beforeHardDelete(context, entry, payload);
  // The filter on the owner limits the delete to a row of the signed-in account. If no row
  // matches, the request still succeeds, so deleting a row that is already gone counts as
  // delivered.
  co_await run.client->from(table).remove().eq("id", entry.recordId).eq("owner_id", run.account).execute();
  run.touched.insert(table);
  co_return co_await delivered(run, entry);
}

// Returns a value on every path, which is why pushEntry dereferences the result without a test.
// The current local row is preferred over the payload, so an old entry sends the row as it is now
// and not as it was when queued.
core::Task<std::optional<RowJson>> SyncEngine::rowToSend(const database::SyncChangeLog& entry) {
  const std::string& table = entry.targetTable;
  const std::string& id = entry.recordId;
  // The local row, or the payload when the row is gone.
  auto local = co_await database_.run([table, id](Connection& db) { return readLocalRowMap(db, table, id); });
  if (local) co_return local;
  RowJson row = nlohmann::json::parse(entry.payload, nullptr, false);
  if (!row.is_object()) row = RowJson::object();
  // This key travels only in the entry's payload and must not go up as a column of the row.
  row.erase("__text_base");
  row = isoTimestampsForUpload(table, row);
  if (!row.contains("id")) row["id"] = id;
  co_return row;
}

// Moves the entry to the dead letters, without asking the server, when the row or its parent
// belongs to another account. The database is queried for the parent only when the row's own owner
// is not foreign already. It must see the row before stampRowForUpload, which can overwrite the
// owner this check depends on.
core::Task<bool> SyncEngine::parkForeignRow(Run& run, const database::SyncChangeLog& entry, const RowJson& row) {
  const std::string& table = entry.targetTable;
  const bool ownerForeign = foreignOwnerOfRow(table, row, run.account).has_value();
  SyncedTable& bridge = tables_.bridgeOf(table);
  const bool parentForeign = !ownerForeign && co_await database_.run([&bridge, table, row, account = run.account](Connection& db) {
    return bridge.foreignOwnerOn(db, table, row, account).has_value();
  });
  if (!ownerForeign && !parentForeign) co_return false;
  const std::string reason = std::string(kForeignLocalRowReason) + "; not uploaded (local owner_id" +
                             (parentForeign ? " or its parent's" : "") + " is not the signed-in account, " + table + ")";
  co_await moveOutboxRowToDeadLetter(database_, entry.id, reason);
  diagnostics::logWarning("sync", "push: local row belongs to another account", nullptr,
                          {{"table", table},
                           {"row_id", entry.recordId},
                           {"mutation_id", entry.mutationId.value_or("")},
                           {"field_scoped", entry.changedFields.has_value()},
                           {"server_contact", false}});
  ++run.parked[table];
  co_return true;
}

// Takes one entry through the checks that can settle it without an upload, then prepares, seals
// and sends its row and clears up after it. The order of the checks matters: held-back tables come
// before everything that contacts the server, and the foreign-owner check comes before the owner
// is stamped. True means that the run may go on, even if the entry was parked or kept.
core::Task<bool> SyncEngine::pushEntry(Run& run, const database::SyncChangeLog& entry) {
  const std::string& table = entry.targetTable;
  const std::string& id = entry.recordId;
  if (id.starts_with("manual-shot-")) co_return co_await delivered(run, entry);
  if (id == database::kBulkRecordId) co_return co_await pushBulkEntry(run, entry);
  if (run.heldBack.count(table)) {
    ++run.kept[table];
    co_return true;
  }
  // Without the server's texts this edit cannot be compared with what the server holds, so it
  // stays in the outbox and is only counted.
  if (!run.serverTexts && isSongTextUpdateWithBase(entry)) {
    ++run.keptTexts;
    co_return true;
  }
  if (isServerManagedTable(table)) co_return co_await delivered(run, entry);
  if (entry.operation == "hard_delete") co_return co_await pushHardDelete(run, entry);
  SyncedTable& bridge = tables_.bridgeOf(table);
  auto context = pushContext(run);
  // A bridge may send an operation in its own way. If it answers true, the entry is finished and
  // none of the row handling below applies.
  if (co_await bridge.sendOperation(context, entry)) {
    run.touched.insert(table);
    co_return co_await delivered(run, entry);
  }
  if (tables_.isLocalOnlyRow(table, id) || !co_await bridge.sendsEntry(context, entry))
    co_return co_await delivered(run, entry);

  auto row = std::move(*co_await rowToSend(entry));
  if (co_await parkForeignRow(run, entry, row)) co_return true;
  const std::int64_t rowChangedAt =
      stampRowForUpload(row, table, run.account, entry.changedAt.microsSinceEpoch(), utcNowMicros(), tables_);
  const SyncedTableRules& rules = tables_.rulesOf(table);
  // A value that could not be decrypted locally may still sit in the row as ciphertext. Sealing it
  // again would wrap it twice, so the entry fails here, before anything is sent.
  if (run.key && rowHasOpaqueCiphertext(rules, row))
    throw std::runtime_error("row holds undecryptable ciphertext in a plaintext column; refusing to double-encrypt");
  // Copied after stamping and before sealing: the owner checks, the bridge and the text rebase
  // below need readable values together with the final owner.
  const RowJson plain = row;
  // The realtime echo of this write is taken for this device's own.
  if (const auto band = bridge.bandOfRow(table, plain)) markMemberWriteCooldown(*band);
  const RowJson sealed = encryptRowForPush(run.key.get(), rules, row);
  // A whole-row entry for a row that another band member owns is dropped as delivered, so this
  // device does not write over the owner's copy. Entries that name their changed fields are not
  // stopped here.
  if (isBandVisibleTable(table) && !entry.changedFields && rowTextAt(plain, "owner_id") != run.account) {
    diagnostics::logBasic("push", "skip_shared_nonowner", {{"table", table}, {"id", id}});
    co_return co_await delivered(run, entry);
  }
  // The result has three states: nothing means that the entry is kept, true that the merged text
  // went up, and false that the entry was sent or settled without it.
  const auto textSent = entry.changedFields ? co_await pushChangedFields(run, entry, plain, sealed)
                                            : co_await pushWholeRow(run, entry, plain, sealed, rowChangedAt);
  if (!textSent) co_return true;  // kept for the next sync
  // The bridge runs before the entry is removed, so if it throws, the entry is still in the outbox
  // and goes to routeFailure. A true answer puts the row on the list that pushFollowUps reads.
  if (co_await bridge.afterSent(context, entry, plain)) run.followUps.insert({table, id});
  co_await markSynced(entry.id);
  ++run.summary.pushed;
  if (*textSent) {
    // The row's later text edits are checked against the text just sent.
    const auto column = tables_.rulesOf(table).mergedTextColumn.value_or("");
    co_await database_.transaction([id, text = rowTextAt(plain, column.c_str()), entryId = entry.id](Connection& db) {
      rebasePendingTextBasesOn(db, id, text, entryId);
    });
  }
  // This must follow markSynced, since it changes nothing while an undelivered entry for the row
  // exists.
  co_await markRowSynced(table, id);
  co_return true;
}

// Gives the bridge the first chance to send the row. Otherwise inserts, and tables that keep the
// server's row, go as an upsert and other changes go field by field. The result is false on every
// path, so no text rebase follows a whole-row send.
core::Task<std::optional<bool>> SyncEngine::pushWholeRow(Run& run, const database::SyncChangeLog& entry,
                                                         const RowJson& plain, const RowJson& sealed,
                                                         std::int64_t rowChangedAt) {
  const std::string& table = entry.targetTable;
  auto context = pushContext(run);
  if (co_await tables_.bridgeOf(table).sendWholeRow(context, entry, plain, sealed)) co_return false;
  if (entry.operation == "insert" || tables_.rulesOf(table).upsert.keepServerRow) {
    co_await upsertRemoteRows(*run.client, table, sealed, run.key.get());
  } else {
    // A whole-row change of a row the server may hold already goes field by field with the row's
    // own change time, so that a field another device wrote later is not overwritten; the
    // procedure inserts the row when the server has none.
    co_await pushFieldsLww(*run.client, rowChangedAt, run.key.get(), wholeRowFieldWrites(sealed, table),
                           rowTextAt(plain, "owner_id"), entry.recordId, table);
  }
  co_return false;
}

// Sends only the columns the entry names. A merged text is settled first, and the fields settled
// there are taken off the list: with title and chordpro_text changed and chordpro_text held, only
// title goes up. If no field is left, no request is made and the entry still counts as done.
core::Task<std::optional<bool>> SyncEngine::pushChangedFields(Run& run, const database::SyncChangeLog& entry,
                                                              const RowJson& plain, const RowJson& sealed) {
  const std::string& table = entry.targetTable;
  const std::string& id = entry.recordId;
  const SyncedTableRules& rules = tables_.rulesOf(table);
  auto names = decodeNames(entry.changedFields);
  if (rules.mergedTextColumn) {
    const auto held = co_await pushSongTextChange(run, names, entry, rowTextAt(plain, rules.mergedTextColumn->c_str()));
    if (!held) {
      ++run.keptTexts;
      co_return std::nullopt;
    }
    std::erase_if(names, [&](const std::string& n) { return held->count(n) > 0; });
  }
  auto [dropped, fields] = selectFieldsToSend(sealed, names, entry.origin, plain);
  // Only a text the field map carries was sent: a repair entry's dropped empty text was not.
  const bool textSent = rules.mergedTextColumn && fields.contains(*rules.mergedTextColumn);
  tables_.bridgeOf(table).adjustFieldWrites(table, fields);
  if (!dropped.empty()) {
    std::sort(dropped.begin(), dropped.end());
    diagnostics::LogValue::List list(dropped.begin(), dropped.end());
    diagnostics::logToChannel("sync", "system repair entry: dropped field(s) the row no longer carries", nullptr,
                              {{"table", table}, {"id", id}, {"fields", list}});
  }
  if (!fields.empty())
    co_await pushFieldsLww(*run.client, entry.changedAt.microsSinceEpoch(), run.key.get(), fields,
                           rowTextAt(plain, "owner_id"), id, table);
  co_return textSent;
}

// Sends the given rows one after another and returns the ids that the server refused as belonging
// to another account. Rows that are local only, gone from the database or locally owned by another
// account are skipped and not returned. An error of any other kind ends the loop; the entry then
// still names all its rows, including those already sent.
core::Task<std::vector<std::string>> SyncEngine::pushBulkRows(BackendClient& client, std::string table,
                                                             std::vector<std::string> ids,
                                                             std::optional<std::string> changedFields,
                                                             std::int64_t changedAtMicros, std::string account,
                                                             const e2ee::LibraryDataKey* key) {
  if (ids.empty()) co_return std::vector<std::string>{};
  const auto names = decodeNames(changedFields);
  std::vector<std::string> foreign, refused;
  for (const auto& rowId : ids) {
    if (tables_.isLocalOnlyRow(table, rowId)) continue;
    auto local = co_await database_.run([table, rowId](Connection& db) { return readLocalRowMap(db, table, rowId); });
    if (!local) continue;
    const auto owner = rowTextAt(*local, "owner_id");
    // The local owner is checked before stampRowForUpload replaces it. These rows are only logged
    // at the end; they are not in the returned list, so no single entries are made for them.
    if (isOwnerScopedTable(table) && owner && !owner->empty() && *owner != account) {
      foreign.push_back(rowId);
      continue;
    }
    stampRowForUpload(*local, table, account, changedAtMicros, utcNowMicros(), tables_);
    (*local)["sync_status"] = "synced";
    const RowJson sealed = encryptRowForPush(key, tables_.rulesOf(table), *local);
    std::exception_ptr failure;
    try {
      // No names means that the whole row is sent; otherwise the same named columns are sent for
      // each row, and a row that has none of them is skipped.
      if (names.empty()) {
        co_await upsertRemoteRows(client, table, sealed, key);
      } else {
        RowJson fields = RowJson::object();
        for (const auto& name : names)
          if (sealed.contains(name)) fields[name] = sealed[name];
        if (fields.empty()) continue;
        co_await pushFieldsLww(client, changedAtMicros, key, fields, rowTextAt(sealed, "owner_id"), rowId, table);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A row of another account is split off into an entry of its own; anything else fails
      // the whole bulk entry.
      if (sessionIsLive(client) && isOwnerScopedTable(table) &&
          mapPostgresWriteError(failure, !names.empty()) != ForeignRowSignal::none) {
        refused.push_back(rowId);
        continue;
      }
      std::rethrow_exception(failure);
    }
    co_await markRowSynced(table, rowId);
  }
  logSkippedForeignBulkRows(table, foreign);
  co_return refused;
}

core::Task<std::vector<std::string>> SyncEngine::pushPendingRowsOfTable(BackendClient& client, std::string table,
                                                                       std::string account,
                                                                       const e2ee::LibraryDataKey* key) {
  // A name that fails the pattern yields an empty list, which the caller reads as nothing refused.
  // The check must stay ahead of the query, because the name becomes part of its text.
  if (!std::regex_match(table, tableNamePattern())) co_return std::vector<std::string>{};
  auto ids = co_await database_.run([table](Connection& db) {
    std::vector<std::string> out;
    // Ids that are not stored as text are left out, because the rest of the push handles ids as
    // strings.
    for (const auto& row : db.query("SELECT id FROM \"" + table + "\" WHERE sync_status = ?", {SqlValue("pending")}))
      if (const SqlValue* v = row.find("id"); v && v->isText()) out.push_back(v->text());
    return out;
  });
  co_return co_await pushBulkRows(client, std::move(table), std::move(ids), std::nullopt, utcNowMicros(),
                                  std::move(account), key);
}

// markSynced deletes its entry outright, so this only finds entries that carry a delivery time
// from elsewhere.
core::Task<void> SyncEngine::deleteSyncedOutboxEntries() {
  co_await database_.run([](Connection& db) { db.execute("DELETE FROM sync_change_logs WHERE synced_at IS NOT NULL"); });
}

// Compares the entry's base text, the local text and the server's text before a song's text goes
// up. An empty set means that the caller should send all fields as usual. A filled set names the
// fields already settled here, which must not be sent. No value means that the entry has to wait
// for the next sync.
core::Task<std::optional<std::set<std::string>>> SyncEngine::pushSongTextChange(Run& run,
                                                                                const std::vector<std::string>& fields,
                                                                                const database::SyncChangeLog& entry,
                                                                                std::optional<std::string> localText) {
  const std::string& id = entry.recordId;
  const auto contentFields = [&] {
    std::set<std::string> held;
    for (const auto& f : fields)
      if (isSongContentField(f)) held.insert(f);
    return held;
  };
  // The order of these tests matters because the insert has a side effect: a song is marked as
  // checked only if the entry changes its text and carries a base. A second text entry of the same
  // song in this run finds the mark and goes up without another comparison.
  if (std::find(fields.begin(), fields.end(), "chordpro_text") == fields.end() || !isSongTextUpdateWithBase(entry) ||
      !run.checkedSongs.insert(id).second || !songTextWrites_ || !run.serverTexts)
    co_return std::set<std::string>{};
  const auto found = run.serverTexts->find(id);
  // A song that was not found among the server's texts, or whose text could not be read, cannot be
  // compared and is sent in the normal way.
  if (found == run.serverTexts->end() || !found->second.readable) co_return std::set<std::string>{};
  const RowJson& server = found->second.row;
  const std::optional<std::string> serverText = rowTextAt(server, "chordpro_text");
  const auto [verdict, merged] = decideSongTextPush(readTextBase(entry.payload).first, localText, serverText);
  if (verdict == SongTextPushVerdict::push) co_return std::set<std::string>{};
  // The text may have moved while the push ran: then the entry waits for the next sync.
  const auto stored = co_await songTextWrites_->readSong(id);
  if (!stored || stored->first != localText) {
    // The mark is taken back because no decision was carried out; otherwise a later entry of this
    // song in the same run would skip the comparison.
    run.checkedSongs.erase(id);
    co_return std::nullopt;
  }
  const std::string mutation = entry.mutationId.value_or("");
  if (verdict == SongTextPushVerdict::conflictCopy) {
    // The copy's id comes from the entry, so a run that stops after the copy and before the
    // entry's mark finds the same copy next time instead of making another.
    const auto copy = co_await songTextWrites_->keepConflictCopy(id, localText.value_or(""), conflictCopyIdFor(entry));
    if (!copy) {
      diagnostics::logWarning("sync", "songs push: text conflict, no copy kept — edit kept for the next sync", nullptr,
                              {{"song_id", id}, {"mutation_id", mutation}});
      // Without a copy the edit would overwrite the server's newer text: it stays and counts an
      // attempt, so that it ends in the dead letters rather than lost or sent.
      throw std::runtime_error("text conflict with the server and no conflict copy could be kept");
    }
    // Only after the copy is kept may the server's content replace the local song, since this step
    // overwrites the text the user typed.
    co_await songTextWrites_->applyServerSongContent(id, server);
    // Later pending edits of the song get the server's text as their base, because that is now the
    // text on this device. With the old base they would look like conflicts again.
    co_await database_.transaction(
        [id, serverText, entryId = entry.id](Connection& db) { rebasePendingTextBasesOn(db, id, serverText, entryId); });
    cycle_.recordConflictCopy({copy->id, copy->title, stored->second});
    diagnostics::logWarning("sync", "songs push: text conflict — newer server text kept, edit kept as a conflict copy",
                            nullptr, {{"song_id", id}, {"copy_id", copy->id}, {"mutation_id", mutation}});
    // The content fields are withheld because the server's version has just won; other fields
    // named by the entry still go up.
    co_return contentFields();
  }
  // The server's content goes in first and the merged text on top of it. In the reverse order the
  // merge would be overwritten at once.
  co_await songTextWrites_->applyServerSongContent(id, server);
  co_await songTextWrites_->writeIfOwnedBySignedIn(id, *merged, run.account);
  co_await database_.transaction(
      [id, serverText, entryId = entry.id](Connection& db) { rebasePendingTextBasesOn(db, id, serverText, entryId); });
  diagnostics::logToChannel("sync", "songs push: text moved on the server — field directives merged", nullptr,
                            {{"song_id", id}, {"mutation_id", mutation}});
  co_return contentFields();
}

}  // namespace qzv::cloud
