// The signed-in account's X25519 identity: one key pair for all of the account's devices, so that
// band keys sealed to it open everywhere.
//
// - The private key is a 32-byte seed in the keyring (item "tamberlo_korvel_identity_x25519_sk"),
//   stored bound to the account ("<user id>:<seed>"); an unbound seed of an older version is loaded
//   only once the server shows it is this account's (its public key on the profile or in the
//   escrow, or an escrow with another key that the next reconcile converges to). When the server
//   cannot be asked, the unbound seed is neither loaded nor published nor escrowed this time, and
//   it stays stored.
// - The public key is published on profiles.public_key, but only while the escrow holds the same
//   key (or no escrow exists even after an upload): a profile never names a key other devices
//   cannot recover.
// - The seed is escrowed once per account in user_identity_escrow, sealed under a key derived from
//   the account's recovery secret in user_recovery_secrets; the first escrow and the first secret
//   stored win. A recovery is accepted only when the unwrapped seed derives the escrow's public key.
//
// Restore order: the stored seed (bound to this account, or proven unbound), the escrow, a new key
// pair. No seed, secret or private key reaches a log line or a console line: lines carry the first
// 8 characters of public keys and error kinds.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cloud/e2ee/box_formats.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud::e2ee {

class SecureItemStore;

struct IdentityKeyPair {
  X25519KeyPair keyPair;
  Bytes publicKey;  // a copy of keyPair.publicKey
  static IdentityKeyPair fromSeed(ByteView seed);
  // Standard Base64 of the 32 public-key bytes (44 characters).
  std::string publicKeyText() const { return base64Encode(publicKey); }
};

struct EscrowedIdentity {
  std::string seed;  // Base64 of the 32 seed bytes
  IdentityKeyPair keyPair;
};

// The account's escrow row; exists only when both texts are non-empty after trimming.
struct EscrowRecord {
  std::string publicKey;
  std::string wrapped;
};

enum class StoredSeedDecision { load, loadAndBind, ignore, unverified };

// HKDF-SHA-256 of the recovery secret, salted with the user id, with the escrow label.
SecretKey identityWrapKey(ByteView recoverySecret, std::string_view userId);
// Base64 of nonce (12) ‖ ciphertext (32) ‖ tag (16).
std::string wrapIdentitySeed(ByteView seed, const SecretKey& wrapKey);
// None for bad Base64, 28 bytes or fewer, or a box that does not open.
std::optional<Bytes> unwrapIdentitySeed(std::string_view wrapped, const SecretKey& wrapKey);
// The first 8 characters of a Base64 public key (log data only).
std::string publicKeyPreview(std::string_view publicKey);

// What an unbound stored seed is, given what the server said; `profileKey` or `escrow` none with
// `readFailed` when a read failed.
StoredSeedDecision decideUnboundSeed(const std::string& localKey, const std::optional<std::string>& profileKey,
                                     const std::optional<EscrowRecord>& escrow, bool readFailed);

class IdentityKeys {
 public:
  // `items` none: the process's keyring (the secure key store's).
  IdentityKeys(core::Container& container, std::shared_ptr<SecureItemStore> items = nullptr);

  // The signed-in account's identity; one load for all callers. None when signed out, when the
  // keyring refuses, or when a stored unbound seed's owner cannot be checked.
  core::Task<std::optional<IdentityKeyPair>> current();
  core::Task<void> publishIfLoaded();
  core::Task<void> publishPublicKey(std::string userId, IdentityKeyPair keyPair);
  core::Task<bool> isEscrowCanonical();
  core::Task<void> ensureEscrowUploaded();
  // Cached for 60 s unless forced; request failures propagate.
  core::Task<std::optional<EscrowRecord>> readEscrow(bool force = false);
  core::Task<std::optional<EscrowedIdentity>> recoverFromEscrow();
  core::Task<void> adopt(IdentityKeyPair keyPair, std::string seed);
  core::Task<std::optional<std::string>> readSeed();
  core::Task<void> writeSeed(std::string text);
  void reset();

  // The sign-out's step: forgets the identity and deletes the stored seed only when the escrow
  // gives the same identity back; a seed that exists nowhere else stays on the device. Never throws.
  core::Task<void> releaseOnSignOut();
  core::Task<void> clearSeed();

  // How many escrow rows were read from the server (for the checks of the cache).
  int escrowReads() const { return escrowReads_; }

 private:
  core::Task<std::optional<IdentityKeyPair>> load(std::string userId);
  core::Task<std::optional<IdentityKeyPair>> restore(std::string userId);
  core::Task<StoredSeedDecision> checkUnboundSeed(std::string userId, std::string localKey);
  core::Task<void> uploadEscrow(std::string seed, IdentityKeyPair keyPair);
  // One upload at a time: a start while one runs joins it, and `escrowOnce` waits for it.
  core::Completer<void> startUploadEscrow(std::string seed, IdentityKeyPair keyPair);
  core::Task<void> escrowOnce(std::string seed, IdentityKeyPair keyPair);
  core::Task<std::optional<Bytes>> ensureRecoverySecret(std::string userId);
  core::Task<std::optional<Bytes>> readRecoverySecret(std::string userId);
  std::optional<std::string> signedInUserId() const;

  core::Container& container_;
  std::shared_ptr<SecureItemStore> items_;
  std::optional<IdentityKeyPair> keyPair_;
  std::optional<std::string> loadedForUserId_;
  std::optional<std::string> seed_;
  std::optional<core::Completer<std::optional<IdentityKeyPair>>> pendingLoad_;
  std::optional<core::Completer<void>> pendingUpload_;
  std::uint64_t generation_ = 0;  // raised by every reset: a load of an older one installs nothing
  std::optional<EscrowRecord> escrowCache_;
  std::optional<std::chrono::steady_clock::time_point> escrowReadAt_;
  int escrowReads_ = 0;
  core::Lifetime lifetime_;  // last: the loads and uploads it runs end before the rest goes
};

IdentityKeys& identityKeys();

}  // namespace qzv::cloud::e2ee
