// The band service's invites, line-up edits, memberships, roles and the leave of a band.
#include <algorithm>

#include "bands/band_copy_access.h"
#include "bands/band_local_removal.h"
#include "bands/band_realtime.h"
#include "bands/band_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/trim_blanks.h"
#include "cloud/engine/receive_only.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/uuid.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "diagnostics/log.h"
#include "library/artists_dao.h"

namespace qzv::bands {

namespace {

namespace t = database::tables;
using database::SqlValue;

// The account's live line-up entries: by band, then position.
std::vector<database::BandMember> accountLineUpEntriesOn(Connection& db, const std::string& userId) {
  // applyMemberDetails takes the first entry it meets for its band, so the position order decides
  // which one that is when an account has several.
  return database::select<database::BandMember>(
      db, Where::equals(t::band_members::kUserId, userId) && database::conditions::live(),
      "\"band_id\" ASC, \"position\" ASC");
}

// Turns a missing entry into an exception, so callers inside a transaction stop before they write.
// restoreMember also comes through here, so the lookup has to find entries that are already
// soft-deleted.
database::BandMember requireEntryOn(Connection& db, const std::string& memberId) {
  auto entry = findBandMemberByIdOn(db, memberId);
  if (!entry) throw core::Exception("No line-up entry " + memberId);
  return std::move(*entry);
}

}  // namespace

// One add request whose line-up row has not reached this device yet. It sits in detailsOnArrival_
// under band and account, and owns the query and the watch that wait for the row. Dropping the
// last reference ends the wait.
struct BandService::DetailsOnArrival {
  AddMemberRequest request;
  std::shared_ptr<database::WatchedQuery<std::vector<database::BandMember>>> query;
  sigc::connection watch;
  // True while a task applies the details, so that further line-up snapshots do not start a second
  // one.
  bool applying = false;
  // The watch callback holds a pointer to the service, so it is disconnected when the request is
  // erased or replaced.
  ~DetailsOnArrival() { watch.disconnect(); }
};

BandInvitesClient& BandService::invites() { return container_.get<BandInvitesClient>(); }

core::Task<void> BandService::syncNow() {
  // Without a registered engine this returns at once and the caller carries on with its next step.
  if (container_.has<cloud::SyncEngine>()) co_await container_.get<cloud::SyncEngine>().syncNow(cloud::SyncRunReason::userInitiated);
}

core::Task<void> BandService::syncTrigger(cloud::SyncTrigger trigger) {
  auto* scheduler = container_.get<cloud::SyncScheduleLinks>().scheduler;
  // The scheduler pointer may be null; the trigger is then dropped.
  if (scheduler) co_await scheduler->trigger(std::move(trigger));
}

// ---- invites

core::Task<std::optional<BandInvite>> BandService::createInvite(std::string bandId, BandRole role, int ttlHours) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  // run reports just success or failure, so the invite comes out through this captured variable.
  // It stays empty when a step before the assignment throws.
  std::optional<BandInvite> invite;
  co_await run([&]() -> core::Task<void> {
    // The role is checked against the local database first, so a refused caller causes neither a
    // sync nor a server call.
    co_await database.run([&](Connection& db) { requireBandRoleOn(db, bandId, "createInvite", RoleRule::ownerOrAdmin, uid, locked); });
    co_await syncNow();
    invite = co_await invites().create(bandId, role, ttlHours);
  });
  co_return invite;
}

core::Task<std::optional<std::string>> BandService::redeemInvite(std::string code) {
  const bool locked = receiveOnly();
  std::optional<std::string> joined;
  const bool ok = co_await run([&]() -> core::Task<void> {
    // Thrown inside run, not before it, so a locked library ends like any other failure here: the
    // caller gets nullopt.
    if (locked) throw cloud::ReceiveOnlyLockedException("band", "redeemInvite");
    cloud::BandWriteEchoWindow* echoes =
        container_.has<cloud::SyncEngine>() ? &container_.get<cloud::SyncEngine>().bandWriteEchoWindow() : nullptr;
    // beginOwnWrite and endOwnWrite must stay paired. The exception is therefore kept and rethrown
    // after endOwnWrite, which both paths reach. The window is opened for the joined band while
    // the own write is still marked.
    if (echoes) echoes->beginOwnWrite();
    std::exception_ptr failure;
    try {
      joined = co_await invites().redeem(code);
      if (echoes) echoes->open(*joined);
    } catch (...) {
      failure = std::current_exception();
    }
    if (echoes) echoes->endOwnWrite();
    if (failure) std::rethrow_exception(failure);
    // From here on the user has joined on the server. The own artist is ensured first, then the
    // joined band is triggered, then a manual sync.
    co_await ensureSelfArtist();
    co_await syncTrigger(cloud::SyncTrigger::bandScope(*joined, false, false, true));
    co_await syncTrigger(cloud::SyncTrigger::manual());
  });
  // joined may already hold a band id when a later step threw, so the answer goes by ok and not by
  // joined.
  if (!ok) co_return std::nullopt;
  co_return joined;
}

