// The pull: every synced table page by page above the account's revision cursor, rows decrypted,
// withheld when the loaded key cannot open them, applied without outbox entries and never over an
// unsynced local edit; the revision cursor advances after each page's rows are in the database.
#include "cloud/pull/sync_pull.h"
#include "cloud/engine/synced_table.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <cstdio>

#include "cloud/backend/utc_now.h"
#include "chordpro/sealed_text.h"
#include "cloud/backend/backend_client.h"
#include "core/completer.h"
#include "core/worker.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_tables.h"
#include "database/app_meta.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/sqlite.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;

namespace {

constexpr std::int64_t kDayMicros = 86'400'000'000;


bool pullIsSet(const core::Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && !it->is_null();
}

std::optional<std::int64_t> pullReadTime(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return parseIsoMicros(*text);
}

diagnostics::LogData pullSampleLogData(const core::Json& sample) {
  diagnostics::LogData out;
  for (const auto& [key, value] : sample.items())
    out.emplace_back(key, value.is_number_integer() ? diagnostics::LogValue(value.get<std::int64_t>())
                                                    : diagnostics::LogValue(value.is_string() ? value.get<std::string>() : value.dump()));
  return out;
}

// A page's rows as they came, and for a sealed table read with a key, each row's sealed columns
// opened on a worker (in the rows' order); shared by the completer that brings them (its one
// reader takes them out).
struct PageRows {
  core::Json rows;
  std::vector<OpenedColumns> opened;
};
using PageAnswer = std::shared_ptr<PageRows>;

// The highest revision of a full page, read from the answer's text before the text is parsed: the
// page's rows come in revision order, so it is the last "sync_rev" key's value; none unless the
// text holds exactly a full page of such keys (a key's quote follows "{" or "," in the backend's
// compact JSON; inside a string it would be escaped).
std::optional<std::int64_t> lastRevisionOfFullPage(std::string_view text) {
  static constexpr std::string_view kKey = "\"sync_rev\":";
  int keys = 0;
  std::size_t last = std::string_view::npos;
  for (auto at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + kKey.size())) {
    if (at == 0 || (text[at - 1] != '{' && text[at - 1] != ',')) continue;
    ++keys;
    last = at + kKey.size();
  }
  if (keys != kPullPageSize) return std::nullopt;
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (std::size_t i = last; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 18; ++i, ++digits)
    value = value * 10 + (text[i] - '0');
  if (digits == 0) return std::nullopt;
  return value;
}

// The reads of one table's pages, asked for ahead of the writes: the read of the page after a
// full page starts as soon as that page's text has arrived (from its last revision, before the
// text is parsed), while the pages before it are opened and written. Reads are started only while
// fewer than `kPagesHeld` pages are read and not yet written; a full page arriving past that leaves
// its revision for the read that starts when a page's write ends. So at most the page being
// written, the one opened next and two on their way are held, whatever the table's size (with one
// on its way, the page's text, its parse and its opening on a worker took longer than the write and
// the main loop's part together, and the pull waited on them). A page's sealed columns are opened
// on the worker that parses it, in the same job (one hand-off a page, not two: on a loaded machine
// each hand-off waited for a core). The pull takes a read only when it was asked above the parsed
// page's highest revision; otherwise it drops the reads ahead and asks again from there.
struct PageRead {
  std::int64_t after = 0;  // 0 for the table's first read (of which the pull knows the revision)
  core::Completer<PageAnswer> answer;
};

class PageReads : public std::enable_shared_from_this<PageReads> {
 public:
  static constexpr int kPagesHeld = 4;

  // `key`: the loaded data key, none when there is none or the table holds no sealed columns.
  PageReads(std::shared_ptr<BackendClient> client, const SyncedTable& bridge, std::string table, std::string user,
            std::shared_ptr<const e2ee::LibraryDataKey> key, std::vector<std::string> sealedColumns)
      : client_(std::move(client)),
        bridge_(bridge),
        table_(std::move(table)),
        user_(std::move(user)),
        key_(std::move(key)),
        sealedColumns_(std::move(sealedColumns)) {}

  // The first read of the table, above `after` (none: from its start).
  PageRead first(std::optional<std::int64_t> after) {
    ask(after);
    return take();
  }

  // The read of the page after a page whose highest revision is `highest`: the one asked ahead
  // when it was asked above that revision, else a new one.
  PageRead next(std::int64_t highest) {
    if (ahead_.empty() || ahead_.front().after != highest) {
      // Asked above another revision: their answers are dropped when they come, and ask for no
      // page after them.
      held_ -= static_cast<int>(ahead_.size());
      ahead_.clear();
      waiting_.reset();
      ++generation_;
      ask(highest);
    }
    return take();
  }

