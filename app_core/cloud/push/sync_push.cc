// The push: remote row writes, the failure routing and the drain of the outbox.
#include <glib.h>

#include <algorithm>
#include <regex>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/push/dead_letters.h"
#include "cloud/e2ee/library_data_key.h"
#include "cloud/push/outbox_compaction.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/pull/local_purges.h"
#include "cloud/push/outbox_queries.h"
#include "cloud/push/push_batches.h"
#include "cloud/pull/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/sheets/sheet_attachment.h"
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
using push_detail::isFieldWritable;
using push_detail::sessionIsLive;
using push_detail::textAt;
using database::SqlValue;
using RowJson = core::Json;

namespace {

std::int64_t nowMicros() { return database::DateTime::now().microsSinceEpoch(); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

const std::set<std::string_view>& ownerScopedTables() {
  static const std::set<std::string_view> tables{
      "genres",          "artists",          "tags",         "songs",           "chord_fingerings",
      "fingering_favorites", "display_layouts", "print_layouts", "setlist_print_layouts", "band_song_prefs",
      "dmx_fixtures",    "dmx_scenes",       "dmx_chases",   "song_sticky_notes", "user_settings"};
  return tables;
}

const e2ee::SecretKey* secretOf(const e2ee::LibraryDataKey* key) { return key ? &key->key() : nullptr; }

void requireKeyForEncryptedTable(std::string_view table, const e2ee::LibraryDataKey* key) {
  if (!key && !isUnencryptedTable(table)) throw KeylessEncryptedUploadRefused(std::string(table));
}

}  // namespace

RowJson encryptRowForPush(const e2ee::LibraryDataKey* key, std::string_view table, const RowJson& row) {
  return key ? sealRowFields(key->key(), table, row) : row;
}

KeylessEncryptedUploadRefused::KeylessEncryptedUploadRefused(std::string table)
    : std::runtime_error("KeylessEncryptedUploadRefused: " + table +
                         " carries E2EE fields and no key encrypted this payload; refusing a plaintext upload"),
      table_(std::move(table)) {}

std::string errorTextOf(const std::exception_ptr& error) { return diagnostics::logErrorText(error); }

bool isOfflineError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const core::GioError& e) {
    if (e.domain() == "g-io-error-quark" || e.domain() == "g-resolver-error-quark") return true;
  } catch (...) {
  }
  const std::string text = lower(errorTextOf(error));
  for (const char* marker : {"socketexception", "failed host lookup", "network is unreachable", "no route to host",
                             "connection refused", "nodename nor servname", "no address associated with hostname"}) {
    if (contains(text, marker)) return true;
  }
  return false;
}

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
  if (code == "23502" || (!code && contains(message, "violates not-null constraint")))
    return ForeignRowSignal::noVisibleRow;
  if (code == "23505" || (!code && contains(message, "duplicate key value violates unique")))
    return contains(message, "_pkey\"") ? ForeignRowSignal::collision : ForeignRowSignal::none;
  return ForeignRowSignal::none;
}

bool isForeignKeyReferenceError(std::string_view text, const std::set<std::string>& heldBack) {
  if (heldBack.empty()) return false;
  if (!contains(text, "code: 23503") && !contains(text, "violates foreign key constraint")) return false;
  if (contains(text, "is still referenced from table")) return false;
  static const std::regex parent(R"(is not present in table \\?"([A-Za-z0-9_]+)\\?")");
  std::cmatch match;
  const std::string s(text);
  if (!std::regex_search(s.c_str(), match, parent)) return true;
  return heldBack.count(match[1].str()) > 0;
}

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

bool isOwnerScopedTable(std::string_view table) { return ownerScopedTables().count(table) > 0; }

const std::regex& tableNamePattern() {
  static const std::regex pattern("^[a-z_][a-z0-9_]*$");
  return pattern;
}

bool lacksArchivedAtColumn(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostgrestException& e) {
    return e.code() == "42703" && contains(e.message(), "archived_at");
  } catch (...) {
  }
  return false;
}