// Does nothing without a signed-in user, with an empty user id, or when the account already has an
// artist, so repeated joins do not add another.
core::Task<void> BandService::ensureSelfArtist() {
  const auto user = container_.get<cloud::CurrentUserProvider>().state();
  if (!user || user->id.empty()) co_return;
  if (co_await findOwnArtist(container_, user->id)) co_return;
  const auto at = user->email.find('@');
  database::ArtistsCompanion a;
  a.id = core::newUuid();
  // The name is the part of the email before the '@', so "ann" for an address that starts with
  // ann@. An email without '@', including an empty one, gives "Me".
  a.name = at == std::string::npos ? std::string("Me") : user->email.substr(0, at);
  a.userId = user->id;
  // An empty email is stored as null, not as empty text.
  a.email = user->email.empty() ? std::optional<std::string>() : std::optional<std::string>(user->email);
  const DateTime now = DateTime::now();
  a.createdAt = now;
  a.updatedAt = now;
  co_await library::ArtistsDao(container_.get<database::LibraryDatabase>()).insertArtist(a);
}

// ---- the line-up

core::Task<void> BandService::moveBandMember(std::string bandId, int targetIndex, int sourceIndex) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  co_await run([&]() -> core::Task<void> {
    co_await database.transaction([&](Connection& db) {
      requireBandRoleOn(db, bandId, "moveBandMember", RoleRule::ownerOrAdmin, uid, locked);
      const auto lineUp = bandLineUpOn(db, bandId);
      const int n = static_cast<int>(lineUp.size());
      // The index comes from the caller and is checked against the line-up as read in this
      // transaction. Out of range leaves all rows as they are; past this check n is at least 1,
      // which the clamp below needs for valid bounds.
      if (sourceIndex < 0 || sourceIndex >= n) return;
      // A target beyond either end means that end: with four entries, 9 becomes 3 and -1 becomes
      // 0.
      const int target = std::clamp(targetIndex, 0, n - 1);
      if (target == sourceIndex) return;
      std::vector<std::string> ids;
      for (const auto& entry : lineUp) ids.push_back(entry.id);
      // Copied before the erase. The target counts in the list without the moved entry: moving
      // index 0 to 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D. After the erase n - 1
      // ids remain, so the largest target inserts at the end.
      const std::string moved = ids[sourceIndex];
      ids.erase(ids.begin() + sourceIndex);
      ids.insert(ids.begin() + target, moved);
      const DateTime now = DateTime::now();
      // Every entry is renumbered from 0 to n - 1, also those that kept their place, which closes
      // gaps in the stored positions. Each row gets its own outbox entry in the same transaction,
      // so the order and its record are saved together.
      for (int i = 0; i < n; ++i) {
        db.execute("UPDATE band_members SET position = ?, updated_at = ?, sync_status = 'pending' WHERE id = ?",
                   {SqlValue(std::int64_t{i}), SqlValue(now.unixSeconds()), SqlValue(ids[i])});
        const std::string payload = nlohmann::ordered_json{{"id", ids[i]}, {"band_id", bandId}, {"position", i}}.dump();
        database::ChangeLogDao::recordChangeOn(
            db, database::OutboxEntry{std::string(t::band_members::kTable), ids[i], "update", payload, database::FieldNames{"position"}, "user"});
      }
    });
  });
}

// Common path of removeMember and restoreMember. The caller supplies the finished outbox entry and
// the row write; this adds the transaction, the role check and the time, and hands both to
// loggedOn.
core::Task<bool> BandService::writeLineUpEntry(std::string memberId, std::string operation, database::OutboxEntry entry,
                                               std::function<void(Connection&, DateTime)> write) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  co_return co_await run([&]() -> core::Task<void> {
    co_await database.transaction([&](Connection& db) {
      // The band comes from the stored entry, not from the caller, so the role is checked in the
      // band the entry really belongs to.
      requireBandRoleOn(db, requireEntryOn(db, memberId).bandId, operation, RoleRule::ownerOrAdmin, uid, locked);
      const DateTime now = DateTime::now();
      loggedOn(db, entry, [&](Connection& c) { write(c, now); });
    });
  });
}

