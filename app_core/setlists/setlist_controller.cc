// The set-list controller.
#include "setlists/setlist_controller.h"

#include <algorithm>

#include "commands/commands.h"
#include "chordpro/music/transpose.h"
#include "cloud/engine/receive_only.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "diagnostics/log.h"
#include "diagnostics/usage_stats.h"
#include "library/band_song_prefs.h"
#include "library/sticky_notes_dao.h"
#include "setlists/band_setlist_data.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_seams.h"

namespace qzv::setlists {

using database::Connection;
using database::Where;
namespace songs = database::tables::songs;

namespace {

std::optional<Song> liveSongOn(Connection& db, const std::string& songId) {
  auto rows = database::select<Song>(db, Where::equals(songs::kId, songId) && Where{"deleted_at IS NULL", {}});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<Song> anySongOn(Connection& db, const std::string& songId) {
  auto rows = database::select<Song>(db, Where::equals(songs::kId, songId));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<std::string> idsOf(const std::vector<SetlistSong>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

// Releases the next operation on the same set list when the running one ends (also when its chain
// is cancelled).
struct TurnRelease {
  core::Completer<void> done;
  ~TurnRelease() {
    if (!done.isCompleted()) done.complete();
  }
};

}  // namespace

std::shared_ptr<SetlistController> SetlistController::create(core::Container& container) {
  return std::make_shared<SetlistController>(container.get<LibraryDatabase>(), container.get<core::Seams>(),
                                             container.get<core::SelectedSetlistId>(),
                                             container.get<core::ActiveSetlistEntryId>(),
                                             &container.get<database::LibraryUsageStats>().store());
}

SetlistController::SetlistController(LibraryDatabase& database, core::Seams& seams,
                                     core::Notifier<std::optional<std::string>>& selectedSetlistId,
                                     core::Notifier<std::optional<std::string>>& activeEntryId,
                                     diagnostics::UsageStatsStore* usageStats)
    : database_(database),
      seams_(seams),
      usageStats_(usageStats),
      selectedSetlistId_(selectedSetlistId),
      activeEntryId_(activeEntryId) {}

std::optional<std::string> SetlistController::owner() const { return seams_.get<SetlistWriter>().signedInUserId(); }

core::Task<void> SetlistController::publishForBand(const std::optional<std::string>& bandId,
                                                   std::vector<std::string> songIds, std::string reason) {
  if (!bandId || bandId->empty() || songIds.empty()) co_return;
  co_await seams_.get<BandSongPublishing>().publishSongsForBand(*bandId, std::move(songIds), std::move(reason));
}

core::Task<bool> SetlistController::run(std::string key, std::function<core::Task<void>()> body) {
  std::optional<core::Task<void>> previous;
  if (auto it = tails_.find(key); it != tails_.end()) previous = it->second.future();
  TurnRelease turn;
  tails_[key] = turn.done;
  if (previous) co_await std::move(*previous);
  ++running_;
  set(SetlistControllerState{SetlistControllerState::Kind::busy, nullptr, state().errorCount});
  std::exception_ptr error;
  try {
    co_await body();
  } catch (...) {
    error = std::current_exception();
  }
  --running_;
  turn.done.complete();
  if (auto it = tails_.find(key); it != tails_.end() && it->second.isCompleted()) tails_.erase(it);
  if (error) {
    diagnostics::logWarning("setlist", "operation failed", error);
    set(SetlistControllerState{SetlistControllerState::Kind::error, error, state().errorCount + 1});
    co_return false;
  }
  set(SetlistControllerState{running_ > 0 ? SetlistControllerState::Kind::busy : SetlistControllerState::Kind::idle,
                             nullptr, state().errorCount});
  co_return true;
}

void SetlistController::WriteGuard::require(Connection& db, const std::string& setlistId) const {
  requireBandSetlistEditorOn(db, setlistId, user, receiveOnly);
}

template <class F>
auto SetlistController::checked(F write) {
  WriteGuard guard{owner(), seams_.get<SetlistWriter>().receiveOnly(), DateTime::now()};
  return database_.transaction([guard, write = std::move(write)](Connection& db) mutable { return write(db, guard); });
}

void SetlistController::clearSelectionOf(const std::string& setlistId) {
  if (selectedSetlistId_.state() == setlistId) {
    selectedSetlistId_.set(std::nullopt);
    activeEntryId_.set(std::nullopt);
  }
}

core::Task<int> SetlistController::addSongs(std::string setlistId, std::vector<std::string> songIds,
                                            std::optional<int> insertIndex) {
  if (songIds.empty()) co_return 0;
  int count = 0;
  co_await run(setlistId, [&]() -> core::Task<void> {
    struct Added {
      int count = 0;
      std::optional<std::string> bandId;
      std::vector<std::string> songIds;
    };
    Added added = co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      Added out;
      const std::int64_t start = nextSetlistPositionOn(db, setlistId);
      std::vector<std::string> newIds;
      for (const auto& songId : songIds) {
        auto song = liveSongOn(db, songId);
        if (!song) continue;
        SetlistSongsCompanion v;
        v.id = core::newUuid();
        v.setlistId = setlistId;
        v.songId = songId;
        v.position = start + out.count;
        if (auto key = initialEntryKey(*song)) v.keyOverride = *key;
        v.createdAt = guard.now;
        v.updatedAt = guard.now;
        if (guard.user) v.ownerId = *guard.user;
        insertSetlistSongRowOn(db, v);
        newIds.push_back(*v.id.value());
        out.songIds.push_back(songId);
        ++out.count;
      }
      if (insertIndex && out.count > 0) {
        std::vector<std::string> ids;
        for (auto& id : idsOf(setlistSongRowsOn(db, setlistId)))
          if (std::find(newIds.begin(), newIds.end(), id) == newIds.end()) ids.push_back(std::move(id));
        const auto at = static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(*insertIndex, 0, ids.size()));
        ids.insert(ids.begin() + at, newIds.begin(), newIds.end());
        reorderSetlistEntriesOn(db, setlistId, ids, guard.now);
      }
      if (auto list = getSetlistOn(db, setlistId)) out.bandId = list->bandId;
      return out;
    });
    count = added.count;
    if (count > 0) co_await publishForBand(added.bandId, added.songIds, "setlist_add_songs");
  });
  diagnostics::logAdvanced("setlist", "add_songs", {{"count", count}});
  co_return count;
}

core::Task<std::optional<std::string>> SetlistController::addSongToSetlist(std::string setlistId, std::string songId) {
  std::optional<std::string> result;
  co_await run(setlistId, [&]() -> core::Task<void> {
    const std::string id = core::newUuid();
    std::optional<std::string> bandId = co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      // An entry must name a song the library holds (a trashed one is kept, without a key).
      auto song = anySongOn(db, songId);
      if (!song) throw core::Exception("addSongToSetlist failed: no song " + songId);
      SetlistSongsCompanion v;
      v.id = id;
      v.setlistId = setlistId;
      v.songId = songId;
      v.position = nextSetlistPositionOn(db, setlistId);
      if (!song->deletedAt)
        if (auto key = initialEntryKey(*song)) v.keyOverride = *key;
      v.createdAt = guard.now;
      v.updatedAt = guard.now;
      if (guard.user) v.ownerId = *guard.user;
      insertSetlistSongRowOn(db, v);
      auto list = getSetlistOn(db, setlistId);
      return list ? list->bandId : std::nullopt;
    });
    result = id;
    co_await publishForBand(bandId, {songId}, "setlist_add_song");
  });
  diagnostics::logAdvanced("setlist", "add_song", {{"pos", -1}});
  co_return result;
}

