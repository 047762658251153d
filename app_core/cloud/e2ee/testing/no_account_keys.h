// For tests of the account's screens and operations that need no encryption: an account whose
// library has no data key (nothing loaded, nothing stored, nothing to re-key).
#pragma once

#include "cloud/e2ee/account_keys.h"

namespace qzv::cloud::e2ee::testing {

class NoAccountEncryption final : public AccountKeys {
 public:
  void clearLoadedKey() override {}
  core::Task<bool> clearStoredKey() override { co_return false; }
  core::Task<void> clearIdentityAndBandKeys() override { co_return; }
  bool signInKeyAlreadyResolved() override { return false; }
  core::Task<void> resolveSessionKeyOnSignIn(std::string, std::string) override { co_return; }
  core::Task<void> ensureWrapOnSignIn() override { co_return; }
  core::Task<bool> dataKeyWriteAvailable() override { co_return false; }
  core::Task<RekeySweepReadiness> rekeySweepReadiness() override { co_return RekeySweepReadiness::ready; }
  core::Task<bool> passwordChangeRekey(std::string) override { co_return true; }
};

}  // namespace qzv::cloud::e2ee::testing
