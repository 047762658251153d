// The signed-in member's band keys: `BandKeyService` opens the member's own wrap (a sealed box of
// the band key in band_keys, addressed to the member's identity public key), caches the key, runs
// one unwrap per band at a time, pauses 60 s after an unwrap that found no wrap, tombstones a wrap
// it cannot open (the request for a new one; at most once an hour per band, and only when this
// device's identity is the account's escrowed one), notices a band's key changing, and forgets
// everything when the signed-in user changes. It also wraps the key for the other members
// (distribution), mints a band's first key on its owner's device (provisioning, with the pending
// set that survives restarts in app_meta "band_keys_provision_pending") and converges an identity
// that diverged from its escrow.
//
// Two devices that mint at once: the server's partial unique index (one active wrap per band and
// member) refuses the second insert; that device then adopts the wrap that is there instead of
// keeping a key nobody else can open.
//
// Keys and wraps never reach a log line: lines carry "v2:" fingerprints, outcome names and errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/backend/realtime_client.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/keys/identity_keys.h"
#include "cloud/sync_schedule/band_key_chores.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::cloud {
class BackendClient;
}

namespace qzv::bands {

using cloud::e2ee::Bytes;
using cloud::e2ee::ByteView;

enum class WrapOutcome { skipped, alreadyExists, inserted, refreshed, failed };
std::string_view wrapOutcomeName(WrapOutcome outcome);

struct DistributionResult {
  int total = 0;    // active membership rows of the band
  int visited = 0;  // members for which `wrapForMember` gave an outcome
};

struct ReEncryptResult {
  int reencrypted = 0;
  int skippedUndecryptable = 0;
  int failed = 0;
};

// Base64 SHA-256 of the band key followed by the recipient's public key.
std::string wrapSignature(ByteView bandKey, ByteView recipientPublicKey);

// `bumpRefreshTick`: raises an integer tick by one and gives the new value.
std::int64_t bumpRefreshTick(core::Notifier<std::int64_t>& tick);

// The ids as a JSON array sorted ascending.
std::string encodeBandIdSet(const std::set<std::string>& ids);
// The set of a stored value: missing, empty, not JSON or not an array gives the empty set;
// elements are taken as texts.
std::set<std::string> decodeBandIdSet(const std::optional<std::string>& value);

// The bands whose key provisioning is still owed (app_meta "band_keys_provision_pending").
class BandKeyProvisionFlags {
 public:
  explicit BandKeyProvisionFlags(database::LibraryDatabase& database) : database_(database) {}
  core::Task<std::set<std::string>> read();
  core::Task<void> add(std::string bandId);
  core::Task<void> clear(std::string bandId);
  core::Task<void> setPending(std::set<std::string> ids);

 private:
  database::LibraryDatabase& database_;
};

// What the service reads of the program: the signed-in user, the backend client, the library,
// the identity, the wall clock, and the hooks of the band copy service and the schedule.
struct BandKeyEnvironment {
  std::function<std::optional<std::string>()> userId;
  std::function<std::shared_ptr<cloud::BackendClient>()> client;
  std::function<database::LibraryDatabase&()> database;
  std::function<cloud::e2ee::IdentityKeys&()> identity;
  std::function<std::chrono::system_clock::time_point()> now;

  // The program's: the container's user, client, library and identity, and its clock.
  static BandKeyEnvironment of(core::Container& container);
};

class BandKeyService final : public cloud::BandKeyChores {
 public:
  // The process's one service, over the container's account, client, library and identity.
  static std::shared_ptr<BandKeyService> create(core::Container& container);
  explicit BandKeyService(BandKeyEnvironment environment);
  BandKeyService(const BandKeyService&) = delete;
  BandKeyService& operator=(const BandKeyService&) = delete;

  // Raised when a band's key fingerprint is recorded first or changes, and after the identity
  // converged: readers of decrypted band data read again.
  core::Notifier<std::int64_t>& bandKeyRefreshTick() { return refreshTick_; }
  // Raised only when a band's key changes from a fingerprint seen before: copies are republished.
  core::Notifier<std::int64_t>& bandKeyRotationTick() { return rotationTick_; }

  // The band copy service's cached copies of a band are dropped through this (forgetBand).
  void setDropCachedBandCopies(std::function<void(const std::string&)> drop) { dropCachedBandCopies_ = std::move(drop); }
  // Re-encrypts a band's copies after a mint replaced a key this device still knew.
  void setReEncryptAfterRotation(std::function<core::Task<ReEncryptResult>(std::string, Bytes, Bytes)> fn) {
    reEncrypt_ = std::move(fn);
  }
  // Pulls one band's tables at once (a new own wrap arrived with another key).
  void setBandPullRequest(std::function<void(const std::string&)> fn) { requestBandPull_ = std::move(fn); }

  // ---- keys
  core::Task<std::optional<Bytes>> bandKeyFor(std::string bandId);
  core::Task<std::optional<Bytes>> unwrap(std::string bandId);
  core::Task<std::optional<database::BandKey>> fetchOwnWrap(std::string bandId, std::string userId);
  core::Task<std::optional<database::BandKey>> findLocalBandKeyRow(std::string bandId, std::string userId);
  core::Task<void> tombstoneWrap(std::string bandId, std::string rowId);
  void noteRotation(const std::string& bandId, const std::string& fingerprint);
  bool hasCachedKey(const std::string& bandId);
  std::optional<Bytes> cachedKey(const std::string& bandId) const;
  void resetOnUserChange();
  void clearCaches();
  void forgetBand(const std::string& bandId, bool keepRefreshTime = false);
  core::Task<std::optional<Bytes>> forceBandKeyRefresh(std::string bandId, std::string triggerSource,
                                                       std::optional<std::string> recoveryCycleId = std::nullopt);
  // Asks for a new wrap of the signed-in member's band key after copies of the band did not open:
  // one request per band at a time (a second caller shares the first's). The band's owner never asks
  // itself; a wrap that still opens with this device's identity is kept (the copies are what is
  // wrong, not the wrap); else the wrap is tombstoned here and on the server.
  core::Task<void> requestForcedRewrap(std::string bandId, std::string triggerSource, std::string recoveryCycleId);
  // The key to seal a publish with: the cached key, checked against the own server wrap at most
  // every 10 minutes on a member's device (the band's owner trusts its cache).
  core::Task<std::optional<Bytes>> keyForPublish(std::string bandId);

