// The resolution of a set list's entries.
#include "bands/setlist_resolution.h"

#include "bands/band_data.h"
#include "bands/band_keys.h"
#include "bands/band_payload.h"
#include "cloud/engine/reemit_on_changes.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/writes.h"
#include "diagnostics/log.h"

namespace qzv::bands {

namespace {

using database::Connection;
using database::SqlValue;
using database::Where;

std::vector<SqlValue> idValues(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

std::map<std::string, database::BandSong> newestCopies(Connection& db, Where where) {
  std::map<std::string, database::BandSong> out;
  for (auto& copy : database::select<database::BandSong>(db, where, "\"updated_at\" DESC, \"band_id\" ASC, rowid ASC"))
    out.try_emplace(copy.songId, std::move(copy));
  return out;
}

}  // namespace

std::map<std::string, database::BandSong> newestLiveBandCopyInBand(Connection& db, const std::string& bandId,
                                                                   const std::vector<std::string>& songIds) {
  if (songIds.empty()) return {};
  return newestCopies(db, Where::in("song_id", idValues(songIds)) && Where::equals("band_id", bandId) &&
                              Where{"deleted_at IS NULL", {}});
}

std::map<std::string, database::BandSong> newestLiveBandCopyOfSong(Connection& db, const std::vector<std::string>& songIds) {
  if (songIds.empty()) return {};
  return newestCopies(db, Where::in("song_id", idValues(songIds)) && Where{"deleted_at IS NULL", {}});
}

SetlistResolutionPlan setlistResolutionPlanOn(Connection& db, const std::string& setlistId,
                                              const std::optional<std::string>& userId) {
  SetlistResolutionPlan plan;
  const auto lists = database::select<database::Setlist>(db, Where::equals("id", setlistId) && Where{"deleted_at IS NULL", {}});
  if (lists.empty()) return plan;
  if (lists.front().bandId && !lists.front().bandId->empty()) plan.bandId = lists.front().bandId;
  plan.entries = library::setlistEntriesWithSongsOn(db, setlistId);
  // The copies: the band's first, then any band's for the songs still without one. A band's set
  // list keeps a trashed song in the trash.
  std::vector<std::string> wanted;
  for (const auto& e : plan.entries)
    if (!e.song && !(plan.bandId && e.trashedSong)) wanted.push_back(e.entry.songId);
  if (plan.bandId) {
    plan.copies = newestLiveBandCopyInBand(db, *plan.bandId, wanted);
    std::erase_if(wanted, [&plan](const std::string& id) { return plan.copies.contains(id); });
  }
  plan.copies.merge(newestLiveBandCopyOfSong(db, wanted));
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

database::Song overlayBandSongPref(database::Song song, const database::BandSongPref& pref) {
  if (pref.transposeSteps) song.transposeSteps = *pref.transposeSteps;
  if (pref.displaySettings) song.displaySettings = pref.displaySettings;
  if (pref.playbackSettings) song.playbackSettings = pref.playbackSettings;
  if (pref.notes) song.notes = pref.notes;
  if (pref.rating) song.rating = *pref.rating == 0 ? std::nullopt : pref.rating;
  return song;
}

std::vector<ResolvedSetlistEntry> resolveSetlistEntries(const SetlistResolutionPlan& plan,
                                                        const OpenedCopies& opened,
                                                        ResolutionCounts& counts) {
  std::vector<ResolvedSetlistEntry> out;
  out.reserve(plan.entries.size());
  const bool band = plan.bandId.has_value();
  for (const auto& e : plan.entries) {
    ResolvedSetlistEntry r{e.entry, e.song, std::nullopt};
    if (!r.song) {
      const auto copy = plan.copies.find(e.entry.songId);
      const auto fields = copy == plan.copies.end() ? opened.end() : opened.find(copy->second.id);
      if (band && e.trashedSong) {
        r.trashedSong = e.trashedSong;
      } else if (fields != opened.end()) {
        r.song = songRowFromBandPayload(e.entry.songId, fields->second, copy->second.updatedAt);
      } else if (!band) {
        r.trashedSong = e.trashedSong;
      }
      if (band && !e.trashedSong) {
        ++counts.missingLocal;
        if (copy == plan.copies.end()) {
          ++counts.missingBandRow;
        } else if (fields == opened.end()) {
          ++counts.decryptFailed;
        } else {
          ++counts.decryptedOk;
        }
      }
    }
    if (r.song && band) {
      if (const auto pref = plan.prefs.find(e.entry.songId); pref != plan.prefs.end()) {
        r.song = overlayBandSongPref(std::move(*r.song), pref->second);
        if (pref->second.keyOverride) r.entry.keyOverride = pref->second.keyOverride;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

ResolvedSetlistEntries::ResolvedSetlistEntries(database::LibraryDatabase& database, BandCopyAccess& copies,
                                               BandRecovery& recovery, core::Notifier<std::int64_t>& keyRefreshTick,
                                               std::string setlistId, std::optional<std::string> userId)
    : database_(database), copies_(copies), recovery_(recovery), setlistId_(std::move(setlistId)),
      userId_(std::move(userId)) {
  // Each run of the watch gives a new number: every change of the entries, songs or preferences.
  auto runs = std::make_shared<std::int64_t>(0);
  changes_ = database_.watch<std::int64_t>({"setlists", "setlist_songs", "songs", "band_song_prefs"},
                                           [runs](Connection&) { return ++*runs; });
  auto& changes = *changes_;
  cloud::ValueStream<std::int64_t> source = [&changes](std::function<void(const std::int64_t&)> slot) {
    return changes.notifier().watch([slot = std::move(slot)](const auto& run) {
      if (run) slot(*run);
    });
  };
  cloud::EventStream keyChanges = [&keyRefreshTick](std::function<void()> fired) {
    return keyRefreshTick.watch([fired = std::move(fired)](const std::int64_t&) { fired(); });
  };
  // The band copies and keys count only once an entry came without its song.
  reemit_ = cloud::reemitOnChanges<std::int64_t>(std::move(source), {cloud::bandSongsTableChanges(database_), keyChanges},
                                                 [this](const std::int64_t&) { return unresolvedSeen_; });
  reemit_->listen({[this](const std::int64_t&) { resolveLatest(); }, {}});
}

ResolvedSetlistEntries::~ResolvedSetlistEntries() { reemit_.reset(); }

void ResolvedSetlistEntries::resolveLatest() {
  const auto serial = ++started_;
  lifetime_.spawn(
      [](ResolvedSetlistEntries* self, std::uint64_t serial) -> core::Task<void> {
        try {
          auto list = co_await self->resolveOnce();
          // A later resolution that started meanwhile has the newer word.
          if (serial != self->started_) co_return;
          self->failure_.set(nullptr);
          // An equal list keeps the one the screens hold.
          if (const auto shown = self->current(); shown && *shown == list) co_return;
          self->notifier_.set(std::make_shared<const std::vector<ResolvedSetlistEntry>>(std::move(list)));
        } catch (...) {
          diagnostics::logToChannel("band_songs", "set-list entries resolution failed", std::current_exception(),
                                    {{"setlist_id", self->setlistId_}});
          self->failure_.set(std::current_exception());
        }
      }(this, serial),
      "set-list entries resolution", "band_songs");
}

core::Task<std::vector<ResolvedSetlistEntry>> ResolvedSetlistEntries::resolveOnce() {
  const std::string id = setlistId_;
  const auto user = userId_;
  const auto plan = co_await database_.run([id, user](Connection& db) { return setlistResolutionPlanOn(db, id, user); });
  OpenedCopies opened;
  if (!plan.copies.empty()) {
    std::map<std::string, std::vector<database::BandSong>> byBand;
    for (const auto& [songId, copy] : plan.copies) byBand[copy.bandId].push_back(copy);
    for (auto& [band, list] : byBand)
      for (auto& [copyId, fields] : co_await copies_.openBandCopies(band, list)) opened[copyId] = std::move(fields);
  }
  ResolutionCounts counts;
  auto list = resolveSetlistEntries(plan, opened, counts);
  for (const auto& r : list)
    if (!r.song) unresolvedSeen_ = true;
  if (plan.bandId && counts.missingLocal > 0 && (counts.decryptFailed > 0 || counts.missingBandRow > 0))
    diagnostics::logBasic("band_songs", "resolve setlist",
                          {{"setlist_id", id}, {"band_id", *plan.bandId}, {"entries", static_cast<std::int64_t>(list.size())},
                           {"missing_local", counts.missingLocal}, {"missing_band_row", counts.missingBandRow},
                           {"decrypt_failed", counts.decryptFailed}, {"decrypted_ok", counts.decryptedOk}});
  if (plan.bandId) recovery_.afterResolution(*plan.bandId, counts, lifetime_.token());
  co_return list;
}

std::shared_ptr<ResolvedSetlistEntries> resolvedSetlistEntriesProvider(core::Container& container, std::string setlistId) {
  return std::make_shared<ResolvedSetlistEntries>(
      container.get<database::LibraryDatabase>(), core::seams().get<BandCopyAccess>(), container.get<BandRecovery>(),
      container.get<BandKeyService>().bandKeyRefreshTick(), std::move(setlistId), signedInUserId(container));
}

}  // namespace qzv::bands