core::Task<void> SetlistController::moveEntry(int targetIndex, int sourceIndex, std::string setlistId) {
  struct Moved {
    bool moved = false;
    int target = 0;
    int count = 0;
  };
  Moved moved;
  co_await run(setlistId, [&]() -> core::Task<void> {
    moved = co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      Moved out;
      auto ids = idsOf(setlistSongRowsOn(db, setlistId));
      out.count = static_cast<int>(ids.size());
      if (sourceIndex < 0 || sourceIndex >= out.count) return out;
      out.target = std::clamp(targetIndex, 0, out.count - 1);
      if (out.target == sourceIndex) return out;
      std::string id = ids[sourceIndex];
      ids.erase(ids.begin() + sourceIndex);
      ids.insert(ids.begin() + out.target, id);
      reorderSetlistEntriesOn(db, setlistId, ids, guard.now);
      out.moved = true;
      return out;
    });
  });
  if (moved.moved)
    diagnostics::logAdvanced("setlist", "move_song", {{"from", sourceIndex}, {"to", moved.target}, {"count", moved.count}});
}

core::Task<void> SetlistController::removeEntry(std::string entryId) {
  diagnostics::logAdvanced("setlist", "remove_song");
  auto entry = co_await SetlistSongsDao(database_).getEntry(entryId);
  co_await run(entry ? entry->setlistId : entryId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      if (auto found = getEntryOn(db, entryId)) guard.require(db, found->setlistId);
      deleteSetlistSongRowOn(db, entryId, guard.now);
    });
    if (activeEntryId_.state() == entryId) activeEntryId_.set(std::nullopt);
  });
}

