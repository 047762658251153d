// The account's library data key: the key-encryption key derived from the e-mail and password,
// the wrap of the data key on the account's profile row (current and pending columns, a format
// version), its resolution with a password's key, the first wrap of an account that has none, the
// fingerprint check against the profile, and the checks of a key against the remote library that
// a sync cycle runs before it pushes and pulls (the cycle's key steps).
//
// The profile's columns are reached through `ProfileKeyColumns` only; the logic here never talks
// to the backend itself. A wrap record that cannot be read is not the same as no wrap: nothing is
// derived, installed or stored from it (the cycles stay degraded until a read succeeds).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cloud/engine/library_data_key.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/keys/cycle_key_steps.h"
#include "core/json/tolerant_json.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {
class BackendClient;
}

namespace qzv::cloud::e2ee {

// The session's data key (none: no usable key on this device). The sync engine reads it.
class DataKeyProvider : public core::Notifier<std::shared_ptr<LibraryDataKey>> {
 public:
  DataKeyProvider() : Notifier(nullptr) {}
};
std::shared_ptr<LibraryDataKey> readCurrentDataKey();
DataKeyProvider& dataKeyProvider();

// The e-mail as the salt takes it: lower-cased (ICU, root locale), then trimmed.
std::string saltEmail(std::string_view email);
// PBKDF2-HMAC-SHA-256 of the password (as typed) with the salt e-mail: 100,000 iterations, 32 bytes.
core::Task<std::shared_ptr<LibraryDataKey>> deriveKeyFromPassword(std::string email, std::string password);

struct WrapRecord {
  std::optional<std::string> current;
  std::optional<std::string> pending;
  std::optional<std::int64_t> version;
  // A column of another type throws.
  static WrapRecord fromRow(const core::Json& row);
  bool hasCurrent() const;
  bool hasPending() const;
  bool isMissing() const { return !hasCurrent() && !hasPending(); }
  bool isNewerFormat() const { return !isMissing() && version.value_or(1) > 1; }
};

// What a read of the wrap columns found: the record, none (no row), or a failure.
struct WrapRead {
  std::optional<WrapRecord> record;
  bool failed = false;
};

enum class DataKeyResolutionKind { unwrapped, unwrappedFromPending, legacyDerived, wrongKek, unsupportedVersion, wrapUnreadable };
const char* resolutionName(DataKeyResolutionKind kind);
struct DataKeyResolution {
  DataKeyResolutionKind kind;
  std::shared_ptr<LibraryDataKey> key;  // none for wrongKek, unsupportedVersion, wrapUnreadable
};

std::shared_ptr<LibraryDataKey> unwrapDataKey(const LibraryDataKey& kek, std::string_view wrap);
DataKeyResolution resolveDataKey(const std::shared_ptr<LibraryDataKey>& kek, const WrapRead& read);
// Base64 of the box of the key's 32 bytes under the wrapping key, with a fresh nonce.
std::string wrapDataKey(const LibraryDataKey& key, const LibraryDataKey& wrappingKey);

// The profile row's key columns of one account.
class ProfileKeyColumns {
 public:
  virtual ~ProfileKeyColumns() = default;
  // The three wrap columns; none when the account has no profile row.
  virtual core::Task<std::optional<WrapRecord>> readWrap() = 0;
  virtual core::Task<void> updateColumns(core::Json values) = 0;
  // "e2ee_key_fingerprint" (none: null or no row).
  virtual core::Task<std::optional<std::string>> readFingerprint() = 0;
  virtual core::Task<void> writeFingerprint(std::string fingerprint) = 0;
};
std::shared_ptr<ProfileKeyColumns> profileKeyColumns(std::shared_ptr<BackendClient> client, std::string userId);

// Logs a failure ("wrap record read failed" on "e2ee") and answers failed.
core::Task<WrapRead> readWrapRecord(ProfileKeyColumns& columns);

// current := wrap, pending := null, version 1, updated now.
core::Task<void> writeWrapColumns(ProfileKeyColumns& columns, std::string wrap);

enum class E2eeKeyStatus { claimed, match, mismatch, unknown };
const char* keyStatusName(E2eeKeyStatus status);
core::Task<E2eeKeyStatus> checkKeyFingerprint(ProfileKeyColumns& columns, const DataKeyFingerprints& fingerprints);

enum class WrapMigrationOutcome { alreadyWrapped, written, foreignKey, unsupportedVersion, failed };
const char* migrationName(WrapMigrationOutcome outcome);
core::Task<WrapMigrationOutcome> ensureWrap(ProfileKeyColumns& columns, const LibraryDataKey& key,
                                            std::optional<E2eeKeyStatus> known);
// Once per user and process (again after `failed`), with the signed-in user and the session key.
core::Task<void> ensureWrapInCycle(core::Container& container, std::optional<E2eeKeyStatus> known);

enum class CryptoUnlockVerification { verified, invalidKey, unknown };
enum class RemoteE2eeProbeState { encrypted, notEncrypted, unknown };
core::Task<CryptoUnlockVerification> verifyKeyAgainstRemote(BackendClient& client, std::string userId,
                                                            const LibraryDataKey& key);
core::Task<RemoteE2eeProbeState> probeRemoteEncryption(BackendClient& client, std::string userId);
// The fingerprint check; none (logged "account key probe failed") on a failure.
core::Task<std::optional<E2eeKeyStatus>> probeAccountKey(ProfileKeyColumns& columns, const LibraryDataKey& key);

// The session key, else the stored one (installed in the provider).
core::Task<std::shared_ptr<LibraryDataKey>> restoreKeyFromStorage(core::Container& container);

// The session's key steps of a sync cycle (the program's `CycleKeySteps`): the provider's key or
// the stored one, the probes with the signed-in account's backend client, the first wrap once per
// account and process. The fingerprint probe's answer is kept for the wrap.
class CycleKeys final : public CycleKeySteps {
 public:
  explicit CycleKeys(core::Container& container) : container_(container) {}
  core::Task<std::shared_ptr<LibraryDataKey>> restoreKeyFromStorage() override;
  std::shared_ptr<LibraryDataKey> currentKey() override;
  // An owed re-key (a password change whose sweep did not finish) goes on with the loaded key.
  core::Task<void> resumeRekey() override;
  core::Task<bool> rekeyPending(std::string userId) override;
  core::Task<AccountKeyProbe> probeAccountKey(std::string userId, std::shared_ptr<LibraryDataKey> key) override;
  core::Task<RemoteEncryption> probeRemoteEncryption(std::string userId) override;
  core::Task<KeyVerification> verifyKeyAgainstRemote(std::string userId, std::shared_ptr<LibraryDataKey> key) override;
  core::Task<void> ensureWrapInCycle(std::optional<AccountKeyProbe> probe) override;

 private:
  core::Container& container_;
  std::optional<E2eeKeyStatus> status_;
};

}  // namespace qzv::cloud::e2ee
