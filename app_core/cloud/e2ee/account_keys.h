// What the account's operations need of end-to-end encryption: the loaded and the stored data key,
// the key work of sign-in and sign-up, and the re-key of a password change. Encryption implements
// it (`LibraryAccountKeys`, session_keys.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud::e2ee {

// Whether the local library can be re-encrypted as a whole for a new password.
enum class RekeySweepReadiness { ready, coverageUnknown, mirrorEmpty, mirrorIncomplete, mirrorStale };

// The sync request the password change makes before its re-key (a cycle of the user's own, with
// its pull), awaited. Until the schedule connects it (at its start) nothing is requested.
struct RekeySyncNow {
  std::function<core::Task<void>()> syncNow = []() -> core::Task<void> { co_return; };
};

class AccountKeys {
 public:
  static constexpr std::string_view kSeamName = "cloud::e2ee::AccountKeys";
  virtual ~AccountKeys() = default;
  // Empties the loaded data key (no key of the previous account stays loaded).
  virtual void clearLoadedKey() = 0;
  // Deletes the stored data key; answers whether the secure store was cleared. Never throws.
  virtual core::Task<bool> clearStoredKey() = 0;
  // Forgets the identity (its stored seed only when the escrow gives it back) and the in-memory
  // band key caches. Never throws.
  virtual core::Task<void> clearIdentityAndBandKeys() = 0;
  virtual bool signInKeyAlreadyResolved() = 0;
  // Derives the key-encryption key from the password and resolves, verifies and stores the
  // account's data key.
  virtual core::Task<void> resolveSessionKeyOnSignIn(std::string email, std::string password) = 0;
  // Started after sign-in and sign-up, not awaited; reports through its own log lines.
  virtual core::Task<void> ensureWrapOnSignIn() = 0;
  // Whether the data key can be wrapped again under a new password (else the library is swept).
  virtual core::Task<bool> dataKeyWriteAvailable() = 0;
  virtual core::Task<RekeySweepReadiness> rekeySweepReadiness() = 0;
  // Re-protects the library under the new password; answers whether the sweep completed.
  virtual core::Task<bool> passwordChangeRekey(std::string newPassword) = 0;
};

AccountKeys& accountKeys();
std::vector<core::SeamKey> accountKeySeams();

// Puts the key part of a sign-out (empty the loaded key, delete the stored one) on the bootstrap's
// clearing of the stored data key, so a dead stored session and a backend switch clear it too.
void registerStoredKeyClearing(core::Container& container);

// The body of the account's sign-out: empties the loaded key, deletes the stored one ("cleared on
// sign out" on "e2ee"), clears the identity and band keys, deletes this device's user_devices row
// of the signed-in account ("sign_out_delete_ok" / "sign_out_delete_err" on "device_registry"),
// empties app_meta "last_signed_in_email" and signs out locally, once more when the first attempt
// fails; the second failure is thrown.
core::Task<void> clearKeysOnSignOut(core::Container& container);

}  // namespace qzv::cloud::e2ee