  // A page taken by the pull is in the database: room for the read that waited for it.
  void written() {
    --held_;
    if (waiting_ && held_ < kPagesHeld) ask(*std::exchange(waiting_, std::nullopt));
  }

 private:
  PageRead take() {
    PageRead read = std::move(ahead_.front());
    ahead_.pop_front();
    return read;
  }

  void ask(std::optional<std::int64_t> after) {
    auto query = client_->from(table_).select("*");
    if (!isBandVisibleTable(table_)) query.eq("owner_id", user_);
    if (after) query.gt("sync_rev", std::to_string(*after));
    bridge_.narrowPull(table_, query);
    query.order("sync_rev", true, true).limit(kPullPageSize);
    ahead_.push_back(PageRead{after.value_or(0), {}});
    ++held_;
    std::weak_ptr<PageReads> self = weak_from_this();
    std::function<void(std::string_view)> arrived = [self, generation = generation_](std::string_view text) {
      const auto reads = self.lock();
      if (!reads || reads->generation_ != generation) return;
      const auto last = lastRevisionOfFullPage(text);
      if (!last) return;
      if (reads->held_ < kPagesHeld) reads->ask(*last);
      else reads->waiting_ = *last;
    };
    core::spawn(
        [](std::shared_ptr<BackendClient> keep, QueryBuilder q, std::function<void(std::string_view)> seen,
           std::shared_ptr<const e2ee::LibraryDataKey> key, std::vector<std::string> sealed,
           core::Completer<PageAnswer> done) -> core::Task<void> {
          std::exception_ptr failure;
          try {
            auto page = std::make_shared<PageRows>();
            // The sealed columns are opened where the page is read, in the same job.
            auto opened = std::make_shared<std::vector<OpenedColumns>>();
            std::function<void(const core::Json&)> open;
            if (key && !sealed.empty())
              open = [opened, key, sealed](const core::Json& rows) {
                if (!rows.is_array()) return;
                opened->reserve(rows.size());
                for (const auto& row : rows) opened->push_back(openSealedColumns(key->key(), sealed, row));
              };
            page->rows = co_await q.executeRows(std::move(seen), std::move(open));
            page->opened = std::move(*opened);
            done.complete(std::move(page));
          } catch (...) {
            failure = std::current_exception();
          }
          if (failure && !done.isCompleted()) done.completeError(failure);
          (void)keep;
        }(client_, std::move(query), std::move(arrived), key_, sealedColumns_, ahead_.back().answer),
        "pull page", "sync");
  }

  std::shared_ptr<BackendClient> client_;
  const SyncedTable& bridge_;
  std::string table_, user_;
  std::shared_ptr<const e2ee::LibraryDataKey> key_;
  std::vector<std::string> sealedColumns_;
  std::deque<PageRead> ahead_;               // started, not yet taken, in revision order
  std::optional<std::int64_t> waiting_;      // a full page's last revision whose next read waits for room
  std::uint64_t generation_ = 0;             // of the reads asked ahead since the last drop
  int held_ = 0;                             // pages read (or on their way) and not yet written
};

}  // namespace

bool pullTableFilter(std::string_view table, const std::set<std::string>& skipTables, bool hasMembership) {
  if (skipTables.count(std::string(table))) return false;
  return hasMembership || !isMembershipGatedTable(table);
}

std::map<settings::SyncCountCategory, std::pair<int, int>> pullProgressByCategory(
    const std::map<settings::SyncCountCategory, int>& applied, const settings::SyncState& current) {
  std::map<settings::SyncCountCategory, std::pair<int, int>> out;
  for (const auto category : syncCountCategories()) {
    const auto done = applied.find(category);
    const auto total = current.categoryProgress.find(category);
    out[category] = {done == applied.end() ? 0 : done->second,
                     total == current.categoryProgress.end() ? 0 : total->second.second};
  }
  return out;
}

core::Task<std::optional<std::int64_t>> readTimeCursor(database::LibraryDatabase& database, std::string userId,
                                                       std::string table) {
  database::AppMetaDao meta(database);
  if (auto time = pullReadTime(co_await meta.getValue(timeCursorKey(userId, table)))) co_return time;
  co_return pullReadTime(co_await meta.getValue(lastSyncTsKey(userId)));
}

