// Which signed-in account wrote which outbox rows.
#include "cloud/push/outbox_owner_ledger.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

#include "database/conditions.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/sqlite.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;
using database::Where;

// Other members read the first or last segment without checking, so an empty list is refused here.
// The order is not checked: whoever builds a ledger must pass the segments with ascending start
// ids.
OutboxOwnerLedger::OutboxOwnerLedger(std::vector<OwnerSegment> segments) : segments_(std::move(segments)) {
  if (segments_.empty()) throw std::invalid_argument("an owners ledger has at least one segment");
}

// One bad element rejects the whole text, because dropping just that segment would hand its ids to
// the account before it.
std::optional<OutboxOwnerLedger> OutboxOwnerLedger::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array() || json.empty()) return std::nullopt;
  std::vector<OwnerSegment> segments;
  for (const auto& element : json) {
    if (!element.is_object()) return std::nullopt;
    const auto from = element.find("from");
    const auto account = element.find("account");
    if (from == element.end() || !from->is_number_integer()) return std::nullopt;
    if (account == element.end() || !account->is_string() || account->get_ref<const std::string&>().empty())
      return std::nullopt;
    const std::int64_t value = from->get<std::int64_t>();
    // Start ids may repeat but not fall, since ownerOf stops at the first segment above the id it
    // looks for.
    if (!segments.empty() && value < segments.back().from) return std::nullopt;
    segments.push_back({account->get<std::string>(), value});
  }
  return OutboxOwnerLedger(std::move(segments));
}

OutboxOwnerLedger OutboxOwnerLedger::appendSegment(const std::optional<OutboxOwnerLedger>& ledger,
                                                   const std::string& account,
                                                   std::optional<std::int64_t> lowestPending, std::int64_t nextId) {
  // The first account ever recorded starts at 0 and so owns every row already in the outbox.
  if (!ledger) return OutboxOwnerLedger({{account, 0}});
  if (ledger->currentAccount() == account) return *ledger;
  std::vector<OwnerSegment> all = ledger->segments();
  // The larger of the two values keeps the start ids ascending even when nextId lies below the
  // last segment.
  all.push_back({account, std::max(nextId, all.back().from)});
  // Segments that cover no id (the next one starts at or below them); the later of two stays.
  std::vector<OwnerSegment> covering;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A segment covers the ids up to the next one's start. With A from 0, B from 10 and C from 10,
    // B covers nothing and is dropped.
    if (i + 1 < all.size() && all[i].from >= all[i + 1].from) continue;
    covering.push_back(all[i]);
  }
  // Leading segments wholly below the lowest pending id.
  std::size_t first = covering.size() - 1;
  // Segments in front of the lowest pending id have no pending rows left. With starts 0, 10 and 20
  // and a lowest pending id of 12, the first is dropped and the one from 10 leads. With nothing
  // pending only the newest segment stays.
  if (lowestPending) {
    for (std::size_t j = 0; j < covering.size(); ++j) {
      if (j + 1 == covering.size() || *lowestPending < covering[j + 1].from) {
        first = j;
        break;
      }
    }
  }
  std::vector<OwnerSegment> merged;
  for (std::size_t i = first; i < covering.size(); ++i) {
    // Dropping an empty segment can bring two of the same account together: A from 0, B from 10
    // and A from 10 leave A twice, and the earlier start then covers both.
    if (!merged.empty() && merged.back().account == covering[i].account) continue;
    merged.push_back(covering[i]);
  }
  return OutboxOwnerLedger(std::move(merged));
}

// The last segment starting at or below the id wins. With A from 0 and B from 10, id 9 is A's and
// id 10 is B's; an id below the first segment has no owner.
std::optional<std::string> OutboxOwnerLedger::ownerOf(std::int64_t outboxId) const {
  std::optional<std::string> owner;
  for (const auto& segment : segments_) {
    if (segment.from > outboxId) break;
    owner = segment.account;
  }
  return owner;
}

