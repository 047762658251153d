// The one controller of set-list edits. Each operation marks it busy, then idle or failed with the
// error; no operation throws to its caller (the application shows each new error as a notice).
// Operations on one set list run in turn, and an operation reads the positions it renumbers inside
// the transaction that writes them.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/completer.h"
#include "core/notifier.h"
#include "core/seams.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::diagnostics {
class UsageStatsStore;
}

namespace qzv::setlists {

struct SetlistControllerState {
  enum class Kind { idle, busy, error };
  Kind kind = Kind::idle;
  std::exception_ptr error;
  // Goes up with every new error, so that two equal errors in a row are both shown.
  int errorCount = 0;
  bool operator==(const SetlistControllerState& o) const {
    return kind == o.kind && error == o.error && errorCount == o.errorCount;
  }
};

// The set-list fields of the detail header; each optional field is written when given, and a
// clear flag writes none.
struct SetlistUpdate {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool clearDescription = false;
  std::optional<database::DateTime> eventDate;
  bool clearEventDate = false;
  std::optional<std::string> eventLocation;
  bool clearEventLocation = false;
};

class SetlistController : public core::Notifier<SetlistControllerState> {
 public:
  static std::shared_ptr<SetlistController> create(core::Container& container);
  // Who writes and the band publication come through `seams` (setlist_seams.h); a set list made
  // counts as a use of the feature "setlist" in `usageStats` when given.
  SetlistController(database::LibraryDatabase& database, core::Seams& seams,
                    core::Notifier<std::optional<std::string>>& selectedSetlistId,
                    core::Notifier<std::optional<std::string>>& activeEntryId,
                    diagnostics::UsageStatsStore* usageStats = nullptr);

  // Adds the songs in order (missing and trashed songs are skipped and take no position); with an
  // insert index the new entries are placed there and the list renumbered, in the same
  // transaction. Gives the number of entries added.
  core::Task<int> addSongs(std::string setlistId, std::vector<std::string> songIds,
                           std::optional<int> insertIndex = std::nullopt);
  // Appends one song; refuses an id with no song row. Gives the new entry's id, or none.
  core::Task<std::optional<std::string>> addSongToSetlist(std::string setlistId, std::string songId);
  core::Task<void> moveEntry(int targetIndex, int sourceIndex, std::string setlistId);
  core::Task<void> removeEntry(std::string entryId);
  // Undo of a removal: the entry comes back at `formerIndex` of the live list.
  core::Task<void> restoreEntry(std::string entryId, int formerIndex);
  core::Task<void> setEntryNotes(std::string entryId, std::optional<std::string> notes);
  // Clamps to -11..11; stores the steps (none when equal to the song's own) and the key they lead to.
  core::Task<void> setEntryTranspose(std::string entryId, int semitones);
  // Sets or clears an entry's lighting cue ("scene:<id>" or "chase:<id>").
  core::Task<void> writeEntryCue(std::string entryId, std::optional<std::string> cue);
  core::Task<void> updateSetlist(SetlistUpdate update);
  core::Task<void> renameSetlist(std::string setlistId, std::string title) {
    return updateSetlist(SetlistUpdate{.id = std::move(setlistId), .title = std::move(title)});
  }
  core::Task<std::optional<std::string>> createSetlistRow(std::string title);
  // Gives the set list to a band, or (none) makes it personal. The set list's current band passes
  // the band editor check; a new band is refused on a receive-only device and unless the user is
  // its owner or admin. The band id is written as a pending change; the entries' songs are then
  // published to the new band. Gives whether it succeeded.
  core::Task<bool> assignSetlistToBand(std::optional<std::string> bandId, std::string setlistId);
  // Whether the user may change the set list (screens disable editing otherwise).
  core::Task<bool> canEditSetlist(std::string setlistId);

  core::Task<bool> softDeleteSetlist(std::string setlistId);
  core::Task<bool> restoreSetlist(std::string setlistId);
  core::Task<bool> archiveSetlist(std::string setlistId);
  core::Task<bool> unarchiveSetlist(std::string setlistId);
  // A copy with the same fields (never archived) and the live entries at the same positions with
  // their key overrides and notes, in one transaction. Gives the new id, or none.
  core::Task<std::optional<std::string>> duplicateSetlist(std::string setlistId);

  // Sticky notes of a set list (or of one entry): create with the defaults, a shifted copy, a change
  // of some fields, soft delete, and bring to front. Each passes the band editor check of its set
  // list and is one change-logged write. Create and duplicate give the new note's id.
  core::Task<std::optional<std::string>> createSetlistStickyNote(std::string setlistId,
                                                                 std::optional<std::string> entryId = std::nullopt);
  core::Task<std::optional<std::string>> duplicateSetlistStickyNote(database::SetlistStickyNote note);
  // `change` holds the fields to write; its id and set-list id are set here. Gives whether it was
  // stored.
  core::Task<bool> changeSetlistStickyNote(std::string noteId, std::string setlistId,
                                           database::SetlistStickyNotesCompanion change);
  core::Task<void> deleteSetlistStickyNote(std::string noteId);
  core::Task<void> bringSetlistStickyNoteToFront(std::string noteId, std::string setlistId);

  database::LibraryDatabase& database() { return database_; }
  // The signed-in account's user, as the controller stamps it.
  std::optional<std::string> signedInUserId() const { return owner(); }

 private:
  // Runs `body` with the state busy, then idle or error; after the earlier operations on the same
  // set list (`key`) ended. Gives whether it succeeded.
  core::Task<bool> run(std::string key, std::function<core::Task<void>()> body);
  // What a write checks and stamps: the signed-in user, the receive-only lock and the time, taken
  // when the write starts.
  struct WriteGuard {
    std::optional<std::string> user;
    bool receiveOnly = false;
    database::DateTime now;
    // The band editor check of the set list, inside the write's transaction.
    void require(database::Connection& db, const std::string& setlistId) const;
  };
  // One transaction of `write(db, guard)`.
  template <class F>
  auto checked(F write);
  // A checked write of the set-list row, logged as `event`; `leavesSelection`: the set list stops
  // being the selected one.
  core::Task<bool> setlistRowWrite(std::string setlistId, std::string event, bool leavesSelection,
                                   std::function<void(database::Connection&, database::DateTime)> write);
  // A checked update of the entry's present columns.
  core::Task<void> updateEntryChecked(std::string entryId, database::SetlistSongsCompanion values);
  // A new sticky note's id, times, owner, set list and entry.
  static database::SetlistStickyNotesCompanion newNoteValues(const WriteGuard& guard, const std::string& setlistId,
                                                             const std::optional<std::string>& entryId);
  void clearSelectionOf(const std::string& setlistId);
  std::optional<std::string> owner() const;
  // Publishes the songs to the band of a set list they were added to.
  core::Task<void> publishForBand(const std::optional<std::string>& bandId, std::vector<std::string> songIds,
                                  std::string reason);

  database::LibraryDatabase& database_;
  core::Seams& seams_;
  diagnostics::UsageStatsStore* usageStats_;
  core::Notifier<std::optional<std::string>>& selectedSetlistId_;
  core::Notifier<std::optional<std::string>>& activeEntryId_;
  std::map<std::string, core::Completer<void>> tails_;
  int running_ = 0;
};

}  // namespace qzv::setlists