core::Task<void> writeTimeCursor(database::LibraryDatabase& database, std::string userId, std::string table,
                                 std::optional<std::int64_t> unixMicros) {
  co_await database::writeAppMeta(database, timeCursorKey(userId, table), unixMicros ? isoUtcText(*unixMicros) : "");
}

bool isCursorStale(std::int64_t cursorMicros, std::int64_t now) { return now - cursorMicros > 30 * kDayMicros; }

std::int64_t pullCursorWithOverlap(std::optional<std::int64_t> time, std::int64_t now) {
  const std::int64_t floor = now - 5 * 60 * 1'000'000LL;
  return time ? std::max(*time, floor) : floor;
}

std::optional<std::int64_t> localMaxUpdatedAtOn(Connection& db, std::string_view table, const std::string& userId) {
  if (isBandVisibleTable(table) || isOwnerlessTable(table)) return std::nullopt;
  const auto value = db.queryValue("SELECT MAX(updated_at) AS m FROM " + std::string(table) +
                                       " WHERE owner_id = ? AND (deleted_at IS NULL)",
                                   {SqlValue(userId)});
  if (!value || !value->isInteger()) return std::nullopt;
  return value->integer() * 1'000'000;
}

bool hasActiveBandMembershipOn(Connection& db, const std::string& userId) {
  try {
    // An active membership, or a band the account owns (its owner needs no membership row).
    return !db.query("SELECT 1 AS x FROM band_account_memberships WHERE user_id = ? AND status = 'active' AND "
                     "(deleted_at IS NULL) UNION ALL SELECT 1 FROM bands WHERE owner_id = ? AND deleted_at IS NULL "
                     "LIMIT 1",
                     {SqlValue(userId), SqlValue(userId)})
                .empty();
  } catch (...) {
    return true;
  }
}

core::Task<bool> hasActiveBandMembership(database::LibraryDatabase& database, std::string userId) {
  try {
    co_return co_await database.run([userId](Connection& db) { return hasActiveBandMembershipOn(db, userId); });
  } catch (...) {
    co_return true;
  }
}

core::Task<int> countPendingOutbox(database::LibraryDatabase& database) {
  try {
    co_return co_await database.run([](Connection& db) {
      const auto value = db.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL");
      return value && value->isInteger() ? static_cast<int>(value->integer()) : 0;
    });
  } catch (...) {
    co_return 0;
  }
}

core::Json songSampleForLog(const core::Json& row, int index) {
  core::Json out = core::Json::object();
  out["sample"] = index;
  for (const char* key : {"title", "artist", "chordpro_text"}) out[key] = chordpro::describeTextForLog(rowTextAt(row, key));
  return out;
}

std::optional<std::int64_t> pulledRevision(const core::Json& row) {
  const auto it = row.find("sync_rev");
  if (it == row.end()) return std::nullopt;
  return asIntOrNull(*it);
}

// ---- the engine's pull

struct SyncEngine::PullRun {
  std::string userId;
  std::shared_ptr<e2ee::LibraryDataKey> key;
  bool membership = true;
  bool progress = false;
  std::set<std::string> skipTables;
  std::vector<std::string>* errors = nullptr;
  std::set<std::string> touched;
  std::map<settings::SyncCountCategory, int> counts;
  std::set<std::string> sheetSongIds;
  PullSummary summary;
  bool stop = false;
};

core::Task<void> SyncEngine::setLastSyncStamp(std::optional<std::int64_t> unixMicros) {
  const auto user = currentUserId();
  if (!user) co_return;
  co_await database::writeAppMeta(database_, lastSyncTsKey(*user), unixMicros ? isoUtcText(*unixMicros) : "");
}