std::optional<RowJson> retryWithoutArchivedAt(std::string_view table, const RowJson& fields, const std::exception_ptr& error) {
  const auto archived = fields.find("archived_at");
  if (table != "bands" || archived == fields.end() || !archived->is_null() || !lacksArchivedAtColumn(error))
    return std::nullopt;
  RowJson reduced = fields;
  reduced.erase("archived_at");
  return reduced;
}

QueryBuilder& bandSongIdFilter(QueryBuilder& query, const BandSongIds& request) {
  if (request.ids.size() == 1)
    query.eq("id", request.ids.front());
  else if (!request.ids.empty())
    query.in("id", request.ids);
  if (request.bandId) query.eq("band_id", *request.bandId);
  return query;
}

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

bool isServerManagedTable(std::string_view table) {
  return table == "band_account_memberships" || table == "band_keys" || table == "band_songs";
}

void stampOwnerForPush(RowJson& row, std::string_view table, const std::string& accountId) {
  if (table == "chords") return;
  const auto owner = textAt(row, "owner_id");
  if (isOwnerScopedTable(table) || !owner || owner->empty()) row["owner_id"] = accountId;
}

void dropServerManagedColumns(RowJson& row) {
  row.erase("field_updated_at");
  row.erase("sync_library_generation");
  row.erase("sync_rev");
  row["sync_status"] = "synced";
}

std::int64_t stampRowForUpload(RowJson& row, std::string_view table, const std::string& account,
                               std::int64_t changedAtFallback, std::int64_t now) {
  // The row's own change time, never after now: what last-writer-wins compares.
  const std::int64_t changedAt =
      std::min(parseIsoMicros(textAt(row, "updated_at").value_or("")).value_or(changedAtFallback), now);
  stampOwnerForPush(row, table, account);
  // The time of sending in whole seconds: local change times are whole seconds, and a field time
  // stamped finer would beat an edit made later in the same second.
  row["updated_at"] = isoUtcText(now / 1'000'000 * 1'000'000);
  // A cut-off sealed artist or album pulled earlier is never sent back as if it were text.
  clearMirroredCiphertext(table, row);
  return changedAt;
}

void clearMirroredCiphertext(std::string_view table, RowJson& row) {
  if (table != "songs") return;
  if (const auto artist = textAt(row, "artist"); artist && looksLikeTruncatedCiphertext(*artist)) row["artist"] = "";
  if (const auto album = textAt(row, "album"); album && looksLikeTruncatedCiphertext(*album)) row["album"] = nullptr;
}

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

std::optional<std::string> pickForeignOwner(bool countsAsMine, const std::optional<std::string>& rowOwner,
                                            const std::optional<std::string>& setlistOwner, const std::string& account) {
  if (countsAsMine) return std::nullopt;
  if (rowOwner && !rowOwner->empty() && *rowOwner != account) return rowOwner;
  if (setlistOwner && !setlistOwner->empty() && *setlistOwner != account) return setlistOwner;
  return std::nullopt;
}

std::optional<std::string> setlistForeignOwnerOn(Connection& db, std::string_view table, const RowJson& row,
                                                 const std::string& account) {
  if (table != "setlists" && table != "setlist_songs" && table != "setlist_sticky_notes") return std::nullopt;
  const auto setlistId = textAt(row, table == "setlists" ? "id" : "setlist_id");
  bool mine = false;
  std::optional<std::string> setlistOwner;
  if (setlistId) {
    const auto rows = db.query(
        "SELECT owner_id, band_id, (band_id IS NOT NULL AND (EXISTS (SELECT 1 FROM band_account_memberships m WHERE "
        "m.band_id = setlists.band_id AND m.user_id = ? AND m.status = 'active' AND m.deleted_at IS NULL) OR EXISTS "
        "(SELECT 1 FROM bands b WHERE b.id = setlists.band_id AND (b.owner_id IS NULL OR b.owner_id = ?)))) AS mine "
        "FROM setlists WHERE id = ?",
        {SqlValue(account), SqlValue(account), SqlValue(*setlistId)});
    if (!rows.empty()) {
      const SqlValue* m = rows[0].find("mine");
      mine = m && m->isInteger() && m->integer() == 1;
      const SqlValue* owner = rows[0].find("owner_id");
      if (owner && owner->isText()) setlistOwner = owner->text();
    }
  }
  return pickForeignOwner(mine, textAt(row, "owner_id"), setlistOwner, account);
}

