// The band realtime subscriptions and the membership-loss watcher.
#include "bands/band_realtime.h"

#include "bands/band_copy_access.h"
#include "bands/band_data.h"
#include "bands/band_key_provisioning.h"
#include "bands/band_local_removal.h"
#include "bands/band_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "core/uuid.h"
#include "library/account_artists.h"
#include "library/artists_dao.h"
#include "setlists/band_setlist_data.h"
#include "core/seams.h"
#include "diagnostics/log.h"

namespace qzv::bands {

namespace {

// Reads a field as text. A missing key, a JSON null and a number all come back as nullopt, so
// callers compare the result with a string without checking the type first.
std::optional<std::string> eventText(const cloud::PostgresChange& change, const std::string& key) {
  const auto value = eventField(change, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The server lists the account's membership of the band as active.
core::Task<void> wrapIfListed(std::string bandId, std::string userId) {
  // Runs detached from the event handler, so a failure has no caller to reach; it is logged below
  // and goes no further.
  try {
    auto client = co_await cloud::backendBootstrap().ensure();
    // The event only prompts this query; the server's own rows decide whether a key is handed out.
    // One row is enough, since only its existence matters.
    const auto rows = co_await client->from("band_account_memberships")
                          .select("id")
                          .eq("band_id", bandId)
                          .eq("user_id", userId)
                          .eq("status", "active")
                          .is("deleted_at", "null")
                          .limit(1)
                          .execute();
    // No active, undeleted row means no key work is started for this user. A reply that is not an
    // array counts the same as an empty one.
    if (!rows.is_array() || rows.empty()) {
      diagnostics::logToChannel("band_realtime", "membership not listed by the server: no key handed out", nullptr,
                                {{"band_id", bandId}});
      co_return;
    }
    co_await core::seams().get<BandKeyWork>().wrapForMember(bandId, userId);
  } catch (...) {
    diagnostics::logToChannel("band_keys", "wrapForMember failed", std::current_exception(), {{"band_id", bandId}});
  }
}

}  // namespace

cloud::RealtimeChannel& subscribeTableChanges(cloud::RealtimeChannel& channel, cloud::RealtimeChannel::Callback handler,
                                              const std::string& table, const std::vector<std::string>& filters) {
  std::string filter;
  // The comma goes in only once the text is non-empty: {"a=1", "b=2"} gives "a=1,b=2", and no
  // filters give an empty string.
  for (const auto& f : filters) filter += (filter.empty() ? "" : ",") + f;
  return channel.onPostgresChanges("*", table, filter, std::move(handler));
}

std::optional<nlohmann::json> eventField(const cloud::PostgresChange& change, const std::string& key) {
  // The new record wins as soon as it has the key, even with a JSON null there. For deleted_at
  // that matters: a null in the new record means live, whatever the old record held.
  if (change.newRecord.is_object() && change.newRecord.contains(key)) return change.newRecord.at(key);
  if (change.oldRecord.is_object() && change.oldRecord.contains(key)) return change.oldRecord.at(key);
  return std::nullopt;
}

BandRealtimeActions programBandRealtimeActions(core::Container& container) {
  BandRealtimeActions actions;
  actions.trigger = [&container](cloud::SyncTrigger trigger) {
    // Looked up at each call, not when the actions are built, so a scheduler linked later is still
    // found. While none is linked the trigger is dropped.
    auto& links = container.get<cloud::SyncScheduleLinks>();
    if (links.scheduler) links.scheduler->fire(std::move(trigger));
  };
  actions.isEcho = [&container](const std::string& bandId) {
    // Without a registered sync engine no event counts as an echo, so every change may still start
    // a sync.
    return container.has<cloud::SyncEngine>() && container.get<cloud::SyncEngine>().bandWriteEchoWindow().isEcho(bandId);
  };
  actions.wrapForListedMember = [](std::string bandId, std::string userId) {
    core::spawn(wrapIfListed(std::move(bandId), std::move(userId)), "band key for a new member", "band_keys");
  };
  return actions;
}

BandRealtime::BandRealtime(BandRealtimeActions actions, core::Clock& clock) : actions_(std::move(actions)), clock_(clock) {}

BandRealtime::~BandRealtime() { stop(); }

// Tells the handlers whether to skip the sync, and logs each echo it finds. onMembershipChange
// therefore calls it once and keeps the answer.
bool BandRealtime::ignoreOwnEcho(const std::string& bandId, std::string_view table) {
  if (!actions_.isEcho(bandId)) return false;
  diagnostics::logBasic("band_realtime", "own write echo, no sync scheduled", {{"table", table}});
  return true;
}

// Sorts one membership event into activated, removed or other. At most one of the first two can
// hold, as activated needs a live row with status "active" and removed needs status "removed" or a
// row that is not live. Example: status "active" with deleted_at set is a removal.
void BandRealtime::onMembershipChange(const cloud::PostgresChange& change) {
  const auto bandId = eventText(change, "band_id");
  const auto user = eventText(change, "user_id");
  const auto status = eventText(change, "status");
  const auto deleted = eventField(change, "deleted_at");
  // An event without deleted_at counts as live, just like one where it is null.
  const bool live = !deleted || deleted->is_null();
  const bool activated = bandId && live && status == "active";
  const bool removed = bandId && (status == "removed" || !live);
  const bool echo = bandId && ignoreOwnEcho(*bandId, "band_account_memberships");
  if (activated) {
    // The user's own new membership syncs that band at once, and the method still goes on to the
    // debounced manual sync at the end.
    if (user && user == userId_ && !echo) actions_.trigger(cloud::SyncTrigger::bandScope(*bandId, true, false, false));
    // The echo test is left out on purpose here: when this device itself activated another member,
    // that member still needs the band key, although no sync is due.
    if (user && userId_ && *user != *userId_) actions_.wrapForListedMember(*bandId, *user);
  }
  if (removed) {
    if (!echo) actions_.trigger(cloud::SyncTrigger::bandScope(*bandId, true, false, false));
    // A removal has had its band-scoped sync or was an echo, so it must not also start the
    // debounced manual sync.
    return;
  }
  // Each call restarts the wait, so three events 100 ms apart give one manual sync, 400 ms after
  // the third.
  if (!echo) debounce_.call([this] { actions_.trigger(cloud::SyncTrigger::manual()); }, clock_);
}

// Line-up changes sync their band directly, without the debounce. An event whose band id is not
// text in either record is ignored, since there would be no band to scope the sync to.
void BandRealtime::onLineUpChange(const cloud::PostgresChange& change) {
  std::optional<std::string> bandId;
  if (change.newRecord.is_object() && change.newRecord.contains("band_id") && change.newRecord["band_id"].is_string())
    bandId = change.newRecord["band_id"].get<std::string>();
  else if (change.oldRecord.is_object() && change.oldRecord.contains("band_id") && change.oldRecord["band_id"].is_string())
    bandId = change.oldRecord["band_id"].get<std::string>();
  if (!bandId || ignoreOwnEcho(*bandId, "band_members")) return;
  actions_.trigger(cloud::SyncTrigger::bandScope(*bandId, true, false, false));
}

// Starts both channels. Each half keeps its own user, client and channel and decides for itself
// whether anything changed, so calling this again with the same values leaves running
// subscriptions alone.
void BandRealtime::subscribe(std::optional<std::string> userId, cloud::RealtimeClient* client,
                             std::function<void(const cloud::PostgresChange&)> keyHandler) {
  subscribeMemberships(userId, client);
  subscribeBandKeys(userId, client, std::move(keyHandler));
}

void BandRealtime::stop() {
  stopMemberships();
  stopBandKeys();
}

void BandRealtime::subscribeMemberships(std::optional<std::string> userId, cloud::RealtimeClient* client) {
  if (!userId) {
    stopMemberships();
    return;
  }
  // Same user and same client with a channel already open, or no client to open one with: nothing
  // to do. Resubscribing here would needlessly drop a working channel on each refresh.
  if (userId == userId_ && client == client_ && (memberships_ || !client)) return;
  stopMemberships();
  // Set after stopMemberships, which clears it. It is kept even without a client, so
  // onMembershipChange can still tell the user's own rows from those of others.
  userId_ = userId;
  if (!client) return;
  client_ = client;
  memberships_ = client->channel("band_memberships:" + *userId, cloud::ChannelConfig{.isPrivate = true});
  // Both handlers are registered before subscribe() is started, so the channel knows its tables
  // when it joins. They capture this, which is why the destructor stops the channels.
  subscribeTableChanges(*memberships_, [this](const cloud::PostgresChange& c) { onMembershipChange(c); },
                        "band_account_memberships");
  subscribeTableChanges(*memberships_, [this](const cloud::PostgresChange& c) { onLineUpChange(c); }, "band_members");
  lifetime_.spawn(memberships_->subscribe(), "band memberships subscription", "band_realtime");
}

void BandRealtime::subscribeBandKeys(std::optional<std::string> userId, cloud::RealtimeClient* client,
                                     std::function<void(const cloud::PostgresChange&)> keyHandler) {
  if (!userId) {
    stopBandKeys();
    return;
  }
  // For an unchanged user and client the running channel stays and the handler passed in now is
  // discarded; the first one remains in use.
  if (userId == keysUserId_ && client == keysClient_ && keys_) return;
  stopBandKeys();
  keysUserId_ = userId;
  if (!client) return;
  keysClient_ = client;
  keys_ = client->channel("band_keys:" + *userId, cloud::ChannelConfig{.isPrivate = true});
  subscribeTableChanges(*keys_, std::move(keyHandler), "band_keys");
  lifetime_.spawn(keys_->subscribe(), "band keys subscription", "band_realtime");
}

void BandRealtime::stopMemberships() {
  // Cancelled first, so no manual sync waiting from the old user fires after the stop.
  debounce_.cancel();
  // Spawned outside lifetime_, because this also runs from the destructor, after which lifetime_
  // is gone. The channel pointer is handed over before the reset below.
  if (client_ && memberships_)
    core::spawn(client_->removeChannel(memberships_), "band realtime channel removal", "band_realtime");
  memberships_.reset();
  client_ = nullptr;
  userId_.reset();
}

void BandRealtime::stopBandKeys() {
  if (keysClient_ && keys_) core::spawn(keysClient_->removeChannel(keys_), "band realtime channel removal", "band_realtime");
  keys_.reset();
  keysClient_ = nullptr;
  keysUserId_.reset();
}

BandMembershipLossWatcher::BandMembershipLossWatcher(database::LibraryDatabase& database, Removal removal)
    : database_(database), removal_(std::move(removal)) {}

BandMembershipLossWatcher::~BandMembershipLossWatcher() { stop(); }

// Clears the baseline along with the watch. If last_ and taken_ survived a change of user, the
// previous user's bands would look lost in the new user's first list and would be removed.
void BandMembershipLossWatcher::stop() {
  watch_.disconnect();
  query_.reset();
  last_.clear();
  taken_ = false;
  userId_.reset();
}

void BandMembershipLossWatcher::follow(std::optional<std::string> userId, const std::set<std::string>* beingLeft) {
  // Stored before the early return for an unchanged user, so the set is always the caller's
  // latest. Only the pointer is kept, so the set must outlive this watcher.
  beingLeft_ = beingLeft;
  if (!userId) {
    stop();
    return;
  }
  if (userId == userId_) return;
  stop();
  userId_ = userId;
  query_ = BandAccountMembershipsDao(database_).watchActiveMembershipsOfUser(*userId);
  watch_ = query_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) onList(*snapshot);
  });
  // Handles a list that is already loaded. Should the same list also arrive through the watch, it
  // finds nothing dropped and does no harm.
  if (auto current = query_->current()) onList(*current);
}