core::Task<PullSummary> SyncEngine::pullAllTables(std::vector<std::string>& cycleErrors, std::set<std::string> skipTables,
                                                  bool runPurges, std::set<std::string>* touchedTables) {
  auto client = client_();
  const auto user = currentUserId();
  if (!client || !user) throw std::runtime_error("pull: nobody is signed in");
  PullRun run;
  run.userId = *user;
  run.errors = &cycleErrors;
  run.skipTables = std::move(skipTables);
  // 1. Migrations, marks, key and membership.
  co_await migrateRevCursors(run.userId);
  co_await healBandJunctionCursors(run.userId);
  co_await loadTruncationMarks(run.userId);
  run.key = dataKey_();
  run.membership = co_await hasActiveBandMembership(database_, run.userId);
  if (!run.membership) {
    diagnostics::LogValue::List skipped;
    for (auto t : membershipGatedTables()) skipped.emplace_back(t);
    diagnostics::logBasic("pull", "skip band tables: no membership", {{"skipped", skipped}});
  }
  const auto skipped = [&](std::string_view table) { return !pullTableFilter(table, run.skipTables, run.membership); };
  // 2. Progress, when the pull is part of a whole-library pass.
  run.progress = host_.syncState().state().resyncPhase.has_value();
  int tableCount = 0;
  for (auto table : syncedTables())
    if (!skipped(table)) ++tableCount;
  if (run.progress) {
    auto state = host_.syncState().state();
    state.resyncPhase = settings::ResyncPhase::pull;
    state.table = std::nullopt;
    state.tableNumber = 0;
    state.tableCount = tableCount;
    state.progressDone = state.progressTotal = 0;
    host_.syncState().set(std::move(state));
  }
  // 3. The tables in their order, each in its own failure guard.
  int number = 0;
  for (auto tableView : syncedTables()) {
    if (skipped(tableView)) continue;
    const std::string table(tableView);
    if (run.progress) {
      auto state = host_.syncState().state();
      state.table = table;
      state.tableNumber = ++number;
      state.progressDone = state.progressTotal = 0;
      host_.syncState().set(std::move(state));
    }
    std::exception_ptr failure;
    try {
      co_await pullTable(run, table);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      // A band of the account's own that just arrived opens the band tables that follow it.
      if (table == "bands" && !run.membership) run.membership = co_await hasActiveBandMembership(database_, run.userId);
      continue;
    }
    const std::string line = "Pull " + table + ": " + errorTextOf(failure);
    cycleErrors.push_back(line);
    diagnostics::logWarning("sync", "pull of a table failed", failure, {{"table", table}});
    if (isOfflineError(failure)) {
      cycle_.markOffline();
      diagnostics::logToChannel("sync", "pull aborted: no network", nullptr,
                                {{"table", table}, {"kind", diagnostics::classifyErrorKind(failure)}});
      break;
    }
  }
  // 13. Purges, the unreadable-row summary, band copies, the stamp and the sheet downloads.
  cycle_.recordPurged(0);
  if (runPurges && !cycle_.offline()) co_await pullPurges(run.userId, cycleErrors, &run.touched);
  run.summary.purged = cycle_.lastPurgeDropped();
  {
    std::map<std::string, std::pair<int, int>> withheld;
    const auto ledgers = co_await database_.run([userId = run.userId, sealed = tables_.sealedTables()](Connection& db) {
      std::map<std::string, std::pair<int, int>> out;
      for (const auto& table : sealed) {
        const auto ledger = loadWithheldLedger(db, userId, table);
        if (ledger.empty()) continue;
        int deleted = 0;
        for (const auto& [id, isDeletion] : ledger) deleted += isDeletion ? 1 : 0;
        out[table] = {deleted, static_cast<int>(ledger.size()) - deleted};
      }
      return out;
    });
    auto state = host_.syncState().state();
    // (rows whose withheld flag is not set, rows whose flag is set)
    state.unreadableRows.clear();
    for (const auto& [table, pair] : ledgers) state.unreadableRows[table] = {pair.second, pair.first};
    host_.syncState().set(std::move(state));
  }
  if (run.membership && !run.progress) {
    try {
      co_await host_.adoptBandCopies();
    } catch (...) {
      diagnostics::logToChannel("sync", "adopt band copies failed", std::current_exception());
    }
  }
  if (cycleErrors.empty()) co_await setLastSyncStamp(utcNowMicros());
  for (const auto& id : run.sheetSongIds) host_.pulledSheetSong(id);
  if (touchedTables) touchedTables->insert(run.touched.begin(), run.touched.end());
  run.summary.touchedTables = run.touched;
  cycle_.recordPull(run.summary);
  co_return run.summary;
}

// The state of one table's pull.
struct SyncEngine::PulledTable {
  std::string table;
  const SyncedTable& bridge;
  const SyncedTableRules& rules;
  std::shared_ptr<BackendClient> client;
  std::optional<std::int64_t> timeCursor, revCursor, revCursorRead;
  bool markSeedDone = false;
  bool timeCursorMissing = false;
  std::int64_t turnStarted = 0;
  bool guarded = false;        // sealed rows the loaded key may not open
  std::map<std::string, bool> ledger;  // the withheld rows: id, and whether it is a deletion
  // Rows with unsynced local edits when the table's pull began (the write reads the outbox again).
  std::shared_ptr<const std::set<std::string>> pending;
  bool ledgerChanged = false;  // by the pages taken since the ledger was last saved
  std::optional<std::set<std::string>> seen;
  std::optional<std::int64_t> lastPageTime, lastNextRev;
  int rowTotal = 0, withheldTotal = 0, attempt = 0;
};