std::set<std::string> markReorderedEntriesSyncedOn(Connection& db, const std::vector<std::string>& orderedIds,
                                                   const std::string& setlistId) {
  if (orderedIds.empty()) return {};
  const auto pending = pendingOutboxRecordIds(db, "setlist_songs");
  std::set<std::string> left;
  std::vector<std::string> done;
  for (const auto& id : orderedIds) {
    if (pending.count(id))
      left.insert(id);
    else
      done.push_back(id);
  }
  // In chunks, below the statement's parameter limit.
  for (std::size_t at = 0; at < done.size(); at += kSqlIdChunk) {
    const std::size_t n = std::min(kSqlIdChunk, done.size() - at);
    std::vector<SqlValue> args{SqlValue("synced"), SqlValue(setlistId)};
    args.insert(args.end(), done.begin() + static_cast<std::ptrdiff_t>(at), done.begin() + static_cast<std::ptrdiff_t>(at + n));
    db.execute("UPDATE setlist_songs SET sync_status = ? WHERE setlist_id = ? AND id IN (" + sqlMarks(n) + ")", args);
  }
  return left;
}

// ---- the engine

std::shared_ptr<SyncEngine> SyncEngine::create(core::Container& container) {
  auto engine = std::make_shared<SyncEngine>(
      container.get<database::LibraryDatabase>(),
      [&container]() -> std::shared_ptr<BackendClient> {
        auto& bootstrap = container.get<BackendBootstrap>();
        return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
      },
      KeySource{});
  auto& seams = container.get<core::Seams>();
  if (seams.has<SongTextWrites>()) engine->setSongTextWrites(&seams.get<SongTextWrites>());
  engine->setSheetUploadAfterPush([&container](std::string songId) -> core::Task<void> {
    co_await container.get<SheetAttachment>().uploadSheetAfterPush(std::move(songId));
  });
  if (seams.has<LocalSongPurge>()) engine->localSongPurge = &seams.get<LocalSongPurge>();
  if (seams.has<SyncEngineSetup>()) seams.get<SyncEngineSetup>().configure(*engine);
  return engine;
}

SyncEngine::SyncEngine(database::LibraryDatabase& database, ClientSource client, KeySource dataKey)
    : database_(database), client_(std::move(client)), dataKey_(std::move(dataKey)) {}

void SyncEngine::stampLibraryGeneration(std::string_view table, RowJson& row) const {
  if (syncTableOrderIndex(table) < 25 && !isServerManagedTable(table) && generationInCheck)
    row["sync_library_generation"] = *generationInCheck;
}

RowJson SyncEngine::wholeRowFieldWrites(RowJson sealed, std::string_view table) const {
  dropServerManagedColumns(sealed);
  stampLibraryGeneration(table, sealed);
  RowJson fields = RowJson::object();
  for (const auto& [column, value] : sealed.items())
    if (isFieldWritable(column) && column != "sync_status") fields[column] = value;
  return fields;
}