// Compares the list with the previous one. With last_ {A, B} and a new list {A}, B is dropped and
// its removal starts; if B is in beingLeft_, nothing starts.
std::vector<std::string> BandMembershipLossWatcher::onList(const std::vector<database::BandAccountMembership>& list) {
  std::set<std::string> now;
  for (const auto& m : list) now.insert(m.bandId);
  std::vector<std::string> dropped;
  if (taken_)
    for (const auto& id : last_)
      if (!now.contains(id) && !(beingLeft_ && beingLeft_->contains(id))) dropped.push_back(id);
  // Replaced before any removal starts, so each loss is reported once. taken_ marks the baseline
  // separately because an empty first list is a valid one: bands joined later can then still be
  // lost.
  last_ = std::move(now);
  taken_ = true;
  for (const auto& bandId : dropped) lifetime_.spawn(removal_(bandId), "band removed after losing its membership", "bands");
  return dropped;
}

OwnerLineUpGuard::OwnerLineUpGuard(database::LibraryDatabase& database, EnsureEntry ensure)
    : database_(database), ensure_(std::move(ensure)) {}

// A sigc::connection does not disconnect when destroyed, so this must be done by hand or the slot
// could call into a dead object.
OwnerLineUpGuard::~OwnerLineUpGuard() { watch_.disconnect(); }