// One page's rows, opened.
struct SyncEngine::OpenedPage {
  std::vector<core::Json> toApply;
  std::map<std::string, std::optional<std::int64_t>> withheld;
  std::map<std::string, bool> deletions;
  std::vector<std::string> ids, readable;                    // every row's id; the readable rows'
  std::vector<std::pair<std::string, std::string>> truncated;  // mirrored columns cut short: column, id
  std::optional<std::int64_t> pageTime, nextRev;
};

// A page's rows on their way into the database, held apart from the pull's own state: the write
// goes on on the database thread while the pull brings and opens the next page.
struct SyncEngine::PageWrite {
  std::string table;
  const SyncedTable& bridge;
  const SyncedTableRules& rules;
  std::shared_ptr<const std::set<std::string>> pending;
  std::vector<core::Json> rows;  // to apply; after the write, the rows written (fitted to the table)
  // The revision cursor after the page, written in the page's transaction when nothing else has
  // to be settled before it (see pullPages); whether it was.
  std::optional<std::pair<std::string, std::int64_t>> cursor;
  bool cursorWritten = false;
  int written = 0;
  std::set<std::string> touched;
  core::Completer<void> done;
};

core::Task<void> SyncEngine::pullTable(PullRun& run, const std::string& table) {
  auto client = client_();
  if (!client) throw std::runtime_error("no backend client");
  PulledTable pulled{
      .table = table, .bridge = tables_.bridgeOf(table), .rules = tables_.rulesOf(table), .client = std::move(client)};
  co_await preparePulledTable(run, pulled);
  while (true) {
    co_await pullPages(run, pulled);
    // One rewind when the first attempt read nothing.
    if (pulled.rowTotal == 0 && pulled.attempt == 0 && !pulled.revCursor && pulled.timeCursor &&
        !isBandVisibleTable(table) && !isOwnerlessTable(table)) {
      const auto localMax = co_await database_.run(
          [table, user = run.userId](Connection& db) { return localMaxUpdatedAtOn(db, table, user); });
      if (localMax && *localMax < *pulled.timeCursor) {
        co_await writeTimeCursor(database_, run.userId, table, *localMax);
        diagnostics::logBasic("pull", "cursor rewound; retry table", {{"table", table}, {"rewound_to", isoUtcText(*localMax)}});
        pulled.timeCursor = localMax;
        pulled.attempt = 1;
        continue;
      }
    }
    break;
  }
  co_await finishPulledTable(run, pulled);
}

core::Task<void> SyncEngine::preparePulledTable(PullRun& run, PulledTable& pulled) {
  const std::string& user = run.userId;
  const std::string& table = pulled.table;
  pulled.timeCursor = co_await readTimeCursor(database_, user, table);
  pulled.revCursor = co_await readRevCursor(database_, user, table);
  pulled.revCursorRead = pulled.revCursor;
  if (pulled.timeCursor && isCursorStale(*pulled.timeCursor, utcNowMicros())) {
    diagnostics::logBasic("pull", "stale cursor → full pull",
                          {{"table", table},
                           {"cursor", isoUtcText(*pulled.timeCursor)},
                           {"age_days", (utcNowMicros() - *pulled.timeCursor) / kDayMicros}});
    pulled.timeCursor.reset();
    pulled.revCursor.reset();
  }
  if (pulled.rules.seedsWithheldLedger && run.key) {
    const auto seed = co_await database::AppMetaDao(database_).getValue(withheldSeedKey(user));
    if (seed && !seed->empty()) {
      pulled.markSeedDone = *seed == "running";
    } else {
      diagnostics::logBasic("pull", "one full read for the unreadable-rows ledger", {{"table", table}});
      co_await database::writeAppMeta(database_, withheldSeedKey(user), "running");
      pulled.timeCursor.reset();
      pulled.revCursor.reset();
      pulled.markSeedDone = true;
    }
  }
  pulled.timeCursorMissing = !pulled.timeCursor;
  pulled.turnStarted = utcNowMicros();
  pulled.guarded = run.key && !pulled.rules.sealedColumns.empty();
  if (pulled.guarded) {
    try {
      pulled.ledger =
          co_await database_.run([user, table](Connection& db) { return loadWithheldLedger(db, user, table); });
    } catch (...) {
      pulled.ledger.clear();
    }
  }
  // The pending ids are read here for the log of what was kept; the write itself reads the outbox
  // again in its own transaction, so an edit saved while the table is pulled is never overwritten.
  pulled.pending = std::make_shared<const std::set<std::string>>(
      co_await database_.run([table](Connection& db) { return pendingOutboxRecordIds(db, table); }));
}

