// Row conditions, orders and small rules of the tables that the data access builds its queries
// from: set lists, bands, the outbox, chords, sticky notes, layouts and tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/color.h"
#include "database/rows.h"
#include "database/writes.h"

namespace qzv::database {

// The display_layouts row that holds this device's default layout; never synced or listed.
inline constexpr std::string_view kDefaultDisplayLayoutId = "__default__";
// The record id of an outbox entry that stands for a bulk operation over many rows.
inline constexpr std::string_view kBulkRecordId = "__bulk__";

// A song's workflow mark; songs.workflow_status stores the position plus one (red 1, yellow 2,
// green 3). Any other stored value, and NULL, is no mark.
enum class WorkflowStatus { red, yellow, green };
std::optional<WorkflowStatus> workflowStatusOf(std::optional<std::int64_t> stored);
std::int64_t storedWorkflowStatus(WorkflowStatus status);
// The mark's colour wherever it is shown: red #FF3B30, yellow #FFB300, green #34C759.
core::Argb workflowStatusColor(WorkflowStatus status);

namespace conditions {

// Set lists (each takes a set list's id).
Where setlistById(std::string_view setlistId);
Where entriesOfSetlist(std::string_view setlistId);
Where stickyNotesOfSetlist(std::string_view setlistId);
// setlist_print_layouts keys its one row per set list by the set list's id.
Where printLayoutOfSetlist(std::string_view setlistId);
// Soft-deleted set lists; list them by kTrashOrder.
Where trashedSetlists();
inline constexpr std::string_view kTrashOrder = "\"updated_at\" DESC";

// Bands (each takes a band's id).
Where bandById(std::string_view bandId);
Where keysOfBand(std::string_view bandId);
Where membershipsOfBand(std::string_view bandId);
Where lineUpOfBand(std::string_view bandId);
Where memberPrefsOfBand(std::string_view bandId);
Where bandCopiesOfBand(std::string_view bandId);
Where setlistsOfBand(std::string_view bandId);
Where oneSetlist(const Setlist& setlist);
// Active memberships: status 'active' and not soft-deleted.
Where activeMemberships();
// songs (and, on the same column, band_song_prefs) rows that carry display settings.
Where withDisplaySettings();

// Outbox entries not yet pushed for these rows of one table; an empty id list selects nothing.
Where pendingChangesOfRows(std::string_view tableName, const std::vector<std::string>& recordIds);

// Chords.
Where builtInFingerings();     // is_user_created = 0
Where favouriteFingerings();   // is_favorite = 1 (deleted_at is not looked at)
Where live();                  // deleted_at IS NULL
// chords rows of this root (in either spelling) and quality that are not soft-deleted.
Where chordLookup(std::string_view root, std::string_view quality);

// Sticky notes of a song or a set list that are not soft-deleted (hidden ones included); list them
// by kStackOrder.
Where liveNotesOfSong(std::string_view songId);
Where liveNotesOfSetlist(std::string_view setlistId);
inline constexpr std::string_view kStackOrder = "\"z_index\" ASC";

// Layouts that the pickers list: not soft-deleted, and for display layouts not the device's
// default; oldest first (kCreationOrder).
Where listedDisplayLayouts();
Where listedPrintLayouts();
inline constexpr std::string_view kCreationOrder = "\"created_at\" ASC";

// Tags not soft-deleted, by name (kNameOrder).
inline constexpr std::string_view kNameOrder = "\"name\" ASC";

}  // namespace conditions

// The live tags of a song: the tags columns in table order (for readRow<Tag>) of the song's
// song_tags links that are not soft-deleted, leaving out soft-deleted tags, ordered by name. Takes
// the song id as its one parameter.
std::string tagsOfSongSql();

// Of the rows chordLookup selected: the first whose root is the preferred spelling
// (core::preferredSpelling), else the first.
std::optional<ChordsTableData> pickChord(const std::vector<ChordsTableData>& rows, std::string_view root);

// The value set of a new chord: these five columns present, deleted_at present as null (so that an
// upsert of it revives a soft-deleted chord), every other column absent.
ChordsTableCompanion newChordValues(std::string id, std::string root, std::string quality, std::string name,
                                    std::string notes);

}  // namespace qzv::database
