// The bookkeeping of the sync cycles of one engine: what a push or pull run leaves for the cycle
// (entries deferred, the network gone), the library generation the cycle checks, the conflict
// copies a run made and the ones announced, the notices of parked entries, the songs whose long
// fields were cut, the receive-only catch-up in progress with its errors and its notice, the
// outcome of the last pull and the songs armed for the reconcile after a restore.
//
// The process's one (the container's) is shared by the engine, the cycle and the screens; a test
// makes its own for each engine it builds. Main loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/notifier.h"

namespace qzv::cloud {

// The outcome of one pull run, beside what it appends to the cycle's errors and writes locally.
struct PullSummary {
  int pulled = 0;     // rows applied
  int withheld = 0;   // rows the loaded key could not open (not applied)
  int purged = 0;     // local records removed by purge markers
  std::set<std::string> touchedTables;
  bool operator==(const PullSummary&) const = default;
};

// A conflict copy a run made: (copy id, copy title, title of the source song).
struct ConflictCopyMade {
  std::string copyId;
  std::string copyTitle;
  std::string sourceTitle;
  bool operator==(const ConflictCopyMade&) const = default;
};

// The rows whose plain mirror of a sealed column a pull found cut to the column's length, healed
// later: table -> column -> row ids.
using TruncatedMirrors = std::map<std::string, std::map<std::string, std::set<std::string>>>;

class SyncCycleState {
 public:
  // ---- one cycle's push and pull
  // A cycle starts: nothing deferred yet; then the network counts as there again.
  void clearDeferredEntries() { deferredEntries_ = 0; }
  void clearOffline() { offline_ = false; }
  // Entries kept back for a later run (a missing key, a parent not yet up, a text edit held).
  void deferEntries(int count = 1) { deferredEntries_ += count; }
  int deferredEntries() const { return deferredEntries_; }
  // A request found no network: the rest of the cycle does not send.
  void markOffline() { offline_ = true; }
  bool offline() const { return offline_; }

  // ---- the library generation checked by the running cycle (its push stamps the rows with it)
  void checkGeneration(std::optional<std::int64_t> generation) { generationInCheck_ = generation; }
  void endGenerationCheck() { generationInCheck_.reset(); }
  std::optional<std::int64_t> generationInCheck() const { return generationInCheck_; }

  // ---- conflict copies
  void recordConflictCopy(ConflictCopyMade copy) { conflictCopies_.push_back(std::move(copy)); }
  // The copies recorded since the last announcement become the announced ones; false (and the
  // announced ones unchanged) when there are none.
  bool announceConflictCopies();
  const std::vector<ConflictCopyMade>& announcedConflictCopies() const { return announcedConflictCopies_; }

  // ---- entries of another account parked on this device (a notice per run that parked some)
  void noteParkedEntries() { ++parkedNotices_; }
  int parkedEntryNotices() const { return parkedNotices_; }

  // ---- rows whose mirrored fields a pull cut, and whether their marks are stored
  void markTruncated(const std::string& table, const std::string& column, std::string id) {
    truncated_[table][column].insert(std::move(id));
  }
  const TruncatedMirrors& truncatedMirrors() const { return truncated_; }
  // The marks, which go (the heal takes them).
  TruncatedMirrors takeTruncatedMirrors() { return std::exchange(truncated_, {}); }
  void setTruncationMarksStored(bool stored) { truncationMarksStored_ = stored; }
  bool truncationMarksStored() const { return truncationMarksStored_; }

  // ---- the receive-only catch-up
  // False when one is running already; else it runs, without errors so far.
  bool beginCatchUp();
  void endCatchUp() { catchUpRunning_ = false; }
  bool catchUpRunning() const { return catchUpRunning_; }
  void noteCatchUpError(std::string error) { catchUpErrors_.push_back(std::move(error)); }
  void setCatchUpErrors(std::vector<std::string> errors) { catchUpErrors_ = std::move(errors); }
  const std::vector<std::string>& lastCatchUpErrors() const { return catchUpErrors_; }
  // The generation reached by the last completed catch-up (the notice that names it).
  core::Notifier<std::optional<std::int64_t>>& catchUpNotice() { return catchUpNotice_; }

  // ---- the last pull
  void recordPurged(int dropped) { lastPurgeDropped_ = dropped; }
  int lastPurgeDropped() const { return lastPurgeDropped_; }
  void recordPull(PullSummary summary) { lastPull_ = std::move(summary); }
  const PullSummary& lastPull() const { return lastPull_; }

  // ---- after a restore: the (record id, table) pairs the next reconcile takes
  void armPostRestoreCandidates(std::vector<std::pair<std::string, std::string>> candidates) {
    postRestoreCandidates_ = std::move(candidates);
  }
  std::vector<std::pair<std::string, std::string>> takePostRestoreCandidates() {
    return std::exchange(postRestoreCandidates_, {});
  }
  const std::vector<std::pair<std::string, std::string>>& postRestoreCandidates() const { return postRestoreCandidates_; }

 private:
  int deferredEntries_ = 0;
  bool offline_ = false;
  std::optional<std::int64_t> generationInCheck_;
  std::vector<ConflictCopyMade> conflictCopies_;
  std::vector<ConflictCopyMade> announcedConflictCopies_;
  int parkedNotices_ = 0;
  TruncatedMirrors truncated_;
  bool truncationMarksStored_ = false;
  bool catchUpRunning_ = false;
  std::vector<std::string> catchUpErrors_;
  core::Notifier<std::optional<std::int64_t>> catchUpNotice_{std::nullopt};
  int lastPurgeDropped_ = 0;
  PullSummary lastPull_;
  std::vector<std::pair<std::string, std::string>> postRestoreCandidates_;
};

}  // namespace qzv::cloud
