// Publishing a member's songs into bands as band copies, and everything that writes band copies
// from a member's device: one publish (`publishOne`: the hash token check, the rebase on a newer
// copy, insert or rewrite, the local mirror), serialised per song by `BandPublishQueue`, which
// also keeps the publishes and take-backs still owed to a band (offline, no key, refused) in
// app_meta so that they survive a restart and the sync cycle retries them; the entry points
// (after a song edit, for a band's set lists, on the user's request, when a set list is given a
// band), relinking a copy to another library song, taking a song back from a band, and saving an
// edited text straight into the band copies of a song the member sees only as a band copy.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bands/band_copies.h"
#include "core/completer.h"
#include "core/json/tolerant_json.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "setlists/setlist_seams.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

enum class BandPublishOutcome { published, skipped, peerOwned, failed, unreachable, refused };
std::string_view bandPublishOutcomeName(BandPublishOutcome outcome);

// An offline or time-out failure (the backend could not be reached): the publish waits.
bool isOfflineOrTimeoutError(const std::exception_ptr& error);

// `applyBandPayloadToSong`: writes into the local song each of the published fields whose value
// in `fields` differs from the song's (missing title and artist as the empty text), as a system
// change without new times; it is pushed like any other song edit.
core::Task<void> applyBandPayloadToSong(database::LibraryDatabase& database, const database::Song& song,
                                        const core::Json& fields);

// Another member owns the song's copies in the band: the owners of its live local copies and those
// seen on the server (empty ids left out) are known and the account is not among them.
bool isPeerOwnedSong(const std::string& accountId, std::set<std::string> localOwners,
                     const std::set<std::string>& serverOwners);

// A relink whose band copy could not be opened yet: the copy as fetched and the new target song.
struct PendingRelink {
  std::string payload;
  database::DateTime bandTime;
  core::Json localFields;
  database::DateTime localTime;
  bool operator==(const PendingRelink&) const = default;
};

// One publish still owed to a band.
struct DeferredBandPublish {
  std::string accountId;
  std::optional<core::Json> baseFields;
  std::optional<database::DateTime> baseTime;
  std::optional<PendingRelink> pendingRelink;
  int refusals = 0;
  // Holds both base fields and base time, or a pending relink.
  bool full() const { return (baseFields && baseTime) || pendingRelink; }
  bool hasBase() const { return baseFields && baseTime; }
  bool operator==(const DeferredBandPublish&) const = default;
};

// A take-back whose server tombstone was not written yet (the copy is gone on this device).
struct OwedTombstone {
  std::string accountId;
  std::string triggerSource;
  bool operator==(const OwedTombstone&) const = default;
};

struct PublishOptions {
  std::optional<core::Json> baseFields;
  std::optional<database::DateTime> baseTime;
  std::optional<PendingRelink> pendingRelink;
  bool batched = false;                   // use `prefetched` (also its absence) instead of fetching
  std::optional<BandCopyRow> prefetched;
  std::set<std::string> serverOwners;     // owners of live copies of the song seen on the server
  bool quiet = false;
  bool deferred = false;
  std::string triggerSource;
};

// The publish chain (publishes of one song id run one after another, whatever their band) and the
// owed entries, stored in app_meta "band_publish_deferred" on every change and read back on first
// use.
class BandPublishQueue {
 public:
  static constexpr const char* kStoreKey = "band_publish_deferred";
  using Entries = std::map<std::string, std::map<std::string, DeferredBandPublish>>;  // band, song
  using Tombstones = std::map<std::string, std::map<std::string, OwedTombstone>>;     // band, song

  explicit BandPublishQueue(database::LibraryDatabase& database)
      : database_([&database]() -> database::LibraryDatabase& { return database; }) {}
  // The library is asked for on first use (the queue is made before the library opens).
  explicit BandPublishQueue(std::function<database::LibraryDatabase&()> database) : database_(std::move(database)) {}

  // Reads the stored entries once (later calls wait for the first).
  core::Task<void> load();
  // Runs `step` after every publish chained for the song before it; the chain's tail never fails.
  core::Task<BandPublishOutcome> chain(std::string songId, std::function<core::Task<BandPublishOutcome>()> step);

  const DeferredBandPublish* entry(const std::string& bandId, const std::string& songId) const;
  bool owesSong(const std::string& songId) const;
  const Entries& entries() const { return entries_; }
  const Tombstones& tombstones() const { return tombstones_; }

  // Settles the entry of the song by the outcome (and stores the result).
  core::Task<void> onOutcome(std::string bandId, BandPublishOutcome outcome, std::string accountId, std::string songId,
                             std::optional<core::Json> baseFields, std::optional<database::DateTime> baseTime,
                             std::optional<PendingRelink> pendingRelink);
  // Drops the entries and tombstones of every account but this one.
  core::Task<void> keepOnlyAccount(std::string accountId);
  core::Task<void> oweTombstone(std::string bandId, std::string songId, OwedTombstone owed);
  core::Task<void> settleTombstone(std::string bandId, std::string songId);