// An account that signed in more than once has several ranges. With A from 0, B from 10 and A from
// 20, A has 0 up to but not including 10, and 20 onwards without an end.
std::vector<OutboxIdRange> OutboxOwnerLedger::rangesOf(std::string_view account) const {
  std::vector<OutboxIdRange> ranges;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].account != account) continue;
    OutboxIdRange range{segments_[i].from, std::nullopt};
    if (i + 1 < segments_.size()) range.to = segments_[i + 1].from;
    ranges.push_back(range);
  }
  return ranges;
}

// Writes the form that parse reads back, with "from" before "account" in each element.
std::string OutboxOwnerLedger::toJsonText() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& segment : segments_) {
    nlohmann::ordered_json element = nlohmann::ordered_json::object();
    element["from"] = segment.from;
    element["account"] = segment.account;
    out.push_back(std::move(element));
  }
  return out.dump();
}

std::string OutboxOwnerLedger::toString() const {
  std::string out = "OutboxOwnerLedger([";
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "OwnerSegment(" + segments_[i].account + ", " + std::to_string(segments_[i].from) + ")";
  }
  return out + "])";
}

namespace {

std::optional<std::string> storedLedgerText(Connection& db) {
  const auto value = db.queryValue("SELECT value FROM app_meta WHERE key = ?", {SqlValue(kOutboxOwnersKey)});
  if (!value || !value->isText()) return std::nullopt;
  return value->text();
}

// The highest id ever handed out, not just the highest present. SQLite's sequence table keeps its
// value when rows are deleted, so a new segment can't start at an id that an earlier row already
// had.
std::int64_t highestOutboxId(Connection& db) {
  const auto max = db.queryValue("SELECT MAX(id) AS m FROM sync_change_logs");
  std::int64_t highest = max && max->isInteger() ? max->integer() : 0;
  try {
    const auto seq = db.queryValue("SELECT seq FROM sqlite_sequence WHERE name = 'sync_change_logs'");
    if (seq && seq->isInteger() && seq->integer() > highest) highest = seq->integer();
  } catch (const std::exception&) {
    // No counter table yet: the MAX(id) value stands.
  }
  return highest;
}

}  // namespace

// Gives none both for a ledger never written and for one that parse rejects; recordOutboxAccountOn
// tells the two apart.
core::Task<std::optional<OutboxOwnerLedger>> loadOutboxOwnerLedger(database::LibraryDatabase& database) {
  const auto text = co_await database::AppMetaDao(database).getValue(std::string(kOutboxOwnersKey));
  if (!text) co_return std::nullopt;
  co_return OutboxOwnerLedger::parse(*text);
}

OutboxOwnerLedger recordOutboxAccountOn(Connection& db, const std::string& account, bool* brokenLedgerReplaced) {
  const auto text = storedLedgerText(db);
  const auto ledger = text ? OutboxOwnerLedger::parse(*text) : std::nullopt;
  // The account that is already current causes no write, so repeated calls leave the stored ledger
  // alone.
  if (ledger && ledger->currentAccount() == account) return *ledger;
  // Reading the highest id and storing the ledger belong in one transaction, as
  // recordOutboxAccount runs them. A row added in between would otherwise fall into the new
  // account's segment.
  const std::int64_t highest = highestOutboxId(db);
  OutboxOwnerLedger next = [&] {
    if (!ledger && text && !text->empty()) {
      // A ledger that was there but cannot be read: whose pending rows are whose is unknown, so
      // none of them becomes this account's (the push would send another account's deletes).
      if (brokenLedgerReplaced) *brokenLedgerReplaced = true;
      // With a highest id of 40 the new segment starts at 41, so every row written so far has no
      // owner.
      return OutboxOwnerLedger({{account, highest + 1}});
    }
    const auto lowest = db.queryValue("SELECT MIN(id) AS m FROM sync_change_logs WHERE synced_at IS NULL");
    return OutboxOwnerLedger::appendSegment(
        ledger, account, lowest && lowest->isInteger() ? std::optional(lowest->integer()) : std::nullopt, highest + 1);
  }();
  // Inserts the key the first time and replaces its value afterwards, so there is one ledger row.
  db.execute("INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
             {SqlValue(kOutboxOwnersKey), SqlValue(next.toJsonText())});
  return next;
}

