// The band key service: unwrap, cache, distribution, provisioning and the identity's convergence.
#include "bands/band_keys.h"

#include <openssl/evp.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/trim_blanks.h"
#include "cloud/backend/utc_now.h"
#include "cloud/engine/sync_row_codec.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/json/tolerant_json.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/writes.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log.h"

namespace qzv::bands {

namespace {

using cloud::e2ee::base64Decode;
using cloud::e2ee::base64Encode;
using cloud::e2ee::keyFingerprint;
using cloud::e2ee::SecretKey;
using diagnostics::LogData;

// How long a band is left alone after neither the local table nor the server had an active wrap
// for this account. Within it bandKeyFor answers nothing without another lookup; a wrap that
// exists but does not open starts no such pause.
constexpr auto kUnwrapPause = std::chrono::seconds(60);
// Per band, the least time between two tombstones that runUnwrap sets on the own wrap. Without it
// a wrap that keeps failing to open would be tombstoned and requested again on each attempt. The
// stamps live in memory and go when the user changes.
constexpr auto kTombstoneCooldown = std::chrono::seconds(3600);
// Counted per band from a mint whose insert the server accepted, so a failed attempt does not
// start it.
constexpr auto kMintCooldown = std::chrono::seconds(3600);
// Holds back repeated forced refreshes of a band, but just while a key is cached; a band without a
// key may be refreshed again at once.
constexpr auto kForcedRefreshCooldown = std::chrono::seconds(5);
constexpr auto kGapFillThrottle = std::chrono::seconds(600);
constexpr auto kMissingKeyThrottle = std::chrono::seconds(300);
constexpr auto kPublishCheckThrottle = std::chrono::seconds(600);
// Name of the app meta value that stores the ids of bands still waiting for a key, as a JSON array
// written by encodeBandIdSet.
constexpr const char* kPendingKey = "band_keys_provision_pending";

void logKeys(std::string_view message, LogData data = {}, std::exception_ptr error = nullptr) {
  diagnostics::logToChannel("band_keys", message, error, data);
}

Bytes bytesOf(ByteView view) { return Bytes(view.begin(), view.end()); }

// Reads a text column without throwing: a row that is no object, a missing column, a null or a
// number all give an empty string. Callers therefore treat empty as absent.
std::string textColumn(const nlohmann::json& row, const char* column) {
  if (!row.is_object() || !row.contains(column) || !row[column].is_string()) return {};
  return row[column].get<std::string>();
}

std::string trimmed(std::string_view text) { return cloud::trimBlanks(text); }

// The active wraps of a band for one member, newest first.
cloud::QueryBuilder activeWraps(cloud::BackendClient& client, const std::string& columns, const std::string& bandId,
                                const std::string& userId) {
  // The query is returned unexecuted and sets no order or limit. Callers that need the newest wrap
  // add an order on updated_at and a limit of 1; wrapForMember adds a limit of 2, just to notice a
  // second row.
  auto query = client.from("band_keys");
  query.select(columns).eq("band_id", bandId).eq("user_id", userId).is("deleted_at", "null");
  return query;
}

// A missing or unparsable timestamp becomes the given time, so a server row with a bad date is
// still stored instead of being dropped.
database::DateTime isoOrNow(const nlohmann::json& row, const char* column, std::chrono::system_clock::time_point now) {
  if (const auto micros = cloud::parseIsoMicros(textColumn(row, column))) return database::DateTime::fromMicros(*micros);
  return database::DateTime::fromSystem(now);
}

bool isUniqueConflict(const std::exception_ptr& error) {
  // Recognised from the error text, by either PostgreSQL's SQLSTATE for a unique violation or its
  // message. A match means another writer already placed the row, which callers handle as a lost
  // race and not as a failure.
  const auto text = core::errorText(error);
  return text.find("23505") != std::string::npos ||
         text.find("duplicate key value violates unique constraint") != std::string::npos;
}

// A change event's value: from the new record when it has the key, else from the old one.
nlohmann::json eventValue(const nlohmann::json& event, const char* key) {
  // The record is looked at first, and a key that is present there with a null value counts as
  // found: the old record is then not consulted. When neither side has the key the result is null,
  // so callers check the type before use.
  for (const char* side : {"record", "old_record"}) {
    if (event.contains(side) && event[side].is_object() && event[side].contains(key)) return event[side][key];
  }
  return nullptr;
}

bool isDeleteEvent(const nlohmann::json& event) {
  const auto type = event.value("type", std::string());
  return type == "DELETE" || type == "delete";
}

// One run per key at a time: a caller that arrives while one runs waits for its answer.
template <class T>
core::Task<T> joinOrStart(std::map<std::string, core::Completer<T>>& inflight, std::string key, core::Lifetime& lifetime,
                          std::function<core::Task<T>()> start, std::string name) {
  // No suspension point lies between this lookup and the emplace below, so on one thread two
  // callers cannot both start a run for the same key. The completer is copied out because the map
  // entry is erased before the waiters get their answer.
  if (const auto it = inflight.find(key); it != inflight.end()) {
    auto running = it->second;
    co_return co_await running.future();
  }
  core::Completer<T> done;
  inflight.emplace(key, done);
  // The lambda captures nothing and takes what it needs as parameters: coroutine parameters are
  // copied into the coroutine's own frame, while captures would stay in the closure object, which
  // ends with the enclosing call. The map goes in as a pointer and must outlive the run.
  auto body = [](std::map<std::string, core::Completer<T>>* map, std::string key, core::Completer<T> done,
                 std::function<core::Task<T>()> start) -> core::Task<void> {
    // Entries leave only here, so the band's entry is this run's.
    auto release = [&] { map->erase(key); };
    try {
      if constexpr (std::is_void_v<T>) {
        co_await start();
        // The entry goes before the answer is delivered. A waiter that asks again as soon as it
        // wakes then starts a new run instead of joining one that has finished.
        release();
        if (!done.isCompleted()) done.complete();
      } else {
        auto value = co_await start();
        release();
        if (!done.isCompleted()) done.complete(std::move(value));
      }
    } catch (...) {
      // A failed run frees its entry too, so the next call can try again, and the same exception
      // reaches the waiters of this run.
      release();
      if (!done.isCompleted()) done.completeError(std::current_exception());
    }
  };
  // The run belongs to the service's lifetime, not to the caller that happened to start it, so
  // others who joined do not depend on that caller.
  lifetime.spawn(body(&inflight, key, done, std::move(start)), name, "band_keys");
  if constexpr (std::is_void_v<T>) {
    co_await done.future();
  } else {
    co_return co_await done.future();
  }
}

// The local row of a wrap this device made for its own account at `at`.
database::BandKeysCompanion ownWrapValues(const std::string& id, const std::string& bandId, const std::string& userId,
                                          const std::string& sealed, database::DateTime at) {
  // The account is both recipient and wrapper, since the key was sealed to its own public key.
  // Both timestamps are the same moment, which makes the row the newest one for
  // findLocalBandKeyRow unless a later one exists.
  database::BandKeysCompanion values;
  values.id = id;
  values.bandId = bandId;
  values.userId = userId;
  values.wrappedKey = sealed;
  values.wrappedBy = userId;
  values.createdAt = at;
  values.updatedAt = at;
  return values;
}

}  // namespace

std::string_view wrapOutcomeName(WrapOutcome outcome) {
  switch (outcome) {
    case WrapOutcome::skipped: return "skipped";
    case WrapOutcome::alreadyExists: return "alreadyExists";
    case WrapOutcome::inserted: return "inserted";
    case WrapOutcome::refreshed: return "refreshed";
    case WrapOutcome::failed: return "failed";
  }
  // Reached for a value outside the enum; the switch has no default, so a compiler can warn when a
  // new outcome lacks a name.
  return "failed";
}

// Digest over the band key followed by the recipient's public key, so it changes when either of
// them does. wrapForMember remembers it per band and recipient to tell whether a forced pass would
// seal the same key to the same recipient again.
std::string wrapSignature(ByteView bandKey, ByteView recipientPublicKey) {
  Bytes joined(bandKey.begin(), bandKey.end());
  joined.insert(joined.end(), recipientPublicKey.begin(), recipientPublicKey.end());
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(joined.data(), joined.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // The joined buffer holds the plain band key, so it is overwritten before the memory is given
  // back.
  cloud::e2ee::wipeBytes(joined);
  return base64Encode(digest);
}

std::string encodeBandIdSet(const std::set<std::string>& ids) {
  nlohmann::json array = nlohmann::json::array();
  // The order makes the stored text depend on the set alone: b2 added before a1 still gives
  // ["a1","b2"].
  for (const auto& id : ids) array.push_back(id);  // a std::set is sorted by text
  return array.dump();
}

// A missing, empty, unparsable or non-array value reads as an empty set, so damaged storage means
// nothing is pending instead of an error. Items that are not text are kept as their JSON text:
// ["a",7] gives the ids a and 7.
std::set<std::string> decodeBandIdSet(const std::optional<std::string>& value) {
  std::set<std::string> ids;
  if (!value || value->empty()) return ids;
  const auto parsed = core::parseOutsidePlainJson(*value);
  if (parsed.is_discarded() || !parsed.is_array()) return ids;
  for (const auto& item : parsed) ids.insert(item.is_string() ? item.get<std::string>() : item.dump());
  return ids;
}

core::Task<std::set<std::string>> BandKeyProvisionFlags::read() {
  co_return decodeBandIdSet(co_await database::AppMetaDao(database_).getValue(kPendingKey));
}

core::Task<void> BandKeyProvisionFlags::add(std::string bandId) {
  auto ids = co_await read();
  // Writes just when the id was new, so setting the flag again for a band that is already pending
  // costs a read and no write.
  if (ids.insert(bandId).second) co_await setPending(std::move(ids));
}

core::Task<void> BandKeyProvisionFlags::clear(std::string bandId) {
  auto ids = co_await read();
  if (ids.erase(bandId) > 0) co_await setPending(std::move(ids));
}

core::Task<void> BandKeyProvisionFlags::setPending(std::set<std::string> ids) {
  co_await database::writeAppMeta(database_, kPendingKey, encodeBandIdSet(ids));
}

// Wires the service to the running app. The functions look things up when called, so a later
// sign-in or a replaced client is seen without building the service again. Most of them hold the
// container by reference, so it must outlive the environment.
BandKeyEnvironment BandKeyEnvironment::of(core::Container& container) {
  BandKeyEnvironment env;
  env.userId = [&container]() -> std::optional<std::string> {
    // The session of the live client comes first. The stored current user is the fallback when
    // there is no client, no session or an empty id, so the service can still name its account
    // without a connection. An empty id counts as signed out.
    if (const auto client = container.get<cloud::BackendClientProvider>().state()) {
      const auto& session = client->auth().currentSession();
      if (session && !session->user.id.empty()) return session->user.id;
    }
    const auto user = container.get<cloud::CurrentUserProvider>().state();
    if (!user || user->id.empty()) return std::nullopt;
    return user->id;
  };
  env.client = [&container] { return container.get<cloud::BackendClientProvider>().state(); };
  env.database = [&container]() -> database::LibraryDatabase& { return container.get<database::LibraryDatabase>(); };
  env.identity = []() -> cloud::e2ee::IdentityKeys& { return cloud::e2ee::identityKeys(); };
  env.now = [] { return core::clock().wallNow(); };
  return env;
}

std::shared_ptr<BandKeyService> BandKeyService::create(core::Container& container) {
  return std::make_shared<BandKeyService>(BandKeyEnvironment::of(container));
}

BandKeyService::BandKeyService(BandKeyEnvironment environment) : env_(std::move(environment)) {}

// Adds one to the counter, so listeners see a different value even when two events in a row mean
// the same thing.
std::int64_t bumpRefreshTick(core::Notifier<std::int64_t>& tick) {
  const auto next = tick.state() + 1;
  tick.set(next);
  return next;
}

// Throws when no client is ready. Where the call sits inside a try, this takes the same path as a
// failed request; wrapForMember calls it outside one, so there the error reaches the caller.
std::shared_ptr<cloud::BackendClient> BandKeyService::requireClient() const {
  auto client = env_.client();
  if (!client) throw core::StateError("the backend client is not ready");
  return client;
}

std::optional<Bytes> BandKeyService::cachedKey(const std::string& bandId) const {
  const auto it = bandKeys_.find(bandId);
  if (it == bandKeys_.end()) return std::nullopt;
  // Hands out a copy, so a caller can wipe or keep its bytes while the cache entry is replaced or
  // erased.
  return bytesOf(it->second.bytes());
}

// Replaces the cached key and nothing else: no fingerprint is recorded and no tick is bumped.
// Paths that must announce a changed key call noteRotation as well.
void BandKeyService::cacheKey(const std::string& bandId, Bytes key) {
  bandKeys_[bandId] = SecretKey(std::move(key));
}

// ---- keys

core::Task<std::optional<Bytes>> BandKeyService::bandKeyFor(std::string bandId) {
  // The user check must come before the cache lookup, because the cached keys belong to one
  // account and must not be answered to the next. An empty result from this method means there is
  // no key at the moment, not an error.
  resetOnUserChange();
  if (auto key = cachedKey(bandId)) co_return key;
  if (const auto it = unwrapRetryAfter_.find(bandId); it != unwrapRetryAfter_.end()) {
    // Still within the pause: no lookup is made. With the 60 seconds set at 12:00:00, a call at
    // 12:00:59 ends here and one at 12:01:00 drops the entry and tries again.
    if (now() < it->second) co_return std::nullopt;
    unwrapRetryAfter_.erase(it);
  }
  co_return co_await joinOrStart<std::optional<Bytes>>(
      unwrapsInFlight_, bandId, lifetime_, [this, bandId] { return unwrap(bandId); }, "band key unwrap");
}

core::Task<std::optional<Bytes>> BandKeyService::unwrap(std::string bandId) {
  try {
    co_return co_await runUnwrap(bandId);
  } catch (...) {
    // Never fails: a broken read leaves the band without a key this time.
    logKeys("unwrap failed", {{"band_id", bandId}}, std::current_exception());
    co_return std::nullopt;
  }
}

core::Task<std::optional<Bytes>> BandKeyService::runUnwrap(std::string bandId) {
  if (auto key = cachedKey(bandId)) co_return key;
  // Counts the runs that found no cached key, including those that then stop for lack of a user or
  // an identity.
  ++unwrapsStarted_;
  const auto userId = env_.userId();
  if (!userId) co_return std::nullopt;
  auto identity = co_await env_.identity().current();
  if (!identity) co_return std::nullopt;
  // The local row is enough when there is one, so a band whose wrap was stored earlier opens
  // without the server. Without a user or identity the run has already ended, and no pause was
  // set, so the next call looks again.
  auto row = co_await findLocalBandKeyRow(bandId, *userId);
  if (!row) row = co_await fetchOwnWrap(bandId, *userId);
  if (!row) {
    unwrapRetryAfter_[bandId] = now() + kUnwrapPause;
    co_return std::nullopt;
  }
  auto key = cloud::e2ee::openSealedBox(identity->keyPair, row->wrappedKey);
  if (!key) {
    // The local wrap may be older than the server's, for instance when it was sealed again in the
    // meantime. The row variable follows the server's wrap, so that a tombstone further down hits
    // the wrap that was tried last.
    if (auto server = co_await fetchOwnWrap(bandId, *userId)) {
      key = cloud::e2ee::openSealedBox(identity->keyPair, server->wrappedKey);
      row = server;
    }
  }
  if (!key) {
    // Next suspect is the identity: this device may hold a different key pair than the escrowed
    // one. The call answers true just when the device has moved to the escrowed identity, and only
    // then is another attempt worthwhile. Convergence may already have cached the band's key.
    if (co_await reconcileWithEscrowOnce("unwrap_failure", true)) {
      if (auto converged = cachedKey(bandId)) {
        noteRotation(bandId, keyFingerprint(*converged));
        co_return converged;
      }
      // From here to the end of the block this name hides the member function now().
      auto now = co_await env_.identity().current();
      auto again = co_await fetchOwnWrap(bandId, *userId);
      if (now && again) {
        key = cloud::e2ee::openSealedBox(now->keyPair, again->wrappedKey);
        row = again;
      }
    }
  }
  if (key) {
    const auto fingerprint = keyFingerprint(*key);
    cacheKey(bandId, *key);
    logKeys("unwrap succeeded", {{"band_id", bandId}, {"key_fingerprint", fingerprint}});
    // Comes after the key was cached, because the ticks it bumps can make listeners ask for the
    // key.
    noteRotation(bandId, fingerprint);
    co_return key;
  }
  // With an identity that is not the escrowed one, the failure says nothing about the wrap: it may
  // open on the account's other devices. A tombstone would take it away from them too.
  if (!co_await identityIsCanonical()) {
    logKeys("unwrap failed (identity not canonical) — leaving wrap intact", {{"band_id", bandId}});
    co_return std::nullopt;
  }
  if (const auto it = lastTombstoneAt_.find(bandId); it != lastTombstoneAt_.end() && now() - it->second < kTombstoneCooldown) {
    logKeys("unwrap failed — tombstone suppressed (rotation cooldown)", {{"band_id", bandId}});
    co_return std::nullopt;
  }
  // Stamped before the awaits below and whether or not the tombstone reaches the server, so a
  // second failure within the hour does not repeat the request.
  lastTombstoneAt_[bandId] = now();
  // The public key has to be up before the tombstone. The owner's device answers a tombstone by
  // sealing the key again to the public key it reads from the server, and with an outdated one the
  // new wrap would not open here either.
  co_await env_.identity().publishIfLoaded();
  co_await tombstoneWrap(bandId, row->id);
  const auto band = co_await localBand(bandId);
  const bool isOwner = band && band->ownerId && *band->ownerId == *userId;
  logKeys("unwrap failed, requested rewrap", {{"band_id", bandId}, {"is_owner", isOwner}});
  co_return std::nullopt;
}

// Brings the server's newest wrap of this account into the local table and returns it as a local
// row. Callers get the same empty result for no row, an incomplete row, no client and a failed
// request, so they cannot take it as proof that the server has no wrap.
core::Task<std::optional<database::BandKey>> BandKeyService::fetchOwnWrap(std::string bandId, std::string userId) {
  try {
    const auto client = requireClient();
    const auto rows = co_await activeWraps(*client, "id,wrapped_key,wrapped_by,created_at,updated_at", bandId, userId)
                          .order("updated_at", false, true)
                          .limit(1)
                          .execute();
    if (!rows.is_array() || rows.empty()) co_return std::nullopt;
    const auto& row = rows.front();
    const auto id = textColumn(row, "id");
    const auto wrapped = textColumn(row, "wrapped_key");
    if (id.empty() || wrapped.empty()) co_return std::nullopt;
    database::BandKeysCompanion values;
    values.id = id;
    values.bandId = bandId;
    values.userId = userId;
    values.wrappedKey = wrapped;
    if (row.contains("wrapped_by") && row["wrapped_by"].is_string()) values.wrappedBy = row["wrapped_by"].get<std::string>();
    values.createdAt = isoOrNow(row, "created_at", now());
    values.updatedAt = isoOrNow(row, "updated_at", now());
    const auto stamp = database::DateTime::fromSystem(now()).unixSeconds();
    // One transaction stores the server's row and retires the other active local rows of this band
    // and user, so a reader does not find two. With w1 active locally and w2 on the server, w2
    // ends up active and w1 carries a deletion time.
    co_await env_.database().transaction([values, bandId, userId, id, stamp](database::Connection& db) {
      database::upsert(db, values);
      db.execute("UPDATE band_keys SET deleted_at = ? WHERE band_id = ? AND user_id = ? AND id != ? AND deleted_at IS NULL",
                 {database::SqlValue(stamp), database::SqlValue(bandId), database::SqlValue(userId), database::SqlValue(id)});
    });
    co_return co_await findLocalBandKeyRow(bandId, userId);
  } catch (...) {
    co_return std::nullopt;
  }
}

core::Task<std::optional<database::BandKey>> BandKeyService::findLocalBandKeyRow(std::string bandId, std::string userId) {
  co_return co_await env_.database().run([bandId, userId](database::Connection& db) -> std::optional<database::BandKey> {
    auto rows = database::select<database::BandKey>(
        db, database::Where{"\"band_id\" = ? AND \"user_id\" = ? AND \"deleted_at\" IS NULL", {bandId, userId}},
        "\"updated_at\" DESC", 1);
    if (rows.empty()) return std::nullopt;
    return rows.front();
  });
}

// Marks the wrap as deleted on the server and then locally, as two independent steps. If the
// server update fails the local row is still retired, so this device stops using it. Neither
// failure reaches the caller.
core::Task<void> BandKeyService::tombstoneWrap(std::string bandId, std::string rowId) {
  try {
    const auto client = requireClient();
    co_await client->from("band_keys").update({{"deleted_at", cloud::utcNowText()}}).eq("id", rowId).execute();
  } catch (...) {
    logKeys("tombstone push failed", {{"band_id", bandId}}, std::current_exception());
  }
  try {
    const auto stamp = database::DateTime::fromSystem(now()).unixSeconds();
    co_await env_.database().run([rowId, stamp](database::Connection& db) {
      db.execute("UPDATE band_keys SET deleted_at = ? WHERE id = ?", {database::SqlValue(stamp), database::SqlValue(rowId)});
    });
  } catch (...) {
  }
}

// Tells a first sighting from a change. Nothing known and then A bumps the refresh tick; A again
// does nothing; A and then B bumps both the refresh and the rotation tick. The fingerprints
// outlive forgetBand and clearCaches, so a changed key is noticed even after the cached one was
// dropped.
void BandKeyService::noteRotation(const std::string& bandId, const std::string& fingerprint) {
  const auto it = keyFingerprints_.find(bandId);
  const std::optional<std::string> old = it == keyFingerprints_.end() ? std::nullopt : std::optional(it->second);
  if (old == fingerprint) return;
  keyFingerprints_[bandId] = fingerprint;
  bumpRefreshTick(refreshTick_);
  if (!old) return;
  logKeys("key rotation observed", {{"band_id", bandId}, {"from", *old}, {"to", fingerprint}});
  bumpRefreshTick(rotationTick_);
}

bool BandKeyService::hasCachedKey(const std::string& bandId) {
  resetOnUserChange();
  return bandKeys_.count(bandId) > 0;
}

void BandKeyService::resetOnUserChange() {
  const auto user = env_.userId();
  if (user == currentUserId_) return;
  // The first user seen after start clears nothing, as there was no earlier account. Going from A
  // to signed out clears, and so does going straight from A to B. Public entry points that rely on
  // the caches call this first.
  if (currentUserId_) {
    clearCaches();
    reconcileInFlight_.reset();
  }
  currentUserId_ = user;
}

void BandKeyService::clearCaches() {
  bandKeys_.clear();
  lastForcedRefreshAt_.clear();
  lastTombstoneAt_.clear();
  lastMintAt_.clear();
  unwrapRetryAfter_.clear();
  wrapSignatures_.clear();
  lastGapFillCheckAt_.clear();
  lastPublishKeyCheckAt_.clear();
  lastMissingKeyCheckAt_.clear();
  // Lets the next account run its own unforced reconciliation, which otherwise happens once.
  reconcileRan_ = false;
}

// Drops what is cached for one band: key, unwrap pause, refresh time unless it is to be kept, and
// the wrap signatures of its members. The fingerprint stays, so noteRotation can still compare the
// next key with the last one.
void BandKeyService::forgetBand(const std::string& bandId, bool keepRefreshTime) {
  bandKeys_.erase(bandId);
  unwrapRetryAfter_.erase(bandId);
  if (!keepRefreshTime) lastForcedRefreshAt_.erase(bandId);
  // Signatures are stored under band, bar, recipient. The bar belongs to the prefix, so forgetting
  // b1 removes b1|u7 and leaves b10|u7 alone.
  const auto prefix = bandId + "|";
  for (auto it = wrapSignatures_.begin(); it != wrapSignatures_.end();) {
    it = it->first.rfind(prefix, 0) == 0 ? wrapSignatures_.erase(it) : std::next(it);
  }
  try {
    // The hook is optional and its failure is swallowed, so callers can rely on the band being
    // forgotten whatever the hook does.
    if (dropCachedBandCopies_) dropCachedBandCopies_(bandId);
  } catch (...) {
  }
}

core::Task<std::optional<Bytes>> BandKeyService::forceBandKeyRefresh(std::string bandId, std::string triggerSource,
                                                                     std::optional<std::string> recoveryCycleId) {
  // The cooldown is skipped while a run is in flight, because the call then joins that run.
  // Otherwise, with a key cached and a refresh finished at second 0, a call at second 3 gets the
  // cached key and one at second 5 starts a new run.
  if (!forcedRefreshesInFlight_.count(bandId)) {
    const auto last = lastForcedRefreshAt_.find(bandId);
    if (last != lastForcedRefreshAt_.end() && now() - last->second < kForcedRefreshCooldown && bandKeys_.count(bandId)) {
      logKeys("force refresh skipped (cooldown)", {{"band_id", bandId},
                                                   {"trigger_source", triggerSource},
                                                   {"recovery_cycle_id", recoveryCycleId ? diagnostics::LogValue(*recoveryCycleId) : diagnostics::LogValue()}});
      co_return cachedKey(bandId);
    }
  }
  co_return co_await joinOrStart<std::optional<Bytes>>(
      forcedRefreshesInFlight_, bandId, lifetime_,
      [this, bandId, triggerSource, recoveryCycleId] { return runForcedRefresh(bandId, triggerSource, recoveryCycleId); },
      "band key forced refresh");
}

core::Task<std::optional<Bytes>> BandKeyService::runForcedRefresh(std::string bandId, std::string triggerSource,
                                                                  std::optional<std::string> recoveryCycleId) {
  const auto userId = env_.userId();
  if (!userId) co_return std::nullopt;
  const diagnostics::LogValue cycle = recoveryCycleId ? diagnostics::LogValue(*recoveryCycleId) : diagnostics::LogValue();
  logKeys("force refresh start", {{"band_id", bandId}, {"trigger_source", triggerSource}, {"recovery_cycle_id", cycle}});
  bandKeys_.erase(bandId);
  // Without this a running pause would make bandKeyFor below return nothing, even though the fetch
  // may just have stored a good wrap.
  unwrapRetryAfter_.erase(bandId);
  const auto prefix = bandId + "|";
  for (auto it = wrapSignatures_.begin(); it != wrapSignatures_.end();) {
    it = it->first.rfind(prefix, 0) == 0 ? wrapSignatures_.erase(it) : std::next(it);
  }
  // The result is not needed: what counts is that the server's wrap now is the active local row,
  // which bandKeyFor opens next. If the fetch fails, the old local row is still there to be tried.
  co_await fetchOwnWrap(bandId, *userId);
  auto key = co_await bandKeyFor(bandId);
  logKeys("force refresh done",
          {{"band_id", bandId}, {"has_key", key.has_value()}, {"trigger_source", triggerSource}, {"recovery_cycle_id", cycle}});
  // Set on success alone, so a refresh that found no key does not hold back the next one.
  if (key) lastForcedRefreshAt_[bandId] = now();
  co_return key;
}

// Asks the band's owner for a new wrap by retiring the own one; the owner's device reacts in
// onMemberBandKeyTombstone. Callers that arrive while a request for the band runs wait for it, and
// their trigger source and cycle id are then not logged.
core::Task<void> BandKeyService::requestForcedRewrap(std::string bandId, std::string triggerSource,
                                                     std::string recoveryCycleId) {
  co_await joinOrStart<void>(
      rewrapsInFlight_, bandId, lifetime_,
      [this, bandId, triggerSource, recoveryCycleId] { return runForcedRewrap(bandId, triggerSource, recoveryCycleId); },
      "band key re-wrap request");
}

core::Task<void> BandKeyService::runForcedRewrap(std::string bandId, std::string triggerSource,
                                                 std::string recoveryCycleId) {
  const auto userId = env_.userId();
  if (!userId) co_return;
  const LogData data{{"band_id", bandId}, {"trigger_source", triggerSource}, {"recovery_cycle_id", recoveryCycleId}};
  const auto band = co_await localBand(bandId);
  // The owner's device is the one that answers tombstones, so an owner who retired their own wrap
  // here would wait for themselves. A band without a local row passes this check and the request
  // goes on.
  if (band && band->ownerId == *userId) {
    logKeys("rewrap request skipped: owner cannot self-rewrap", data);
    co_return;
  }
  // As in runUnwrap, the public key is published before the tombstone, so the new wrap is sealed
  // to the identity this device holds now.
  co_await env_.identity().publishIfLoaded();
  const auto row = co_await findLocalBandKeyRow(bandId, *userId);
  if (row) {
    // Copies that do not open under a key the own wrap still yields are not the wrap's fault: a
    // tombstone would take the working key away from this member until someone wraps it again.
    const auto identity = co_await env_.identity().current();
    if (identity && cloud::e2ee::openSealedBox(identity->keyPair, row->wrappedKey)) {
      logKeys("rewrap request skipped: own wrap opens", data);
      co_return;
    }
  }
  forgetBand(bandId);
  if (row) {
    co_await tombstoneWrap(bandId, row->id);
  } else {
    // With no local row there is no id to name, so the server's active wraps are matched by band
    // and user instead.
    try {
      const auto client = requireClient();
      co_await client->from("band_keys")
          .update({{"deleted_at", cloud::utcNowText()}})
          .eq("band_id", bandId)
          .eq("user_id", *userId)
          .is("deleted_at", "null")
          .execute();
    } catch (...) {
      // The next recovery round asks again.
    }
  }
  logKeys("forced rewrap requested after decrypt failures", data);
}

// The key for content about to be published. Members other than the owner have their cached key
// compared with their own wrap on the server at most once in ten minutes per band, so content is
// not encrypted under a key the band has replaced. An empty result means do not publish.
core::Task<std::optional<Bytes>> BandKeyService::keyForPublish(std::string bandId) {
  auto key = co_await bandKeyFor(bandId);
  if (!key) co_return std::nullopt;
  const auto userId = env_.userId();
  if (!userId) co_return std::nullopt;
  const auto band = co_await localBand(bandId);
  const auto checked = lastPublishKeyCheckAt_.find(bandId);
  if ((band && band->ownerId == *userId) ||
      (checked != lastPublishKeyCheckAt_.end() && now() - checked->second < kPublishCheckThrottle)) {
    // Read again because the cache may have changed while the band was being loaded; the key
    // fetched at the start is the fallback.
    if (auto cached = cachedKey(bandId)) co_return cached;
    co_return key;
  }
  std::optional<Bytes> serverKey;
  try {
    const auto row = co_await fetchOwnWrap(bandId, *userId);
    const auto identity = co_await env_.identity().current();
    if (row && identity) serverKey = cloud::e2ee::openSealedBox(identity->keyPair, row->wrappedKey);
  } catch (...) {
    logKeys("publish key check failed", {{"band_id", bandId}}, std::current_exception());
    co_return std::nullopt;
  }
  // A cached key is not enough here. Because fetchOwnWrap turns a failed request into no row, a
  // member without a connection also ends up refused once the ten-minute window has passed. No
  // time is stamped, so the next call checks again.
  if (!serverKey) {
    logKeys("publish refused: no own wrap to check against", {{"band_id", bandId}});
    co_return std::nullopt;
  }
  const auto cachedPrint = keyFingerprint(*key);
  const auto serverPrint = keyFingerprint(*serverKey);
  if (cachedPrint == serverPrint) {
    lastPublishKeyCheckAt_[bandId] = now();
    co_return key;
  }
  logKeys("publish key replaced: cache was not current", {{"band_id", bandId}, {"cached", cachedPrint}, {"server", serverPrint}});
  // Order matters: forgetBand erases the cached key, so the server's key has to be stored after
  // it.
  forgetBand(bandId);
  cacheKey(bandId, *serverKey);
  lastPublishKeyCheckAt_[bandId] = now();
  co_return serverKey;
}

// Finds the band by id alone and does not look at deleted_at, so a soft-deleted band is returned
// as well.
core::Task<std::optional<database::Band>> BandKeyService::localBand(std::string bandId) {
  co_return co_await env_.database().run([bandId](database::Connection& db) -> std::optional<database::Band> {
    auto rows = database::select<database::Band>(db, database::Where{"\"id\" = ?", {bandId}}, {}, 1);
    if (rows.empty()) return std::nullopt;
    return rows.front();
  });
}

core::Task<void> BandKeyService::storeLocalWrap(database::BandKeysCompanion values) {
  co_await env_.database().run([values](database::Connection& db) { database::upsert(db, values); });
}

// ---- distribution

core::Task<void> BandKeyService::ensureAndDistributeOnce(std::string bandId, std::string triggerSource) {
  // A caller that joins a running distribution gets that run's trigger source. A heartbeat that
  // arrives during an ordinary run therefore does not turn it into a forced one.
  co_await joinOrStart<void>(
      distributionsInFlight_, bandId, lifetime_,
      [this, bandId, triggerSource] { return ensureAndDistribute(bandId, triggerSource); }, "band key distribution");
}

// Fire and forget: the work is bound to the service's lifetime and the caller gets no result.
void BandKeyService::prefetchForBand(std::string bandId, std::string triggerSource) {
  lifetime_.spawn(ensureAndDistributeOnce(std::move(bandId), std::move(triggerSource)), "band key prefetch",
                  "band_keys");
}

core::Task<void> BandKeyService::ensureAndDistribute(std::string bandId, std::string triggerSource) {
  const auto userId = env_.userId();
  if (!userId) co_return;
  // Settles the identity first, so that the wraps below are opened with the account's escrowed key
  // pair. Unforced, so after the first run for a user this returns at once.
  co_await reconcileWithEscrowOnce("ensure_and_distribute", false);
  logKeys("ensureAndDistribute start",
          {{"band_id", bandId}, {"trigger_source", triggerSource}, {"recovery_cycle_id", diagnostics::LogValue()}});
  const auto band = co_await localBand(bandId);
  if (!band) {
    logKeys("ensureAndDistribute: band missing", {{"band_id", bandId}});
    co_return;
  }
  const bool isOwner = band->ownerId && *band->ownerId == *userId;
  // An owner may end up minting a key, while a member just tries to open the wrap it was given.
  // Neither call's result is used; the cache check below decides whether there is anything to hand
  // out.
  if (isOwner) co_await provisionOnCreate(bandId);
  else co_await bandKeyFor(bandId);
  if (!hasCachedKey(bandId)) {
    logKeys("ensureAndDistribute: no key yet", {{"band_id", bandId}, {"is_owner", isOwner}});
    co_return;
  }
  if (isOwner) {
    // The heartbeat asks for existing wraps to be sealed again; other triggers just fill in
    // missing ones. wrapForMember still leaves out recipients whose recorded signature is
    // unchanged.
    const bool force = triggerSource == "live_leader_heartbeat";
    const auto result = co_await distributeWraps(bandId, force, *userId);
    const auto key = cachedKey(bandId);
    logKeys("ensureAndDistribute done", {{"band_id", bandId},
                                         {"is_owner", true},
                                         {"members_processed", result.visited},
                                         {"total_members_in_band", result.total},
                                         {"force_refresh_all", force},
                                         {"key_fingerprint", key ? keyFingerprint(*key) : std::string("none")},
                                         {"trigger_source", triggerSource},
                                         {"recovery_cycle_id", diagnostics::LogValue()}});
    co_return;
  }
  const std::string owner = band->ownerId.value_or("");
  if (owner.empty()) {
    logKeys("ensureAndDistribute non-owner: owner unknown, skipping wrap", {{"band_id", bandId}});
  } else {
    try {
      // The owner is served before the other members and without the gap-fill throttle, so an
      // owner who has lost their wrap can get the key back from a member. An active owner wrap is
      // left as it is.
      const auto outcome = co_await wrapForMember(bandId, owner);
      logKeys("ensureAndDistribute non-owner: wrap-for-owner", {{"band_id", bandId},
                                                                {"owner_user_id", owner},
                                                                {"outcome", std::string(wrapOutcomeName(outcome))},
                                                                {"trigger_source", triggerSource}});
    } catch (...) {
      logKeys("ensureAndDistribute non-owner: wrap-for-owner threw", {{"band_id", bandId}, {"owner_user_id", owner}},
              std::current_exception());
    }
  }
  co_await memberGapFill(bandId, *userId, triggerSource);
}

// Offers the key to the active members other than the caller, one after another; a member that
// throws is counted and the loop goes on. The total includes the caller's own row, and visited
// counts calls that returned, whatever the outcome. With four rows, one the caller's and one
// throwing, the result is total 4 and visited 2.
core::Task<DistributionResult> BandKeyService::distributeWraps(std::string bandId, bool force, std::string callerUserId) {
  nlohmann::json rows;
  try {
    rows = co_await requireClient()
               ->from("band_account_memberships")
               .select("user_id")
               .eq("band_id", bandId)
               .eq("status", "active")
               .is("deleted_at", "null")
               .execute();
  } catch (...) {
    logKeys("distributeWraps: bams fetch failed", {{"band_id", bandId}}, std::current_exception());
    co_return DistributionResult{};
  }
  if (!rows.is_array()) rows = nlohmann::json::array();
  std::map<WrapOutcome, int> counts;
  int failed = 0, visited = 0;
  for (const auto& row : rows) {
    const auto member = textColumn(row, "user_id");
    if (member.empty() || member == callerUserId) continue;
    try {
      const auto outcome = co_await wrapForMember(bandId, member, force);
      ++counts[outcome];
      ++visited;
    } catch (...) {
      ++failed;
      logKeys("wrapForMember threw", {{"band_id", bandId}, {"members", static_cast<std::int64_t>(rows.size())}},
              std::current_exception());
    }
  }
  logKeys("distributeWraps summary", {{"band_id", bandId},
                                      {"force_refresh_all", force},
                                      {"visited", visited},
                                      {"inserted", counts[WrapOutcome::inserted]},
                                      {"refreshed", counts[WrapOutcome::refreshed]},
                                      {"already_exists", counts[WrapOutcome::alreadyExists]},
                                      {"skipped", counts[WrapOutcome::skipped]},
                                      {"failed", failed + counts[WrapOutcome::failed]}});
  co_return DistributionResult{static_cast<int>(rows.size()), visited};
}

// Seals the band key to one member and stores it as that member's wrap. Unforced it just fills a
// gap; forced it also replaces an existing wrap. It can throw, when no client is ready, a read
// fails or two active wraps turn up, so callers wrap it in a try.
core::Task<WrapOutcome> BandKeyService::wrapForMember(std::string bandId, std::string recipient, bool force) {
  const auto userId = env_.userId();
  if (!userId || recipient == *userId) co_return WrapOutcome::skipped;
  const auto client = requireClient();
  // At most one active row: the partial unique index keeps it so; more would fail the read.
  const auto existingRows = co_await activeWraps(*client, "id,deleted_at", bandId, recipient)
                                .limit(2)
                                .execute();
  if (existingRows.is_array() && existingRows.size() > 1)
    throw core::StateError("band_keys holds more than one active wrap for the recipient");
  const bool existing = existingRows.is_array() && !existingRows.empty();
  const auto key = co_await bandKeyFor(bandId);
  if (!key) co_return WrapOutcome::skipped;
  const auto answer = co_await client->rpc("band_member_public_key", {{"member", recipient}});
  // An answer that is not text is treated like an empty one: the member has not published a key
  // yet, which is a skip and not a failure, and a later pass tries again.
  const std::string text = answer.is_string() ? trimmed(answer.get<std::string>()) : std::string();
  if (text.empty()) {
    logKeys("wrapForMember skipped: recipient has no public_key", {{"band_id", bandId}, {"recipient_user_id", recipient}});
    co_return WrapOutcome::skipped;
  }
  const auto publicKey = base64Decode(text);
  if (!publicKey) {
    diagnostics::debugPrint("band_keys: recipient public_key not base64");
    co_return WrapOutcome::skipped;
  }
  // Refused before sealing, since a key of the wrong length cannot yield a wrap the recipient
  // opens.
  if (publicKey->size() != 32) {
    diagnostics::debugPrint("band_keys: recipient public_key invalid length (" + std::to_string(publicKey->size()) + ")");
    co_return WrapOutcome::skipped;
  }
  const auto signature = wrapSignature(*key, *publicKey);
  // Inside this method the name hides the member function cacheKey. The format must match the
  // prefix that forgetBand and runForcedRefresh use to remove a band's signatures.
  const auto cacheKey = bandId + "|" + recipient;
  if (existing && !force) {
    wrapSignatures_[cacheKey] = signature;
    co_return WrapOutcome::alreadyExists;
  }
  // Makes repeated forced passes cheap: with the same band key and the same recipient key as last
  // recorded, nothing is written. A new band key or a new public key gives another signature, and
  // the wrap is sealed again.
  if (force && wrapSignatures_.count(cacheKey) && wrapSignatures_[cacheKey] == signature) co_return WrapOutcome::alreadyExists;
  const auto sealed = cloud::e2ee::sealForRecipient(*key, *publicKey);
  // Clearing deleted_at matters in the conflict path below, where the update also matches
  // tombstoned rows and brings the wrap back to life.
  const nlohmann::json refresh = {
      {"wrapped_key", sealed}, {"wrapped_by", *userId}, {"deleted_at", nullptr}, {"updated_at", cloud::utcNowText()}};
  if (existing) {
    try {
      co_await client->from("band_keys").update(refresh).eq("band_id", bandId).eq("user_id", recipient).is("deleted_at", "null").execute();
    } catch (...) {
      logKeys("wrapForMember refresh failed", {{"band_id", bandId}, {"recipient_user_id", recipient}}, std::current_exception());
      co_return WrapOutcome::failed;
    }
    logKeys("wrapForMember refreshed", {{"band_id", bandId}, {"recipient_user_id", recipient}});
    wrapSignatures_[cacheKey] = signature;
    co_return WrapOutcome::refreshed;
  }
  WrapOutcome outcome = WrapOutcome::inserted;
  // The error is carried out of the handler because co_await is not allowed inside a catch block,
  // and the conflict path has to await another request.
  std::exception_ptr insertError;
  try {
    co_await client->from("band_keys")
        .insert({{"id", core::newUuid()}, {"band_id", bandId}, {"user_id", recipient}, {"wrapped_key", sealed}, {"wrapped_by", *userId}})
        .execute();
  } catch (...) {
    insertError = std::current_exception();
  }
  if (insertError) {
    if (!isUniqueConflict(insertError)) {
      logKeys("wrapForMember insert failed", {{"band_id", bandId}}, insertError);
      co_return WrapOutcome::failed;
    }
    // Someone else stored a wrap between the read above and this insert. Unforced, that wrap is
    // accepted as it stands.
    if (!force) co_return WrapOutcome::alreadyExists;
    try {
      co_await client->from("band_keys").update(refresh).eq("band_id", bandId).eq("user_id", recipient).execute();
    } catch (...) {
      logKeys("wrapForMember conflict refresh failed", {{"band_id", bandId}, {"recipient_user_id", recipient}},
              std::current_exception());
      co_return WrapOutcome::failed;
    }
    logKeys("wrapForMember conflict refreshed", {{"band_id", bandId}, {"recipient_user_id", recipient}});
    outcome = WrapOutcome::refreshed;
  }
  // Two devices can hand out the key at the same moment, so the recipient's active rows are
  // counted again after the write.
  co_await dedupeBandKeyRows(bandId, recipient);
  wrapSignatures_[cacheKey] = signature;
  co_return outcome;
}

// Keeps the newest active wrap and tombstones the others. A row that cannot be updated does not
// stop the rest, and no error leaves this method. The logged number is the count of surplus rows,
// so three rows log 2 even if an update failed.
core::Task<void> BandKeyService::dedupeBandKeyRows(std::string bandId, std::string recipient) {
  try {
    const auto client = requireClient();
    const auto rows = co_await activeWraps(*client, "id,updated_at", bandId, recipient)
                          .order("updated_at", false, true)
                          .execute();
    if (!rows.is_array() || rows.size() <= 1) co_return;
    const auto kept = textColumn(rows.front(), "id");
    const auto stamp = cloud::utcNowText();
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto id = textColumn(rows[i], "id");
      if (id.empty() || id == kept) continue;
      try {
        co_await client->from("band_keys").update({{"deleted_at", stamp}}).eq("id", id).execute();
      } catch (...) {
      }
    }
    logKeys("dedupe active rows", {{"band_id", bandId},
                                   {"recipient_user_id", recipient},
                                   {"kept", kept},
                                   {"tombstoned", static_cast<std::int64_t>(rows.size() - 1)}});
  } catch (...) {
    logKeys("dedupe active rows failed", {{"band_id", bandId}, {"recipient_user_id", recipient}}, std::current_exception());
  }
}

// Lets an ordinary member give the key to others who have no wrap yet, so the band does not depend
// on the owner being online. It works from the cached key and runs at most once in ten minutes per
// band.
core::Task<void> BandKeyService::memberGapFill(std::string bandId, std::string userId, std::string triggerSource) {
  const auto key = cachedKey(bandId);
  if (!key) co_return;
  if (const auto it = lastGapFillCheckAt_.find(bandId); it != lastGapFillCheckAt_.end() && now() - it->second < kGapFillThrottle)
    co_return;
  std::optional<Bytes> serverKey;
  try {
    const auto row = co_await fetchOwnWrap(bandId, userId);
    const auto identity = co_await env_.identity().current();
    if (row && identity) serverKey = cloud::e2ee::openSealedBox(identity->keyPair, row->wrappedKey);
  } catch (...) {
    logKeys("member gap fill: own row check failed", {{"band_id", bandId}}, std::current_exception());
    co_return;
  }
  lastGapFillCheckAt_[bandId] = now();
  // Just a key that equals the one in the member's own server wrap is passed on; a member with an
  // outdated key would otherwise spread it. The distribution is unforced, so wraps that exist stay
  // untouched. The check time above is stamped in either case.
  if (serverKey && keyFingerprint(*serverKey) == keyFingerprint(*key)) {
    const auto result = co_await distributeWraps(bandId, false, userId);
    logKeys("member gap fill done", {{"band_id", bandId},
                                     {"members_processed", result.visited},
                                     {"total_members_in_band", result.total},
                                     {"trigger_source", triggerSource}});
  } else {
    logKeys("member gap fill skipped: key not current", {{"band_id", bandId}, {"server_key", serverKey.has_value()}});
  }
}

core::Task<void> BandKeyService::onMemberBandKeyTombstone(nlohmann::json event, std::string myUserId) {
  const auto band = eventValue(event, "band_id");
  const auto recipient = eventValue(event, "user_id");
  if (!band.is_string() || !recipient.is_string()) co_return;
  const auto bandId = band.get<std::string>();
  const auto recipientId = recipient.get<std::string>();
  // The own row takes a different path: it may bring this device a new key, whereas the rest of
  // this method is about giving keys to others.
  if (recipientId == myUserId) {
    co_await onOwnBandKeyChange(event, bandId);
    co_return;
  }
  const auto local = co_await localBand(bandId);
  // Just the owner's device answers for other members, so several members do not all reissue the
  // same wrap. A band that is not stored locally or has no owner ends here as well.
  if (!local || local->ownerId != myUserId) co_return;
  if (!isDeleteEvent(event)) {
    const auto& record = event.contains("record") ? event["record"] : nlohmann::json();
    // An update that leaves deleted_at empty is a new or refreshed wrap, not a request. Without
    // this check the owner would react to the wraps it writes itself.
    if (!record.is_object() || !record.contains("deleted_at") || record["deleted_at"].is_null()) co_return;
  }
  try {
    // Unforced, so when a surplus row was tombstoned and the member still has an active wrap, that
    // one is kept.
    const auto outcome = co_await wrapForMember(bandId, recipientId, false);
    logKeys("owner realtime: wrap reissued after tombstone",
            {{"band_id", bandId}, {"recipient_user_id", recipientId}, {"outcome", std::string(wrapOutcomeName(outcome))}});
  } catch (...) {
    logKeys("owner realtime: wrapForMember threw", {{"band_id", bandId}, {"recipient_user_id", recipientId}},
            std::current_exception());
  }
}

core::Task<void> BandKeyService::onBandKeyChange(cloud::PostgresChange change, std::string myUserId) {
  co_await onMemberBandKeyTombstone(
      nlohmann::json{{"type", change.eventType}, {"record", change.newRecord}, {"old_record", change.oldRecord}},
      std::move(myUserId));
}

core::Task<void> BandKeyService::onOwnBandKeyChange(nlohmann::json event, std::string bandId) {
  // Removal of the own wrap brings no key, and the tombstones this device sets itself can come
  // back as such events. Refreshing on them would drop a cached key for nothing.
  if (isDeleteEvent(event)) co_return;
  if (event.contains("record") && event["record"].is_object() && event["record"].contains("deleted_at") &&
      !event["record"]["deleted_at"].is_null())
    co_return;
  std::optional<Bytes> old, fresh;
  try {
    // The old key must be read before forgetBand erases it, as it is needed below to tell a new
    // key from a rewrapped old one.
    if (hasCachedKey(bandId)) old = co_await bandKeyFor(bandId);
    forgetBand(bandId);
    fresh = co_await forceBandKeyRefresh(bandId, "realtime_own_wrap");
  } catch (...) {
    logKeys("realtime: own wrap refresh failed", {{"band_id", bandId}}, std::current_exception());
    co_return;
  }
  const bool newKey = fresh && (!old || !cloud::e2ee::constantTimeEqual(*old, *fresh));
  logKeys("realtime: own wrap arrived", {{"band_id", bandId}, {"has_key", fresh.has_value()}, {"new_key", newKey}});
  // Pulls the band again just for a key this device did not have: no old key and a fresh one
  // counts, the same key sealed again does not, and neither does a refresh without a key.
  if (newKey && requestBandPull_) requestBandPull_(bandId);
}

// ---- provisioning

// Whether this device's identity is the account's escrowed one (a failed check: it is not).
core::Task<bool> BandKeyService::identityIsCanonical() {
  try {
    co_return co_await env_.identity().isEscrowCanonical();
  } catch (...) {
    co_return false;
  }
}

// Mints the band's key if the server shows no wrap of it at all. The steps run from cheap local
// checks to the server's view and then the insert, which settles races between devices. It returns
// normally without a key in many cases, so callers check the cache afterwards.
core::Task<void> BandKeyService::provisionOnCreate(std::string bandId) {
  const auto userId = env_.userId();
  if (!userId) co_return;
  BandKeyProvisionFlags flags(env_.database());
  // Set before anything can fail. An exit that does not clear the flag leaves the band pending,
  // and retryProvisionAfterPush takes it up again.
  co_await flags.add(bandId);
  const bool unpushed = co_await env_.database().run([bandId](database::Connection& db) {
    return db.queryValue("SELECT 1 FROM sync_change_logs WHERE table_name = 'bands' AND record_id = ? "
                         "AND operation = 'insert' AND synced_at IS NULL LIMIT 1",
                         {database::SqlValue(bandId)})
        .has_value();
  });
  // The server does not have the band yet, so there is nothing its key could be attached to. The
  // flag stays set.
  if (unpushed) {
    logKeys("provisionOnCreate deferred — band not on the server yet, mint after the push", {{"band_id", bandId}});
    co_return;
  }
  try {
    const auto client = requireClient();
    const auto own = co_await activeWraps(*client, "id", bandId, *userId)
                         .order("updated_at", false, true)
                         .limit(1)
                         .execute();
    // The account already has a wrap, so a mint would replace a key in use. The flag goes even if
    // the wrap does not open here, since that case belongs to the unwrap path.
    if (own.is_array() && !own.empty()) {
      co_await bandKeyFor(bandId);
      co_await flags.clear(bandId);
      co_return;
    }
    const auto peers = co_await client->from("band_keys")
                           .select("id")
                           .eq("band_id", bandId)
                           .neq("user_id", *userId)
                           .is("deleted_at", "null")
                           .limit(1)
                           .execute();
    // Other members hold the key although the owner has no wrap. A fresh key would split the band,
    // so the owner publishes the public key and waits for a member to wrap the existing one, as
    // ensureAndDistribute does for the owner.
    if (peers.is_array() && !peers.empty()) {
      co_await env_.identity().publishIfLoaded();
      logKeys("provisionOnCreate: peer wraps exist, awaiting member rewrap", {{"band_id", bandId}});
      co_await flags.clear(bandId);
      co_return;
    }
    // Having just moved to the escrowed identity, the device may have rewrapped this band's key,
    // so the checks above are out of date. The flag stays and the next attempt starts over.
    if (co_await reconcileWithEscrowOnce("pre_mint", true)) co_return;
    // A key sealed to an identity that is not the escrowed one could not be opened by the
    // account's other devices.
    if (!co_await identityIsCanonical()) {
      logKeys("mint blocked: identity not escrow-canonical", {{"band_id", bandId}});
      co_return;
    }
    if (const auto it = lastMintAt_.find(bandId); it != lastMintAt_.end() && now() - it->second < kMintCooldown) {
      logKeys("mint suppressed (rotation cooldown)", {{"band_id", bandId}});
      co_return;
    }
    logKeys("owner row missing — minting fresh key", {{"band_id", bandId}});
  } catch (...) {
    logKeys("provisionOnCreate: server check failed", {{"band_id", bandId}}, std::current_exception());
    co_return;
  }
  const auto identity = co_await env_.identity().current();
  if (!identity) co_return;
  // Taken before the new key is cached further down, which would overwrite it. It is needed to
  // re-encrypt content that was written under the old key.
  const auto previous = cachedKey(bandId);
  auto key = cloud::e2ee::randomBytes(32);
  const auto sealed = cloud::e2ee::sealForRecipient(key, identity->publicKey);
  const auto id = core::newUuid();
  const auto minted = database::DateTime::fromSystem(now());
  std::exception_ptr insertError;
  try {
    // The server's row comes before any local trace of the key. If the insert is refused, nothing
    // local has to be undone and the unused key is wiped.
    co_await requireClient()
        ->from("band_keys")
        .insert({{"id", id}, {"band_id", bandId}, {"user_id", *userId}, {"wrapped_key", sealed}, {"wrapped_by", *userId}})
        .execute();
  } catch (...) {
    insertError = std::current_exception();
  }
  if (insertError) {
    cloud::e2ee::wipeBytes(key);
    if (isUniqueConflict(insertError)) {
      // Another device of this account minted first: its wrap is the band's key.
      logKeys("provisionOnCreate: another device minted first — adopting its key", {{"band_id", bandId}});
      // The flag is cleared just when the other device's wrap was opened here; otherwise the band
      // stays pending.
      if (co_await adoptExistingWrap(bandId, *userId)) co_await flags.clear(bandId);
      co_return;
    }
    logKeys("provisionOnCreate insert failed — retry armed for after the push", {{"band_id", bandId}}, insertError);
    co_return;
  }
  lastMintAt_[bandId] = now();
  co_await storeLocalWrap(ownWrapValues(id, bandId, *userId, sealed, minted));
  const auto fingerprint = keyFingerprint(key);
  cacheKey(bandId, key);
  co_await flags.clear(bandId);
  logKeys("provisionOnCreate minted fresh key", {{"band_id", bandId}, {"key_fingerprint", fingerprint}});
  // Forced, so a wrap that reached a member since the check above is replaced by one with the new
  // key.
  const auto result = co_await distributeWraps(bandId, true, *userId);
  logKeys("provisionOnCreate distributed mint",
          {{"band_id", bandId}, {"members_processed", result.visited}, {"total_members_in_band", result.total}});
  if (!previous) {
    logKeys("provisionOnCreate: no previous plaintext, skipping re-encrypt", {{"band_id", bandId}});
  } else if (reEncrypt_) {
    // The new key goes first, the previous one second. Without a previous key in the cache there
    // is nothing the old content could be decrypted with, so the step is left out.
    const auto counts = co_await reEncrypt_(bandId, key, *previous);
    logKeys("provisionOnCreate re-encrypted band_songs after mint", {{"band_id", bandId},
                                                                     {"reencrypted", counts.reencrypted},
                                                                     {"skipped_undecryptable", counts.skippedUndecryptable},
                                                                     {"failed", counts.failed}});
  }
  // Clears this method's own copy; the cache was given a separate one and keeps working.
  cloud::e2ee::wipeBytes(key);
}

core::Task<std::optional<Bytes>> BandKeyService::adoptExistingWrap(std::string bandId, std::string userId) {
  // Both the pause and the cached key have to go, or bandKeyFor below would answer from them and
  // not from the wrap just fetched.
  unwrapRetryAfter_.erase(bandId);
  bandKeys_.erase(bandId);
  co_await fetchOwnWrap(bandId, userId);
  co_return co_await bandKeyFor(bandId);
}

core::Task<std::set<std::string>> BandKeyService::retryProvisionAfterPush() {
  BandKeyProvisionFlags flags(env_.database());
  // The loop walks this snapshot, so flags being set and cleared in storage by the calls below do
  // not disturb it.
  const auto pending = co_await flags.read();
  std::set<std::string> retried;
  const auto userId = env_.userId();
  for (const auto& bandId : pending) {
    const auto band = co_await localBand(bandId);
    // Minting is the owner's task, so a flag for a band that is gone locally or has another owner
    // is dropped instead of being retried forever.
    if (!band || !userId || band->ownerId != *userId) {
      co_await flags.clear(bandId);
      continue;
    }
    logKeys("provisionOnCreate retry after push", {{"band_id", bandId}});
    // Recorded before the attempt: the returned set names the bands that were tried, not the ones
    // that now have a key.
    retried.insert(bandId);
    try {
      co_await provisionOnCreate(bandId);
    } catch (...) {
      logKeys("provisionOnCreate retry failed", {{"band_id", bandId}}, std::current_exception());
    }
  }
  co_return retried;
}

// Tries to open a key for the bands the user owns or actively belongs to and returns those still
// without one. Bands checked within the last five minutes are left out of the result, so an empty
// list does not prove that keys are complete. Forcing lifts this throttle but not the 60-second
// pause inside bandKeyFor.
core::Task<std::vector<std::string>> BandKeyService::missingBandKeyCheck(bool force) {
  resetOnUserChange();
  std::vector<std::string> missing;
  const auto userId = env_.userId();
  if (!userId) co_return missing;
  const auto bands = co_await env_.database().run([user = *userId](database::Connection& db) {
    std::vector<std::string> ids;
    for (const auto& row : db.query("SELECT id FROM bands WHERE deleted_at IS NULL AND (owner_id = ? OR id IN "
                                    "(SELECT band_id FROM band_account_memberships WHERE user_id = ? AND status = 'active' "
                                    "AND deleted_at IS NULL)) ORDER BY id",
                                    {database::SqlValue(user), database::SqlValue(user)})) {
      if (const auto* v = row.find("id"); v && v->isText()) ids.push_back(v->text());
    }
    return ids;
  });
  for (const auto& bandId : bands) {
    if (hasCachedKey(bandId)) continue;
    if (!force) {
      const auto it = lastMissingKeyCheckAt_.find(bandId);
      if (it != lastMissingKeyCheckAt_.end() && now() - it->second < kMissingKeyThrottle) continue;
    }
    lastMissingKeyCheckAt_[bandId] = now();
    if (!co_await bandKeyFor(bandId)) missing.push_back(bandId);
  }
  co_return missing;
}

// ---- identity

core::Task<bool> BandKeyService::reconcileWithEscrowOnce(std::string triggerSource, bool force) {
  resetOnUserChange();
  // Unforced calls do the work once per signed-in user. The result is true just when the identity
  // was replaced, so callers can take it as the sign to start over.
  if (!force && reconcileRan_) co_return false;
  // Forced calls join a running reconciliation too, because two at once could both replace the
  // identity.
  if (reconcileInFlight_) {
    co_return co_await reconcileInFlight_->future();
  }
  core::Completer<bool> done;
  reconcileInFlight_ = done;
  bool converged = false;
  std::exception_ptr error;
  try {
    converged = co_await reconcileWithEscrow(triggerSource);
  } catch (...) {
    error = std::current_exception();
  }
  // Freed before the waiters are answered, so one that asks again starts a fresh run.
  reconcileInFlight_.reset();
  if (error) {
    done.completeError(error);
    std::rethrow_exception(error);
  }
  done.complete(converged);
  co_return converged;
}

core::Task<bool> BandKeyService::reconcileWithEscrow(std::string triggerSource) {
  using cloud::e2ee::publicKeyPreview;
  try {
    // Set before the first await, so a failed attempt counts as well. After that a forced call or
    // a change of user is needed to run again.
    reconcileRan_ = true;
    const auto userId = env_.userId();
    if (!userId) co_return false;
    auto& identity = env_.identity();
    const auto old = co_await identity.current();
    if (!old) co_return false;
    const auto escrow = co_await identity.readEscrow(false);
    // With no escrowed identity to compare against, this device offers its own and keeps it.
    if (!escrow) {
      co_await identity.ensureEscrowUploaded();
      co_return false;
    }
    const auto oldKey = old->publicKeyText();
    if (trimmed(escrow->publicKey) == oldKey) co_return false;
    diagnostics::logToChannel("identity", "divergence detected", nullptr,
                              {{"local_pub", publicKeyPreview(oldKey)},
                               {"escrow_pub", publicKeyPreview(escrow->publicKey)},
                               {"trigger_source", triggerSource}});
    // Without a usable recovered pair the device keeps its local identity; nothing has been
    // changed up to this point.
    auto recovered = co_await identity.recoverFromEscrow();
    if (!recovered) {
      diagnostics::logToChannel("identity", "escrow undecryptable — staying divergent", nullptr,
                                {{"escrow_pub", publicKeyPreview(escrow->publicKey)}, {"trigger_source", triggerSource}});
      co_return false;
    }
    // Must be done with the old pair in hand: after adopt the current identity no longer opens
    // wraps sealed to the old one, and keys not collected here would depend on someone wrapping
    // them again.
    auto harvested = co_await harvestBandKeys(*userId, *old);
    const auto newPair = recovered->keyPair;
    co_await identity.adopt(recovered->keyPair, recovered->seed);
    int rewrapped = 0;
    for (auto& [bandId, key] : harvested) {
      // Counts wraps that were written. With three harvested bands of which one already had a
      // server wrap that opens under the new pair, the log shows 3 harvested and 2 rewrapped.
      if (co_await selfRewrap(bandId, *userId, newPair, key)) ++rewrapped;
    }
    // The pauses and refresh times stem from attempts under the old identity and would hold back
    // lookups that may succeed now.
    unwrapRetryAfter_.clear();
    lastForcedRefreshAt_.clear();
    diagnostics::logToChannel("identity", "converged to escrow identity", nullptr,
                              {{"old_pub", publicKeyPreview(oldKey)},
                               {"new_pub", publicKeyPreview(newPair.publicKeyText())},
                               {"harvested_bands", static_cast<std::int64_t>(harvested.size())},
                               {"rewrapped", rewrapped},
                               {"trigger_source", triggerSource}});
    bumpRefreshTick(refreshTick_);
    co_return true;
  } catch (...) {
    diagnostics::logToChannel("identity", "reconcile with escrow failed", std::current_exception(),
                              {{"trigger_source", triggerSource}});
    co_return false;
  }
}

// Collects the band keys this device can still get at, from the cache, the local wraps and the
// server's wraps. A source that fails is left out and the others still count.
core::Task<std::map<std::string, Bytes>> BandKeyService::harvestBandKeys(std::string userId, cloud::e2ee::IdentityKeyPair old) {
  std::map<std::string, Bytes> keys;
  for (const auto& [band, key] : bandKeys_) keys[band] = bytesOf(key.bytes());
  std::vector<std::pair<std::string, std::string>> candidates;
  try {
    const auto local = co_await env_.database().run([userId](database::Connection& db) {
      return database::select<database::BandKey>(db, database::Where{"\"user_id\" = ? AND \"deleted_at\" IS NULL", {userId}});
    });
    for (const auto& row : local) candidates.emplace_back(row.bandId, row.wrappedKey);
  } catch (...) {
  }
  try {
    const auto rows = co_await requireClient()
                          ->from("band_keys")
                          .select("band_id,wrapped_key")
                          .eq("user_id", userId)
                          .is("deleted_at", "null")
                          .execute();
    if (rows.is_array()) {
      for (const auto& row : rows) {
        const auto band = textColumn(row, "band_id");
        const auto wrapped = trimmed(textColumn(row, "wrapped_key"));
        if (!band.empty() && !wrapped.empty()) candidates.emplace_back(band, wrapped);
      }
    }
  } catch (...) {
  }
  for (const auto& [band, wrapped] : candidates) {
    // The first source that yields a key wins: cache, then local, then server. A wrap that does
    // not open leaves the band without an entry, so a later candidate for the same band gets its
    // turn.
    if (keys.count(band)) continue;
    if (auto key = cloud::e2ee::openSealedBox(old.keyPair, wrapped)) keys[band] = std::move(*key);
  }
  co_return keys;
}

// Seals a harvested key to the new identity and stores it on the server, then locally. True means
// a wrap was written; false covers both a server wrap that already opens and a failure, which is
// logged and leaves the other bands unaffected.
core::Task<bool> BandKeyService::selfRewrap(std::string bandId, std::string userId, cloud::e2ee::IdentityKeyPair pair, Bytes key) {
  try {
    const auto client = requireClient();
    const auto rows = co_await activeWraps(*client, "id,wrapped_key", bandId, userId)
                          .order("updated_at", false, true)
                          .limit(1)
                          .execute();
    const bool hasRow = rows.is_array() && !rows.empty();
    if (hasRow) {
      const auto wrapped = textColumn(rows.front(), "wrapped_key");
      if (!wrapped.empty()) {
        // A server wrap that opens under the new pair takes precedence over the harvested key,
        // which may be older. The fingerprint is set directly, without ticks, as
        // reconcileWithEscrow bumps the refresh tick once at its end.
        if (auto opened = cloud::e2ee::openSealedBox(pair.keyPair, wrapped)) {
          const auto fingerprint = keyFingerprint(*opened);
          cacheKey(bandId, *opened);
          keyFingerprints_[bandId] = fingerprint;
          co_return false;
        }
      }
    }
    const auto sealed = cloud::e2ee::sealForRecipient(key, pair.publicKey);
    // Reusing the id of the existing row turns the write into an update, so the account does not
    // end up with a second active wrap for the band.
    std::string id = hasRow ? textColumn(rows.front(), "id") : core::newUuid();
    if (!hasRow) {
      co_await client->from("band_keys")
          .insert({{"id", id}, {"band_id", bandId}, {"user_id", userId}, {"wrapped_key", sealed}, {"wrapped_by", userId}})
          .execute();
    } else {
      co_await client->from("band_keys")
          .update({{"wrapped_key", sealed}, {"wrapped_by", userId}, {"updated_at", cloud::utcNowText()}})
          .eq("id", id)
          .execute();
    }
    const auto stamp = database::DateTime::fromSystem(now());
    co_await storeLocalWrap(ownWrapValues(id, bandId, userId, sealed, stamp));
    cacheKey(bandId, key);
    co_return true;
  } catch (...) {
    diagnostics::logToChannel("identity", "self-rewrap failed", std::current_exception(), {{"band_id", bandId}});
    co_return false;
  }
}

}  // namespace qzv::bands