// The row is marked deleted and stays in the table, which is what lets restoreMember bring it back
// under the same id.
core::Task<bool> BandService::removeMember(std::string memberId) {
  database::OutboxEntry entry{std::string(t::band_members::kTable), memberId, "delete", database::idPayload(memberId), std::nullopt, "user"};
  co_return co_await writeLineUpEntry(memberId, "removeMember", std::move(entry),
                                      [memberId](Connection& c, DateTime now) { softDeleteBandMemberRowOn(c, memberId, now); });
}

core::Task<bool> BandService::restoreMember(std::string memberId) {
  // The payload carries an explicit null, since leaving deleted_at out would not say that it is to
  // be cleared.
  const std::string payload = nlohmann::ordered_json{{"id", memberId}, {"deleted_at", nullptr}}.dump();
  database::OutboxEntry entry{std::string(t::band_members::kTable), memberId, "update", payload, database::FieldNames{"deleted_at"}, "user"};
  co_return co_await writeLineUpEntry(memberId, "restoreMember", std::move(entry),
                                      [memberId](Connection& c, DateTime now) { restoreBandMemberRowOn(c, memberId, now); });
}

core::Task<void> BandService::updateMember(std::string memberId, std::string name, std::optional<std::string> artistId,
                                           bool clearArtist, std::optional<std::string> role, bool clearRole) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  co_await run([&]() -> core::Task<void> {
    co_await database.transaction([&](Connection& db) {
      const auto entry = requireEntryOn(db, memberId);
      requireBandRoleOn(db, entry.bandId, "updateMember", RoleRule::ownerOrAdmin, uid, locked);
      // Artist and role each have three outcomes: left unassigned they stay as they are, an empty
      // optional clears them, a value replaces them. The clear flag wins, so clearArtist together
      // with an artistId still clears. The name is assigned on each call.
      database::BandMembersCompanion v;
      v.id = memberId;
      v.name = name;
      if (clearArtist)
        v.artistId = std::optional<std::string>();
      else if (artistId)
        v.artistId = *artistId;
      if (clearRole)
        v.role = std::optional<std::string>();
      else if (role)
        v.role = *role;
      v.syncStatus = std::string("pending");
      BandMembersDao::updateBandMemberRowOn(db, v, DateTime::now());
    });
  });
}

core::Task<void> BandService::updateArtistEmail(std::string artistId, std::string email) {
  auto& database = container_.get<database::LibraryDatabase>();
  co_await run([&]() -> core::Task<void> {
    database::ArtistsCompanion v;
    v.id = artistId;
    // Empty text clears the stored email. Besides the id this is the one field assigned, so the
    // rest of the artist is not part of the update.
    v.email = email.empty() ? std::optional<std::string>() : std::optional<std::string>(email);
    co_await library::ArtistsDao(database).updateArtist(v);
  });
}

core::Task<std::set<std::string>> BandService::bandCopySongIds(std::string bandId) {
  // Copies marked deleted are left out, and the set folds repeated song ids into one.
  co_return co_await container_.get<database::LibraryDatabase>().run([bandId](Connection& db) {
    std::set<std::string> ids;
    for (const auto& row : db.query("SELECT song_id FROM band_songs WHERE band_id = ? AND deleted_at IS NULL", {SqlValue(bandId)}))
      ids.insert(row.find("song_id")->text());
    return ids;
  });
}

// ---- adding an account through the server

core::Task<void> BandService::addOnServer(AddMemberRequest request) {
  // Order matters: sync, server call, sync trigger, then the details on the local row. The server
  // creates that row, so it may not have arrived yet; in that case the request is parked until the
  // line-up shows it.
  co_await syncNow();
  auto* engine = container_.has<cloud::SyncEngine>() ? &container_.get<cloud::SyncEngine>() : nullptr;
  // Marked before the call and again after it, so the mark is in place while the call runs and is
  // renewed once it returns. If the call throws, the first mark remains.
  if (engine) engine->markMemberWriteCooldown(request.bandId);
  co_await invites().addMember(request);
  if (engine) engine->markMemberWriteCooldown(request.bandId);
  co_await syncTrigger(cloud::SyncTrigger::manual());
  if (co_await applyMemberDetails(request)) co_return;
  diagnostics::logToChannel("band_members", "add_member: server row not local yet, details applied when it arrives", nullptr,
                            {{"band_id", request.bandId}});
  applyDetailsOnArrival(std::move(request));
}

