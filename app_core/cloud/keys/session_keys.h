// The data key's way onto this device and off it again: the key steps of sign-in and sign-up (the
// password's key resolved against the account's wrap, stored in the keyring, the first wrap or the
// key-changed prompt), the unlock with e-mail and password when the stored key is missing or does
// not read the account's data, "Use this key from now on", and what a sign-out forgets.
//
// No password, key or wrapped key reaches a log line or an error text: lines carry outcome names,
// steps, error kinds and "v2:" fingerprints.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/e2ee/account_keys.h"
#include "cloud/keys/data_key.h"
#include "core/task.h"
#include "widgets/friendly_error.h"

namespace qzv::core {
class Container;
class StartupSteps;
}  // namespace qzv::core

namespace qzv::cloud::e2ee {

// The password's key opens neither wrap, or opens no sealed value of the account's songs.
class EncryptionPasswordRejected : public widgets::WrongEncryptionPasswordError {};

// The unlock was given an e-mail that is not the signed-in account's: nothing is derived.
class UnlockEmailNotSignedIn : public core::Exception {
 public:
  UnlockEmailNotSignedIn() : core::Exception("UnlockEmailNotSignedIn") {}
};

// The sync request after a key arrived (the scheduler's "encryption-unlock" trigger). `always`
// false: only when a cycle waits for a key (the state's encryption lock) or one is running. Until
// the schedule connects itself here (at its start) nothing is requested.
struct EncryptionUnlockSync {
  std::function<void(bool always)> request = [](bool) {};
};

// The unlock's step names, in order.
inline constexpr const char* kUnlockSteps[] = {"client", "derive", "wrap", "verify", "persist", "cursor"};

class LibraryAccountKeys final : public AccountKeys {
 public:
  explicit LibraryAccountKeys(core::Container& container) : container_(container) {}
  void clearLoadedKey() override;
  core::Task<bool> clearStoredKey() override;
  core::Task<void> clearIdentityAndBandKeys() override;
  bool signInKeyAlreadyResolved() override { return false; }
  core::Task<void> resolveSessionKeyOnSignIn(std::string email, std::string password) override;
  core::Task<void> ensureWrapOnSignIn() override;
  // Always false: a password change re-keys the library, it never wraps the old key again.
  core::Task<bool> dataKeyWriteAvailable() override;
  core::Task<RekeySweepReadiness> rekeySweepReadiness() override;
  core::Task<bool> passwordChangeRekey(std::string newPassword) override;

  // The resolution of the sign-in (also for the checks).
  core::Task<DataKeyResolution> resolveOnSignIn(std::string email, std::string password);

 private:
  core::Container& container_;
};

// What the password change's mirror of trashed server songs did.
struct TrashRowPreflightCounts {
  int failed = 0, mirrored = 0, stillMissing = 0, unreadable = 0;
};
// Mirrors, opened with the session's (old) key, the account's trashed server songs that the local
// database lacks, so that the sweep seals them again too; 100 ids a request. Never throws.
core::Task<TrashRowPreflightCounts> trashRowPreflight(core::Container& container);

// current := pending of an interrupted password change; failures are logged.
core::Task<void> promotePendingWrap(core::Container& container, std::string pending);

// The unlock's steps; `step` tells where a failure happened. Throws EncryptionPasswordRejected,
// UnlockEmailNotSignedIn or an AuthErrorMessage.
core::Task<void> unlockEncryptionSteps(core::Container& container, std::string email, std::string password,
                                       std::string& step);
// Runs the steps with the auth service's state busy, then failed with the error or idle; logs
// "unlock_e2ee" on "auth".
core::Task<void> unlockEncryption(core::Container& container, std::string email, std::string password);

// "Use this key from now on": this device's key fingerprint becomes the account's and the prompt
// closes; without a user, client or key nothing is written and the prompt stays. Answers whether
// it was written.
core::Task<bool> adoptDeviceKeyForAccount(core::Container& container);

// The program's encryption: the key store, the data key provider under the sync engine, the stored
// key's clearing, the error texts, and the start-up step that removes the old plaintext copies and
// restores the stored key once the session is known (or clears it when nobody is signed in).
void registerAccountEncryption(core::Container& container);
void registerAccountEncryptionStartup(core::StartupSteps& startup);

}  // namespace qzv::cloud::e2ee
