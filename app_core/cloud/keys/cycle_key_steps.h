// The data key's part of a sync cycle: the key it may use (the loaded one, else the stored one),
// the account's fingerprint probe, the remote library's probe and the check that the key opens
// its ciphertext, and the first wrap of an account that has none. `runCycleKeyChecks` is the one
// sequence the cycle runs; the program's steps are the session keys' (cloud/keys/data_key.h).
// A degraded cycle leaves out the tables with sealed columns and sets the sync state's encryption
// lock, on which the shell offers the unlock dialog.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/task.h"

namespace qzv::cloud {

namespace e2ee {
class LibraryDataKey;
}

// The account key probe (none: not asked, or a re-key is pending).
enum class AccountKeyProbe { verified, mismatch, unknown };
enum class RemoteEncryption { encrypted, notEncrypted, unknown };
enum class KeyVerification { verified, invalidKey, unknown };

class CycleKeySteps {
 public:
  virtual ~CycleKeySteps() = default;
  // runCycle 10: the loaded data key, else the stored one, else none; `currentKey` the one loaded now.
  virtual core::Task<std::shared_ptr<e2ee::LibraryDataKey>> restoreKeyFromStorage() = 0;
  virtual std::shared_ptr<e2ee::LibraryDataKey> currentKey() = 0;
  // runCycle 12: an interrupted re-key goes on.
  virtual core::Task<void> resumeRekey() = 0;
  // runCycle 13: a re-key is pending for the user; else the account key probe.
  virtual core::Task<bool> rekeyPending(std::string userId) = 0;
  virtual core::Task<AccountKeyProbe> probeAccountKey(std::string userId, std::shared_ptr<e2ee::LibraryDataKey> key) = 0;
  // runCycle 14.
  virtual core::Task<RemoteEncryption> probeRemoteEncryption(std::string userId) = 0;
  // runCycle 15 and 32.
  virtual core::Task<KeyVerification> verifyKeyAgainstRemote(std::string userId,
                                                             std::shared_ptr<e2ee::LibraryDataKey> key) = 0;
  virtual core::Task<void> ensureWrapInCycle(std::optional<AccountKeyProbe> probe) = 0;
};

// What the key steps found (runCycle 10-15).
struct CycleKeyCheck {
  std::shared_ptr<e2ee::LibraryDataKey> key;
  std::optional<AccountKeyProbe> probe;
  RemoteEncryption remote = RemoteEncryption::unknown;
  // Set when the cycle runs degraded: the short reason and the line for the sync channel.
  const char* degradedReason = nullptr;
  const char* degradedLine = nullptr;
  bool degraded() const { return degradedReason != nullptr; }
};
// The key, the probes, the verification when the remote library is sealed, and the wrap when the
// cycle is not degraded.
core::Task<CycleKeyCheck> runCycleKeyChecks(CycleKeySteps& steps, std::string userId);

}  // namespace qzv::cloud