// The answer tells whether the row was there, not whether it changed: true also when all details
// already matched, false when the account has no live entry in the band. False is what makes the
// caller wait for the row.
core::Task<bool> BandService::applyMemberDetails(const AddMemberRequest& request) {
  co_return co_await container_.get<database::LibraryDatabase>().transaction([request](Connection& db) {
    std::optional<database::BandMember> entry;
    for (auto& candidate : accountLineUpEntriesOn(db, request.targetUserId))
      if (candidate.bandId == request.bandId) {
        entry = std::move(candidate);
        break;
      }
    if (!entry) return false;
    database::BandMembersCompanion v;
    v.id = entry->id;
    v.syncStatus = std::string("pending");
    bool changed = false;
    // Blank names are ignored and the comparison uses the trimmed text, so " Ann " against a
    // stored "Ann" writes nothing.
    if (const auto name = cloud::trimBlanks(request.memberName); !name.empty() && name != entry->name) {
      v.name = name;
      changed = true;
    }
    // A request without an artist leaves the stored one alone; this path cannot clear it.
    if (request.artistId && request.artistId != entry->artistId) {
      v.artistId = *request.artistId;
      changed = true;
    }
    if (request.memberRole)
      if (const auto role = cloud::trimBlanks(*request.memberRole); !role.empty() && role != entry->role) {
        v.role = role;
        changed = true;
      }
    // Without a difference nothing is written, so the row is not turned to pending for no reason.
    if (changed) BandMembersDao::updateBandMemberRowOn(db, v, DateTime::now());
    return true;
  });
}

void BandService::applyDetailsOnArrival(AddMemberRequest request) {
  // The zero character keeps the two ids apart: "a" with "bc" and "ab" with "c" would otherwise
  // share one key.
  const std::string key = request.bandId + '\0' + request.targetUserId;
  auto pending = std::make_shared<DetailsOnArrival>();
  pending->request = request;
  pending->query = watchBandLineUp(container_.get<database::LibraryDatabase>(), request.bandId);
  // Captures the key and not the pending request. The request owns the watch that holds this
  // callback, so capturing it would form a cycle that keeps both alive. Looking it up each time
  // also makes a snapshot after the erase do nothing.
  auto onLineUp = [this, key](const std::vector<database::BandMember>& lineUp) {
    const auto it = detailsOnArrival_.find(key);
    if (it == detailsOnArrival_.end() || it->second->applying) return;
    auto waiting = it->second;
    const bool arrived = std::any_of(lineUp.begin(), lineUp.end(),
                                     [&](const auto& m) { return m.userId == waiting->request.targetUserId; });
    if (!arrived) return;
    // Set before the task is spawned, since another snapshot may come in while it waits for the
    // database.
    waiting->applying = true;
    // The service, key and request are passed as parameters because a coroutine keeps those in its
    // own frame. Captures would live in the temporary lambda, which is gone while the task is
    // still suspended.
    lifetime_.spawn(
        [](BandService* self, std::string key, std::shared_ptr<DetailsOnArrival> waiting) -> core::Task<void> {
          const bool applied = co_await self->applyMemberDetails(waiting->request);
          // Cleared before the outcome is looked at: when the row has vanished again, the request
          // stays in the map and the next snapshot can try once more.
          waiting->applying = false;
          const auto it = self->detailsOnArrival_.find(key);
          // A newer request may have taken this key during the await. Comparing the pointers keeps
          // that one from being erased by the older task.
          if (applied && it != self->detailsOnArrival_.end() && it->second == waiting) self->detailsOnArrival_.erase(it);
        }(this, key, waiting),
        "line-up details on arrival", "bands");
  };
  pending->watch = pending->query->notifier().watch([onLineUp](const auto& snapshot) {
    if (snapshot) onLineUp(*snapshot);
  });
  // Stored before the check below, because onLineUp finds its request through this map. An earlier
  // request under the same key is replaced, so the latest details count.
  detailsOnArrival_[key] = pending;
  // The line-up may already be loaded with the new row in it, in which case no further change need
  // come to start the work.
  if (auto current = pending->query->current()) onLineUp(*current);
}

// ---- memberships and roles