  // ---- distribution
  core::Task<void> ensureAndDistributeOnce(std::string bandId, std::string triggerSource);
  // `ensureAndDistributeOnce` without waiting for it (its failure is logged); it ends with this
  // service, so a run still waiting when the service goes leaves nothing behind.
  void prefetchForBand(std::string bandId, std::string triggerSource);
  core::Task<void> ensureAndDistribute(std::string bandId, std::string triggerSource);
  core::Task<DistributionResult> distributeWraps(std::string bandId, bool force, std::string callerUserId);
  core::Task<WrapOutcome> wrapForMember(std::string bandId, std::string recipient, bool force = false);
  core::Task<void> dedupeBandKeyRows(std::string bandId, std::string recipient);
  core::Task<void> memberGapFill(std::string bandId, std::string userId, std::string triggerSource);
  // A change event of band_keys: "type" ("INSERT", "UPDATE", "DELETE"), "record", "old_record".
  core::Task<void> onMemberBandKeyTombstone(nlohmann::json event, std::string myUserId);
  core::Task<void> onOwnBandKeyChange(nlohmann::json event, std::string bandId);
  // A change on the "band_keys:" channel of the signed-in user, handed to the handlers above.
  core::Task<void> onBandKeyChange(cloud::PostgresChange change, std::string myUserId);

  // ---- provisioning
  core::Task<void> provisionOnCreate(std::string bandId);
  // The cycle's chore after its push: the pending bands retried (or dropped when not the user's).
  core::Task<std::set<std::string>> retryProvisionAfterPush() override;
  // The ids of the user's bands whose key is not on this device, each asked for again at most
  // every 300 s unless forced.
  core::Task<std::vector<std::string>> missingBandKeyCheck(bool force) override;

  // ---- identity
  core::Task<bool> reconcileWithEscrowOnce(std::string triggerSource, bool force = false);

  int unwrapsStarted() const { return unwrapsStarted_; }

 private:
  using Clock = std::chrono::system_clock;
  core::Task<bool> identityIsCanonical();
  core::Task<std::optional<Bytes>> runUnwrap(std::string bandId);
  core::Task<bool> reconcileWithEscrow(std::string triggerSource);
  core::Task<std::map<std::string, Bytes>> harvestBandKeys(std::string userId, cloud::e2ee::IdentityKeyPair old);
  core::Task<bool> selfRewrap(std::string bandId, std::string userId, cloud::e2ee::IdentityKeyPair pair, Bytes key);
  core::Task<std::optional<Bytes>> runForcedRefresh(std::string bandId, std::string triggerSource,
                                                    std::optional<std::string> recoveryCycleId);
  core::Task<std::optional<database::Band>> localBand(std::string bandId);
  core::Task<void> storeLocalWrap(database::BandKeysCompanion values);
  core::Task<std::optional<Bytes>> adoptExistingWrap(std::string bandId, std::string userId);
  void cacheKey(const std::string& bandId, Bytes key);
  std::shared_ptr<cloud::BackendClient> requireClient() const;
  Clock::time_point now() const { return env_.now(); }
  core::Task<void> runForcedRewrap(std::string bandId, std::string triggerSource, std::string recoveryCycleId);

  BandKeyEnvironment env_;
  std::map<std::string, cloud::e2ee::SecretKey> bandKeys_;
  std::map<std::string, std::string> keyFingerprints_;
  std::map<std::string, core::Completer<void>> distributionsInFlight_;
  std::map<std::string, core::Completer<std::optional<Bytes>>> forcedRefreshesInFlight_;
  std::map<std::string, core::Completer<std::optional<Bytes>>> unwrapsInFlight_;
  std::map<std::string, core::Completer<void>> rewrapsInFlight_;
  std::map<std::string, Clock::time_point> unwrapRetryAfter_;
  bool reconcileRan_ = false;
  std::optional<core::Completer<bool>> reconcileInFlight_;
  std::map<std::string, Clock::time_point> lastTombstoneAt_;
  std::map<std::string, Clock::time_point> lastMintAt_;
  std::map<std::string, Clock::time_point> lastForcedRefreshAt_;
  std::map<std::string, std::string> wrapSignatures_;
  std::optional<std::string> currentUserId_;
  std::map<std::string, Clock::time_point> lastGapFillCheckAt_;
  std::map<std::string, Clock::time_point> lastMissingKeyCheckAt_;
  std::map<std::string, Clock::time_point> lastPublishKeyCheckAt_;
  core::Notifier<std::int64_t> refreshTick_{0};
  core::Notifier<std::int64_t> rotationTick_{0};
  std::function<void(const std::string&)> dropCachedBandCopies_;
  std::function<core::Task<ReEncryptResult>(std::string, Bytes, Bytes)> reEncrypt_;
  std::function<void(const std::string&)> requestBandPull_;
  int unwrapsStarted_ = 0;
  core::Lifetime lifetime_;  // last
};

}  // namespace qzv::bands
