// What the chord tables need of the sync: the shared chord catalogue (rows of no account, never
// written over the server's), the user's fingerings (only those the user made go up, after their
// chord) and the fingering favourites, which mark their fingering when pulled.
#pragma once

#include <string>
#include <string_view>

#include "cloud/engine/synced_table.h"

namespace qzv::chords {

class ChordsSync final : public cloud::SyncedTable {
 public:
  std::string_view family() const override { return "chords"; }
  std::span<const cloud::SyncedTableRules> tables() const override;
  core::Task<bool> sendsEntry(cloud::PushContext& context, const database::SyncChangeLog& entry) override;
  core::Task<cloud::Repair> repairFailure(cloud::PushContext& context, const database::SyncChangeLog& entry,
                                          const cloud::PushFailure& failure) override;
  void narrowPull(std::string_view table, cloud::QueryBuilder& query) const override;
  std::set<std::string> afterPulledRowOn(database::Connection& db, std::string_view table,
                                         const core::Json& row) const override;
  // Deletes the server's copies of the built-in fingerings (the user's rows with is_user_created
  // false), once per user.
  core::Task<void> tidyServerOnce(cloud::BackendClient& client, database::LibraryDatabase& database,
                                  const std::string& userId) override;
};

// The app_meta key that marks the built-in fingerings' server clean-up of the user done.
std::string seedFingeringsCleanupKey(std::string_view userId);

}  // namespace qzv::chords