  // The stored form, and back (unreadable parts are dropped).
  static std::string encode(const Entries& entries, const Tombstones& tombstones);
  static std::pair<Entries, Tombstones> decode(const std::optional<std::string>& text);

 private:
  core::Task<void> store();
  void remove(const std::string& bandId, const std::string& songId);

  std::function<database::LibraryDatabase&()> database_;
  Entries entries_;
  Tombstones tombstones_;
  bool loaded_ = false;
  bool readFailed_ = false;  // the stored entries could not be read: they are never overwritten
  std::optional<core::Completer<void>> loading_;
  std::map<std::string, core::Completer<void>> tails_;  // song id to the tail of its chain
};

struct UnpublishResult {
  bool ran = false;       // false without a signed-in account
  bool serverOk = false;  // the server's copy got its tombstone (or there was none)
};

class BandPublisher final : public setlists::BandSongPublishing {
 public:
  struct Environment {
    BandSongSync::Environment copies;
    // Keeps the member's text as a conflict copy of the song: the copy's id and title, or none.
    std::function<core::Task<std::optional<std::pair<std::string, std::string>>>(std::string songId, std::string text)>
        keepConflictCopy;
    // Tells of a conflict copy kept (copy id, copy title, song title).
    std::function<void(std::string, std::string, std::string)> announceConflictCopy;
    static Environment of(core::Container& container);
  };
  static std::shared_ptr<BandPublisher> create(core::Container& container);
  BandPublisher(BandSongSync& copies, Environment environment);
  BandPublisher(const BandPublisher&) = delete;
  BandPublisher& operator=(const BandPublisher&) = delete;

  BandPublishQueue& queue() { return queue_; }

  core::Task<BandPublishOutcome> publishOne(std::string bandId, std::string songId, Bytes key, std::string accountId,
                                            PublishOptions options);
  // Through the publish chain; in deferred mode the outcome settles the owed entry and errors
  // become refused, otherwise they reach the caller.
  core::Task<BandPublishOutcome> enqueue(std::string bandId, Bytes key, std::string accountId, std::string songId,
                                         PublishOptions options);
  // The deferred-mode publish: another account's song settles as peerOwned, no key as refused.
  core::Task<BandPublishOutcome> enqueueBandPublish(std::string bandId, std::string accountId, std::string songId,
                                                    std::string triggerSource,
                                                    std::optional<core::Json> baseFields = std::nullopt,
                                                    std::optional<database::DateTime> baseTime = std::nullopt,
                                                    std::optional<PendingRelink> pendingRelink = std::nullopt);
  // The cycle's retry of the owed publishes and take-backs; the number of publishes attempted.
  core::Task<int> retryDeferredPublishes();
  // A publish of the song is still owed to some band (its local edit has not reached the band).
  core::Task<bool> hasDeferredPublish(std::string songId);

  // ---- entry points
  core::Task<void> publishSongsForBand(std::string bandId, std::string triggerSource, bool systemOrigin);
  core::Task<void> publishForSong(std::string songId);
  core::Task<std::vector<std::string>> bandsHoldingSong(std::string songId);
  core::Task<void> publishOneGuarded(std::string bandId, std::string songId, std::string triggerSource);
  // setlists::BandSongPublishing: a set list's songs published to its band (one by one for a
  // song added or a set list given the band, else all songs of the band's set lists).
  core::Task<void> publishSongsForBand(std::string bandId, std::vector<std::string> songIds, std::string reason) override;
  // Republishes the band's copies after its key changed (the rotation listener).
  void followKeyRotations();
  // Every band of the account brought up to date: its pull, its key handed out, its set lists'
  // songs published.
  core::Task<void> reconcileMyBands();
  // After a finished sync cycle: `reconcileMyBands` started in the background, once per account
  // and process.
  void reconcileAfterCycle();

  // ---- relink and take back
  core::Task<bool> relinkBandSong(std::string bandId, std::string oldSongId, std::string newSongId);
  core::Task<std::optional<std::pair<database::DateTime, core::Json>>> catchUpPendingRelink(
      Bytes key, PendingRelink pending, std::string bandId, std::string songId, std::string triggerSource);
  core::Task<std::optional<core::Json>> openBandCopyForRelink(std::string bandId, std::string payload);
  core::Task<UnpublishResult> unpublishFromBand(std::string bandId, std::string songId, std::string triggerSource);

  // ---- the band-copy path of a save
  using FieldChanges = std::function<core::Json(const core::Json& openedFields)>;
  core::Task<bool> editBandSongPayload(FieldChanges change, std::string songId);
  core::Task<std::optional<std::string>> bandCopyText(std::string songId);

 private:
  std::optional<std::string> account() const { return env_.copies.keys.userId(); }
  database::LibraryDatabase& database() const { return env_.copies.keys.database(); }
  std::string nowText() const;
  // The server tombstone of the band's copy of the song: true when written or when there is none.
  core::Task<bool> writeTombstone(std::string bandId, std::string songId);

  BandSongSync& copies_;
  Environment env_;
  BandPublishQueue queue_;
  std::optional<std::string> reconciledAccount_;
  sigc::connection rotationWatch_;
  core::Lifetime lifetime_;  // last
};

}  // namespace qzv::bands