core::Task<void> SetlistController::restoreEntry(std::string entryId, int formerIndex) {
  auto entry = co_await SetlistSongsDao(database_).getEntry(entryId);
  co_await run(entry ? entry->setlistId : entryId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      auto found = getEntryOn(db, entryId);
      if (found) guard.require(db, found->setlistId);
      restoreSetlistSongRowOn(db, entryId, guard.now);
      if (!found) return;
      std::vector<std::string> ids;
      for (auto& id : idsOf(setlistSongRowsOn(db, found->setlistId)))
        if (id != entryId) ids.push_back(std::move(id));
      const auto at = static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(formerIndex, 0, ids.size()));
      ids.insert(ids.begin() + at, entryId);
      reorderSetlistEntriesOn(db, found->setlistId, ids, guard.now);
    });
  });
}

core::Task<void> SetlistController::updateEntryChecked(std::string entryId, SetlistSongsCompanion values) {
  auto entry = co_await SetlistSongsDao(database_).getEntry(entryId);
  co_await run(entry ? entry->setlistId : entryId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      if (auto found = getEntryOn(db, entryId)) guard.require(db, found->setlistId);
      values.id = entryId;
      updateEntryOn(db, values, guard.now);
    });
  });
}

core::Task<void> SetlistController::setEntryNotes(std::string entryId, std::optional<std::string> notes) {
  SetlistSongsCompanion v;
  v.notes = std::move(notes);
  v.syncStatus = std::string("pending");
  return updateEntryChecked(std::move(entryId), std::move(v));
}

core::Task<void> SetlistController::setEntryTranspose(std::string entryId, int semitones) {
  const int steps = std::clamp(semitones, -commands::kTransposeSteps, commands::kTransposeSteps);
  auto entry = co_await SetlistSongsDao(database_).getEntry(entryId);
  co_await run(entry ? entry->setlistId : entryId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      auto found = getEntryOn(db, entryId);
      if (!found || found->deletedAt) return;
      // A band's set list keeps the member's own transposition of the song, not the entry's.
      if (auto list = getSetlistOn(db, found->setlistId); list && list->bandId && !list->bandId->empty()) {
        if (!guard.user) return;
        database::BandSongPrefsCompanion pref;
        pref.transposeSteps = static_cast<std::int64_t>(steps);
        library::BandSongPrefs::upsertBandSongPrefsOn(db, *list->bandId, *guard.user, found->songId, pref, guard.now);
        return;
      }
      guard.require(db, found->setlistId);
      auto song = anySongOn(db, found->songId);
      SetlistSongsCompanion v;
      v.id = entryId;
      const std::int64_t own = song ? song->transposeSteps : 0;
      const bool matchesSong = steps == own;
      v.transposeSteps = matchesSong ? std::optional<std::int64_t>() : std::optional<std::int64_t>(steps);
      // The entry's key: none when it plays the song as it is or the song has no key.
      std::optional<std::string> key;
      if (!matchesSong && song && song->songKey && !song->songKey->empty()) {
        key = steps == 0 ? *song->songKey : chordpro::transposeChordText(*song->songKey, steps, *song->songKey);
        if (key->empty()) key.reset();
      }
      v.keyOverride = key;
      v.syncStatus = std::string("pending");
      updateEntryOn(db, v, guard.now);
    });
  });
}

core::Task<void> SetlistController::writeEntryCue(std::string entryId, std::optional<std::string> cue) {
  SetlistSongsCompanion v;
  v.dmxCueRef = std::move(cue);
  return updateEntryChecked(std::move(entryId), std::move(v));
}

core::Task<void> SetlistController::updateSetlist(SetlistUpdate update) {
  co_await run(update.id, [&]() -> core::Task<void> {
    SetlistsCompanion v;
    v.id = update.id;
    if (update.title) v.title = *update.title;
    if (update.clearDescription) {
      v.description = std::nullopt;
    } else if (update.description) {
      v.description = *update.description;
    }
    if (update.clearEventDate) {
      v.eventDate = std::nullopt;
    } else if (update.eventDate) {
      v.eventDate = *update.eventDate;
    }
    if (update.clearEventLocation) {
      v.eventLocation = std::nullopt;
    } else if (update.eventLocation) {
      v.eventLocation = *update.eventLocation;
    }
    v.syncStatus = std::string("pending");
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, update.id);
      updateSetlistRowOn(db, v, guard.now);
    });
  });
}