void OwnerLineUpGuard::follow(std::optional<std::string> userId) {
  if (!userId) {
    watch_.disconnect();
    query_.reset();
    handled_.clear();
    userId_.reset();
    return;
  }
  if (userId == userId_ && query_) return;
  // A new user starts with nothing handled, so each owned band is checked again for that user.
  handled_.clear();
  userId_ = userId;
  watch_.disconnect();
  query_ = setlists::BandSetlistData(database_).watchBands();
  watch_ = query_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) onBands(*snapshot);
  });
  if (auto current = query_->current()) onBands(*current);
}

std::vector<std::string> OwnerLineUpGuard::onBands(const std::vector<database::Band>& bands) {
  std::vector<std::string> started;
  if (!userId_) return started;
  for (const auto& band : bands) {
    // Skips deleted bands, bands of other owners and bands already handled or in progress.
    if (band.deletedAt || band.ownerId != *userId_ || handled_.contains(band.id)) continue;
    // Marked before the task starts, so another bands list arriving meanwhile does not start a
    // second attempt for the same band.
    handled_.insert(band.id);
    started.push_back(band.id);
    // The lambda captures nothing and takes its values as parameters: a coroutine copies
    // parameters into its frame, while captures would die with the temporary lambda at the first
    // suspension.
    lifetime_.spawn(
        [](OwnerLineUpGuard* self, std::string user, std::string bandId) -> core::Task<void> {
          try {
            co_await self->ensure_(user, bandId);
          } catch (...) {
            self->handled_.erase(bandId);  // the next run tries again; nothing is logged
          }
        }(this, *userId_, band.id),
        "owner line-up entry", "bands");
  }
  return started;
}