core::Task<bool> BandService::removeMembership(std::string bandId, std::string membershipId) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  co_return co_await run([&]() -> core::Task<void> {
    // The local check comes before the server call. No local row is written here.
    co_await database.run([&](Connection& db) { requireBandRoleOn(db, bandId, "removeMembership", RoleRule::ownerOrAdmin, uid, locked); });
    co_await invites().removeMember(membershipId);
  });
}

// Stricter than removing a membership: the rule here is owner only, so an admin is refused.
core::Task<bool> BandService::changeMembershipRole(std::string bandId, std::string membershipId, BandRole role) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  co_return co_await run([&]() -> core::Task<void> {
    co_await database.run([&](Connection& db) { requireBandRoleOn(db, bandId, "changeMembershipRole", RoleRule::ownerOnly, uid, locked); });
    co_await invites().changeRole(membershipId, role);
  });
}

// The server goes first. Local rows are deleted after it has confirmed the end of the membership,
// so a refused or failed leave keeps the band on this device. Then come the line-up entry on the
// server, the local membership row, the optional snapshot and the removal of the band's rows.
core::Task<void> BandService::leaveBand(std::string bandId, bool keepAsOwn) {
  auto& database = container_.get<database::LibraryDatabase>();
  const auto uid = userId();
  const bool locked = receiveOnly();
  // Marked before anything changes: the membership-loss watcher, which would keep the copies as own
  // songs, leaves this band to the leave.
  auto& beingLeft = container_.get<BandsBeingLeft>().bandIds;
  // Remembers whether this call placed the mark. A second leave of the same band that overlaps
  // finds it present and must not erase it for the first.
  const bool marked = beingLeft.insert(bandId).second;
  const bool ok = co_await run([&]() -> core::Task<void> {
    const auto membership = co_await database.run([&](Connection& db) {
      requireBandRoleOn(db, bandId, "leaveBand", RoleRule::anyButOwner, uid, locked);
      if (!uid) throw core::Exception("leaveBand requires a signed-in user");
      return setlists::bandMembershipsForOn(db, bandId, *uid);
    });
    if (!membership) co_return;
    // One timestamp serves both server updates, so the membership and the line-up entry carry the
    // same end time.
    const std::string at = cloud::isoUtcText(DateTime::now().microsSinceEpoch());
    auto client = cloud::backendBootstrap().requireClient();
    // An update that matches no row is not an error by itself. Asking for the ids back makes it
    // visible: an empty reply throws, before anything local is deleted.
    const auto ended = co_await client->from("band_account_memberships")
                           .update(nlohmann::json{{"status", "removed"}, {"deleted_at", at}, {"updated_at", at}})
                           .eq("id", membership->id)
                           .select("id")
                           .execute();
    if (!ended.is_array() || ended.empty()) throw core::Exception("leaveBand: the server did not end the membership");
    // By now the membership has ended on the server, so a failure here is logged and the leave
    // goes on rather than stopping halfway.
    try {
      co_await client->from("band_members")
          .update(nlohmann::json{{"deleted_at", at}, {"updated_at", at}})
          .eq("band_id", bandId)
          .eq("user_id", *uid)
          .execute();
    } catch (...) {
      diagnostics::logToChannel("band_members", "self-leave roster tombstone failed", std::current_exception(),
                                {{"band_id", bandId}});
    }
    co_await database.run([&](Connection& db) {
      db.execute("DELETE FROM band_account_memberships WHERE id = ?", {SqlValue(membership->id)});
    });
    // Watchers of the table hear of the loss here, while the band is still in beingLeft and its
    // copies have not been dealt with.
    database.announceTablesChanged({std::string(t::band_account_memberships::kTable)});
    // Must run before the removal, which deletes the copies. Without keepAsOwn they are deleted
    // without becoming songs.
    if (keepAsOwn) co_await applyBandSongsSnapshot(database, container_.get<core::Seams>().get<BandCopyAccess>(), bandId, uid);
    co_await deleteBandLocalData(database, bandId);
  });
  // Reached whether or not the leave succeeded, so a failed attempt does not leave the band
  // marked.
  if (marked) beingLeft.erase(bandId);
  if (!ok) co_return;
  auto& selection = container_.get<BandSelection>();
  // The user may have picked another band during the awaits; that choice is kept.
  if (selection.selectedBandId.state() == bandId) selection.selectedBandId.set(std::nullopt);
}

}  // namespace qzv::bands
