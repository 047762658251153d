// The account's password rule and the gate of the password change: whether the local library is
// complete enough to be re-encrypted under the new password.
#pragma once

#include <optional>
#include <string_view>

#include "cloud/account/auth_service.h"

namespace qzv::cloud {

// The 32 characters of which a password needs one.
inline constexpr std::string_view passwordSpecialCharacters = "!@#$%^&*()_+-=[]{};'\\:\"|<>?,./`~";

// At least 6 characters (UTF-16 code units), a small letter, a capital and a digit (ASCII), and
// one of `passwordSpecialCharacters`.
bool isStrongPassword(std::string_view password);

enum class PasswordChangeGate { checking, allow, warn, block };
// Checking while the plan (or its readiness) is unknown; allow once a warning was acknowledged.
PasswordChangeGate passwordChangeGate(const std::optional<PasswordChangePlan>& plan, bool warningAcknowledged = false);

}  // namespace qzv::cloud
