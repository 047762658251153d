// Why a sync is asked for (`SyncTrigger`) and the origin of a run (`SyncRunReason`): the values
// the scheduler, the manual-mode gate and the cycle pass around, with the rules that depend on the
// kind of request alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_list.h"
#include "core/errors.h"

namespace qzv::cloud {

#define QZV_SYNC_RUN_REASON(X) X(userInitiated, "userInitiated") X(scheduledOrAutomatic, "scheduledOrAutomatic")
enum class SyncRunReason { QZV_SYNC_RUN_REASON(QZV_ENUM_MEMBER) };
#define QZV_BAND_PULL_REASON(X) \
  X(background, "background") X(userAction, "userAction") X(decryptRecovery, "decryptRecovery")
enum class BandPullReason { QZV_BAND_PULL_REASON(QZV_ENUM_MEMBER) };
// The answer of the manual-mode permission prompt.
#define QZV_SYNC_PERMISSION_CHOICE(X) \
  X(syncNow, "syncNow") X(notNow, "notNow") X(neverAsk, "neverAsk") X(openSettings, "openSettings")
enum class SyncPermissionChoice { QZV_SYNC_PERMISSION_CHOICE(QZV_ENUM_MEMBER) };

// How a sync call ended: a cycle without errors, a cycle with errors (the status text names them),
// a cycle that failed, or no cycle at all (a gate stopped it, or it was queued for permission).
#define QZV_SYNC_CYCLE_OUTCOME(X) \
  X(done, "done") X(doneWithErrors, "doneWithErrors") X(failed, "failed") X(skipped, "skipped")
enum class SyncCycleOutcome { QZV_SYNC_CYCLE_OUTCOME(QZV_ENUM_MEMBER) };

enum class SyncTriggerKind { manual, localWrite, connectivity, auth, lifecycle, encryptionUnlock, fullSync, bandScope };

// One request for a sync; an immutable value.
struct SyncTrigger {
  SyncTriggerKind kind = SyncTriggerKind::manual;
  bool restore = false;  // auth: a session restored at launch
  std::string bandId;    // band-scope
  bool force = false, recovery = false, join = false;

  static SyncTrigger manual() { return of(SyncTriggerKind::manual); }
  static SyncTrigger localWrite() { return of(SyncTriggerKind::localWrite); }
  static SyncTrigger connectivity() { return of(SyncTriggerKind::connectivity); }
  static SyncTrigger auth(bool restore) {
    SyncTrigger t = of(SyncTriggerKind::auth);
    t.restore = restore;
    return t;
  }
  static SyncTrigger lifecycle() { return of(SyncTriggerKind::lifecycle); }
  static SyncTrigger encryptionUnlock() { return of(SyncTriggerKind::encryptionUnlock); }
  static SyncTrigger fullSync() { return of(SyncTriggerKind::fullSync); }
  static SyncTrigger bandScope(std::string bandId, bool force, bool recovery, bool join) {
    return {SyncTriggerKind::bandScope, false, std::move(bandId), force, recovery, join};
  }

  // "manual", "local-write", "connectivity", "auth" / "auth-restore", "lifecycle",
  // "encryption-unlock", "full-sync", "band-scope:<id>" with "(force)", "(recovery)", "(join)".
  std::string label() const;
  bool operator==(const SyncTrigger&) const = default;

 private:
  static SyncTrigger of(SyncTriggerKind kind) {
    SyncTrigger t;
    t.kind = kind;
    return t;
  }
};

// userInitiated for the manual and encryption-unlock triggers and a band-scope trigger that joins.
SyncRunReason runReasonForTrigger(const SyncTrigger& trigger);

// What a caller of a sync sees when the watchdog gives a cycle up.
class CycleTimeoutError : public core::Exception {
 public:
  CycleTimeoutError(const std::string& message, std::chrono::seconds duration)
      : core::Exception(message), duration_(duration) {}
  std::chrono::seconds duration() const { return duration_; }

 private:
  std::chrono::seconds duration_;
};

}  // namespace qzv::cloud

namespace qzv::core {
QZV_ENUM_NAMES(cloud::SyncRunReason, "SyncRunReason", QZV_SYNC_RUN_REASON)
QZV_ENUM_NAMES(cloud::SyncCycleOutcome, "SyncCycleOutcome", QZV_SYNC_CYCLE_OUTCOME)
QZV_ENUM_NAMES(cloud::BandPullReason, "BandPullReason", QZV_BAND_PULL_REASON)
QZV_ENUM_NAMES(cloud::SyncPermissionChoice, "SyncPermissionChoice", QZV_SYNC_PERMISSION_CHOICE)
}  // namespace qzv::core
#undef QZV_SYNC_RUN_REASON
#undef QZV_SYNC_CYCLE_OUTCOME
#undef QZV_BAND_PULL_REASON
#undef QZV_SYNC_PERMISSION_CHOICE