core::Task<OutboxOwnerLedger> recordOutboxAccount(database::LibraryDatabase& database, std::string account) {
  struct Result {
    OutboxOwnerLedger ledger;
    bool replaced;
  };
  // The flag travels out with the ledger so that the warning is logged only after the transaction
  // has succeeded.
  const Result result = co_await database.transaction([account](Connection& db) {
    bool replaced = false;
    OutboxOwnerLedger ledger = recordOutboxAccountOn(db, account, &replaced);
    return Result{std::move(ledger), replaced};
  });
  if (result.replaced) {
    diagnostics::logWarning("sync", "outbox owners ledger unreadable; new ledger starts above the highest outbox id",
                            nullptr, {{"from", result.ledger.segments().front().from}});
  }
  co_return result.ledger;
}

// The argument has three meanings: no ranges means no filter by owner, an empty list matches no
// row at all, and otherwise a row must lie in one of the ranges. Mixing up the first two would
// turn "nothing is mine" into "everything is".
Where pendingOutboxCondition(const std::optional<std::vector<OutboxIdRange>>& ranges) {
  Where where{"\"synced_at\" IS NULL", {}};
  if (!ranges) return where;
  if (ranges->empty()) return where && Where{"0", {}};
  std::string any;
  std::vector<SqlValue> args;
  // Values are added in the order of their placeholders. The ranges 0 to 10 and 20 onwards give
  // two terms joined by OR with the values 0, 10 and 20.
  for (const auto& range : *ranges) {
    if (!any.empty()) any += " OR ";
    if (range.to) {
      any += "(\"id\" >= ? AND \"id\" < ?)";
      args.emplace_back(range.from);
      args.emplace_back(*range.to);
    } else {
      any += "\"id\" >= ?";
      args.emplace_back(range.from);
    }
  }
  // The parentheses are needed because OR binds more weakly than AND; without them only the first
  // range would be tied to the unsynced condition.
  return where && Where{"(" + any + ")", std::move(args)};
}

core::Task<std::int64_t> deletePendingInOwnerRanges(database::LibraryDatabase& database,
                                                   std::optional<std::vector<OutboxIdRange>> ranges) {
  // The ranges are moved into the lambda because the work may run after this call's arguments are
  // gone.
  co_return co_await database.run([ranges = std::move(ranges)](Connection& db) {
    return database::deleteWhere<database::SyncChangeLog>(db, pendingOutboxCondition(ranges));
  });
}

Where pendingInsertsInOwnerRanges(const std::optional<std::vector<OutboxIdRange>>& ranges) {
  return pendingOutboxCondition(ranges) && Where{"\"operation\" = 'insert'", {}};
}

