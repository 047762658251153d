// Small services shared by the support paths and other subsystems.
#pragma once

#include <string>

namespace qzv::diagnostics {

// The secure-storage key of the local data key of `slot`: the base name for slot 0 and below,
// "<base>_s<slot>" above.
inline constexpr const char* kDataKeyBaseName = "tamberlo_korvel_encryption_key";
std::string dataKeySlotName(int slot);

}  // namespace qzv::diagnostics