bool OwnerLineUpGuard::ensureOwnerEntryOn(database::Connection& db, const std::string& userId, const std::string& bandId,
                                          const std::string& displayName, const std::optional<std::string>& email) {
  // An existing entry of this user ends the method without writing, which makes repeated runs
  // harmless.
  for (const auto& entry : bandLineUpOn(db, bandId))
    if (entry.userId == userId) return false;
  auto artist = library::artistForUserOn(db, userId);
  const auto now = database::DateTime::now();
  if (!artist) {
    database::ArtistsCompanion a;
    a.id = core::newUuid();
    a.name = displayName;
    a.userId = userId;
    a.email = email && !email->empty() ? email : std::nullopt;
    a.createdAt = now;
    a.updatedAt = now;
    library::ArtistsDao::insertArtistOn(db, a);
    // Read back because the rest needs the stored row, not the companion used for the insert.
    artist = library::artistForUserOn(db, userId);
  }
  database::BandMembersCompanion m;
  m.id = core::newUuid();
  m.bandId = bandId;
  // The artist's own name goes before the account's display name, so an artist named differently
  // keeps that name in the line-up.
  m.name = artist ? artist->name : displayName;
  if (artist) m.artistId = artist->id;
  m.userId = userId;
  m.accountRole = std::string("owner");
  m.createdAt = now;
  m.updatedAt = now;
  BandMembersDao::insertMemberOn(db, m);
  return true;
}

BandWatchers::BandWatchers(core::Container& container)
    : container_(container),
      realtime_(programBandRealtimeActions(container)),
      loss_(container.get<database::LibraryDatabase>(), [&container](std::string bandId) -> core::Task<void> {
        const auto user = signedInUserId(container);
        auto result = co_await purgeLocalBand(container.get<database::LibraryDatabase>(),
                                              core::seams().get<BandCopyAccess>(), bandId, user);
        if (result.unreadable > 0)
          diagnostics::logUserVisible("band_removal", std::to_string(result.unreadable) +
                                                          " songs of a band you left could not be opened and were not kept");
        auto& selection = container.get<BandSelection>();
        // Cleared only if the removed band is still selected; the user may have picked another one
        // while the purge ran.
        if (selection.selectedBandId.state() == bandId) selection.selectedBandId.set(std::nullopt);
      }),
      owner_(container.get<database::LibraryDatabase>(), [&container](std::string user, std::string bandId) -> core::Task<void> {
        // Without an account the email is empty, and ensureOwnerEntryOn then stores none.
        const auto account = container.get<cloud::CurrentUserProvider>().state();
        const std::string email = account ? account->email : std::string();
        const std::string name = accountDisplayName(accountMetadata(), email);
        co_await findOwnArtist(container, user);  // the server's own artist first, when it has one
        co_await container.get<database::LibraryDatabase>().transaction([=](database::Connection& db) {
          OwnerLineUpGuard::ensureOwnerEntryOn(db, user, bandId, name, email);
        });
      }) {}

// Disconnected before the members go, since both slots call refresh(), which uses them.
BandWatchers::~BandWatchers() {
  userWatch_.disconnect();
  clientWatch_.disconnect();
}

void BandWatchers::start() {
  userWatch_ = container_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { refresh(); });
  clientWatch_ = container_.get<cloud::BackendClientProvider>().watch([this](const auto&) { refresh(); });
  // Picks up a user and client that are already there, without waiting for a change.
  refresh();
}

void BandWatchers::refresh() {
  const auto user = signedInUserId(container_);
  const bool allowed = core::seams().get<BandRealtimeGate>().allowed();
  // Both of these work from the local database and follow the user whatever the gate and client
  // say; only the realtime channels depend on those.
  loss_.follow(user, &container_.get<BandsBeingLeft>().bandIds);
  owner_.follow(user);
  const auto client = container_.get<cloud::BackendClientProvider>().state();
  if (!user || !allowed || !client) {
    realtime_.stop();
    return;
  }
  realtime_.subscribe(user, &client->realtime(),
                      [](const cloud::PostgresChange& c) { core::seams().get<BandKeyWork>().onBandKeyChange(c); });
}

}  // namespace qzv::bands
