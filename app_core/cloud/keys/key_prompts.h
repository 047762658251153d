// Shared state that the key flows raise for the root screen: the key-mismatch prompt and the
// session-only key flag.
#pragma once

#include <optional>

#include "core/notifier.h"

namespace qzv::cloud {

// The raised prompt; its one value is always false in this system.
struct KeyMismatchRaised {
  bool value = false;
  bool operator==(const KeyMismatchRaised&) const = default;
};

// None (no prompt) or raised. The root screen shows its dialog on a change from none to raised;
// the dialog's answer sets it back to none.
class KeyMismatchPrompt : public core::Notifier<std::optional<KeyMismatchRaised>> {
 public:
  KeyMismatchPrompt() : Notifier(std::nullopt) {}
  // Sets the state to raised and answers the raised value.
  KeyMismatchRaised raise();
};

// True once a library key was resolved that can be kept for this session only.
class SessionOnlyKeyFlag : public core::Notifier<bool> {
 public:
  SessionOnlyKeyFlag() : Notifier(false) {}
};

KeyMismatchPrompt& keyMismatchPrompt();
SessionOnlyKeyFlag& sessionOnlyKeyFlag();

// Sets the flag's state to true and answers true.
bool setFlagTrue(core::Notifier<bool>& flag);

}  // namespace qzv::cloud
