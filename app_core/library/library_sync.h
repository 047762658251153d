// What the library's tables need of the sync beyond their rows: the songs with their tags and
// genres (a song's stored file and its sheet go with it, its text is merged with the server's,
// its cut-off sealed artist or album is never sent back), and the account's own rows (its artist,
// which the server may hold under another id, and its settings).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/synced_table.h"

namespace qzv::library {

class SongsSync final : public cloud::SyncedTable {
 public:
  // Uploads a song's sheet file after its row went up (the file's pointer is a change of its own).
  using SheetUpload = std::function<core::Task<void>(std::string songId)>;
  explicit SongsSync(SheetUpload uploadSheet);

  std::string_view family() const override { return "songs"; }
  std::span<const cloud::SyncedTableRules> tables() const override;
  core::Task<void> beforeHardDelete(cloud::PushContext& context, const database::SyncChangeLog& entry,
                                    const core::Json& payload) override;
  void prepareUploadRow(std::string_view table, core::Json& row) const override;
  bool sendsAlone(std::string_view table, const core::Json& row) const override;
  core::Task<bool> afterSent(cloud::PushContext& context, const database::SyncChangeLog& entry,
                             const core::Json& plain) override;
  core::Task<cloud::Repair> repairFailure(cloud::PushContext& context, const database::SyncChangeLog& entry,
                                          const cloud::PushFailure& failure) override;
  bool hasFilesToFetch(std::string_view table, const core::Json& row) const override;
  // A song goes through the song storage's cascade (its tags, set-list entries and sticky notes).
  bool purgeRowOn(cloud::PurgeContext& context, std::string_view table, const std::string& id) const override;
  // The songs the account shares with a band (its band_songs rows name them) stay on the server.
  core::Task<std::optional<std::set<std::string>>> rowsKeptByResync(cloud::BackendClient& client,
                                                                    std::string_view table,
                                                                    const std::string& userId) override;
  // A cut-off artist becomes empty, a cut-off album none; both go up again.
  core::Task<int> healMirroredRows(database::LibraryDatabase& database, std::string_view table,
                                   const std::map<std::string, std::set<std::string>>& idsByColumn) override;
  // Artists and albums of live songs (the plain mirrors of sealed text).
  core::Task<int> scrubUnreadableFields(database::LibraryDatabase& database, const cloud::e2ee::LibraryDataKey* key) override;
  // A restored song that repeats a synced one, title and text alike.
  core::Task<bool> dropRestoredDuplicate(database::LibraryDatabase& database, std::string_view table,
                                         const std::string& id) override;

 private:
  SheetUpload uploadSheet_;
};

class AccountRowsSync final : public cloud::SyncedTable {
 public:
  std::string_view family() const override { return "account rows"; }
  std::span<const cloud::SyncedTableRules> tables() const override;
  core::Task<cloud::Repair> repairFailure(cloud::PushContext& context, const database::SyncChangeLog& entry,
                                          const cloud::PushFailure& failure) override;
  bool purgeRowOn(cloud::PurgeContext& context, std::string_view table, const std::string& id) const override;

 private:
  // The account's own artist is on the server under another id: the server's row replaces the
  // local one, the line-up follows it, the local id's entries and dead letters go. Gives the kept
  // id; none when there is nothing to take over or the server's row does not open with the key.
  core::Task<std::optional<std::string>> takeOverOwnArtist(cloud::PushContext& context, std::string localId);
  cloud::LocalColumnCache localColumns_;
};

// On the database thread, inside the caller's transaction: the line-up rows naming the dropped
// artist name the kept one, the dropped artist goes, and so do its unsynced entries and dead
// letters (plain writes, no outbox entries).
void repointArtistOn(database::Connection& db, const std::string& droppedId, const std::string& keptId);
// Inside the caller's transaction, without an outbox entry: the artist goes with its queued changes
// and dead letters; gives whether it was deleted.
bool purgeArtistRow(database::Connection& db, const std::string& artistId);

}  // namespace qzv::library
