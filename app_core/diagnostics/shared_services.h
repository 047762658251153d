// Small services shared by the support paths and other subsystems.
#pragma once

#include <string>

#include "core/notifier.h"

namespace qzv::diagnostics {

// Whether the backend client has been initialised; false at process start. The provider that
// hands out the backend client watches it.
class BackendReadyFlag : public core::Notifier<bool> {
 public:
  BackendReadyFlag() : core::Notifier<bool>(false) {}
};

// Sets the flag (the backend bootstrap calls it after a successful initialisation).
void markBackendReady(BackendReadyFlag& flag);

// The secure-storage key of the local data key of `slot`: the base name for slot 0 and below,
// "<base>_s<slot>" above.
inline constexpr const char* kDataKeyBaseName = "tamberlo_korvel_encryption_key";
std::string dataKeySlotName(int slot);

}  // namespace qzv::diagnostics
