// Which signed-in account wrote which outbox rows. Outbox rows carry no account; the ledger, one
// app_meta row ("outbox_owners"), lists segments of outbox ids, each owned by the account that
// was signed in when they were written. The push parks another account's permanent deletes with
// it, the receive-only reset purges only the current account's rows, and the pending count of the
// sync status counts only the current account's changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "database/writes.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
template <class T>
class WatchedQuery;
}  // namespace qzv::database

namespace qzv::cloud {

inline constexpr std::string_view kOutboxOwnersKey = "outbox_owners";

// Outbox ids from `from` (inclusive) to `to` (exclusive; none: no upper end).
struct OutboxIdRange {
  std::int64_t from = 0;
  std::optional<std::int64_t> to;
  bool contains(std::int64_t id) const { return from <= id && (!to || id < *to); }
  bool operator==(const OutboxIdRange&) const = default;
};

struct OwnerSegment {
  std::string account;
  std::int64_t from = 0;
  bool operator==(const OwnerSegment&) const = default;
};

// An ordered, non-empty list of segments; `from` never decreases; the last segment's account is
// the current account. Values: every change makes a new ledger.
class OutboxOwnerLedger {
 public:
  // The stored text, or none when it breaks a reading rule (all or nothing).
  static std::optional<OutboxOwnerLedger> parse(std::string_view text);

  // The ledger after making `account` current, given the lowest pending outbox id (none: nothing
  // pending) and the next outbox id. Without a ledger: the one segment (account, 0).
  static OutboxOwnerLedger appendSegment(const std::optional<OutboxOwnerLedger>& ledger, const std::string& account,
                                         std::optional<std::int64_t> lowestPending, std::int64_t nextId);

  explicit OutboxOwnerLedger(std::vector<OwnerSegment> segments);

  const std::vector<OwnerSegment>& segments() const { return segments_; }
  const std::string& currentAccount() const { return segments_.back().account; }
  // The account of the last segment starting at or below the id; none below the first.
  std::optional<std::string> ownerOf(std::int64_t outboxId) const;
  std::vector<OutboxIdRange> rangesOf(std::string_view account) const;
  std::vector<OutboxIdRange> currentRanges() const { return rangesOf(currentAccount()); }

  // [{"from":0,"account":"A"},...] without white space.
  std::string toJsonText() const;
  // "OutboxOwnerLedger([OwnerSegment(account, from), ...])".
  std::string toString() const;
  bool operator==(const OutboxOwnerLedger&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const OutboxOwnerLedger& ledger) {
    return out << ledger.toString();
  }

 private:
  std::vector<OwnerSegment> segments_;
};

// app_meta "outbox_owners" read by the rules; none when missing, empty or broken.
core::Task<std::optional<OutboxOwnerLedger>> loadOutboxOwnerLedger(database::LibraryDatabase& database);

// Makes `account` the ledger's current account in one transaction and gives the ledger. A stored
// ledger that cannot be read does not hand the pending rows to `account`: the new ledger then
// starts above the highest outbox id (logged on "sync"); only a missing ledger starts at 0.
core::Task<OutboxOwnerLedger> recordOutboxAccount(database::LibraryDatabase& database, std::string account);
// The same on the database thread, inside the caller's transaction.
OutboxOwnerLedger recordOutboxAccountOn(database::Connection& db, const std::string& account,
                                        bool* brokenLedgerReplaced = nullptr);

// synced_at IS NULL and, with ranges, the id in one of them (an empty list matches nothing);
// without ranges every pending entry.
database::Where pendingOutboxCondition(const std::optional<std::vector<OutboxIdRange>>& ranges);
// Deletes every entry of the owner-range filter; gives how many.
core::Task<std::int64_t> deletePendingInOwnerRanges(database::LibraryDatabase& database,
                                                   std::optional<std::vector<OutboxIdRange>> ranges);
// The owner-range filter and operation = 'insert'.
database::Where pendingInsertsInOwnerRanges(const std::optional<std::vector<OutboxIdRange>>& ranges);

// The number of distinct records with pending user changes of the ledger's current account (every
// pending user row without a ledger); a bulk entry counts each of its "ids".
std::int64_t countCurrentAccountPendingRecords(database::Connection& db);
// The same as a watched query over sync_change_logs and app_meta.
std::shared_ptr<database::WatchedQuery<std::int64_t>> outboxOwnersLedgerQuery(database::LibraryDatabase& database);

}  // namespace qzv::cloud