// The distinct records of the single-row entries are counted by SQLite over the record index
// (the sync status and the navigation re-run this after every change-logged write, with
// thousands of entries pending), which also tells whether bulk entries are among them; only
// those few entries are read, table by table through the same index, and their ids looked up.
std::int64_t countCurrentAccountPendingRecords(Connection& db) {
  // Stays unset when the ledger is missing or unreadable, and then the pending entries of all
  // owners are counted.
  std::optional<std::vector<OutboxIdRange>> ranges;
  if (const auto ledgerText = db.queryValue("SELECT value FROM app_meta WHERE key = ?", {SqlValue(kOutboxOwnersKey)});
      ledgerText && ledgerText->isText()) {
    if (const auto ledger = OutboxOwnerLedger::parse(ledgerText->text())) ranges = ledger->currentRanges();
  }
  // The range filter, its leading "synced_at IS NULL" term written unary-plus so that the planner
  // reads the record index (which holds every column named here) in order, no sort for DISTINCT,
  // instead of the pending index.
  Where inRanges = pendingOutboxCondition(ranges);
  inRanges.sql = "+" + inRanges.sql + " AND origin = 'user'";
  const SqlValue bulkId{std::string(database::kBulkRecordId)};
  // `front` followed by the range filter's values.
  const auto withRanges = [&](std::vector<SqlValue> front) {
    // The filter's plain placeholders number on after the front values. Where the bulk id is
    // written as ?1 it takes a single value however often it appears, so one front value is
    // enough.
    front.insert(front.end(), inRanges.args.begin(), inRanges.args.end());
    return front;
  };

  // One pass over the index counts the distinct records and the (table, bulk) pairs among them.
  const auto tally = db.query("SELECT COUNT(*) - IFNULL(SUM(record_id = ?1), 0) AS records, IFNULL(SUM(record_id = ?1), 0) "
                              "AS bulk FROM (SELECT DISTINCT table_name, record_id FROM sync_change_logs WHERE " +
                                  inRanges.sql + ")",
                              withRanges({bulkId}));
  // With pending entries for songs a (twice) and b and a bulk entry on songs, the distinct pairs
  // are three and one of them is the bulk marker, so the count starts at 2.
  std::int64_t count = tally.front().find("records")->integer();
  if (tally.front().find("bulk")->integer() == 0) return count;
  std::vector<std::string> bulkTables;
  for (const auto& row : db.query("SELECT DISTINCT table_name FROM sync_change_logs WHERE record_id = ?1 AND " + inRanges.sql,
                                  withRanges({bulkId})))
    bulkTables.push_back(row.find("table_name")->text());

  // Holds the ids met in bulk entries, so one that several bulk entries of a table name is counted
  // once.
  std::set<std::pair<std::string, std::string>> seen;
  // Prepared once and bound anew for each id, which spares parsing the statement for every id of a
  // long bulk entry.
  auto pendingSingle = db.prepare("SELECT 1 FROM sync_change_logs WHERE table_name = ? AND record_id = ? AND " +
                                  inRanges.sql + " LIMIT 1");
  // With a single entry for a and bulk ids a, b and b, only b adds to the count. An id equal to
  // the bulk marker skips the lookup, because the lookup would find the bulk entry itself.
  const auto countId = [&](const std::string& table, const std::string& id) {
    if (!seen.emplace(table, id).second) return;
    // SQLite refuses to bind values to a statement that has been stepped and not reset.
    pendingSingle.reset();
    pendingSingle.bindAll(withRanges({SqlValue(table), SqlValue(id)}));
    // A record that a single-row entry names is counted already.
    if (id == database::kBulkRecordId || !pendingSingle.step()) ++count;
  };
  for (const auto& table : bulkTables) {
    const auto bulk = db.query(
        "SELECT id, payload FROM sync_change_logs WHERE table_name = ? AND record_id = ? AND " + inRanges.sql + " ORDER BY id",
        withRanges({SqlValue(table), bulkId}));
    for (const auto& row : bulk) {
      // Stays false when the payload is no text, can't be parsed, or has no ids or an empty list.
      // The entry's own id is then part of the key below, so two such entries count as two.
      bool counted = false;
      if (const SqlValue* payload = row.find("payload"); payload && payload->isText()) {
        const auto json = nlohmann::json::parse(payload->text(), nullptr, false);
        if (json.is_object() && json.contains("ids") && json["ids"].is_array() && !json["ids"].empty()) {
          // An id that is not a string is compared by its JSON text, so the number 7 becomes "7".
          for (const auto& each : json["ids"]) countId(table, each.is_string() ? each.get<std::string>() : each.dump());
          counted = true;
        }
      }
      // A bulk entry without ids counts once, as itself.
      if (!counted && seen.emplace(table, std::string(database::kBulkRecordId) + '\0' + std::to_string(row.find("id")->integer())).second)
        ++count;
    }
  }
  return count;
}

// Watches app_meta as well as the outbox because the ledger is stored there: a change of account
// alters the count without touching an outbox row.
std::shared_ptr<database::WatchedQuery<std::int64_t>> outboxOwnersLedgerQuery(database::LibraryDatabase& database) {
  return database.watch<std::int64_t>({"sync_change_logs", "app_meta"}, &countCurrentAccountPendingRecords);
}

}  // namespace qzv::cloud