core::Task<void> SyncEngine::pullPages(PullRun& run, PulledTable& pulled) {
  const std::string& table = pulled.table;
  if (pulled.guarded && !pulled.revCursor) pulled.seen.emplace();
  std::optional<std::int64_t> pageRev = pulled.revCursor;
  pulled.rowTotal = 0;
  // The next pages are asked for as soon as the highest revision of the page before is known
  // (see PageReads), so that they travel while this one is opened and written; and the next page
  // is opened while this one is written. Each page is taken into the ledger, written, settled and
  // committed to the cursor in order.
  auto reads = std::make_shared<PageReads>(pulled.client, pulled.bridge, table, run.userId,
                                           pulled.rules.sealedColumns.empty() ? nullptr : run.key,
                                           pulled.rules.sealedColumns);
  PageRead inFlight = reads->first(pageRev);
  std::optional<PageRead> following;
  // A page's rows as they came (asked above `after`), opened: its row count; and the read of the
  // page after it.
  const auto take = [&](PageRows answer, std::optional<std::int64_t> after) {
    core::Json& page = answer.rows;
    const int rowCount = page.is_array() ? static_cast<int>(page.size()) : 0;
    following.reset();
    if (rowCount == kPullPageSize) {
      std::optional<std::int64_t> highest;
      for (const auto& raw : page) {
        if (!raw.is_object()) continue;
        const auto it = raw.find("sync_rev");
        if (it == raw.end()) continue;
        if (const auto rev = asIntOrNull(*it); rev && (!highest || *rev > *highest)) highest = rev;
      }
      if (highest) following = reads->next(*highest);
    }
    pulled.rowTotal += rowCount;
    diagnostics::LogData data{{"table", table},
                              {"row_count", rowCount},
                              {"total_row_count", pulled.rowTotal},
                              {"attempt", pulled.attempt}};
    if (after) data.emplace_back("rev_cursor", *after);
    diagnostics::logBasic("pull", "table", data);
    return std::pair(rowCount, openPage(run, pulled, page, std::move(answer.opened)));
  };
  auto [rowCount, opened] = take(std::move(*co_await inFlight.answer.future()), pageRev);
  while (true) {
    acceptPage(pulled, opened);
    // The cursor after the page goes into the page's own transaction (one commit, and no second
    // trip to the database thread, a page) when no withheld rows, ledger or truncation marks have
    // to be saved before it; else it follows them, as below.
    const auto nextRev = opened.nextRev ? opened.nextRev : pageRev;
    const bool cursorWithRows = nextRev && nextRev != pageRev && opened.withheld.empty() && !pulled.ledgerChanged &&
                                !truncationMarksToSave();
    const auto write = startPageWrite(
        pulled, opened, cursorWithRows ? std::optional(std::pair(run.userId, *nextRev)) : std::nullopt);
    // Meanwhile the next page arrives and is opened; a failure to bring it waits for this write.
    std::optional<std::pair<int, OpenedPage>> next;
    std::exception_ptr nextFailed;
    if (rowCount == kPullPageSize && opened.nextRev && following) {
      try {
        auto answer = std::move(*co_await following->answer.future());
        next = take(std::move(answer), opened.nextRev);
      } catch (...) {
        nextFailed = std::current_exception();
      }
    }
    co_await write->done.future();
    reads->written();
    co_await finishPageWrite(run, pulled, *write);
    if (!opened.pageTime) opened.pageTime = pulled.timeCursor ? pulled.timeCursor : pulled.lastPageTime;
    pulled.lastPageTime = opened.pageTime;
    co_await settleWithheldRows(run, pulled, opened);
    // The cursor after the page's rows.
    if (nextRev && nextRev != pageRev) {
      if (!write->cursorWritten) {
        co_await saveTruncationMarks(run.userId);
        co_await writeRevCursor(database_, run.userId, table, *nextRev);
      }
      pulled.lastNextRev = nextRev;
    }
    if (nextFailed) std::rethrow_exception(nextFailed);
    if (rowCount < kPullPageSize) break;
    if (!opened.nextRev) {
      // A full page none of whose rows carried a readable revision would be asked for again.
      throw std::runtime_error("a full page without a readable sync_rev (after revision " +
                               (pageRev ? std::to_string(*pageRev) : std::string("none")) + ")");
    }
    pageRev = nextRev;
    if (!next) next = take(std::move(*co_await reads->next(*nextRev).answer.future()), nextRev);
    rowCount = next->first;
    opened = std::move(next->second);
  }
}

