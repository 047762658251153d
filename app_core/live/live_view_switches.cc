// Selecting a set-list entry's song and fetching a missing set list.
#include "live/live_view_switches.h"

#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "database/library_database.h"
#include "library/song_selection.h"
#include "setlists/setlist_dao.h"

namespace qzv::live {

// Answers from the local library first and asks the sync scheduler for a pull of the band only
// when the wanted row is missing. An entry whose song is null reads as none, like a missing entry,
// so it leads to a pull as well. Both commands suspend on database and sync work; stillCurrent
// lets the caller drop a request that was overtaken meanwhile.
core::Task<std::optional<std::string>> setlistEntrySongId(database::LibraryDatabase& database, std::string entryId) {
  co_return co_await database.run([entryId](database::Connection& db) -> std::optional<std::string> {
    auto& q = db.cached("SELECT song_id FROM setlist_songs WHERE id = ?1 LIMIT 1");
    q.bind(1, std::string_view(entryId));
    std::optional<std::string> out;
    if (q.step() && !q.columnIsNull(0)) out = q.columnText(0);
    // The statement is cached for later calls, so it is reset once the text is held by `out`.
    q.reset();
    return out;
  });
}

core::Task<void> selectSetlistEntrySong(core::Container& container, std::string bandId, std::string entryId,
                                        std::function<bool()> stillCurrent) {
  auto& database = container.get<database::LibraryDatabase>();
  auto song = co_await setlistEntrySongId(database, entryId);
  if (!song) {
    auto& links = container.get<cloud::SyncScheduleLinks>();
    if (links.scheduler) co_await links.scheduler->trigger(cloud::SyncTrigger::bandScope(std::move(bandId), true, false, false));
    song = co_await setlistEntrySongId(database, entryId);
  }
  // Asked after the last suspension, so nothing can overtake the request between this answer and
  // the selection.
  if (stillCurrent && !stillCurrent()) co_return;
  auto& selection = container.get<library::SongSelection>();
  // With no song even after the pull, the present selection stays.
  if (song && selection.selectedId() != song) selection.setSelectedSong(*song);
}

core::Task<void> ensureSetlistLocal(core::Container& container, std::string bandId, std::string setlistId,
                                    std::function<bool()> stillCurrent) {
  const auto found = co_await setlists::SetlistsDao(container.get<database::LibraryDatabase>()).getSetlist(setlistId);
  // An overtaken request ends here too, before it can set off a pull.
  if (found || (stillCurrent && !stillCurrent())) co_return;
  auto& links = container.get<cloud::SyncScheduleLinks>();
  if (links.scheduler) co_await links.scheduler->trigger(cloud::SyncTrigger::bandScope(std::move(bandId), false, false, false));
}

}  // namespace qzv::live
