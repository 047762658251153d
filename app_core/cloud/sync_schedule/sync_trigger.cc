// The sync requests' labels and the rules of their kinds.
#include "cloud/sync_schedule/sync_trigger.h"

namespace qzv::cloud {

// Turns a trigger into its log label and into the run reason that tells user requests from
// automatic ones, from the trigger's own fields alone.
std::string SyncTrigger::label() const {
  switch (kind) {
    case SyncTriggerKind::manual: return "manual";
    case SyncTriggerKind::localWrite: return "local-write";
    case SyncTriggerKind::connectivity: return "connectivity";
    case SyncTriggerKind::auth: return restore ? "auth-restore" : "auth";
    case SyncTriggerKind::lifecycle: return "lifecycle";
    case SyncTriggerKind::encryptionUnlock: return "encryption-unlock";
    case SyncTriggerKind::fullSync: return "full-sync";
    case SyncTriggerKind::bandScope: {
      // The suffixes add up in a fixed order: band "b7" with force and join gives
      // "band-scope:b7(force)(join)".
      std::string text = "band-scope:" + bandId;
      if (force) text += "(force)";
      if (recovery) text += "(recovery)";
      if (join) text += "(join)";
      return text;
    }
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about an unhandled kind.
  return "manual";
}

SyncRunReason runReasonForTrigger(const SyncTrigger& trigger) {
  switch (trigger.kind) {
    case SyncTriggerKind::manual:
    case SyncTriggerKind::encryptionUnlock: return SyncRunReason::userInitiated;
    case SyncTriggerKind::bandScope:
      return trigger.join ? SyncRunReason::userInitiated : SyncRunReason::scheduledOrAutomatic;
    // A newly added kind counts as automatic unless it gets a case above.
    default: return SyncRunReason::scheduledOrAutomatic;
  }
}

}  // namespace qzv::cloud