SyncEngine::OpenedPage SyncEngine::openPage(PullRun& run, const PulledTable& pulled, core::Json& page,
                                            std::vector<OpenedColumns> openedColumns) {
  const std::string& table = pulled.table;
  OpenedPage opened;
  int sample = 0;
  std::size_t index = 0;
  for (auto& row : page) {  // each row is taken out of the page as it is decrypted
    const std::size_t at = index++;
    if (!row.is_object()) continue;
    const auto updatedAt = pullReadTime(rowTextAt(row, "updated_at"));
    if (updatedAt && (!opened.pageTime || *updatedAt > *opened.pageTime)) opened.pageTime = updatedAt;
    if (const auto rev = pulledRevision(row); rev && (!opened.nextRev || *rev > *opened.nextRev)) opened.nextRev = rev;
    const auto id = rowTextAt(row, "id");
    if (id && tables_.isLocalOnlyRow(table, *id)) continue;
    const bool mirrors = !pulled.rules.mirroredSealedColumns.empty();
    if (mirrors) {
      if (sample < 5)
        diagnostics::logAdvanced("pull", "songs remote before decrypt", pullSampleLogData(songSampleForLog(row, sample)));
      if (id)
        for (const auto& column : pulled.rules.mirroredSealedColumns)
          if (const auto text = rowTextAt(row, column.name); text && looksLikeTruncatedCiphertext(*text))
            opened.truncated.emplace_back(column.name, *id);
    }
    // Opened on a worker with the page's parse, else here.
    core::Json decrypted =
        !run.key                        ? std::move(row)
        : at < openedColumns.size() ? decryptRowFields(*run.key, pulled.rules, std::move(row), std::move(openedColumns[at]))
                                        : decryptRowFields(*run.key, pulled.rules, std::move(row));
    if (mirrors && sample < 5) {
      diagnostics::logAdvanced("pull", "songs local payload after decrypt step",
                               pullSampleLogData(songSampleForLog(decrypted, sample)));
      ++sample;
    }
    if (id) opened.ids.push_back(*id);
    if (run.key && rowHasOpaqueCiphertext(pulled.rules, decrypted)) {
      if (!id) continue;
      opened.withheld[*id] = updatedAt;  // neither time is a sealed column
      opened.deletions[*id] = pullIsSet(decrypted, "deleted_at");
      continue;
    }
    if (id) opened.readable.push_back(*id);
    opened.toApply.push_back(std::move(decrypted));
  }
  return opened;
}

void SyncEngine::acceptPage(PulledTable& pulled, const OpenedPage& opened) {
  for (const auto& [column, id] : opened.truncated) cycle_.markTruncated(pulled.table, column, id);
  if (pulled.seen) pulled.seen->insert(opened.ids.begin(), opened.ids.end());
  for (const auto& id : opened.readable)
    if (pulled.ledger.erase(id)) pulled.ledgerChanged = true;
}

std::shared_ptr<SyncEngine::PageWrite> SyncEngine::startPageWrite(
    PulledTable& pulled, OpenedPage& opened, std::optional<std::pair<std::string, std::int64_t>> cursor) {
  auto write = std::make_shared<PageWrite>(
      PageWrite{pulled.table, pulled.bridge, pulled.rules, pulled.pending, std::move(opened.toApply), std::move(cursor)});
  opened.toApply.clear();
  if (write->rows.empty()) {  // nothing to write (an empty page ends most tables' pulls)
    write->done.complete();
    return write;
  }
  // Written on the database thread, one transaction for the page; the outbox's records with
  // unsynced entries are read once for the page in it (so an edit saved since the table's pull
  // began is kept too).
  auto job = database_.transaction([write, this](Connection& db) {
    std::set<std::string> pending = pendingOutboxRecordIds(db, write->table);
    pending.insert(write->pending->begin(), write->pending->end());
    std::vector<core::Json> written;
    for (auto& row : write->rows) {
      const auto result =
          applyPulledRowInPlaceOn(db, write->rules, row, &pending, &write->touched, localColumns_, true);
      write->touched.merge(write->bridge.afterPulledRowOn(db, write->table, row));
      if (result == PulledRowOutcome::written) written.push_back(std::move(row));
    }
    write->written = static_cast<int>(written.size());
    write->rows = std::move(written);
    if (write->cursor) {
      writeRevCursorOn(db, write->cursor->first, write->table, write->cursor->second);
      write->cursorWritten = true;
    }
  });
  core::spawn(
      [](core::Task<void> writing, std::shared_ptr<PageWrite> keep) -> core::Task<void> {
        std::exception_ptr failure;
        try {
          co_await std::move(writing);
          keep->done.complete();
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure && !keep->done.isCompleted()) keep->done.completeError(failure);
      }(std::move(job), write),
      "pull page write", "sync");
  return write;
}

