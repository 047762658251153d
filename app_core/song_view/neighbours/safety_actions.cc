// The safety actions a relation allows.
#include "song_view/neighbours/safety_actions.h"

namespace qzv::song_view {

// Picks the actions by early returns whose order matters: `connected` is tested before the
// context, so a connected share offers disconnecting and not declining.
std::vector<SafetyAction> safetyActionsFor(const std::optional<SafetySubject>& subject, bool connected) {
  if (!subject) return {};
  if (connected) return {SafetyAction::report, SafetyAction::disconnect, SafetyAction::disconnectAndBlock};
  if (subject->context == AbuseContext::share) return {SafetyAction::report, SafetyAction::declineAndBlock};
  return {SafetyAction::report, SafetyAction::block};
}

}  // namespace qzv::song_view
