// Publishing band copies, the owed publishes and take-backs, relinking and the band-copy saves.
#include "bands/band_publish.h"

#include <algorithm>

#include "bands/band_data.h"
#include "bands/band_payload.h"
#include "bands/band_rows.h"
#include "chordpro/meta_directives.h"
#include "chordpro/song_fields.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/trim_blanks.h"
#include "cloud/backend/utc_now.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/sync_schedule/band_cycle_steps.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/seams.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "diagnostics/log.h"
#include "editor/conflict_copy.h"
#include "library/band_song_prefs.h"
#include "library/save_plan.h"
#include "library/song_rows.h"
#include "setlists/setlist_dao.h"

namespace qzv::bands {

namespace {

using database::Connection;
using database::DateTime;
using database::SqlValue;
using database::Where;

void logPublish(std::string_view message, diagnostics::LogData data = {}, std::exception_ptr error = nullptr) {
  diagnostics::logToChannel("band_songs", message, error, data);
}

diagnostics::LogData withTrigger(diagnostics::LogData data, const std::string& trigger) {
  data.emplace_back("trigger_source", trigger);
  data.emplace_back("recovery_cycle_id", diagnostics::LogValue());
  return data;
}

std::string isoOf(DateTime t) { return cloud::isoUtcText(t.microsSinceEpoch()); }

std::optional<DateTime> timeOfIso(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto micros = cloud::parseIsoMicros(value.get<std::string>());
  if (!micros) return std::nullopt;
  return DateTime::fromMicros(*micros);
}

std::optional<std::string> textAt(const core::Json& row, const char* key) {
  if (!row.is_object() || !row.contains(key) || !row[key].is_string()) return std::nullopt;
  return row[key].get<std::string>();
}

DateTime contentTime(const database::Song& song) { return song.contentModifiedAt.value_or(song.updatedAt); }

std::optional<database::Song> liveSongOn(Connection& db, const std::string& id) {
  auto rows = database::select<database::Song>(db, Where::equals("id", id) && Where{"deleted_at IS NULL", {}}, {}, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

bool anySongRowOn(Connection& db, const std::string& id) {
  return !db.query("SELECT 1 FROM songs WHERE id = ? LIMIT 1", {SqlValue(id)}).empty();
}

std::vector<database::BandSong> liveSongCopiesOn(Connection& db, const std::string& songId,
                                             std::optional<std::string> bandId = std::nullopt) {
  auto where = Where::equals("song_id", songId) && Where{"deleted_at IS NULL", {}};
  if (bandId) where = where && Where::equals("band_id", *bandId);
  return database::select<database::BandSong>(db, where, "updated_at DESC");
}

core::Json relinkJson(const PendingRelink& r) {
  return {{"payload", r.payload},
          {"band_time", r.bandTime.microsSinceEpoch()},
          {"local_fields", r.localFields},
          {"local_time", r.localTime.microsSinceEpoch()}};
}

std::optional<PendingRelink> relinkOf(const core::Json& j) {
  if (!j.is_object() || !j.contains("payload") || !j["payload"].is_string() || !j.contains("band_time") ||
      !j["band_time"].is_number_integer() || !j.contains("local_time") || !j["local_time"].is_number_integer() ||
      !j.contains("local_fields") || !j["local_fields"].is_object())
    return std::nullopt;
  return PendingRelink{j["payload"].get<std::string>(), DateTime::fromMicros(j["band_time"].get<std::int64_t>()),
                       j["local_fields"], DateTime::fromMicros(j["local_time"].get<std::int64_t>())};
}

// Releases the next publish of the same song when this one ends (also when its chain is cancelled).
struct TailRelease {
  core::Completer<void> done;
  ~TailRelease() {
    if (!done.isCompleted()) done.complete();
  }
};

}  // namespace

std::string_view bandPublishOutcomeName(BandPublishOutcome outcome) {
  switch (outcome) {
    case BandPublishOutcome::published: return "published";
    case BandPublishOutcome::skipped: return "skipped";
    case BandPublishOutcome::peerOwned: return "peer_owned";
    case BandPublishOutcome::failed: return "failed";
    case BandPublishOutcome::unreachable: return "unreachable";
    case BandPublishOutcome::refused: return "refused";
  }
  return "refused";
}

core::Task<void> applyBandPayloadToSong(database::LibraryDatabase& database, const database::Song& song,
                                        const core::Json& fields) {
  library::SongsDao songs(database);
  co_await songs.storeRowWrite(library::bandCopyPullWrite(song, fields));
}

bool isOfflineOrTimeoutError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const core::TimeoutException&) {
    return true;
  } catch (...) {
  }
  return cloud::isOfflineError(error);
}

bool isPeerOwnedSong(const std::string& accountId, std::set<std::string> owners, const std::set<std::string>& serverOwners) {
  owners.insert(serverOwners.begin(), serverOwners.end());
  owners.erase("");
  return !owners.empty() && !owners.contains(accountId);
}

// ---- the queue

std::string BandPublishQueue::encode(const Entries& entries, const Tombstones& tombstones) {
  core::Json publishes = core::Json::object();
  for (const auto& [band, songs] : entries)
    for (const auto& [song, e] : songs) {
      core::Json j{{"account", e.accountId}, {"refusals", e.refusals}};
      if (e.baseFields) j["base_fields"] = *e.baseFields;
      if (e.baseTime) j["base_time"] = e.baseTime->microsSinceEpoch();
      if (e.pendingRelink) j["pending_relink"] = relinkJson(*e.pendingRelink);
      publishes[band][song] = std::move(j);
    }
  core::Json owed = core::Json::object();
  for (const auto& [band, songs] : tombstones)
    for (const auto& [song, t] : songs) owed[band][song] = {{"account", t.accountId}, {"trigger_source", t.triggerSource}};
  return core::Json{{"publishes", publishes}, {"tombstones", owed}}.dump();
}

std::pair<BandPublishQueue::Entries, BandPublishQueue::Tombstones> BandPublishQueue::decode(
    const std::optional<std::string>& text) {
  std::pair<Entries, Tombstones> out;
  if (!text) return out;
  const auto root = core::Json::parse(*text, nullptr, false);
  if (!root.is_object()) return out;
  if (root.contains("publishes") && root["publishes"].is_object())
    for (const auto& [band, songs] : root["publishes"].items()) {
      if (!songs.is_object()) continue;
      for (const auto& [song, j] : songs.items()) {
        const auto account = textAt(j, "account");
        if (!account) continue;
        DeferredBandPublish e;
        e.accountId = *account;
        if (j.contains("refusals") && j["refusals"].is_number_integer()) e.refusals = j["refusals"].get<int>();
        if (j.contains("base_fields") && j["base_fields"].is_object()) e.baseFields = j["base_fields"];
        if (j.contains("base_time") && j["base_time"].is_number_integer())
          e.baseTime = DateTime::fromMicros(j["base_time"].get<std::int64_t>());
        if (j.contains("pending_relink")) e.pendingRelink = relinkOf(j["pending_relink"]);
        out.first[band][song] = std::move(e);
      }
    }
  if (root.contains("tombstones") && root["tombstones"].is_object())
    for (const auto& [band, songs] : root["tombstones"].items()) {
      if (!songs.is_object()) continue;
      for (const auto& [song, j] : songs.items())
        if (const auto account = textAt(j, "account"))
          out.second[band][song] = {*account, textAt(j, "trigger_source").value_or("")};
    }
  return out;
}

core::Task<void> BandPublishQueue::load() {
  if (loaded_) co_return;
  if (loading_) {
    co_return co_await loading_->future();
  }
  core::Completer<void> done;
  loading_ = done;
  try {
    auto [entries, tombstones] = decode(co_await database::AppMetaDao(database_()).getValue(kStoreKey));
    // Whatever was settled while the stored form was read stays as it is now.
    for (auto& [band, songs] : entries)
      for (auto& [song, e] : songs) entries_[band].try_emplace(song, std::move(e));
    for (auto& [band, songs] : tombstones)
      for (auto& [song, t] : songs) tombstones_[band].try_emplace(song, std::move(t));
  } catch (...) {
    readFailed_ = true;
    diagnostics::logToChannel("band_songs", "deferred band publishes could not be read", std::current_exception());
  }
  loaded_ = true;
  loading_.reset();
  done.complete();
}

core::Task<void> BandPublishQueue::store() {
  if (readFailed_) co_return;  // kept in memory for this run; what is stored stays as it was
  co_await database::writeAppMeta(database_(), kStoreKey, encode(entries_, tombstones_));
}

core::Task<BandPublishOutcome> BandPublishQueue::chain(std::string songId,
                                                       std::function<core::Task<BandPublishOutcome>()> step) {
  std::optional<core::Task<void>> previous;
  if (auto it = tails_.find(songId); it != tails_.end()) previous = it->second.future();
  TailRelease turn;
  tails_[songId] = turn.done;
  if (previous) co_await std::move(*previous);
  std::exception_ptr error;
  BandPublishOutcome outcome = BandPublishOutcome::refused;
  try {
    outcome = co_await step();
  } catch (...) {
    error = std::current_exception();
  }
  turn.done.complete();
  if (auto it = tails_.find(songId); it != tails_.end() && it->second.isCompleted()) tails_.erase(it);
  if (error) std::rethrow_exception(error);
  co_return outcome;
}

const DeferredBandPublish* BandPublishQueue::entry(const std::string& bandId, const std::string& songId) const {
  const auto band = entries_.find(bandId);
  if (band == entries_.end()) return nullptr;
  const auto it = band->second.find(songId);
  return it == band->second.end() ? nullptr : &it->second;
}

bool BandPublishQueue::owesSong(const std::string& songId) const {
  for (const auto& [band, songs] : entries_)
    if (songs.contains(songId)) return true;
  return false;
}

void BandPublishQueue::remove(const std::string& bandId, const std::string& songId) {
  const auto band = entries_.find(bandId);
  if (band == entries_.end()) return;
  band->second.erase(songId);
  if (band->second.empty()) entries_.erase(band);
}

core::Task<void> BandPublishQueue::onOutcome(std::string bandId, BandPublishOutcome outcome, std::string accountId,
                                             std::string songId, std::optional<core::Json> baseFields,
                                             std::optional<DateTime> baseTime, std::optional<PendingRelink> pendingRelink) {
  co_await load();
  switch (outcome) {
    case BandPublishOutcome::published:
    case BandPublishOutcome::skipped:
    case BandPublishOutcome::peerOwned:
    case BandPublishOutcome::failed:
      if (!entry(bandId, songId)) co_return;
      remove(bandId, songId);
      break;
    case BandPublishOutcome::unreachable:
    case BandPublishOutcome::refused: {
      DeferredBandPublish fresh{accountId, baseFields, baseTime, pendingRelink, 0};
      auto& songs = entries_[bandId];
      const auto it = songs.find(songId);
      if (it == songs.end()) {
        songs.emplace(songId, std::move(fresh));
      } else if (!it->second.full() && fresh.full()) {
        fresh.refusals = it->second.refusals;
        it->second = std::move(fresh);
      }
      if (outcome == BandPublishOutcome::refused) {
        auto& kept = entries_[bandId][songId];
        if (++kept.refusals >= 5) {
          const int refusals = kept.refusals;
          remove(bandId, songId);
          logPublish("deferred band publish given up", {{"band_id", bandId}, {"song_id", songId}, {"refusals", refusals}});
        }
      }
      break;
    }
  }
  co_await store();
}

core::Task<void> BandPublishQueue::keepOnlyAccount(std::string accountId) {
  co_await load();
  bool changed = false;
  for (auto band = entries_.begin(); band != entries_.end();) {
    changed |= std::erase_if(band->second, [&](const auto& e) { return e.second.accountId != accountId; }) > 0;
    band = band->second.empty() ? entries_.erase(band) : std::next(band);
  }
  for (auto band = tombstones_.begin(); band != tombstones_.end();) {
    changed |= std::erase_if(band->second, [&](const auto& e) { return e.second.accountId != accountId; }) > 0;
    band = band->second.empty() ? tombstones_.erase(band) : std::next(band);
  }
  if (changed) co_await store();
}

core::Task<void> BandPublishQueue::oweTombstone(std::string bandId, std::string songId, OwedTombstone owed) {
  co_await load();
  tombstones_[bandId][songId] = std::move(owed);
  co_await store();
}

core::Task<void> BandPublishQueue::settleTombstone(std::string bandId, std::string songId) {
  co_await load();
  const auto band = tombstones_.find(bandId);
  if (band == tombstones_.end() || band->second.erase(songId) == 0) co_return;
  if (band->second.empty()) tombstones_.erase(band);
  co_await store();
}

// ---- the publisher

BandPublisher::Environment BandPublisher::Environment::of(core::Container& container) {
  Environment env;
  env.copies = BandSongSync::Environment::of(container);
  env.keepConflictCopy = [](std::string songId,
                            std::string text) -> core::Task<std::optional<std::pair<std::string, std::string>>> {
    const auto copy = co_await editor::keepConflictCopy(std::move(songId), std::move(text));
    if (!copy) co_return std::nullopt;
    co_return std::pair{copy->id, copy->title};
  };
  env.announceConflictCopy = [&container](std::string copyId, std::string copyTitle, std::string songTitle) {
    container.get<cloud::SyncProviders>().announceBatchNotice(
        {cloud::ConflictCopyEntry{std::move(copyId), std::move(copyTitle), std::move(songTitle)}});
  };
  return env;
}

std::shared_ptr<BandPublisher> BandPublisher::create(core::Container& container) {
  return std::make_shared<BandPublisher>(container.get<BandSongSync>(), Environment::of(container));
}

BandPublisher::BandPublisher(BandSongSync& copies, Environment environment)
    : copies_(copies), env_(std::move(environment)), queue_(env_.copies.keys.database) {}

std::string BandPublisher::nowText() const { return isoOf(DateTime::fromSystem(env_.copies.keys.now())); }

core::Task<BandPublishOutcome> BandPublisher::publishOne(std::string bandId, std::string songId, Bytes key,
                                                         std::string accountId, PublishOptions options) {
  const auto& trigger = options.triggerSource;
  const diagnostics::LogData ids{{"band_id", bandId}, {"song_id", songId}};
  struct Local {
    std::optional<database::Song> song;
    bool inTrash = false;
    std::set<std::string> localOwners;
  };
  const auto local = co_await database().run([bandId, songId](Connection& db) {
    Local out;
    out.song = liveSongOn(db, songId);
    if (!out.song) out.inTrash = anySongRowOn(db, songId);
    for (const auto& copy : liveSongCopiesOn(db, songId, bandId))
      if (copy.ownerId && !copy.ownerId->empty()) out.localOwners.insert(*copy.ownerId);
    return out;
  });
  if (!local.song) {
    const bool peer = isPeerOwnedSong(accountId, local.localOwners, options.serverOwners);
    const std::string reason = local.inTrash ? "soft_deleted" : peer ? "peer_owned" : "absent";
    if (!(reason == "peer_owned" && options.quiet)) {
      auto data = ids;
      data.emplace_back("reason", reason);
      logPublish("publishOne skipped — local song unavailable", withTrigger(data, trigger));
    }
    co_return local.inTrash ? BandPublishOutcome::skipped : peer ? BandPublishOutcome::peerOwned : BandPublishOutcome::failed;
  }
  const auto& song = *local.song;
  if (library::isSongOwnedByOther(song, accountId)) {
    if (!options.quiet) {
      auto data = ids;
      data.emplace_back("reason", "peer_owned");
      logPublish("publishOne skipped — another account's song row", withTrigger(data, trigger));
    }
    co_return BandPublishOutcome::peerOwned;
  }
  const core::Json localFields = publishedBandFields(song);
  try {
    std::optional<BandCopyRow> server =
        options.batched ? options.prefetched : co_await copies_.fetchBandCopy(bandId, songId);
    const std::string bandPayload = server && server->payload ? cloud::trimBlanks(*server->payload) : std::string();
    const std::optional<core::Json> opened =
        bandPayload.empty() ? std::nullopt : openBandPayload(key, bandPayload);
    core::Json fields = opened ? chordpro::overlayJsonMap(localFields, &*opened) : localFields;

    if (options.baseFields && options.baseTime && server && server->updatedAt && opened &&
        server->updatedAt->microsSinceEpoch() > options.baseTime->microsSinceEpoch() &&
        !sameBandFields(*opened, *options.baseFields) && !sameBandFields(*opened, fields)) {
      const auto merge = chordpro::mergeSongFields3Way(*options.baseFields, fields, *opened);
      core::Json result = merge.merged;
      const bool textConflict =
          std::find(merge.conflicts.begin(), merge.conflicts.end(), "chordpro_text") != merge.conflicts.end();
      if (textConflict) {
        std::optional<std::pair<std::string, std::string>> kept;
        if (const auto text = chordpro::bandCopyTextField(fields, "chordpro_text"))
          kept = co_await env_.keepConflictCopy(songId, *text);
        if (kept) env_.announceConflictCopy(kept->first, kept->second, song.title);
        else result = fields;
      }
      diagnostics::LogValue::List conflicts;
      for (const auto& c : merge.conflicts) conflicts.emplace_back(c);
      auto data = ids;
      data.emplace_back("conflicts", conflicts);
      data.emplace_back("trigger_source", trigger);
      logPublish("publishOne rebased on a newer band copy", data);
      if (!sameBandFields(result, fields)) {
        co_await applyBandPayloadToSong(database(), song, result);
        fields = std::move(result);
      }
    }

    const std::string hash = payloadHash(fields, key);
    const std::string sealed = sealBandPayload(fields, key);
    const std::string now = nowText();
    std::string rowId;
    bool inserted = false;
    if (!server) {
      rowId = core::newUuid();
      auto client = env_.copies.keys.client();
      if (!client) throw core::StateError("the backend client is not ready");
      co_await client->from("band_songs")
          .insert(nlohmann::json{{"id", rowId},
                                 {"band_id", bandId},
                                 {"song_id", songId},
                                 {"payload", sealed},
                                 {"payload_hash", hash},
                                 {"owner_id", accountId},
                                 {"updated_at", now}})
          .execute();
      inserted = true;
    } else {
      rowId = server->id;
      if (server->payloadHash && *server->payloadHash == hash) {
        if (!bandPayload.empty() && opened && sameBandFields(*opened, fields)) {
          if (!options.quiet) logPublish("publishOne skipped token match", withTrigger(ids, trigger));
          co_return BandPublishOutcome::skipped;
        }
        logPublish(bandPayload.empty() ? "publishOne hash matched but payload missing — rewriting"
                                     : "publishOne hash matched but ciphertext verify failed — rewriting",
                 withTrigger(ids, trigger));
      }
      if (!options.baseFields && !bandPayload.empty() && server->updatedAt) {
        const DateTime localTime = contentTime(song);
        if (server->updatedAt->microsSinceEpoch() > localTime.microsSinceEpoch() &&
            bandPayloadChanged(fields, localTime, opened, server->updatedAt)) {
          auto data = ids;
          data.emplace_back("server_updated_at", isoOf(*server->updatedAt));
          data.emplace_back("local_source_at", isoOf(localTime));
          logPublish("publishOne skipped — server version is newer", withTrigger(data, trigger));
          co_return BandPublishOutcome::skipped;
        }
      }
      if (!server->payloadHash && !bandPayload.empty() && opened && sameBandFields(*opened, fields))
        co_return BandPublishOutcome::skipped;
      if (!co_await copies_.updateBandCopyRow(
              rowId, {{"payload", sealed}, {"payload_hash", hash}, {"updated_at", now}})) {
        logPublish("publishOne not written — no write access", withTrigger(ids, trigger));
        co_return BandPublishOutcome::refused;
      }
    }
    try {
      database::BandSongsCompanion mirror;
      mirror.id = rowId;
      mirror.bandId = bandId;
      mirror.songId = songId;
      mirror.payload = sealed;
      mirror.payloadHash = hash;
      mirror.ownerId = accountId;
      const auto at = DateTime::fromMicros(*cloud::parseIsoMicros(now));
      mirror.createdAt = at;
      mirror.updatedAt = at;
      co_await copies_.mirrorBandCopy(mirror);
    } catch (...) {
      logPublish("publishOne local mirror failed", ids, std::current_exception());
    }
    auto data = ids;
    data.emplace_back("row_id", rowId);
    data.emplace_back("inserted", inserted);
    logPublish("publishOne published", withTrigger(data, trigger));
    co_return BandPublishOutcome::published;
  } catch (...) {
    const auto error = std::current_exception();
    if (isOfflineOrTimeoutError(error)) {
      logPublish("publishOne deferred: offline", withTrigger(ids, trigger), error);
      co_return BandPublishOutcome::unreachable;
    }
    logPublish("publishOne failed", withTrigger(ids, trigger), error);
    co_return BandPublishOutcome::refused;
  }
}

core::Task<BandPublishOutcome> BandPublisher::enqueue(std::string bandId, Bytes key, std::string accountId,
                                                      std::string songId, PublishOptions options) {
  co_await queue_.load();
  co_return co_await queue_.chain(songId, [this, bandId, key, accountId, songId,
                                           options]() mutable -> core::Task<BandPublishOutcome> {
    if (options.deferred) {
      if (const auto* e = queue_.entry(bandId, songId)) {
        if (e->hasBase()) {
          options.baseFields = e->baseFields;
          options.baseTime = e->baseTime;
        } else if (e->pendingRelink) {
          const auto relink = *e->pendingRelink;
          if (auto base = co_await catchUpPendingRelink(key, relink, bandId, songId, options.triggerSource)) {
            options.baseTime = base->first;
            options.baseFields = base->second;
          }
        }
      }
    }
    if (!options.baseFields || !options.baseTime) {
      options.baseFields.reset();
      options.baseTime.reset();
    }
    BandPublishOutcome outcome = BandPublishOutcome::refused;
    std::exception_ptr error;
    try {
      outcome = co_await publishOne(bandId, songId, key, accountId, options);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (!options.deferred) std::rethrow_exception(error);
      logPublish("publishOne failed",
               {{"band_id", bandId}, {"song_id", songId}, {"trigger_source", options.triggerSource}}, error);
      outcome = BandPublishOutcome::refused;
    }
    if (options.deferred)
      co_await queue_.onOutcome(bandId, outcome, accountId, songId, options.baseFields, options.baseTime,
                                options.pendingRelink);
    co_return outcome;
  });
}

core::Task<BandPublishOutcome> BandPublisher::enqueueBandPublish(std::string bandId, std::string accountId,
                                                                 std::string songId, std::string triggerSource,
                                                                 std::optional<core::Json> baseFields,
                                                                 std::optional<DateTime> baseTime,
                                                                 std::optional<PendingRelink> pendingRelink) {
  bool otherOwner = false;
  try {
    const auto song = co_await database().run([songId](Connection& db) { return liveSongOn(db, songId); });
    otherOwner = song && library::isSongOwnedByOther(*song, accountId);
  } catch (...) {
  }
  if (otherOwner) {
    logPublish("publishOne skipped — another account's song row",
             withTrigger({{"band_id", bandId}, {"song_id", songId}, {"reason", "peer_owned"}}, triggerSource));
    co_await queue_.onOutcome(bandId, BandPublishOutcome::peerOwned, accountId, songId, baseFields, baseTime, pendingRelink);
    co_return BandPublishOutcome::peerOwned;
  }
  std::optional<Bytes> key;
  try {
    key = co_await copies_.keys().keyForPublish(bandId);
  } catch (...) {
    logPublish("publishForSong: band key unavailable", {{"band_id", bandId}, {"song_id", songId}}, std::current_exception());
  }
  if (!key) {
    co_await queue_.onOutcome(bandId, BandPublishOutcome::refused, accountId, songId, baseFields, baseTime, pendingRelink);
    co_return BandPublishOutcome::refused;
  }
  PublishOptions options;
  options.baseFields = std::move(baseFields);
  options.baseTime = baseTime;
  options.pendingRelink = std::move(pendingRelink);
  options.deferred = true;
  options.triggerSource = std::move(triggerSource);
  co_return co_await enqueue(bandId, std::move(*key), std::move(accountId), std::move(songId), std::move(options));
}

core::Task<int> BandPublisher::retryDeferredPublishes() {
  co_await queue_.load();
  if (queue_.entries().empty() && queue_.tombstones().empty()) co_return 0;
  if (copies_.guard("retryDeferredPublishes", true)) co_return 0;
  const auto user = account();
  if (!user) co_return 0;
  co_await queue_.keepOnlyAccount(*user);

  // Take-backs first: a copy the member took back never gets republished by an owed publish.
  std::vector<std::pair<std::string, std::string>> owed;
  for (const auto& [band, songs] : queue_.tombstones())
    for (const auto& [song, t] : songs) owed.emplace_back(band, song);
  int tombstonesWritten = 0;
  for (const auto& [band, song] : owed) {
    try {
      if (!co_await writeTombstone(band, song)) continue;
    } catch (...) {
      logPublish("unpublishFromBand server tombstone failed", {{"band_id", band}, {"song_id", song}}, std::current_exception());
      if (isOfflineOrTimeoutError(std::current_exception())) break;
      continue;
    }
    co_await queue_.settleTombstone(band, song);
    ++tombstonesWritten;
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [band, songs] : queue_.entries())
    for (const auto& [song, e] : songs) pairs.emplace_back(band, song);
  if (pairs.empty() && owed.empty()) co_return 0;
  int attempted = 0, published = 0, skipped = 0;
  bool unreachable = false;
  for (const auto& [band, song] : pairs) {
    ++attempted;
    const auto outcome = co_await enqueueBandPublish(band, *user, song, "deferred_publish_retry");
    if (outcome == BandPublishOutcome::published) ++published;
    if (outcome == BandPublishOutcome::skipped) ++skipped;
    if (outcome == BandPublishOutcome::unreachable) {
      unreachable = true;
      break;
    }
  }
  int stillOwed = 0;
  for (const auto& [band, songs] : queue_.entries()) stillOwed += static_cast<int>(songs.size());
  logPublish("deferred band publishes retried",
           {{"attempted", attempted}, {"published", published}, {"skipped", skipped}, {"still_owed", stillOwed},
            {"unreachable", unreachable}, {"tombstones_written", tombstonesWritten}});
  co_return attempted;
}

core::Task<bool> BandPublisher::hasDeferredPublish(std::string songId) {
  co_await queue_.load();
  co_return queue_.owesSong(songId);
}

// ---- entry points

core::Task<void> BandPublisher::publishSongsForBand(std::string bandId, std::string triggerSource, bool systemOrigin) {
  if (copies_.guard("publishSongsForBand", systemOrigin)) co_return;
  const auto user = account();
  if (!user) co_return;
  const auto key = co_await copies_.keys().keyForPublish(bandId);
  if (!key) {
    logPublish("publishSongsForBand: no band key yet", {{"band_id", bandId}});
    co_return;
  }
  const auto songIds = co_await database().run([bandId](Connection& db) {
    std::vector<std::string> ids;
    for (const auto& row : db.query("SELECT e.song_id FROM setlists s JOIN setlist_songs e ON e.setlist_id = s.id"
                                    " WHERE s.band_id = ? AND s.deleted_at IS NULL AND e.deleted_at IS NULL"
                                    " ORDER BY s.created_at, s.id, e.position, e.id",
                                    {SqlValue(bandId)})) {
      const auto* id = row.find("song_id");
      if (id && id->isText() && std::find(ids.begin(), ids.end(), id->text()) == ids.end()) ids.push_back(id->text());
    }
    return ids;
  });
  if (songIds.empty()) co_return;

  // One read of the band's live copies; a song with two live copies fetches its own (which
  // retires the extra one).
  bool batched = true;
  std::map<std::string, BandCopyRow> rows;
  std::map<std::string, std::set<std::string>> owners;
  std::set<std::string> duplicated;
  try {
    auto client = env_.copies.keys.client();
    if (!client) throw core::StateError("the backend client is not ready");
    const auto answer = co_await client->from("band_songs")
                            .select("id,song_id,owner_id,payload,payload_hash,updated_at")
                            .eq("band_id", bandId)
                            .is("deleted_at", "null")
                            .order("updated_at", false, true)
                            .execute();
    if (answer.is_array())
      for (const auto& row : answer) {
        const auto id = textAt(row, "id");
        const auto song = textAt(row, "song_id");
        if (!song || !id || id->empty()) continue;
        if (const auto owner = textAt(row, "owner_id"); owner && !owner->empty()) owners[*song].insert(*owner);
        if (rows.contains(*song)) {
          duplicated.insert(*song);
          continue;
        }
        BandCopyRow copy;
        copy.id = *id;
        copy.payload = textAt(row, "payload");
        copy.payloadHash = textAt(row, "payload_hash");
        copy.updatedAt = row.contains("updated_at") ? timeOfIso(row["updated_at"]) : std::nullopt;
        rows.emplace(*song, std::move(copy));
      }
  } catch (...) {
    batched = false;
  }
  int published = 0, skipped = 0, peerOwned = 0, failed = 0, notAttempted = 0;
  bool unreachable = false;
  for (const auto& songId : songIds) {
    if (unreachable) {
      ++notAttempted;
      continue;
    }
    PublishOptions options;
    options.quiet = true;
    options.serverOwners = owners[songId];
    options.batched = batched && !duplicated.contains(songId);
    if (const auto it = rows.find(songId); it != rows.end()) options.prefetched = it->second;
    options.triggerSource = triggerSource;
    const auto outcome = co_await enqueue(bandId, *key, *user, songId, std::move(options));
    switch (outcome) {
      case BandPublishOutcome::published: ++published; break;
      case BandPublishOutcome::skipped: ++skipped; break;
      case BandPublishOutcome::peerOwned: ++peerOwned; break;
      case BandPublishOutcome::unreachable: unreachable = true; [[fallthrough]];
      default: ++failed; break;
    }
  }
  diagnostics::LogData data{{"band_id", bandId}, {"published", published}, {"skipped", skipped},
                            {"peer_owned", peerOwned}, {"failed", failed}};
  if (unreachable) data.emplace_back("unreachable_not_attempted", notAttempted);
  data.emplace_back("batched_meta", batched);
  logPublish("publishSongsForBand done", withTrigger(data, triggerSource));
}

core::Task<std::vector<std::string>> BandPublisher::bandsHoldingSong(std::string songId) {
  co_return co_await database().run([songId](Connection& db) {
    std::vector<std::string> bands;
    auto add = [&](const std::string& band) {
      if (std::find(bands.begin(), bands.end(), band) == bands.end()) bands.push_back(band);
    };
    for (const auto& row : db.query("SELECT DISTINCT s.band_id FROM setlists s JOIN setlist_songs e ON e.setlist_id = s.id"
                                    " WHERE s.band_id IS NOT NULL AND s.deleted_at IS NULL AND e.deleted_at IS NULL"
                                    " AND e.song_id = ? ORDER BY s.band_id",
                                    {SqlValue(songId)}))
      add(row.find("band_id")->text());
    for (const auto& copy : liveSongCopiesOn(db, songId)) add(copy.bandId);
    return bands;
  });
}

core::Task<void> BandPublisher::publishForSong(std::string songId) {
  try {
    if (copies_.guard("publishForSong", true)) co_return;
    const auto user = account();
    if (!user) co_return;
    const auto song = co_await database().run([songId](Connection& db) { return liveSongOn(db, songId); });
    if (!song) co_return;
    const core::Json base = publishedBandFields(*song);
    const DateTime baseTime = contentTime(*song);
    for (const auto& band : co_await bandsHoldingSong(songId))
      co_await enqueueBandPublish(band, *user, songId, "publishForSong", base, baseTime);
  } catch (...) {
    logPublish("publishForSong failed", {{"song_id", songId}, {"trigger_source", "publishForSong"}}, std::current_exception());
  }
}

core::Task<void> BandPublisher::publishOneGuarded(std::string bandId, std::string songId, std::string triggerSource) {
  if (copies_.guard("publishOne", false)) co_return;
  const auto user = account();
  if (!user) co_return;
  co_await enqueueBandPublish(bandId, *user, songId, triggerSource);
}

core::Task<void> BandPublisher::publishSongsForBand(std::string bandId, std::vector<std::string> songIds,
                                                    std::string reason) {
  if (reason == "setlist_add_song" || reason == "assign_setlist_to_band") {
    for (const auto& songId : songIds) co_await publishOneGuarded(bandId, songId, reason);
    co_return;
  }
  co_await publishSongsForBand(bandId, reason, false);
}

void BandPublisher::followKeyRotations() {
  if (rotationWatch_.connected()) return;
  rotationWatch_ = copies_.keys().bandKeyRotationTick().watch([this](const std::int64_t&) {
    lifetime_.spawn(
        [](BandPublisher* self) -> core::Task<void> {
          const auto user = self->account();
          if (!user) co_return;
          const std::string uid = *user;
          const auto bands = co_await self->database().run([uid](Connection& db) {
            std::vector<std::string> ids;
            for (const auto& row : db.query("SELECT DISTINCT band_id FROM band_account_memberships WHERE user_id = ?"
                                            " AND status = 'active' AND deleted_at IS NULL ORDER BY band_id",
                                            {SqlValue(uid)}))
              ids.push_back(row.find("band_id")->text());
            return ids;
          });
          for (const auto& band : bands) {
            try {
              co_await self->publishSongsForBand(band, "band_key_rotation_listener", true);
            } catch (...) {
              logPublish("publishSongsForBand failed", {{"band_id", band}, {"trigger_source", "band_key_rotation_listener"}},
                       std::current_exception());
            }
          }
        }(this),
        "band key rotation republish", "band_songs");
  });
}

void BandPublisher::reconcileAfterCycle() {
  const auto user = account();
  if (!user || user == reconciledAccount_) return;
  reconciledAccount_ = user;
  lifetime_.spawn(reconcileMyBands(), "reconcile my bands", "sync");
}

core::Task<void> BandPublisher::reconcileMyBands() {
  try {
    const auto user = account();
    auto client = env_.copies.keys.client();
    if (!user || !client) co_return;
    const auto rows = co_await client->from("band_account_memberships")
                          .select("band_id")
                          .eq("user_id", *user)
                          .eq("status", "active")
                          .is("deleted_at", "null")
                          .execute();
    std::vector<std::string> bands;
    if (rows.is_array())
      for (const auto& row : rows)
        if (const auto band = textAt(row, "band_id"); band && std::find(bands.begin(), bands.end(), *band) == bands.end())
          bands.push_back(*band);
    diagnostics::LogValue::List listed;
    for (const auto& band : bands) listed.emplace_back(band);
    diagnostics::logBasic("pull", "reconcileMyBands start", {{"bands", listed}});
    diagnostics::logBasic("sync", "reconcileMyBands start", {{"bands", listed}});
    for (const auto& band : bands) {
      co_await core::seams().get<cloud::BandCycleSteps>().pullBandForTrigger(band, false, cloud::BandPullReason::userAction);
      co_await copies_.keys().ensureAndDistributeOnce(band, "sync_reconcile_my_bands");
      co_await publishSongsForBand(band, "sync_reconcile_my_bands", true);
    }
    diagnostics::logToChannel("sync", "reconcileMyBands done", nullptr, {{"bands", listed}});
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::logBasic("pull", "reconcileMyBands error", {{"error", core::errorText(error)}});
    diagnostics::logToChannel("sync", "reconcileMyBands failed", error);
  }
}

// ---- relink and take back

core::Task<std::optional<core::Json>> BandPublisher::openBandCopyForRelink(std::string bandId, std::string payload) {
  const std::string trimmed = cloud::trimBlanks(payload);
  if (trimmed.empty()) co_return std::nullopt;
  try {
    const auto key = co_await copies_.keys().keyForPublish(bandId);
    if (!key) co_return std::nullopt;
    co_return openBandPayload(*key, trimmed);
  } catch (...) {
    logPublish("band copy decrypt: key unavailable", {{"band_id", bandId}}, std::current_exception());
    co_return std::nullopt;
  }
}

core::Task<std::optional<std::pair<DateTime, core::Json>>> BandPublisher::catchUpPendingRelink(
    Bytes key, PendingRelink pending, std::string bandId, std::string songId, std::string triggerSource) {
  const auto opened = openBandPayload(key, pending.payload);
  if (!opened) co_return std::nullopt;
  const bool kept = bandPayloadChanged(pending.localFields, pending.localTime, opened, pending.bandTime);
  logPublish("relinkBandSong caught up with the band key",
           {{"band_id", bandId}, {"to", songId}, {"kept_newer_band_copy", kept}, {"trigger_source", triggerSource}});
  if (kept) co_return std::pair{pending.localTime, pending.localFields};
  co_return std::pair{pending.bandTime, *opened};
}

core::Task<bool> BandPublisher::relinkBandSong(std::string bandId, std::string oldSongId, std::string newSongId) {
  copies_.guard("relinkBandSong", false);
  const auto user = account();
  if (!user) co_return false;
  struct Target {
    std::optional<database::Song> song;
    bool bandHoldsIt = false;
  };
  const auto target = co_await database().run([bandId, newSongId](Connection& db) {
    return Target{liveSongOn(db, newSongId), !liveSongCopiesOn(db, newSongId, bandId).empty()};
  });
  if (!target.song) co_return false;
  const diagnostics::LogData ids{{"band_id", bandId}, {"from", oldSongId}, {"to", newSongId}};
  if (library::isSongOwnedByOther(*target.song, *user)) {
    logPublish("relinkBandSong refused — target is another account's song row", ids);
    co_return false;
  }
  if (target.bandHoldsIt) co_return false;
  const auto copy = co_await copies_.fetchBandCopy(bandId, oldSongId);
  if (!copy) co_return false;
  const std::string now = nowText();
  try {
    if (!co_await copies_.updateBandCopyRow(copy->id, {{"song_id", newSongId}, {"updated_at", now}})) {
      logPublish("relinkBandSong server rewrite not written (no write access)", ids);
      co_return false;
    }
  } catch (...) {
    logPublish("relinkBandSong server rewrite failed", ids, std::current_exception());
    co_return false;
  }
  const auto at = DateTime::fromMicros(*cloud::parseIsoMicros(now));
  const std::string member = *user;
  const int remapped = co_await database().transaction([&, copyId = copy->id](Connection& db) {
    db.execute("UPDATE band_songs SET song_id = ?, updated_at = ? WHERE id = ?",
               {SqlValue(newSongId), SqlValue(at.unixSeconds()), SqlValue(copyId)});
    int handled = 0;
    for (const auto& row : db.query("SELECT e.id, e.setlist_id FROM setlist_songs e JOIN setlists s ON s.id = e.setlist_id"
                                    " WHERE s.band_id = ? AND s.deleted_at IS NULL AND e.deleted_at IS NULL"
                                    " AND e.song_id = ?",
                                    {SqlValue(bandId), SqlValue(oldSongId)})) {
      const std::string entry = row.find("id")->text();
      const std::string setlist = row.find("setlist_id")->text();
      const bool holdsNew = !db.query("SELECT 1 FROM setlist_songs WHERE setlist_id = ? AND song_id = ?"
                                      " AND deleted_at IS NULL LIMIT 1",
                                      {SqlValue(setlist), SqlValue(newSongId)})
                                 .empty();
      if (holdsNew) {
        setlists::deleteSetlistSongRowOn(db, entry, at);
      } else {
        database::SetlistSongsCompanion v;
        v.id = entry;
        v.songId = newSongId;
        setlists::updateEntryOn(db, v, at);
      }
      ++handled;
    }
    try {
      const auto pref = library::BandSongPrefs::findOn(db, bandId, member, oldSongId);
      if (pref && !library::BandSongPrefs::findOn(db, bandId, member, newSongId)) {
        auto v = database::toCompanion(*pref);
        v.songId = newSongId;
        v.updatedAt = at;
        // The row's deletion, sync state and version stay the write path's.
        v.deletedAt = {};
        v.syncStatus = {};
        v.version = {};
        library::BandSongPrefs::upsertOn(db, v);
      }
    } catch (...) {
    }
    return handled;
  });
  const std::optional<core::Json> opened = copy->payload ? co_await openBandCopyForRelink(bandId, *copy->payload) : std::nullopt;
  const core::Json localFields = publishedBandFields(*target.song);
  const DateTime localTime = contentTime(*target.song);
  if (bandPayloadChanged(localFields, localTime, opened, copy->updatedAt)) {
    logPublish("relinkBandSong kept the newer band copy",
             {{"band_id", bandId}, {"to", newSongId}, {"server_updated_at", isoOf(*copy->updatedAt)},
              {"local_source_at", isoOf(localTime)}, {"trigger_source", "band_songs_pane"}});
  } else if (opened && copy->updatedAt) {
    co_await enqueueBandPublish(bandId, member, newSongId, "band_songs_pane", *opened, *copy->updatedAt);
  } else if (copy->payload && !cloud::trimBlanks(*copy->payload).empty() && copy->updatedAt) {
    co_await enqueueBandPublish(bandId, member, newSongId, "band_songs_pane", std::nullopt, std::nullopt,
                                PendingRelink{*copy->payload, *copy->updatedAt, localFields, localTime});
  } else {
    co_await enqueueBandPublish(bandId, member, newSongId, "band_songs_pane");
  }
  auto data = ids;
  data.emplace_back("entries_remapped", remapped);
  data.emplace_back("trigger_source", "band_songs_pane");
  logPublish("relinkBandSong done", data);
  co_return true;
}

core::Task<bool> BandPublisher::writeTombstone(std::string bandId, std::string songId) {
  const auto copy = co_await copies_.fetchBandCopy(bandId, songId);
  if (!copy) co_return true;
  if (co_await copies_.updateBandCopyRow(copy->id, {{"deleted_at", nowText()}})) co_return true;
  logPublish("unpublishFromBand server tombstone not written (no write access)", {{"band_id", bandId}, {"song_id", songId}});
  co_return false;
}

core::Task<UnpublishResult> BandPublisher::unpublishFromBand(std::string bandId, std::string songId,
                                                            std::string triggerSource) {
  copies_.guard("unpublishFromBand", false);
  UnpublishResult result;
  const auto user = account();
  if (!user) co_return result;
  result.ran = true;
  const std::string member = *user;
  const DateTime now = DateTime::fromSystem(env_.copies.keys.now());
  co_await database().transaction([&](Connection& db) {
    for (const auto& row : db.query("SELECT e.id FROM setlist_songs e JOIN setlists s ON s.id = e.setlist_id"
                                    " WHERE s.band_id = ? AND s.deleted_at IS NULL AND e.deleted_at IS NULL AND e.song_id = ?",
                                    {SqlValue(bandId), SqlValue(songId)}))
      setlists::deleteSetlistSongRowOn(db, row.find("id")->text(), now);
  });
  try {
    result.serverOk = co_await writeTombstone(bandId, songId);
  } catch (...) {
    logPublish("unpublishFromBand server tombstone failed", {{"band_id", bandId}, {"song_id", songId}},
             std::current_exception());
  }
  // A tombstone the server did not take is owed: the cycle writes it later, and the band pull does
  // not bring the copy back meanwhile (the local row stays pending).
  if (!result.serverOk) co_await queue_.oweTombstone(bandId, songId, {member, triggerSource});
  const bool serverOk = result.serverOk;
  try {
    co_await database().transaction([&](Connection& db) {
      db.execute(serverOk ? "UPDATE band_songs SET deleted_at = ? WHERE band_id = ? AND song_id = ? AND deleted_at IS NULL"
                          : "UPDATE band_songs SET deleted_at = ?, sync_status = 'pending' WHERE band_id = ?"
                            " AND song_id = ? AND deleted_at IS NULL",
                 {SqlValue(now.unixSeconds()), SqlValue(bandId), SqlValue(songId)});
    });
  } catch (...) {
  }
  try {
    co_await database().transaction([&](Connection& db) {
      const auto pref = library::BandSongPrefs::findOn(db, bandId, member, songId);
      if (!pref) return;
      namespace prefs = database::tables::band_song_prefs;
      loggedOn(db,
               database::OutboxEntry{std::string(prefs::kTable), pref->id, "delete", database::idPayload(pref->id),
                                     std::nullopt, "user"},
               [&](Connection& c) { softDeleteBandSongPrefRowOn(c, pref->id, now); });
    });
  } catch (...) {
  }
  logPublish("unpublishFromBand done",
           {{"band_id", bandId}, {"song_id", songId}, {"server_ok", result.serverOk}, {"trigger_source", triggerSource}});
  co_return result;
}

// ---- the band-copy path of a save

core::Task<bool> BandPublisher::editBandSongPayload(FieldChanges change, std::string songId) {
  copies_.guard("editBandSongPayload", false);
  if (!account()) co_return false;
  const auto copies = co_await database().run([songId](Connection& db) { return liveSongCopiesOn(db, songId); });
  bool done = false;
  for (const auto& copy : copies) {
    const diagnostics::LogData ids{{"band_id", copy.bandId}, {"song_id", songId}};
    const auto key = co_await copies_.keys().keyForPublish(copy.bandId);
    if (!key) continue;
    const auto decrypted = co_await copies_.decryptRow(copy);
    if (!decrypted || !decrypted->fields) continue;
    const core::Json opened = *decrypted->fields;
    core::Json next = opened;
    const core::Json changes = change(opened);
    for (const auto& [k, v] : changes.items()) next[k] = v;
    if (stringifyJson(next) == stringifyJson(opened)) {
      logPublish("editBandSongPayload: payload unchanged, nothing written", ids);
      done = true;
      continue;
    }
    try {
      const std::string hash = payloadHash(next, *key);
      const std::string sealed = sealBandPayload(next, *key);
      const std::string now = nowText();
      if (!co_await copies_.updateBandCopyRow(copy.id, {{"payload", sealed}, {"payload_hash", hash}, {"updated_at", now}})) {
        logPublish("editBandSongPayload not written (no write access)", ids);
        continue;
      }
      database::BandSongsCompanion local;
      local.id = copy.id;
      local.payload = sealed;
      local.payloadHash = hash;
      local.updatedAt = DateTime::fromMicros(*cloud::parseIsoMicros(now));
      co_await database().run([local](Connection& db) { database::updateByKey(db, local); });
      done = true;
    } catch (...) {
      logPublish("editBandSongPayload failed", ids, std::current_exception());
    }
  }
  co_return done;
}

core::Task<std::optional<std::string>> BandPublisher::bandCopyText(std::string songId) {
  const auto copies = co_await database().run([songId](Connection& db) { return liveSongCopiesOn(db, songId); });
  for (const auto& copy : copies) {
    const auto decrypted = co_await copies_.decryptRow(copy);
    if (!decrypted || !decrypted->fields) continue;
    if (auto text = chordpro::bandCopyTextField(*decrypted->fields, "chordpro_text")) co_return text;
  }
  co_return std::nullopt;
}

}  // namespace qzv::bands
