// Why a sync is asked for (`SyncTrigger`) and the origin of a run (`SyncRunReason`): the values
// the scheduler, the manual-mode gate and the cycle pass around, with the rules that depend on the
// kind of request alone.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/enums.h"
#include "core/errors.h"

namespace qzv::cloud {

enum class SyncRunReason { userInitiated, scheduledOrAutomatic };
enum class BandPullReason { background, userAction, decryptRecovery };
// The answer of the manual-mode permission prompt.
enum class SyncPermissionChoice { syncNow, notNow, neverAsk, openSettings };

// How a sync call ended: a cycle without errors, a cycle with errors (the status text names them),
// a cycle that failed, or no cycle at all (a gate stopped it, or it was queued for permission).
enum class SyncCycleOutcome { done, doneWithErrors, failed, skipped };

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

template <>
struct qzv::core::EnumNames<qzv::cloud::SyncRunReason> {
  static constexpr std::string_view type = "SyncRunReason";
  static constexpr std::array<std::string_view, 2> names{"userInitiated", "scheduledOrAutomatic"};
};
template <>
struct qzv::core::EnumNames<qzv::cloud::SyncCycleOutcome> {
  static constexpr std::string_view type = "SyncCycleOutcome";
  static constexpr std::array<std::string_view, 4> names{"done", "doneWithErrors", "failed", "skipped"};
};
template <>
struct qzv::core::EnumNames<qzv::cloud::BandPullReason> {
  static constexpr std::string_view type = "BandPullReason";
  static constexpr std::array<std::string_view, 3> names{"background", "userAction", "decryptRecovery"};
};
template <>
struct qzv::core::EnumNames<qzv::cloud::SyncPermissionChoice> {
  static constexpr std::string_view type = "SyncPermissionChoice";
  static constexpr std::array<std::string_view, 4> names{"syncNow", "notNow", "neverAsk", "openSettings"};
};