core::Task<void> SyncEngine::upsertRemoteRows(BackendClient& client, const std::string& table, RowJson row,
                                              const e2ee::LibraryDataKey* key) {
  requireKeyForEncryptedTable(table, key);
  dropServerManagedColumns(row);
  stampLibraryGeneration(table, row);
  if (table == "chords") {
    row["owner_id"] = nullptr;
    co_await client.from(table).upsert(RowJson::array({row}), {.onConflict = "", .ignoreDuplicates = true}).execute();
    co_return;
  }
  const char* conflict = table == "band_members" ? "band_id,user_id"
                         : table == "band_song_prefs" ? "band_id,song_id,owner_id"
                                                      : nullptr;
  if (!conflict) {
    co_await client.from(table).upsert(RowJson::array({row})).execute();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await client.from(table).upsert(RowJson::array({row}), {.onConflict = conflict}).execute();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorTextOf(failure);
  if (!contains(text, "42P10") &&
      !contains(text, "there is no unique or exclusion constraint matching the ON CONFLICT"))
    std::rethrow_exception(failure);
  co_await client.from(table).upsert(RowJson::array({row})).execute();
}

core::Task<void> SyncEngine::pushFieldsLww(BackendClient& client, std::int64_t changedAtMicros,
                                           const e2ee::LibraryDataKey* key, RowJson fields,
                                           std::optional<std::string> ownerId, std::string rowId, std::string table) {
  requireKeyForEncryptedTable(table, key);
  std::exception_ptr failure;
  try {
    co_await client.rpc("apply_field_lww", applyFieldLwwParameters(changedAtMicros, fields, ownerId, nowMicros(), rowId, table));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A bands restore on a server without archived_at goes again without it.
  const auto reduced = retryWithoutArchivedAt(table, fields, failure);
  if (!reduced) std::rethrow_exception(failure);
  diagnostics::logToChannel("sync", "bands: server has no archived_at — restore sent without it", nullptr,
                            {{"row_id", rowId}});
  if (reduced->empty()) co_return;
  co_await client.rpc("apply_field_lww",
                      applyFieldLwwParameters(changedAtMicros, *reduced, ownerId, nowMicros(), rowId, table));
}

core::Task<void> SyncEngine::markSynced(std::int64_t entryId) {
  co_await database_.run([entryId](Connection& db) {
    db.execute("UPDATE sync_change_logs SET synced_at = ? WHERE id = ?",
               {SqlValue(database::DateTime::now().unixSeconds()), SqlValue(entryId)});
  });
}

core::Task<void> SyncEngine::markRowSynced(const std::string& table, const std::string& rowId) {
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

core::Task<PushSummary> SyncEngine::pushOutbox(std::vector<std::string>& cycleErrors,
                                               std::set<std::string> heldBackTables,
                                               std::set<std::string>& touchedTables) {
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
      const std::int64_t n = co_await requeueStrandedRows(database_, name, setlistReorderWrite);
      if (n > 0) byTable.emplace_back(name, n);
      requeued += n;
    } catch (...) {
      g_printerr("requeue stranded %s: %s\n", name.c_str(), errorTextOf(std::current_exception()).c_str());
    }
  }
  if (requeued > 0)
    diagnostics::logToChannel("sync", "requeued stranded pending rows", nullptr, {{"count", requeued}, {"by_table", byTable}});

  auto entries = co_await database_.run([](Connection& db) { return readPendingOutbox(db); });
  if (entries.empty()) co_return PushSummary{};
  std::stable_sort(entries.begin(), entries.end(), compareOutboxBySyncOrder);
  for (const auto& entry : entries) {
    if (syncTableOrderIndex(entry.targetTable) < 25 && !heldBackTables.count(entry.targetTable))
      touchedTables.insert(entry.targetTable);
  }

  Run run{cycleErrors, std::move(heldBackTables), touchedTables, client_ ? client_() : nullptr, {}, {}, {}, {}, {}, {}, {}};
  if (!run.client) throw core::StateError("Supabase is not initialized. Call SupabaseBootstrap.ensure() first.");
  const auto session = run.client->auth().currentSession();
  if (!session) throw core::StateError("push needs a signed-in account");
  run.account = session->user.id;
  run.key = dataKey_ ? dataKey_() : nullptr;
  run.ledger = co_await loadOutboxOwnerLedger(database_);
  run.serverTexts = run.heldBack.count("songs") ? ServerSongTexts{}
                                                : co_await readServerSongTexts(*run.client, entries, run.account, run.key.get());

  for (std::size_t at = 0; at < entries.size();) {
    const std::size_t batch = push::batchLengthAt(entries, at, run.heldBack);
    bool goOn = true;
    if (batch > 1) {
      std::vector<const database::SyncChangeLog*> part;
      for (std::size_t i = at; i < at + batch; ++i) part.push_back(&entries[i]);
      std::exception_ptr failure;
      try {
        goOn = co_await pushBatch(run, std::move(part));
      } catch (...) {
        failure = std::current_exception();
      }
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
  if (!run.summary.paused) co_await pushSheetPointers(run, entries);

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
    ++deadLetterTick;
    core::Container::global().get<SyncProviders>().noteParkedForeignEntries();
  }
  if (!run.kept.empty() || !run.childrenWaiting.empty()) {
    deferredEntryCount += sum(run.kept) + sum(run.childrenWaiting);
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
    deferredEntryCount += run.keptTexts;
    diagnostics::logToChannel("sync", "songs text check: text edits kept for the next sync", nullptr,
                              {{"kept", run.keptTexts}});
  }
  co_await deleteSyncedOutboxEntries();
  textTouchedSongs.clear();
  if (!conflictCopies.empty()) {
    announcedConflictCopies = std::move(conflictCopies);
    conflictCopies.clear();
    ++conflictCopyNoticeSequence;
    std::vector<ConflictCopyMadeNotice> notice;
    for (const auto& copy : announcedConflictCopies) notice.push_back({copy.copyId, copy.copyTitle, copy.sourceTitle});
    core::Container::global().get<SyncProviders>().announceBatchNotice(notice);
  }
  co_return run.summary;
}

core::Task<void> SyncEngine::pushSheetPointers(Run& run, const std::vector<database::SyncChangeLog>& entries) {
  if (run.sheetSongsSent.empty()) co_return;
  // A sheet's upload writes where its file now lies into the song, a change of its own: it goes up
  // in the same run, so the account's other devices find the file after this one sync. Only the
  // entries made since the run read the outbox: the others had their turn.
  std::int64_t lastRead = 0;
  for (const auto& entry : entries) lastRead = std::max(lastRead, entry.id);
  const auto written = co_await database_.run([lastRead, songs = run.sheetSongsSent](Connection& db) {
    auto pending = readPendingOutbox(db);
    std::erase_if(pending, [&](const database::SyncChangeLog& e) {
      return e.id <= lastRead || e.targetTable != "songs" || !songs.count(e.recordId);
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

core::Task<bool> SyncEngine::pushEntryOrRoute(Run& run, const database::SyncChangeLog& entry) {
  std::exception_ptr failure;
  try {
    co_return co_await pushEntry(run, entry);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await routeFailure(run, entry, failure);
}

core::Task<bool> SyncEngine::pushEntry(Run& run, const database::SyncChangeLog& entry) {
  const std::string& table = entry.targetTable;
  const std::string& id = entry.recordId;
  BackendClient& client = *run.client;
  const e2ee::LibraryDataKey* key = run.key.get();
  const auto delivered = [&]() -> core::Task<bool> {
    co_await markSynced(entry.id);
    ++run.summary.pushed;
    co_return true;
  };

  if (id.starts_with("manual-shot-")) co_return co_await delivered();
  if (id == database::kBulkRecordId) {
    if (run.heldBack.count(table)) {
      ++run.kept[table];
      co_return true;
    }
    if (syncTableOrderIndex(table) >= 25 || isServerManagedTable(table)) co_return co_await delivered();
    const auto ids = bulkEntryIds(entry.payload);
    std::vector<std::string> refused;
    if (ids.empty()) {
      // The older form names no rows: it stands for every pending row of its table.
      diagnostics::logBasic("push", "bulk_legacy_pending_sweep", {{"table", table}, {"operation", entry.operation}});
      refused = co_await pushPendingRowsOfTable(client, table, run.account, key);
    } else {
      refused = co_await pushBulkRows(client, table, ids, entry.changedFields, entry.changedAt.microsSinceEpoch(),
                                      run.account, key);
    }
    if (!refused.empty()) {
      const std::int64_t queued = co_await splitRejectedBulkRows(database_, entry.id, refused);
      diagnostics::logWarning("sync", "bulk push: rejected rows split into single entries", nullptr,
                              {{"table", table}, {"count", refused.size()}, {"queued", queued}, {"ids", firstIds(refused)}});
      co_return true;
    }
    co_return co_await delivered();
  }
  if (run.heldBack.count(table)) {
    ++run.kept[table];
    co_return true;
  }
  if (!run.serverTexts && isSongTextUpdateWithBase(entry)) {
    ++run.keptTexts;
    co_return true;
  }
  if (isServerManagedTable(table)) co_return co_await delivered();
  if (entry.operation == "hard_delete") {
    if (syncTableOrderIndex(table) >= 25) co_return co_await delivered();
    if (co_await parkForeignHardDelete(database_, entry, run.ledger, run.account, run.parked)) co_return true;
    if (table == "songs") {
      const auto payload = nlohmann::json::parse(entry.payload, nullptr, false);
      if (payload.is_object()) {
        const auto bucket = textAt(payload, "attachment_bucket");
        const auto object = textAt(payload, "attachment_object");
        if (bucket && object && !object->empty()) {
          co_await client.storage(*bucket).remove({*object});
          diagnostics::logBasic("attachment", "blob removed with hard_delete", {{"song", id}});
        }
      }
    }
    co_await client.from(table).remove().eq("id", id).eq("owner_id", run.account).execute();
    run.touched.insert(table);
    co_return co_await delivered();
  }
  if (entry.operation == "reorder" && table == "setlist_songs") {
    const auto payload = nlohmann::json::parse(entry.payload, nullptr, false);
    if (!payload.is_object() || !textAt(payload, "setlist_id") || !payload.contains("ordered_ids") ||
        !payload["ordered_ids"].is_array())
      co_return co_await delivered();
    const std::string setlistId = *textAt(payload, "setlist_id");
    co_await client.rpc("reorder_setlist_songs",
                        RowJson{{"p_setlist_id", setlistId}, {"p_ordered_ids", payload["ordered_ids"]}});
    std::vector<std::string> ordered;
    for (const auto& each : payload["ordered_ids"])
      if (each.is_string()) ordered.push_back(each.get<std::string>());
    const auto left = co_await database_.run(
        [ordered, setlistId](Connection& db) { return markReorderedEntriesSyncedOn(db, ordered, setlistId); });
    if (!left.empty())
      diagnostics::logToChannel("sync", "setlist_songs reorder: left rows pending (their own push is still queued)", nullptr,
                                {{"setlist_id", setlistId}, {"count", left.size()}});
    run.touched.insert("setlist_songs");
    co_return co_await delivered();
  }
  if (table == "display_layouts" && id == database::kDefaultDisplayLayoutId) co_return co_await delivered();
  if (table == "chord_fingerings") {
    const bool userMade = co_await database_.run([id](Connection& db) {
      const auto v = db.queryValue("SELECT is_user_created FROM chord_fingerings WHERE id = ?", {SqlValue(id)});
      return v && v->isInteger() && v->integer() == 1;
    });
    if (!userMade) co_return co_await delivered();
  }

  // The row to send: the local row, or the payload when the row is gone.
  auto local = co_await database_.run([table, id](Connection& db) { return readLocalRowMap(db, table, id); });
  RowJson row;
  if (local) {
    row = std::move(*local);
  } else {
    row = nlohmann::json::parse(entry.payload, nullptr, false);
    if (!row.is_object()) row = RowJson::object();
    row.erase("__text_base");
    row = isoTimestampsForUpload(table, row);
    if (!row.contains("id")) row["id"] = id;
  }
  const auto owner = textAt(row, "owner_id");
  const bool ownerForeign = isOwnerScopedTable(table) && owner && !owner->empty() && *owner != run.account;
  const bool setlistForeign =
      !ownerForeign && co_await database_.run([table, row, account = run.account](Connection& db) {
        return setlistForeignOwnerOn(db, table, row, account).has_value();
      });
  if (ownerForeign || setlistForeign) {
    const std::string reason = std::string(kForeignLocalRowReason) + "; not uploaded (local owner_id" +
                               (setlistForeign ? " or its setlist's" : "") + " is not the signed-in account, " + table +
                               ")";
    co_await moveOutboxRowToDeadLetter(database_, entry.id, reason);
    diagnostics::logWarning("sync", "push: local row belongs to another account", nullptr,
                            {{"table", table},
                             {"row_id", id},
                             {"mutation_id", entry.mutationId.value_or("")},
                             {"field_scoped", entry.changedFields.has_value()},
                             {"server_contact", false}});
    ++run.parked[table];
    co_return true;
  }

  const std::int64_t rowChangedAt = stampRowForUpload(row, table, run.account, entry.changedAt.microsSinceEpoch(), nowMicros());
  if (key && rowHasOpaqueCiphertext(table, row))
    throw std::runtime_error("row holds undecryptable ciphertext in a plaintext column; refusing to double-encrypt");
  const RowJson plain = row;
  // The realtime echo of this write is taken for this device's own.
  if (const auto band = bandIdOfRow(table, plain)) markMemberWriteCooldown(*band);
  const RowJson sealed = encryptRowForPush(key, table, row);

  if (isBandVisibleTable(table) && !entry.changedFields && textAt(plain, "owner_id") != run.account) {
    diagnostics::logBasic("push", "skip_shared_nonowner", {{"table", table}, {"id", id}});
    co_return co_await delivered();
  }

  bool textSent = false;
  if (!entry.changedFields) {
    if (table == "bands" && entry.operation == "delete" && plain.contains("deleted_at") && !plain["deleted_at"].is_null()) {
      std::exception_ptr failure;
      try {
        co_await pushFieldsLww(client, entry.changedAt.microsSinceEpoch(), key, RowJson{{"archived_at", plain["deleted_at"]}},
                               textAt(plain, "owner_id"), id, "bands");
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        if (!lacksArchivedAtColumn(failure)) std::rethrow_exception(failure);
        diagnostics::logToChannel("sync", "bands: server has no archived_at — archive sent as full row", nullptr,
                                  {{"row_id", id}});
        co_await upsertRemoteRows(client, "bands", sealed, key);
      }
    } else if (entry.operation == "insert" || table == "chords") {
      co_await upsertRemoteRows(client, table, sealed, key);
    } else {
      // A whole-row change of a row the server may hold already goes field by field with the
      // row's own change time, so that a field another device wrote later is not overwritten; the
      // procedure inserts the row when the server has none.
      co_await pushFieldsLww(client, rowChangedAt, key, wholeRowFieldWrites(sealed, table), textAt(plain, "owner_id"), id,
                             table);
    }
  } else {
    auto names = decodeNames(entry.changedFields);
    if (table == "songs") {
      const auto held = co_await pushSongTextChange(run, names, entry, textAt(plain, "chordpro_text"));
      if (!held) {
        ++run.keptTexts;
        co_return true;
      }
      std::erase_if(names, [&](const std::string& n) { return held->count(n) > 0; });
    }
    auto [dropped, fields] = selectFieldsToSend(sealed, names, entry.origin, plain);
    // Only a text the field map carries was sent: a repair entry's dropped empty text was not.
    textSent = fields.contains("chordpro_text");
    if (table == "bands" && fields.contains("deleted_at") && fields["deleted_at"].is_null()) fields["archived_at"] = nullptr;
    if (!dropped.empty()) {
      std::sort(dropped.begin(), dropped.end());
      diagnostics::LogValue::List list(dropped.begin(), dropped.end());
      diagnostics::logToChannel("sync", "system repair entry: dropped field(s) the row no longer carries", nullptr,
                                {{"table", table}, {"id", id}, {"fields", list}});
    }
    if (!fields.empty())
      co_await pushFieldsLww(client, entry.changedAt.microsSinceEpoch(), key, fields, textAt(plain, "owner_id"), id, table);
  }
  if (table == "songs") {
    if (sheetUpload_) {
      co_await sheetUpload_(id);
      if (textAt(plain, "song_content_kind") == "sheet") run.sheetSongsSent.insert(id);
    }
    diagnostics::logToChannel("sync", "songs push", nullptr, {{"id", id}, {"operation", entry.operation}});
  }
  co_await markSynced(entry.id);
  ++run.summary.pushed;
  if (textSent) {
    // The song's later text edits are checked against the text just sent.
    co_await database_.transaction([id, text = textAt(plain, "chordpro_text"), entryId = entry.id](Connection& db) {
      rebasePendingTextBasesOn(db, id, text, entryId);
    });
  }
  co_await markRowSynced(table, id);
  co_return true;
}

core::Task<std::vector<std::string>> SyncEngine::pushBulkRows(BackendClient& client, std::string table,
                                                             std::vector<std::string> ids,
                                                             std::optional<std::string> changedFields,
                                                             std::int64_t changedAtMicros, std::string account,
                                                             const e2ee::LibraryDataKey* key) {
  if (ids.empty()) co_return std::vector<std::string>{};
  const auto names = decodeNames(changedFields);
  std::vector<std::string> foreign, refused;
  for (const auto& rowId : ids) {
    if (table == "display_layouts" && rowId == database::kDefaultDisplayLayoutId) continue;
    auto local = co_await database_.run([table, rowId](Connection& db) { return readLocalRowMap(db, table, rowId); });
    if (!local) continue;
    const auto owner = textAt(*local, "owner_id");
    if (isOwnerScopedTable(table) && owner && !owner->empty() && *owner != account) {
      foreign.push_back(rowId);
      continue;
    }
    stampRowForUpload(*local, table, account, changedAtMicros, nowMicros());
    (*local)["sync_status"] = "synced";
    const RowJson sealed = encryptRowForPush(key, table, *local);
    std::exception_ptr failure;
    try {
      if (names.empty()) {
        co_await upsertRemoteRows(client, table, sealed, key);
      } else {
        RowJson fields = RowJson::object();
        for (const auto& name : names)
          if (sealed.contains(name)) fields[name] = sealed[name];
        if (fields.empty()) continue;
        co_await pushFieldsLww(client, changedAtMicros, key, fields, textAt(sealed, "owner_id"), rowId, table);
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
  if (!std::regex_match(table, tableNamePattern())) co_return std::vector<std::string>{};
  auto ids = co_await database_.run([table](Connection& db) {
    std::vector<std::string> out;
    for (const auto& row : db.query("SELECT id FROM \"" + table + "\" WHERE sync_status = ?", {SqlValue("pending")}))
      if (const SqlValue* v = row.find("id"); v && v->isText()) out.push_back(v->text());
    return out;
  });
  co_return co_await pushBulkRows(client, std::move(table), std::move(ids), std::nullopt, nowMicros(),
                                  std::move(account), key);
}

core::Task<void> SyncEngine::deleteSyncedOutboxEntries() {
  co_await database_.run([](Connection& db) { db.execute("DELETE FROM sync_change_logs WHERE synced_at IS NOT NULL"); });
}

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
  if (std::find(fields.begin(), fields.end(), "chordpro_text") == fields.end() || !isSongTextUpdateWithBase(entry) ||
      !run.checkedSongs.insert(id).second || !songTextWrites_ || !run.serverTexts)
    co_return std::set<std::string>{};
  const auto found = run.serverTexts->find(id);
  if (found == run.serverTexts->end() || !found->second.readable) co_return std::set<std::string>{};
  const RowJson& server = found->second.row;
  const std::optional<std::string> serverText = textAt(server, "chordpro_text");
  const auto [verdict, merged] = decideSongTextPush(readTextBase(entry.payload).first, localText, serverText);
  if (verdict == SongTextPushVerdict::push) co_return std::set<std::string>{};
  // The text may have moved while the push ran: then the entry waits for the next sync.
  const auto stored = co_await songTextWrites_->readSong(id);
  if (!stored || stored->first != localText) {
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
    co_await songTextWrites_->applyServerSongContent(id, server);
    co_await database_.transaction(
        [id, serverText, entryId = entry.id](Connection& db) { rebasePendingTextBasesOn(db, id, serverText, entryId); });
    conflictCopies.push_back({copy->id, copy->title, stored->second});
    textTouchedSongs.insert(copy->id);
    diagnostics::logWarning("sync", "songs push: text conflict — newer server text kept, edit kept as a conflict copy",
                            nullptr, {{"song_id", id}, {"copy_id", copy->id}, {"mutation_id", mutation}});
    co_return contentFields();
  }
  co_await songTextWrites_->applyServerSongContent(id, server);
  co_await songTextWrites_->writeIfOwnedBySignedIn(id, *merged, run.account);
  co_await database_.transaction(
      [id, serverText, entryId = entry.id](Connection& db) { rebasePendingTextBasesOn(db, id, serverText, entryId); });
  textTouchedSongs.insert(id);
  diagnostics::logToChannel("sync", "songs push: text moved on the server — field directives merged", nullptr,
                            {{"song_id", id}, {"mutation_id", mutation}});
  co_return contentFields();
}

}  // namespace qzv::cloud
