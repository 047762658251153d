// The resolution of a set list's entries.
#include "bands/setlist_resolution.h"

#include "bands/band_data.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/lifetime.h"
#include "database/writes.h"
#include "diagnostics/log.h"
#include "library/band_song_prefs.h"

namespace qzv::bands {

namespace {

using database::Connection;
using database::SqlValue;
using database::Where;

constexpr auto kSelfHealEvery = std::chrono::seconds(8);

}  // namespace

SetlistResolutionPlan setlistResolutionPlanOn(Connection& db, const std::string& setlistId,
                                              const std::optional<std::string>& userId) {
  SetlistResolutionPlan plan;
  const auto lists = database::select<database::Setlist>(db, Where::equals("id", setlistId) && Where{"deleted_at IS NULL", {}});
  if (lists.empty()) return plan;
  if (lists.front().bandId && !lists.front().bandId->empty()) plan.bandId = lists.front().bandId;
  plan.entries = database::select<database::SetlistSong>(
      db, Where::equals("setlist_id", setlistId) && Where{"deleted_at IS NULL", {}}, "\"position\" ASC, \"id\" ASC");
  std::vector<SqlValue> ids;
  for (const auto& e : plan.entries) ids.emplace_back(e.songId);
  for (auto& song : database::select<database::Song>(db, Where::in("id", ids))) {
    if (song.deletedAt) {
      plan.trashedSongs[song.id] = std::move(song);
    } else {
      plan.liveSongs[song.id] = std::move(song);
    }
  }
  // The copies: the band's first, then any band's for the songs still without one; each the newest
  // (on equal times the smaller band id). One read of each kind for the whole list.
  std::vector<SqlValue> wanted;
  for (const auto& e : plan.entries) {
    if (plan.liveSongs.contains(e.songId)) continue;
    // A band's set list keeps a trashed song in the trash.
    if (plan.bandId && plan.trashedSongs.contains(e.songId)) continue;
    wanted.emplace_back(e.songId);
  }
  auto takeCopies = [&](const std::optional<std::string>& band) {
    if (wanted.empty()) return;
    auto where = Where::in("song_id", wanted) && Where{"deleted_at IS NULL", {}};
    if (band) where = where && Where::equals("band_id", *band);
    for (auto& copy : database::select<database::BandSong>(db, where, "\"updated_at\" DESC, \"band_id\" ASC"))
      plan.copies.try_emplace(copy.songId, std::move(copy));
    std::vector<SqlValue> still;
    for (auto& id : wanted)
      if (!plan.copies.contains(id.text())) still.push_back(std::move(id));
    wanted = std::move(still);
  };
  if (plan.bandId) takeCopies(plan.bandId);
  takeCopies(std::nullopt);
  if (plan.bandId && userId) {
    // The member's newest live preference of each song of the band.
    for (auto& pref : database::select<database::BandSongPref>(
             db, Where::equals("band_id", *plan.bandId) && Where::equals("owner_id", *userId) &&
                     Where{"deleted_at IS NULL", {}},
             "\"updated_at\" DESC"))
      plan.prefs.try_emplace(pref.songId, std::move(pref));
  }
  return plan;
}

database::Song songFromBandFields(const std::string& songId, const nlohmann::json& f, database::DateTime updatedAt) {
  auto text = [&f](const char* key) -> std::optional<std::string> {
    const auto it = f.find(key);
    if (it == f.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto integer = [&f](const char* key) -> std::optional<std::int64_t> {
    const auto it = f.find(key);
    if (it == f.end()) return std::nullopt;
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    return std::nullopt;
  };
  database::Song song;
  song.id = songId;
  song.createdAt = updatedAt;
  song.updatedAt = updatedAt;
  song.contentModifiedAt = updatedAt;
  song.title = text("title").value_or("");
  song.artist = text("artist").value_or("");
  song.album = text("album");
  song.chordproText = text("chordpro_text");
  song.songKey = text("song_key");
  song.tempo = integer("tempo");
  song.capo = integer("capo");
  song.syncStatus = "synced";
  return song;
}

database::Song overlayBandSongPref(database::Song song, const database::BandSongPref& pref) {
  if (pref.transposeSteps) song.transposeSteps = *pref.transposeSteps;
  if (pref.displaySettings) song.displaySettings = pref.displaySettings;
  if (pref.playbackSettings) song.playbackSettings = pref.playbackSettings;
  if (pref.notes) song.notes = pref.notes;
  if (pref.rating) song.rating = *pref.rating == 0 ? std::nullopt : pref.rating;
  return song;
}

std::vector<ResolvedSetlistEntry> resolveSetlistEntries(const SetlistResolutionPlan& plan,
                                                        const std::map<std::string, nlohmann::json>& opened,
                                                        ResolutionCounts& counts) {
  std::vector<ResolvedSetlistEntry> out;
  out.reserve(plan.entries.size());
  for (const auto& entry : plan.entries) {
    ResolvedSetlistEntry r{entry, std::nullopt, std::nullopt};
    if (const auto live = plan.liveSongs.find(entry.songId); live != plan.liveSongs.end()) {
      r.song = live->second;
    } else {
      const auto trashed = plan.trashedSongs.find(entry.songId);
      const auto copy = plan.copies.find(entry.songId);
      if (plan.bandId && trashed != plan.trashedSongs.end()) {
        r.trashedSong = trashed->second;
      } else if (copy == plan.copies.end()) {
        if (plan.bandId) {
          ++counts.missingLocal;
          ++counts.missingBandRow;
        } else if (trashed != plan.trashedSongs.end()) {
          r.trashedSong = trashed->second;
        }
      } else if (const auto fields = opened.find(copy->second.id); fields == opened.end()) {
        if (plan.bandId) {
          ++counts.missingLocal;
          ++counts.decryptFailed;
        } else if (trashed != plan.trashedSongs.end()) {
          r.trashedSong = trashed->second;
        }
      } else {
        r.song = songFromBandFields(entry.songId, fields->second, copy->second.updatedAt);
        if (plan.bandId) {
          ++counts.missingLocal;
          ++counts.decryptedOk;
        }
      }
    }
    if (r.song && plan.bandId) {
      if (const auto pref = plan.prefs.find(entry.songId); pref != plan.prefs.end()) {
        r.song = overlayBandSongPref(std::move(*r.song), pref->second);
        if (pref->second.keyOverride) r.entry.keyOverride = pref->second.keyOverride;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

ResolvedSetlistEntries::ResolvedSetlistEntries(database::LibraryDatabase& database, BandCopyAccess& copies,
                                               std::string setlistId, std::optional<std::string> userId, Recover recover)
    : database_(database), copies_(copies), setlistId_(std::move(setlistId)), userId_(std::move(userId)),
      recover_(std::move(recover)) {
  changes_ = database_.watch<int>({"setlists", "setlist_songs", "songs", "band_songs", "band_song_prefs"},
                                  [](Connection&) { return 0; });
  watch_ = changes_->notifier().watch([this, alive = std::weak_ptr<bool>(alive_)](const auto&) {
    if (alive.expired()) return;
    core::spawn(
        [](ResolvedSetlistEntries* self, std::weak_ptr<bool> alive) -> core::Task<void> {
          auto list = co_await self->resolveOnce();
          if (!alive.expired()) self->entries_.set(std::move(list));
        }(this, alive),
        "set-list entries resolution", "band_songs");
  });
}

ResolvedSetlistEntries::~ResolvedSetlistEntries() {
  alive_.reset();
  watch_.disconnect();
}

core::Task<std::vector<ResolvedSetlistEntry>> ResolvedSetlistEntries::resolveOnce() {
  const std::string id = setlistId_;
  const auto user = userId_;
  const auto plan = co_await database_.run([id, user](Connection& db) { return setlistResolutionPlanOn(db, id, user); });
  std::map<std::string, nlohmann::json> opened;
  if (!plan.copies.empty()) {
    std::map<std::string, std::vector<database::BandSong>> byBand;
    for (const auto& [songId, copy] : plan.copies) byBand[copy.bandId].push_back(copy);
    for (auto& [band, list] : byBand)
      for (auto& [copyId, fields] : co_await copies_.openBandCopies(band, list)) opened[copyId] = std::move(fields);
  }
  ResolutionCounts counts;
  auto list = resolveSetlistEntries(plan, opened, counts);
  if (plan.bandId && counts.missingLocal > 0 && (counts.decryptFailed > 0 || counts.missingBandRow > 0)) {
    diagnostics::logBasic("band_songs", "resolve setlist",
                          {{"setlist_id", id}, {"band_id", *plan.bandId}, {"entries", static_cast<std::int64_t>(list.size())},
                           {"missing_local", counts.missingLocal}, {"missing_band_row", counts.missingBandRow},
                           {"decrypt_failed", counts.decryptFailed}, {"decrypted_ok", counts.decryptedOk}});
    const auto now = core::clock().now();
    auto& next = nextHeal_[*plan.bandId];
    if (next <= now) {
      next = now + kSelfHealEvery;
      diagnostics::logToChannel("band_songs", "self-heal refetch triggered", nullptr,
                                {{"band_id", *plan.bandId}, {"decrypt_failed", counts.decryptFailed},
                                 {"missing_band_row", counts.missingBandRow}});
      if (recover_) recover_(*plan.bandId);
    }
  }
  co_return list;
}

std::shared_ptr<ResolvedSetlistEntries> resolvedSetlistEntriesProvider(core::Container& container, std::string setlistId) {
  return std::make_shared<ResolvedSetlistEntries>(
      container.get<database::LibraryDatabase>(), core::seams().get<BandCopyAccess>(), std::move(setlistId),
      signedInUserId(container), [&container](const std::string& bandId) {
        auto& links = container.get<cloud::SyncScheduleLinks>();
        if (links.scheduler) links.scheduler->fire(cloud::SyncTrigger::bandScope(bandId, false, true, false));
      });
}

}  // namespace qzv::bands
