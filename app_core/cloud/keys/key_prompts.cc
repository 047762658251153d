// Shared state that the key flows raise for the root screen: the key-mismatch prompt and the
// session-only key flag.
#include "cloud/keys/key_prompts.h"

#include "core/container.h"

namespace qzv::cloud {

KeyMismatchRaised KeyMismatchPrompt::raise() {
  const KeyMismatchRaised raised{};
  set(raised);
  return raised;
}

KeyMismatchPrompt& keyMismatchPrompt() { return core::Container::global().get<KeyMismatchPrompt>(); }
SessionOnlyKeyFlag& sessionOnlyKeyFlag() { return core::Container::global().get<SessionOnlyKeyFlag>(); }

bool setFlagTrue(core::Notifier<bool>& flag) {
  flag.set(true);
  return true;
}

}  // namespace qzv::cloud
