// The device's keyring copy of the account's secrets: the library data key (standard Base64 of its
// 32 bytes, under a numbered slot name so that a refused item can be left behind for a fresh one)
// and the identity seed. The desktop keyring is reached through libsecret with one schema whose
// one attribute holds the item's name; every value is text.
//
// The data key has one process-wide cache with one shared read: ten callers that ask at once see
// one keyring lookup. A clear empties the cache at once, and a lookup still running when the cache
// was cleared does not fill it again (the key does not come back after a sign-out). A refused
// write leaves the key usable for the session only (`persistDataKey` answers `sessionOnly`).
// Nothing here logs a key or a value: only outcome names, slot numbers and error kinds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/engine/library_data_key.h"
#include "core/completer.h"
#include "core/task.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}  // namespace qzv::core

namespace qzv::cloud::e2ee {

inline constexpr std::string_view kKeyringSchemaName = "com.tamberlokorvel.Credentials";
inline constexpr std::string_view kKeyringItemLabel = "Tamberlo_Korvel_Credentials";
inline constexpr std::string_view kDataKeySlotPreference = "tamberlo_korvel_encryption_key_slot";
inline constexpr std::string_view kDevDataKeyPreference = "dev_tamberlo_korvel_encryption_key";
inline constexpr std::string_view kIdentitySeedItem = "tamberlo_korvel_identity_x25519_sk";
inline constexpr std::string_view kDevIdentitySeedPreference = "dev_tamberlo_korvel_identity_x25519_sk";

// Text items by name in the desktop keyring. Failures are thrown as platform call errors
// (engine::MethodCallError) whose code holds "libsecret" and whose message is the keyring's; a
// missing item reads as none.
class SecureItemStore {
 public:
  virtual ~SecureItemStore() = default;
  virtual core::Task<std::optional<std::string>> read(std::string name) = 0;
  virtual core::Task<void> write(std::string name, std::string value) = 0;
  virtual core::Task<void> remove(std::string name) = 0;
};

// The desktop keyring over libsecret (the default collection; a locked collection that cannot be
// unlocked without asking refuses).
std::shared_ptr<SecureItemStore> makeLibsecretItemStore();

// "libsecret", "interaction_not_allowed", "auth_failed", "user_canceled", or none (also for an
// error that is not a platform call's).
std::optional<std::string> secureStoreFailureReason(const std::exception_ptr& error);

enum class DataKeyPersistOutcome { persisted, sessionOnly };

class SecureKeyStore {
 public:
  // `preferences` none: the process's preference store, opened on first use.
  SecureKeyStore(std::shared_ptr<SecureItemStore> items, std::shared_ptr<core::PreferenceStore> preferences);
  // The process's: libsecret and the process's preference store.
  static std::shared_ptr<SecureKeyStore> create(core::Container& container);

  // The preference's slot; 0 when absent or unreadable.
  int readSlot() const;
  // The stored key, from the cache after the first read (a failed read answers none until the
  // cache is cleared or a key is written).
  core::Task<std::shared_ptr<LibraryDataKey>> readDataKeyOnce();
  // Stores the key (with the recovery of the two known refusals), then caches it; a refusal is
  // thrown and leaves the cache as it was.
  core::Task<void> writeDataKey(std::shared_ptr<LibraryDataKey> key);
  // Empties the cache, deletes the slot's item and the old preference copy; true when both went.
  core::Task<bool> clearDataKey();
  core::Task<int> rotateSlot(int slot);
  // How many keyring lookups of the data key have run (for the checks of the shared read).
  int storeReads() const { return storeReads_; }
  // The keyring the key store writes to (the identity seed is kept beside the data key).
  std::shared_ptr<SecureItemStore> items() const { return items_; }

 private:
  core::Task<void> ensurePreferences();
  core::Task<std::shared_ptr<LibraryDataKey>> readFromStore(std::uint64_t generation);
  core::Task<void> writeWithRecovery(std::string value);

  std::shared_ptr<SecureItemStore> items_;
  std::shared_ptr<core::PreferenceStore> preferences_;
  bool loaded_ = false;
  std::shared_ptr<LibraryDataKey> cachedKey_;
  std::optional<core::Completer<std::shared_ptr<LibraryDataKey>>> pendingRead_;
  std::uint64_t generation_ = 0;  // raised by every clear and write: a read of an older one is stale
  int storeReads_ = 0;
};

SecureKeyStore& secureKeyStore();

// Stores the key; a refusal logs "key could not be saved on this device; active for this session
// only" on "e2ee" with the step and answers sessionOnly. Never throws.
core::Task<DataKeyPersistOutcome> persistDataKey(SecureKeyStore& store, std::shared_ptr<LibraryDataKey> key,
                                                 std::string step);

// The stored identity seed's text forms: "<user id>:<seed>" bound, the seed alone unbound.
std::string bindSeedText(std::string_view userId, std::string_view seed);
// (bound user id or none, seed): a ":" at position 1 or later binds, else the whole text is the seed.
std::pair<std::optional<std::string>, std::string> splitSeedBinding(std::string_view stored);

// Removes the old plaintext preference copies of the data key and of the identity seed (at every
// start; they are never read). Failures are logged by kind and otherwise ignored.
core::Task<void> removePlaintextKeyCopies(core::PreferenceStore& preferences);

}  // namespace qzv::cloud::e2ee
