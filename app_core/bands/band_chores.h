// The band chores of the sync cycle (after the push): the retry of band key provisioning, of the
// owed band publishes, and the push of band copies' trash states; and the adoption of newer band
// copies into the member's own songs that ends a band pull.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

// The owed publishes and the trash states, each in its own guard: a failure is logged on "sync" and
// the next chore runs.
core::Task<void> runBandChoresAfterPush(core::Container& container);

// One pending band copy with its band's state, as the trash-state push sorts them.
struct PendingTrashState {
  std::string copyId;
  std::string bandId;
  std::optional<std::int64_t> deletedAt;  // the copy's, Unix seconds
  bool bandDeleted = false;
  std::string songId;
};
// The copies whose trash state agrees with their band's (sent) and those that do not (take over).
struct TrashStatePlan {
  std::vector<PendingTrashState> send;
  std::vector<PendingTrashState> takeOver;
};
TrashStatePlan planTrashStates(const std::vector<PendingTrashState>& pending);
// The settling of one copy: deleted_at the new value and "synced", only while the copy is still
// pending with the deleted_at remembered (a copy changed meanwhile stays pending).
void settleTrashStateOn(database::Connection& db, const std::string& copyId, std::optional<std::int64_t> remembered,
                        std::optional<std::int64_t> value);

// `pushPendingTrashStates`: sent plus taken-over trash states.
core::Task<int> pushPendingTrashStates(core::Container& container);

// The comparison of `adoptNewerBandCopy`: the changed keys among title, artist, album,
// chordpro_text, tempo, song_key and capo, in that order, of the copy's fields against the song.
std::vector<std::string> adoptedFieldChanges(const core::Json& copyFields, const database::Song& song);

// Keeps a song's text as a conflict copy of the song; false when no copy could be kept.
using KeepLocalText = std::function<core::Task<bool>(std::string songId, std::string text)>;
// The editor's conflict copy.
KeepLocalText conflictCopyOfLocalText();

// `adoptNewerBandCopy`: for the band (all bands when none), the own songs whose band copy is newer
// than their content take the copy's changed fields. A song whose publish is still owed to a band
// is left alone; a text with a local edit not sent yet is kept as a conflict copy first (no copy:
// the song is left alone). The number adopted.
core::Task<int> adoptNewerBandCopy(core::Container& container, std::optional<std::string> bandId,
                                   KeepLocalText keepLocalText = conflictCopyOfLocalText());

}  // namespace qzv::bands
