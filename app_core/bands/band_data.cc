// The data access of bands, line-ups, memberships and the account's own artist.
#include "bands/band_data.h"

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/trim_blanks.h"
#include "cloud/keys/data_key.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/synced_table.h"
#include "core/app_state.h"
#include "core/timeout.h"
#include "diagnostics/log.h"
#include "core/container.h"
#include "core/seams.h"
#include "cloud/engine/receive_only.h"
#include "database/table_names.h"
#include "library/account_artists.h"
#include "library/artists_dao.h"

namespace qzv::bands {

namespace {

namespace t = database::tables;
using database::OutboxEntry;

// The payload keys of an update other than id and sync_status.
database::FieldNames changedOf(const std::string& payload) { return database::changedFieldNames(payload); }

}  // namespace

// An empty id counts as signed out, so a caller that gets a value never has to test it for "". The
// id is copied out, so the result does not depend on the provider's state staying as it is.
std::optional<std::string> signedInUserId(core::Container& container) {
  const auto& user = container.get<cloud::CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

std::optional<std::string> copyTextField(const nlohmann::ordered_json& fields, const char* key) {
  const auto it = fields.find(key);
  if (it == fields.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> copyIntegerField(const nlohmann::ordered_json& fields, const char* key) {
  const auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  // Whole numbers are read directly, not by way of double, which would lose digits above 2^53.
  // Only the branch below cuts a fraction: 3.9 gives 3 and -3.9 gives -3. A boolean, a null or a
  // number written as text gives none.
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return std::nullopt;
}

// ---- bands

void BandsDao::insertBandOn(Connection& db, const database::BandsCompanion& values) {
  const std::string id = values.id.value().value_or("");
  // The payload comes from the same value set the lambda inserts, so the row and its log entry
  // agree. The entry has no changed-field list; only the update entries in this class fill that
  // slot.
  loggedOn(db, OutboxEntry{std::string(t::bands::kTable), id, "insert", bandsPayloadJson(values), std::nullopt, "user"},
           [&](Connection& c) { database::insert(c, values); });
}

void BandsDao::softDeleteBandOn(Connection& db, const std::string& bandId, DateTime at) {
  // The payload holds the id alone. The instant `at` goes only to the local row write, so it is
  // not part of this log entry.
  loggedOn(db, OutboxEntry{std::string(t::bands::kTable), bandId, "delete", database::idPayload(bandId), std::nullopt, "user"},
           [&](Connection& c) { softDeleteBandRowOn(c, bandId, at); });
}

void BandsDao::restoreBandOn(Connection& db, const std::string& bandId, DateTime now) {
  // The null is written out so that the payload says deleted_at is cleared, and the changed-field
  // list names the same column. `now` goes to the row write only and is in neither the payload nor
  // the list.
  const std::string payload = nlohmann::ordered_json{{"id", bandId}, {"deleted_at", nullptr}}.dump();
  loggedOn(db, OutboxEntry{std::string(t::bands::kTable), bandId, "update", payload, database::FieldNames{"deleted_at"}, "user"},
           [&](Connection& c) { restoreBandRowOn(c, bandId, now); });
}

std::int64_t BandsDao::updateBandOn(Connection& db, database::BandsCompanion values, DateTime now) {
  // The time has to be set before the payload is built; set afterwards, the row would get a new
  // updated_at that the payload and the changed field names do not have.
  values = withUpdatedAt(std::move(values), now);
  const std::string id = values.id.value().value_or("");
  const std::string payload = bandsPayloadJson(values);
  // Filled by the lambda, which `loggedOn` runs before it returns, so capturing by reference is
  // fine. It stays 0 when no band matches the id, and then no outbox row is written either.
  std::int64_t changed = 0;
  loggedOn(db, OutboxEntry{std::string(t::bands::kTable), id, "update", payload, changedOf(payload), "user"},
           [&](Connection& c) { changed = updateBandRowOn(c, values); });
  return changed;
}

core::Task<void> BandsDao::insertBand(database::BandsCompanion values) {
  // One transaction spans the band row and its outbox row, so both are committed or neither is.
  // The other writing members wrap their static `...On` functions in the same way; code that
  // already has a transaction open calls those directly.
  co_await database_.transaction([values](Connection& db) { insertBandOn(db, values); });
}

core::Task<void> BandsDao::softDeleteBand(std::string bandId, std::optional<DateTime> at) {
  // The clock is read before the transaction is asked for, so the time marks the call and not the
  // moment the database gets round to it.
  const DateTime instant = at.value_or(DateTime::now());
  co_await database_.transaction([bandId, instant](Connection& db) { softDeleteBandOn(db, bandId, instant); });
}

core::Task<void> BandsDao::restoreBand(std::string bandId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([bandId, now](Connection& db) { restoreBandOn(db, bandId, now); });
}

core::Task<std::int64_t> BandsDao::updateBand(database::BandsCompanion values) {
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction([values, now](Connection& db) { return updateBandOn(db, values, now); });
}

// ---- line-up

void BandMembersDao::insertMemberOn(Connection& db, database::BandMembersCompanion values) {
  // With three live entries the new one gets position 3, one past 0, 1, 2. The count runs on the
  // connection of the insert, inside the same transaction, and before the payload is built, so the
  // payload carries the number too. A position given by the caller is kept, and without a band id
  // nothing is counted.
  if (!values.position.present() && values.bandId.present() && values.bandId.value())
    values.position = countLiveMembersOn(db, *values.bandId.value());
  const std::string id = values.id.value().value_or("");
  loggedOn(db, OutboxEntry{std::string(t::band_members::kTable), id, "insert", bandMembersPayloadJson(values), std::nullopt, "user"},
           [&](Connection& c) { database::insert(c, values); });
}

std::int64_t BandMembersDao::updateBandMemberRowOn(Connection& db, database::BandMembersCompanion values, DateTime now) {
  // The id is both the outbox key and the only condition of the update below, so a value set
  // without one is refused before anything is written.
  if (!values.id.present() || !values.id.value()) throw std::invalid_argument("updateBandMemberRow: the value set has no id");
  values.updatedAt = now;
  const std::string id = *values.id.value();
  const std::string payload = bandMembersPayloadJson(values);
  std::int64_t changed = 0;
  loggedOn(db, OutboxEntry{std::string(t::band_members::kTable), id, "update", payload, changedOf(payload), "user"},
           [&](Connection& c) { changed = database::update(c, values, Where::equals(t::band_members::kId, id)); });
  return changed;
}

core::Task<std::int64_t> BandMembersDao::countLiveMembers(std::string bandId) {
  co_return co_await database_.run([bandId](Connection& db) { return countLiveMembersOn(db, bandId); });
}

core::Task<void> BandMembersDao::insertMember(database::BandMembersCompanion values) {
  co_await database_.transaction([values](Connection& db) { insertMemberOn(db, values); });
}

core::Task<std::int64_t> BandMembersDao::updateBandMemberRow(database::BandMembersCompanion values) {
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction([values, now](Connection& db) { return updateBandMemberRowOn(db, values, now); });
}

core::Task<std::vector<database::BandMember>> bandMembersQuery(database::LibraryDatabase& database, std::string bandId) {
  co_return co_await database.run([bandId](Connection& db) { return bandLineUpOn(db, bandId); });
}

// Shares `bandLineUpOn` with `bandMembersQuery`, so the single read and the watched list cannot
// differ in filter or order. The table set decides when the query runs again: if the query comes
// to read a further table, that table must be added here.
std::shared_ptr<database::WatchedQuery<std::vector<database::BandMember>>> watchBandLineUp(
    database::LibraryDatabase& database, std::string bandId) {
  return database.watch<std::vector<database::BandMember>>(
      {t::band_members::kTable}, [bandId](Connection& db) { return bandLineUpOn(db, bandId); });
}

core::Task<BandAccountMembershipsDao::Memberships> BandAccountMembershipsDao::activeMembershipsOfBand(std::string bandId) {
  co_return co_await database_.run([bandId](Connection& db) { return activeBandMembershipsOn(db, bandId); });
}

std::shared_ptr<database::WatchedQuery<BandAccountMembershipsDao::Memberships>>
BandAccountMembershipsDao::watchActiveMembershipsOfBand(std::string bandId) {
  return database_.watch<Memberships>({t::band_account_memberships::kTable},
                                      [bandId](Connection& db) { return activeBandMembershipsOn(db, bandId); });
}

// The watch is keyed by table, not by user, so a change to another user's membership also runs
// this query again.
std::shared_ptr<database::WatchedQuery<BandAccountMembershipsDao::Memberships>>
BandAccountMembershipsDao::watchActiveMembershipsOfUser(std::string userId) {
  return database_.watch<Memberships>({t::band_account_memberships::kTable},
                                      [userId](Connection& db) { return activeMembershipsOfUserOn(db, userId); });
}

// ---- roles

RoleRule roleRuleOf(std::string_view operation) {
  // Names are compared exactly, case included, so they must match the strings the callers pass to
  // `requireBandRoleOn`.
  for (const char* name : {"updateBand", "moveBandMember", "removeMember", "restoreMember", "removeMembership",
                           "updateMember", "addMember", "createInvite", "assignSetlistToBand", "unassignSetlist"})
    if (operation == name) return RoleRule::ownerOrAdmin;
  // The restore is the owner's too: whoever may not delete a band may not bring it back.
  if (operation == "softDeleteBand" || operation == "restoreBand" || operation == "changeMembershipRole")
    return RoleRule::ownerOnly;
  // The owner may not leave the band; every other role may.
  if (operation == "leaveBand") return RoleRule::anyButOwner;
  // Any name not listed above ends here, and `requireBandRoleOn` then asks for no role at all. A
  // new operation that needs a role has to be entered in one of the lists.
  return RoleRule::none;
}

bool roleRuleAllows(RoleRule rule, std::optional<BandRole> role) {
  // Without a role the answer is no, even for `RoleRule::none`. `requireBandRoleOn` returns before
  // it asks in that case, so operations without a rule still pass there for a user with no role in
  // the band.
  if (!role) return false;
  switch (rule) {
    case RoleRule::ownerOrAdmin: return *role == BandRole::owner || *role == BandRole::admin;
    case RoleRule::ownerOnly: return *role == BandRole::owner;
    case RoleRule::anyButOwner: return *role != BandRole::owner;
    case RoleRule::none: return true;
  }
  return false;
}

void requireBandRoleOn(Connection& db, const std::string& bandId, std::string_view operation, RoleRule rule,
                       const std::optional<std::string>& userId, bool receiveOnly) {
  if (receiveOnly) throw cloud::ReceiveOnlyLockedException("band", std::string(operation));
  // Placed after the receive-only test, so a receive-only library refuses even operations that
  // need no role, and before the role is looked up, which such operations do not need.
  if (rule == RoleRule::none) return;
  // The role is read on the caller's connection. When the caller checks and writes in one
  // transaction, the role cannot change between the two.
  if (!roleRuleAllows(rule, setlists::myBandRoleOn(db, bandId, userId)))
    throw setlists::BandPermissionDeniedException(std::string(operation), bandId);
}

std::string accountDisplayName(const nlohmann::json& userMetadata, const std::string& email) {
  for (const char* key : {"display_name", "full_name"}) {
    // Metadata that is not an object, such as null, has no keys to search, so the e-mail decides.
    if (!userMetadata.is_object()) break;
    const auto it = userMetadata.find(key);
    if (it == userMetadata.end() || !it->is_string()) continue;
    // A blank name counts as missing and the loop goes on: {"display_name": "  ", "full_name": "
    // Trio "} gives "Trio". A value that is not text is passed over in the same way.
    std::string trimmed = cloud::trimBlanks(it->get<std::string>());
    if (!trimmed.empty()) return trimmed;
  }
  const auto at = email.find('@');
  if (at != std::string::npos) return email.substr(0, at);
  return "Me";
}

core::Task<bool> fetchOwnArtist(core::Container& container, std::string userId) {
  auto& bootstrap = cloud::backendBootstrap();
  // Nothing is requested without a set-up client, nor while a receive-only catch-up or a library
  // repair is running. The caller sees the same false as for a row that was not found.
  if (!bootstrap.initialized() || !bootstrap.client() || core::isReceiveOnlyCatchUpRunning() ||
      core::isLibraryRepairRunning())
    co_return false;
  std::exception_ptr failure;
  bool stored = false;
  try {
    auto client = bootstrap.client();
    // Both columns must match the user: owner_id alone would also let in artists the account owns
    // whose user_id is a different one.
    auto rows = co_await core::withTimeout(
        client->from("artists").select("*").eq("owner_id", userId).eq("user_id", userId).limit(1).executeRows(),
        std::chrono::seconds(6));
    if (rows.is_array() && !rows.empty() && rows[0].is_object()) {
      core::Json row = std::move(rows[0]);
      const auto& artists = container.get<core::Seams>().get<cloud::SyncedTables>().rulesOf("artists");
      // Without a data key the row stays as it came. A row in plain text can still be stored then,
      // while one with encrypted fields is stopped by the next test.
      if (const auto key = cloud::e2ee::readCurrentDataKey()) row = cloud::decryptRowFields(*key, artists, std::move(row));
      // A row that still holds ciphertext is not stored, so unreadable text never takes the place
      // of the artist's fields in the local library.
      if (!cloud::rowHasOpaqueCiphertext(artists, row)) {
        auto& database = container.get<database::LibraryDatabase>();
        cloud::LocalColumnCache columns;
        std::set<std::string> touched;
        // The lambda captures locals by reference. That holds because the coroutine waits here
        // until the transaction is over, so `row`, `touched` and `columns` outlive it.
        co_await database.transaction([&](Connection& db) { cloud::applyPulledRowOn(db, artists, row, nullptr, &touched, columns); });
        // Announced only after the transaction has ended, so that watchers reading again find the
        // new row.
        database.announceTablesChanged({"artists"});
        diagnostics::logToChannel("sync", "own artist taken from the server", nullptr,
                                  {{"artist_id", cloud::rowTextAt(row, "id").value_or("")}});
        stored = true;
      }
    }
  } catch (...) {
    // A timeout, a failed request, a decryption error and a failed transaction all end up here.
    // They become one log line and false, which lets `findOwnArtist` go on without handling errors
    // of the fetch.
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("sync", "own artist: server not asked", nullptr, {{"error", core::errorText(failure)}});
    co_return false;
  }
  co_return stored;
}

core::Task<std::optional<database::Artist>> findOwnArtist(core::Container& container, std::string userId) {
  auto& database = container.get<database::LibraryDatabase>();
  if (auto artist = co_await library::ArtistsDao(database).artistForUser(userId)) co_return artist;
  // Only when the sync engine already runs in this program (it is not made for this).
  if (container.has<cloud::SyncEngine>() && co_await fetchOwnArtist(container, userId))
    co_return co_await library::ArtistsDao(database).artistForUser(userId);
  co_return std::nullopt;
}

nlohmann::json accountMetadata() {
  try {
    const auto client = cloud::backendBootstrap().client();
    if (!client) return nlohmann::json::object();
    const auto& session = client->auth().currentSession();
    if (!session || !session->raw.is_object()) return nlohmann::json::object();
    const auto user = session->raw.find("user");
    if (user == session->raw.end() || !user->is_object()) return nlohmann::json::object();
    const auto meta = user->find("user_metadata");
    // The value is handed on whatever its JSON type is; `accountDisplayName` tests for an object
    // itself before it looks for names.
    return meta != user->end() ? *meta : nlohmann::json::object();
  } catch (...) {
    return nlohmann::json::object();
  }
}

}  // namespace qzv::bands