core::Task<void> SyncEngine::finishPageWrite(PullRun& run, PulledTable& pulled, PageWrite& write) {
  run.touched.insert(write.touched.begin(), write.touched.end());
  run.summary.pulled += write.written;
  for (const auto& row : write.rows) {
    if (run.progress && !pullIsSet(row, "deleted_at"))
      if (const auto category = syncCountCategoryOf(pulled.table, row)) ++run.counts[*category];
    if (!pullIsSet(row, "deleted_at") && pulled.bridge.hasFilesToFetch(pulled.table, row))
      if (const auto id = rowTextAt(row, "id")) run.sheetSongIds.insert(*id);
  }
  // Progress once per page (the page's rows were written together).
  if (run.progress && !write.rows.empty()) {
    auto state = host_.syncState().state();
    state.categoryProgress = pullProgressByCategory(run.counts, state);
    host_.syncState().set(std::move(state));
  }
  co_return;
}

core::Task<void> SyncEngine::settleWithheldRows(PullRun& run, PulledTable& pulled, const OpenedPage& opened) {
  // Withheld rows: the heal first, then the ledger.
  bool ledgerChanged = std::exchange(pulled.ledgerChanged, false);
  if (!opened.withheld.empty()) {
    const auto healed = co_await healWithheldRows(pulled.table, opened.withheld, run.userId);
    for (const auto& [id, isDeletion] : opened.deletions) {
      if (healed.count(id)) {
        if (pulled.ledger.erase(id)) ledgerChanged = true;
      } else {
        const auto it = pulled.ledger.find(id);
        if (it == pulled.ledger.end() || it->second != isDeletion) {
          pulled.ledger[id] = isDeletion;
          ledgerChanged = true;
        }
      }
    }
    pulled.withheldTotal += static_cast<int>(opened.withheld.size());
    run.summary.withheld += static_cast<int>(opened.withheld.size());
  }
  if (ledgerChanged)
    co_await database_.run([user = run.userId, table = pulled.table, ledger = pulled.ledger](Connection& db) {
      saveWithheldLedger(db, user, table, ledger);
    });
}

core::Task<void> SyncEngine::finishPulledTable(PullRun& run, PulledTable& pulled) {
  const std::string& user = run.userId;
  const std::string& table = pulled.table;
  if (pulled.seen) {
    const std::size_t before = pulled.ledger.size();
    std::erase_if(pulled.ledger, [&](const auto& entry) { return !keepKeysInSet(*pulled.seen, entry.first); });
    if (pulled.ledger.size() != before)
      co_await database_.run(
          [user, table, ledger = pulled.ledger](Connection& db) { saveWithheldLedger(db, user, table, ledger); });
  }
  if (pulled.markSeedDone) co_await database::writeAppMeta(database_, withheldSeedKey(user), "done");
  if (pulled.timeCursorMissing)
    co_await writeTimeCursor(database_, user, table, pullCursorWithOverlap(pulled.lastPageTime, pulled.turnStarted));
  else if (pulled.lastPageTime)
    co_await writeTimeCursor(database_, user, table, *pulled.lastPageTime);
  if (pulled.rowTotal > 0) {
    diagnostics::LogData data{{"table", table}, {"row_count", pulled.rowTotal}, {"attempt", pulled.attempt}};
    if (pulled.revCursorRead) data.emplace_back("rev_cursor", *pulled.revCursorRead);
    if (pulled.lastNextRev) data.emplace_back("next_rev", *pulled.lastNextRev);
    diagnostics::logToChannel("sync", "table pulled", nullptr, data);
  }
  if (pulled.withheldTotal > 0) {
    diagnostics::logBasic("pull", "undecryptable rows withheld", {{"table", table}, {"count", pulled.withheldTotal}});
    diagnostics::logWarning("sync", "Pull withheld rows the loaded key cannot decrypt", nullptr,
                            {{"table", table},
                             {"count", pulled.withheldTotal},
                             {"still_withheld", static_cast<std::int64_t>(pulled.ledger.size())}});
  }
}

}  // namespace qzv::cloud
