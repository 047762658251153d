// The band pull: one band's rows from the server at once (the band, its memberships, key wraps,
// copies, line-up, set lists and their entries), outside the paged pull of the sync cycle. Rows
// this device has not pushed yet are never overwritten nor deleted; a membership is gone only when
// the server says so (status "removed" or deleted_at), never because an answer left it out; one
// pull of a band runs at a time and its writes are one transaction.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/push/drafts_before_push.h"
#include "cloud/sync_schedule/band_cycle_steps.h"
#include "core/completer.h"
#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "database/library_database.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {
class SyncedTables;
}

namespace qzv::bands {

using cloud::BandPullReason;

// The band's remote rows of one pull.
struct BandPullAnswer {
  std::optional<core::Json> band;
  std::vector<core::Json> memberships;
  std::vector<core::Json> keys;
  std::vector<core::Json> copies;
  std::vector<core::Json> lineUp;
  std::vector<core::Json> setlists;
  std::vector<core::Json> entries;
  // When the reads began (unix seconds): a local row written since is newer than the answer.
  std::optional<std::int64_t> readAt;
};

struct BandPullApplied {
  std::set<std::string> touched;
  int prunedCopies = 0;
  bool prunedSkipped = false;  // 1,000 copies or more: the answer may be capped
  std::vector<std::string> keptPending;  // local rows missing remotely but kept: not pushed yet
};

// Server copies at or above this count may be a capped answer: nothing is pruned then.
inline constexpr std::size_t kBandCopyPruneCap = 1000;

// On the database thread, inside one transaction: applies the answer (a row whose local row is as
// new or newer is skipped; a row with unpushed local changes is kept), then mirrors the
// deletions: memberships only of other accounts (the user's own goes only when the server states
// it), line-up entries and set lists (with their entries) missing remotely unless not pushed yet;
// band copies unknown to the server are pruned when the answer cannot be capped. Rows written here
// since the answer was read (its `readAt`, a minute's leeway for the clocks) are never deleted
// for missing from it.
BandPullApplied applyBandPullOn(database::Connection& db, const cloud::SyncedTables& tables, const std::string& bandId,
                                const std::string& userId, const BandPullAnswer& answer);

// `pruneOrphanBandCopies`: the band's local copies (deleted or not) whose id the server does not
// hold, deleted without outbox rows; their number.
int pruneOrphanBandCopiesOn(database::Connection& db, const std::string& bandId, const std::set<std::string>& serverIds);

// One run per key at a time: a request while the key's run goes on waits for it and is answered by
// one more run after it (the running one may have read the server before the change that asked);
// any number of such requests share that one follow-up.
class OneRunPerKey {
 public:
  using Body = std::function<core::Task<void>(bool followUp)>;
  core::Task<void> run(std::string key, Body body);
  bool running(const std::string& key) const { return running_.contains(key); }

 private:
  struct Running {
    core::Completer<void> done;
    bool again = false;
  };
  std::map<std::string, std::shared_ptr<Running>> running_;
};

class BandPull final : public cloud::BandPullBeforeDrafts, public cloud::BandCycleSteps {
 public:
  explicit BandPull(core::Container& container);

  // `pullBandImmediate`: failures of the fetch and apply are logged and end the pull.
  core::Task<void> pull(std::string bandId, BandPullReason reason, bool retryTransient = true, bool force = false);

  // cloud::BandPullBeforeDrafts: the bands of the songs' live copies; the pull forced, as a user's
  // action.
  core::Task<std::set<std::string>> bandsOfSongs(std::vector<std::string> songIds) override;
  core::Task<void> pullBandImmediate(std::string bandId) override;
  // cloud::BandCycleSteps.
  core::Task<void> pullBandForTrigger(std::string bandId, bool force, BandPullReason reason) override;
  core::Task<void> bandChoresAfterPush() override;

  // The band's remote rows (network only).
  static core::Task<BandPullAnswer> fetch(const cloud::SyncedTables& tables, std::string bandId);

 private:
  struct Memory {
    std::optional<std::chrono::steady_clock::time_point> lastCompleted;
    std::optional<std::chrono::steady_clock::time_point> lastSummary;
    int noChangePulls = 0;
  };
  core::Task<void> pullOnce(std::string bandId, BandPullReason reason, bool retryTransient, bool force);
  core::Task<bool> waitForSyncState();

  core::Container& container_;
  std::map<std::string, Memory> memory_;
  OneRunPerKey runs_;
};

}  // namespace qzv::bands
