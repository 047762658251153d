// Library rows of another account on this device: the condition that selects them per table, the
// marker in app_meta that remembers which state of them was last offered to whom, the verdict
// whether the prompt about them is due, and the stored list of rows of a restored library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
}  // namespace qzv::database

namespace qzv::cloud {

// One table the reconcile walks: its label column (none: the row has no label of its own) and an
// extra condition (empty: none).
struct ReconcileTable {
  std::string table;
  std::optional<std::string> labelColumn;
  std::string extraCondition;
  bool operator==(const ReconcileTable&) const = default;
};

// The twelve tables in the order the reconcile walks them.
const std::vector<ReconcileTable>& reconcileTables();

// How the labels of a table's rows are read: the SELECT up to its WHERE (columns "id",
// "primary_label" and, for a joined table, "context_label") and the id column the WHERE names.
struct ReconcileLabelQuery {
  std::string select;
  std::string idColumn;
  bool joined = false;  // the label comes from a parent row (a set-list entry, a song tag, a set list's print layout)
};
ReconcileLabelQuery reconcileLabelQuery(const ReconcileTable& table);

struct ReconcileRow {
  std::string table;
  std::string rowId;
  std::string label;
  bool labelIsCiphertext = false;
  bool hasReadableLabel = false;
  std::optional<std::string> context = std::nullopt;  // the set list of an entry, the tag of a song tag
  bool operator==(const ReconcileRow&) const = default;
};
bool isReadableReconcileRow(const ReconcileRow& row);

struct ReconcileScanResult {
  std::vector<ReconcileRow> labelled;  // rows of the twelve tables
  std::vector<ReconcileRow> attached;  // rows of other tables (sticky notes)
  std::vector<ReconcileRow> genres;
  bool operator==(const ReconcileScanResult&) const = default;
};
// The rows of other tables, then the labelled rows, then the genre rows.
std::vector<ReconcileRow> foreignRowsAll(const ReconcileScanResult& result);

// A WHERE text and the values of its "?" in order.
struct WhereClause {
  std::string text;
  std::vector<std::string> arguments;
  bool operator==(const WhereClause&) const = default;
};

// The live rows of `table` that name an owner other than `accountId`; for set lists and their
// entries, never those of a band the account is an active member of, owns, or that has no owner.
WhereClause foreignRowsWhere(const ReconcileTable& table, const std::string& accountId);
// The ids of the rows of `table` that `foreignRowsWhere` names.
std::set<std::string> foreignRowIdsOn(database::Connection& db, const ReconcileTable& table, const std::string& accountId);
// The band exclusion `foreignRowsWhere` appends for `table` (empty for most tables).
std::string foreignRowsFilter(std::string_view table);

// How many rows of another account the twelve tables hold and the newest updated_at among them
// (Unix seconds, 0 for none).
struct ForeignRowsFingerprint {
  std::int64_t count = 0;
  std::int64_t newest = 0;
  bool operator==(const ForeignRowsFingerprint&) const = default;
};
std::string toString(const ForeignRowsFingerprint& fingerprint);

enum class ForeignPromptVerdict { due, handled, legacyUpgrade };
std::string_view toString(ForeignPromptVerdict verdict);

inline constexpr std::string_view kForeignPromptMarkerKey = "reconcile_foreign_prompt_account";
inline constexpr std::string_view kRestoredLibraryRowsKey = "restored_library_rows";
// The account whose sign-in prompts ran on this device since it last signed out (a session of that
// account restored at start asks nothing); a restored library forgets it, so that the next start
// asks about the rows it brought back.
inline constexpr std::string_view kSignInPromptsAccountKey = "reconcile_sign_in_account";

// "<account>|<count>|<newest>".
std::string formatForeignPromptMarker(const std::string& accountId, const ForeignRowsFingerprint& fingerprint);
struct ParsedForeignPromptMarker {
  std::optional<ForeignRowsFingerprint> fingerprint;
  std::string accountId;
  bool operator==(const ParsedForeignPromptMarker&) const = default;
};
ParsedForeignPromptMarker parseForeignPromptMarker(std::string_view marker);
ForeignPromptVerdict decideForeignPrompt(const ForeignRowsFingerprint& current, const std::optional<std::string>& marker,
                                         const std::string& accountId);

// The restored library's rows as stored: tables with ids only, names and ids ascending.
std::string encodeRestoredLibraryRows(const std::map<std::string, std::set<std::string>>& rows);

// On the database thread: the fingerprint over the twelve tables. A failing table ends the walk
// (logged on "reconcile"); the sums reached so far are the answer.
ForeignRowsFingerprint foreignRowsFingerprintOn(database::Connection& db, const std::string& accountId);
// On the database thread: the rows of another account of the twelve tables, each labelled with its
// label column's text (an empty or sealed label is not readable).
std::vector<ReconcileRow> scanForeignRowsOn(database::Connection& db, const std::string& accountId);

}  // namespace qzv::cloud