core::Task<bool> SetlistController::assignSetlistToBand(std::optional<std::string> bandId, std::string setlistId) {
  if (bandId && bandId->empty()) bandId.reset();
  co_return co_await run(setlistId, [&]() -> core::Task<void> {
    auto songs = co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      if (bandId) {
        if (guard.receiveOnly) throw cloud::ReceiveOnlyLockedException("band", "assignSetlistToBand");
        const auto role = myBandRoleOn(db, *bandId, guard.user);
        if (role != BandRole::owner && role != BandRole::admin)
          throw BandPermissionDeniedException("assignSetlistToBand", *bandId);
      }
      SetlistsCompanion v;
      v.id = setlistId;
      v.bandId = bandId;
      v.syncStatus = std::string("pending");
      updateSetlistRowOn(db, v, guard.now);
      std::vector<std::string> ids;
      for (const auto& row : setlistSongRowsOn(db, setlistId)) ids.push_back(row.songId);
      return ids;
    });
    diagnostics::logBasic("setlist", "assign_band", {{"band", bandId ? 1 : 0}});
    co_await publishForBand(bandId, std::move(songs), "assign_setlist_to_band");
  });
}

core::Task<std::optional<std::string>> SetlistController::createSetlistRow(std::string title) {
  std::optional<std::string> result;
  co_await run({}, [&]() -> core::Task<void> {
    const DateTime now = DateTime::now();
    SetlistsCompanion v;
    v.id = core::newUuid();
    v.title = title;
    v.createdAt = now;
    v.updatedAt = now;
    if (auto user = owner()) v.ownerId = *user;
    co_await SetlistsDao(database_).insertSetlistRow(v);
    result = *v.id.value();
  });
  diagnostics::logBasic("setlist", "create", {{"ok", result.has_value()}, {"title_lb", titleLengthClass(title)}});
  if (result && usageStats_)
    core::spawn(diagnostics::FeatureUsage::recordUse(*usageStats_, "setlist"), "count a set list made", "usage");
  co_return result;
}

core::Task<bool> SetlistController::canEditSetlist(std::string setlistId) {
  const auto user = owner();
  const bool receiveOnly = seams_.get<SetlistWriter>().receiveOnly();
  co_return co_await database_.run([setlistId, user, receiveOnly](Connection& db) {
    auto list = getSetlistOn(db, setlistId);
    if (!list) return false;
    if (!list->bandId || list->bandId->empty()) return true;
    if (!user || receiveOnly) return false;
    const auto role = myBandRoleOn(db, *list->bandId, user);
    return role == BandRole::owner || role == BandRole::admin;
  });
}

core::Task<bool> SetlistController::setlistRowWrite(std::string setlistId, std::string event, bool leavesSelection,
                                                    std::function<void(Connection&, DateTime)> write) {
  diagnostics::logBasic("setlist", event);
  co_return co_await run(setlistId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      write(db, guard.now);
    });
    if (leavesSelection) clearSelectionOf(setlistId);
  });
}

core::Task<bool> SetlistController::softDeleteSetlist(std::string setlistId) {
  return setlistRowWrite(setlistId, "soft_delete", true,
                         [setlistId](Connection& db, DateTime now) { deleteSetlistRowOn(db, setlistId, now); });
}

core::Task<bool> SetlistController::restoreSetlist(std::string setlistId) {
  return setlistRowWrite(setlistId, "restore", false,
                         [setlistId](Connection& db, DateTime now) { restoreSetlistRowOn(db, setlistId, now); });
}

core::Task<bool> SetlistController::archiveSetlist(std::string setlistId) {
  return setlistRowWrite(setlistId, "archive", true,
                         [setlistId](Connection& db, DateTime now) { setArchivedOn(db, setlistId, now, now); });
}

core::Task<bool> SetlistController::unarchiveSetlist(std::string setlistId) {
  return setlistRowWrite(setlistId, "unarchive", false, [setlistId](Connection& db, DateTime now) {
    setArchivedOn(db, setlistId, std::nullopt, now);
  });
}

