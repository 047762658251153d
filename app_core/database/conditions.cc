// Row conditions, orders and small rules of the tables that the data access builds its queries
// from: set lists, bands, the outbox, chords, sticky notes, layouts and tags.
#include "database/conditions.h"

#include "core/note_spellings.h"

namespace qzv::database {

// The range is checked before the cast, so no value outside the enumerators is ever produced: 1
// becomes position 0 (red), 3 becomes position 2 (green), while 0 and 4 give nothing.
std::optional<WorkflowStatus> workflowStatusOf(std::optional<std::int64_t> stored) {
  if (!stored || *stored < 1 || *stored > 3) return std::nullopt;
  return static_cast<WorkflowStatus>(*stored - 1);
}

// The inverse of workflowStatusOf. Both rest on the declared order of the enumerators, so
// reordering them would change what rows already stored mean.
std::int64_t storedWorkflowStatus(WorkflowStatus status) { return static_cast<std::int64_t>(status) + 1; }

core::Argb workflowStatusColor(WorkflowStatus status) {
  switch (status) {
    case WorkflowStatus::red: return 0xFFFF3B30;
    case WorkflowStatus::yellow: return 0xFFFFB300;
    case WorkflowStatus::green: return 0xFF34C759;
  }
  // Reached only by a value that is none of the three enumerators. The switch has no default,
  // which lets a compiler warn when a new enumerator lacks a colour.
  return 0xFF888888;
}

namespace conditions {

namespace {
// Copies the view into a string of its own, so the condition does not depend on how long the
// caller's text lives.
Where byText(std::string_view column, std::string_view value) {
  return Where::equals(column, SqlValue(std::string(value)));
}
}  // namespace

Where setlistById(std::string_view setlistId) { return byText("id", setlistId); }
Where entriesOfSetlist(std::string_view setlistId) { return byText("setlist_id", setlistId); }
Where stickyNotesOfSetlist(std::string_view setlistId) { return byText("setlist_id", setlistId); }
Where printLayoutOfSetlist(std::string_view setlistId) { return byText("id", setlistId); }
Where trashedSetlists() { return {"\"deleted_at\" IS NOT NULL", {}}; }

Where bandById(std::string_view bandId) { return byText("id", bandId); }
Where keysOfBand(std::string_view bandId) { return byText("band_id", bandId); }
Where membershipsOfBand(std::string_view bandId) { return byText("band_id", bandId); }
Where lineUpOfBand(std::string_view bandId) { return byText("band_id", bandId); }
Where memberPrefsOfBand(std::string_view bandId) { return byText("band_id", bandId); }
Where bandCopiesOfBand(std::string_view bandId) { return byText("band_id", bandId); }
Where setlistsOfBand(std::string_view bandId) { return byText("band_id", bandId); }
Where oneSetlist(const Setlist& setlist) { return byText("id", setlist.id); }
// Names no band; join it with membershipsOfBand through && to get the active members of one band.
Where activeMemberships() { return {"\"status\" = 'active' AND \"deleted_at\" IS NULL", {}}; }
Where withDisplaySettings() { return {"\"display_settings\" IS NOT NULL", {}}; }

// The table name is part of the condition because record ids are unique only within a table: a
// pending entry for tag "a" must not be taken for one of song "a".
Where pendingChangesOfRows(std::string_view tableName, const std::vector<std::string>& recordIds) {
  std::vector<SqlValue> ids(recordIds.begin(), recordIds.end());
  return Where{"\"synced_at\" IS NULL", {}} && byText("table_name", tableName) && Where::in("record_id", std::move(ids));
}

Where builtInFingerings() { return {"\"is_user_created\" = 0", {}}; }
Where favouriteFingerings() { return {"\"is_favorite\" = 1", {}}; }
Where live() { return {"\"deleted_at\" IS NULL", {}}; }

// May select rows under both spellings of the root, for instance an A# and a Bb chord of the same
// quality. It sets no preference between them; pickChord does that afterwards.
Where chordLookup(std::string_view root, std::string_view quality) {
  const auto spellings = core::enharmonicSpellings(root);
  return Where::in("root", std::vector<SqlValue>(spellings.begin(), spellings.end())) && byText("quality", quality) &&
         live();
}

Where liveNotesOfSong(std::string_view songId) { return byText("song_id", songId) && live(); }
Where liveNotesOfSetlist(std::string_view setlistId) { return byText("setlist_id", setlistId) && live(); }

Where listedDisplayLayouts() {
  // IS NOT compares null-safely, where <> would yield NULL and drop a row whose id is NULL.
  return live() && Where{"\"id\" IS NOT ?", {SqlValue(std::string(kDefaultDisplayLayoutId))}};
}
Where listedPrintLayouts() { return live(); }

}  // namespace conditions

// The column list comes from the table description, so a column added there is selected here too.
// Each name carries the prefix t. because both joined tables have columns such as id and
// deleted_at, which would be ambiguous without it.
std::string tagsOfSongSql() {
  std::string columns;
  for (const auto& column : Tag::table().columns()) {
    if (!columns.empty()) columns += ", ";
    columns += "t." + quoteIdentifier(column.name);
  }
  return "SELECT " + columns +
         " FROM \"song_tags\" st JOIN \"tags\" t ON t.\"id\" = st.\"tag_id\" AND t.\"deleted_at\" IS NULL"
         " WHERE st.\"song_id\" = ? AND st.\"deleted_at\" IS NULL ORDER BY t.\"name\" ASC";
}

std::optional<ChordsTableData> pickChord(const std::vector<ChordsTableData>& rows, std::string_view root) {
  // Must come before the fallback below, since front() on an empty vector is undefined.
  if (rows.empty()) return std::nullopt;
  // The preference depends on the pitch, not on the spelling asked for: with A# and Bb rows both
  // present, asking for A# still gives the Bb row. With only an A# row, asking for Bb falls
  // through to it.
  const std::string canonical = core::preferredSpelling(root);
  for (const auto& row : rows)
    if (row.root == canonical) return row;
  return rows.front();
}

ChordsTableCompanion newChordValues(std::string id, std::string root, std::string quality, std::string name,
                                    std::string notes) {
  // Designated initializers must follow the declaration order of the members, which is why
  // deletedAt stands before id. A field left out here keeps its default, absent.
  return ChordsTableCompanion{.deletedAt = std::nullopt,
                              .id = std::move(id),
                              .root = std::move(root),
                              .quality = std::move(quality),
                              .name = std::move(name),
                              .notes = std::move(notes)};
}

}  // namespace qzv::database
