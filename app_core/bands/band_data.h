// The data access of bands, line-ups, memberships and the account's own artist: the change-logged
// writes with their payloads in the tables' payload key order, the reads and the watched lists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bands/band_rows.h"
#include "core/task.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "setlists/band_setlist_data.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

using setlists::BandRole;

// The signed-in account's id; none while signed out.
std::optional<std::string> signedInUserId(core::Container& container);

// A band copy's field: a text, or an integer (another number truncated); none for anything else.
std::optional<std::string> copyTextField(const nlohmann::ordered_json& fields, const char* key);
std::optional<std::int64_t> copyIntegerField(const nlohmann::ordered_json& fields, const char* key);

// Inside the caller's transaction: `write`, then the outbox row when `write` changed a row.
template <class F>
void loggedOn(Connection& db, database::OutboxEntry entry, F write) {
  database::ChangeLogDao::runLogged(entry, write, db);
}

class BandsDao {
 public:
  explicit BandsDao(database::LibraryDatabase& database) : database_(database) {}
  core::Task<void> insertBand(database::BandsCompanion values);
  // Change-logged "delete" with payload {"id"}; updated_at and deleted_at the instant.
  core::Task<void> softDeleteBand(std::string bandId, std::optional<DateTime> at = std::nullopt);
  // Change-logged "update" of deleted_at to null.
  core::Task<void> restoreBand(std::string bandId);
  // Change-logged "update" of the present columns (updated_at now) with the changed field names.
  core::Task<std::int64_t> updateBand(database::BandsCompanion values);

  static void insertBandOn(Connection& db, const database::BandsCompanion& values);
  static void softDeleteBandOn(Connection& db, const std::string& bandId, DateTime at);
  static void restoreBandOn(Connection& db, const std::string& bandId, DateTime now);
  static std::int64_t updateBandOn(Connection& db, database::BandsCompanion values, DateTime now);

 private:
  database::LibraryDatabase& database_;
};

class BandMembersDao {
 public:
  explicit BandMembersDao(database::LibraryDatabase& database) : database_(database) {}
  core::Task<std::int64_t> countLiveMembers(std::string bandId);
  // Without a position the entry goes last (the number of live entries); change-logged "insert".
  core::Task<void> insertMember(database::BandMembersCompanion values);
  // `updateBandMemberRow`: updated_at now, the present columns, change-logged "update".
  core::Task<std::int64_t> updateBandMemberRow(database::BandMembersCompanion values);

  static void insertMemberOn(Connection& db, database::BandMembersCompanion values);
  static std::int64_t updateBandMemberRowOn(Connection& db, database::BandMembersCompanion values, DateTime now);

 private:
  database::LibraryDatabase& database_;
};

// `bandMembersQuery`: the band's live line-up, read once.
core::Task<std::vector<database::BandMember>> bandMembersQuery(database::LibraryDatabase& database, std::string bandId);

// Watched lists (re-read after every committed change of their table).
std::shared_ptr<database::WatchedQuery<std::vector<database::BandMember>>> watchBandLineUp(
    database::LibraryDatabase& database, std::string bandId);

// The account memberships (written by the server; the device reads and watches them).
class BandAccountMembershipsDao {
 public:
  using Memberships = std::vector<database::BandAccountMembership>;
  explicit BandAccountMembershipsDao(database::LibraryDatabase& database) : database_(database) {}
  // The band's active memberships (status "active", not deleted), oldest first, read once.
  core::Task<Memberships> activeMembershipsOfBand(std::string bandId);
  // The same, re-read after every change of the table.
  std::shared_ptr<database::WatchedQuery<Memberships>> watchActiveMembershipsOfBand(std::string bandId);
  // `watchActiveMembershipsOfUser`: the user's active memberships of every band.
  std::shared_ptr<database::WatchedQuery<Memberships>> watchActiveMembershipsOfUser(std::string userId);

 private:
  database::LibraryDatabase& database_;
};

// Which roles an operation allows.
enum class RoleRule { ownerOrAdmin, ownerOnly, anyButOwner, none };
// The rule of a band service operation by its name ("updateBand", "softDeleteBand", ...).
RoleRule roleRuleOf(std::string_view operation);
bool roleRuleAllows(RoleRule rule, std::optional<BandRole> role);

// `requireBandRole`, on the database thread: a receive-only library refuses first
// (ReceiveOnlyLockedException "band", the operation), then a missing role or one the rule refuses
// (BandPermissionDeniedException with the operation and band).
void requireBandRoleOn(Connection& db, const std::string& bandId, std::string_view operation, RoleRule rule,
                       const std::optional<std::string>& userId, bool receiveOnly);

// `accountDisplayName`: the metadata's display_name, else full_name (each trimmed, skipped when
// blank), else the e-mail's part before its first "@", else "Me".
std::string accountDisplayName(const nlohmann::json& userMetadata, const std::string& email);
// The signed-in session's user metadata (an empty object without one).
nlohmann::json accountMetadata();

// `fetchOwnArtist`: the user's own artists row asked of the server (6 s at most) and stored like a
// pulled row; true when a row was stored. Never fails: false and a log line instead.
core::Task<bool> fetchOwnArtist(core::Container& container, std::string userId);
// `findOwnArtist`: the local own artist, else the server's once stored, else none.
core::Task<std::optional<database::Artist>> findOwnArtist(core::Container& container, std::string userId);

}  // namespace qzv::bands