core::Task<std::optional<std::string>> SetlistController::duplicateSetlist(std::string setlistId) {
  std::optional<std::string> result;
  co_await run(setlistId, [&]() -> core::Task<void> {
    result = co_await checked([&](Connection& db, const WriteGuard& guard) -> std::optional<std::string> {
      auto source = getSetlistOn(db, setlistId);
      if (!source) return std::nullopt;
      guard.require(db, setlistId);
      SetlistsCompanion v;
      v.id = core::newUuid();
      v.title = source->title;
      if (source->bandId) v.bandId = *source->bandId;
      if (source->description) v.description = *source->description;
      if (source->eventDate) v.eventDate = *source->eventDate;
      if (source->eventLocation) v.eventLocation = *source->eventLocation;
      v.createdAt = guard.now;
      v.updatedAt = guard.now;
      if (guard.user) v.ownerId = *guard.user;
      insertSetlistRowOn(db, v);
      copySetlistEntriesOn(db, setlistId, *v.id.value(), guard.user, guard.now);
      return *v.id.value();
    });
  });
  diagnostics::logBasic("setlist", "duplicate", {{"ok", result.has_value()}});
  co_return result;
}

// ---- sticky notes

database::SetlistStickyNotesCompanion SetlistController::newNoteValues(const WriteGuard& guard,
                                                                     const std::string& setlistId,
                                                                     const std::optional<std::string>& entryId) {
  database::SetlistStickyNotesCompanion v;
  v.id = core::newUuid();
  v.createdAt = guard.now;
  v.updatedAt = guard.now;
  if (guard.user) v.ownerId = *guard.user;
  v.setlistId = setlistId;
  v.setlistEntryId = entryId;
  return v;
}

core::Task<std::optional<std::string>> SetlistController::createSetlistStickyNote(std::string setlistId,
                                                                                  std::optional<std::string> entryId) {
  std::optional<std::string> result;
  co_await run(setlistId, [&]() -> core::Task<void> {
    result = co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      auto v = newNoteValues(guard, setlistId, entryId);
      v.posDx = 0.05;
      v.posDy = 0.05;
      library::StickyNotesDao::insertSetlistStickyNoteOn(db, v);
      return *v.id.value();
    });
  });
  co_return result;
}

core::Task<std::optional<std::string>> SetlistController::duplicateSetlistStickyNote(database::SetlistStickyNote note) {
  std::optional<std::string> result;
  co_await run(note.setlistId, [&]() -> core::Task<void> {
    result = co_await checked([&](Connection& db, const WriteGuard& guard) {
      // The copy is made from the row as stored now, so that texts saved just before are in it.
      const auto stored = library::StickyNotesDao::setlistNoteOn(db, note.id);
      const database::SetlistStickyNote& from = stored ? *stored : note;
      guard.require(db, from.setlistId);
      auto v = library::duplicateNoteValues<database::SetlistStickyNotesCompanion>(from, core::newUuid(), guard.now);
      if (guard.user) v.ownerId = *guard.user;
      v.setlistId = from.setlistId;
      v.setlistEntryId = from.setlistEntryId;
      library::StickyNotesDao::insertSetlistStickyNoteOn(db, v);
      return *v.id.value();
    });
  });
  co_return result;
}

core::Task<bool> SetlistController::changeSetlistStickyNote(std::string noteId, std::string setlistId,
                                                            database::SetlistStickyNotesCompanion change) {
  co_return co_await run(setlistId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      change.id = noteId;
      change.setlistId = setlistId;
      library::StickyNotesDao::updateSetlistStickyNoteOn(db, change, guard.now);
    });
  });
}

core::Task<void> SetlistController::deleteSetlistStickyNote(std::string noteId) {
  co_await run(noteId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      if (auto note = library::StickyNotesDao::setlistNoteOn(db, noteId)) guard.require(db, note->setlistId);
      library::StickyNotesDao::deleteSetlistStickyNoteOn(db, noteId, guard.now);
    });
  });
}

core::Task<void> SetlistController::bringSetlistStickyNoteToFront(std::string noteId, std::string setlistId) {
  co_await run(setlistId, [&]() -> core::Task<void> {
    co_await checked([&](Connection& db, const WriteGuard& guard) {
      guard.require(db, setlistId);
      database::SetlistStickyNotesCompanion v;
      v.id = noteId;
      v.setlistId = setlistId;
      v.zIndex = library::frontZIndex(library::StickyNotesDao::liveSetlistNotesOn(db, setlistId));
      library::StickyNotesDao::updateSetlistStickyNoteOn(db, v, guard.now);
    });
  });
}

}  // namespace qzv::setlists
