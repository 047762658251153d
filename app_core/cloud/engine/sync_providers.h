// What the sync engine shares with the screens and the services beside it, one holder per process
// (the container's `SyncProviders`): the notices the engine posts (each at most once per run where
// it says so), the offline counter that rises once per stretch of offline cycles, the flags and
// marks of sign-out, catch-up and the stranded-rows review, the bands the signed-in account sees
// and who leads or follows a live session. The cycle calls the posting operations; the notice hub
// and the screens watch the notifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/notifier.h"
#include "database/rows.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class Connection;
template <class T>
class WatchedQuery;
}  // namespace qzv::database

namespace qzv::cloud {

struct ReceiveOnlyResetNotice {
  bool automatic = false;
  int removed = 0;
  int sequence = 0;
  bool operator==(const ReceiveOnlyResetNotice&) const = default;
};

struct ReceiveOnlyLocalWriteNotice {
  bool autoSyncOn = false;
  int intervalMinutes = 0;
  int sequence = 0;
  bool operator==(const ReceiveOnlyLocalWriteNotice&) const = default;
};

// The conflict copies one push or band publish kept: the first copy's id and title, their number
// and the first copy's song title.
struct ConflictCopyNotice {
  std::optional<std::string> copyId;
  std::string copyTitle;
  int count = 0;
  int sequence = 0;
  std::string songTitle;
  bool operator==(const ConflictCopyNotice&) const = default;
};

// Files a Wi-Fi sync run could not bring over, for one kind of failure.
struct LanFailureNotice {
  int count = 0;
  int sequence = 0;
  bool operator==(const LanFailureNotice&) const = default;
};

// One of Wi-Fi sync's failure notices with its latch: raised at most once while it lives.
class LanFailureNotifier : public core::Notifier<LanFailureNotice> {
 public:
  bool latched() const { return latched_; }

 private:
  friend bool raiseLanFailureNotice(LanFailureNotifier& notice, int count);
  bool latched_ = false;
};

// Nothing when the count is not positive or the notice was raised before; else the notice becomes
// (count, previous sequence + 1) and stays latched. True when raised.
bool raiseLanFailureNotice(LanFailureNotifier& notice, int count);

// One conflict copy as the push reports it.
struct ConflictCopyEntry {
  std::string copyId;
  std::string copyTitle;
  std::string sourceTitle;
};

// Screens watch the notifiers; only the operations here post to them.
class SyncProviders {
 public:
  SyncProviders() = default;

  // After every cycle: an online end clears the counted mark; the first offline end after it adds 1.
  void recordCycleEnd(bool online);
  core::Notifier<int>& offlineCounter() { return offlineCounter_; }

  // A receive-only reset that removed more than 0 temporary changes; once per run. True when posted.
  bool postReceiveOnlyReset(bool automatic, int removed);
  core::Notifier<ReceiveOnlyResetNotice>& resetNotice() { return resetNotice_; }
  // Local edits grew on a receive-only device; once per run.
  bool postReceiveOnlyLocalWrite(bool autoSyncOn, int intervalMinutes);
  core::Notifier<ReceiveOnlyLocalWriteNotice>& localWriteNotice() { return localWriteNotice_; }

  // The copies one push or band publish kept (nothing for none).
  void announceBatchNotice(const std::vector<ConflictCopyEntry>& copies);
  core::Notifier<ConflictCopyNotice>& conflictCopyNotice() { return conflictCopyNotice_; }

  // Raised after an automatic Wi-Fi sync run whose downloads failed (`raiseLanFailureNotice`).
  LanFailureNotifier& lanStorageFailureNotice() { return lanStorage_; }
  LanFailureNotifier& lanTransferFailureNotice() { return lanTransfer_; }

  // The server holds tables or columns this build does not know; once per run.
  bool announceNewerData();
  core::Notifier<int>& newerDataNotice() { return newerData_; }

  // The reconcile request counter: each increase asks for the prompt about another account's rows.
  void requestAccountReconcile() { reconcileRequests_.update([](int n) { return n + 1; }); }
  core::Notifier<int>& reconcileRequests() { return reconcileRequests_; }

  // The push parked outbox entries of another account: the sign-in prompts run again.
  void noteParkedForeignEntries() { deadLetterTick_.update([](int n) { return n + 1; }); }
  core::Notifier<int>& deadLetterTick() { return deadLetterTick_; }

  // Flags and marks set by the engine and the repair.
  core::Notifier<bool> strandedReviewDismissed{false};
  core::Notifier<std::optional<std::int64_t>> strandedCountOffered;
  core::Notifier<std::optional<std::int64_t>> catchUpNotice;
  core::Notifier<std::optional<std::int64_t>> generationToConfirm;
  // The band whose live session this device has open.
  core::Notifier<std::optional<std::string>> liveBandId;

 private:
  core::Notifier<int> offlineCounter_{0};
  bool offlineCounted_ = false;
  core::Notifier<ReceiveOnlyResetNotice> resetNotice_;
  bool resetPosted_ = false;
  core::Notifier<ReceiveOnlyLocalWriteNotice> localWriteNotice_;
  bool localWritePosted_ = false;
  core::Notifier<ConflictCopyNotice> conflictCopyNotice_;
  LanFailureNotifier lanStorage_, lanTransfer_;
  core::Notifier<int> newerData_{0};
  bool newerDataPosted_ = false;
  core::Notifier<int> reconcileRequests_{0};
  core::Notifier<int> deadLetterTick_{0};
};

// The bands the account sees, by name: signed out, every band; signed in, its own, ownerless and
// those it is an active member of.
std::vector<database::Band> visibleBandsOn(database::Connection& db, const std::optional<std::string>& userId);

// True for the band whose live session this device has open or takes part in: its background
// pull runs even while sync is manual.
bool isFocusedBand(const std::string& bandId, const std::optional<std::string>& liveBandId,
                   const std::optional<std::string>& liveSessionBandId);

// A band's live session as its role rules read it.
struct LiveSessionLead {
  std::string leaderUserId;
  std::optional<std::string> leaderDeviceId;
  bool operator==(const LiveSessionLead&) const = default;
};
// What the live role of a band is computed from: the visible bands in order (deleted ones are
// skipped), each band's session (none: no session, or still loading) and participants (user ids).
struct LiveRoleInputs {
  std::vector<database::Band> bands;
  std::map<std::string, LiveSessionLead> sessions;
  std::map<std::string, std::vector<std::string>> participants;
  std::optional<std::string> userId;
  std::optional<std::string> deviceId;
  std::optional<std::string> liveBandId;
};
struct LiveRole {
  std::optional<std::string> activeBandId;
  bool leader = false;
  bool inSession = false;
  bool busyElsewhere = false;
  bool operator==(const LiveRole&) const = default;
};
bool leadsSession(const LiveSessionLead& session, const std::optional<std::string>& userId,
                  const std::optional<std::string>& deviceId);
LiveRole liveRoleOf(const LiveRoleInputs& inputs, const std::string& bandId);

}  // namespace qzv::cloud
