// Library rows of another account on this device: their conditions per table, the prompt marker and
// its verdict, the fingerprint and scan, and the stored rows of a restored library.
#include "cloud/push/foreign_rows.h"

#include <algorithm>
#include <charconv>

#include "core/json/tolerant_json.h"
#include "database/sqlite.h"
#include "database/sql_value.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

// Selects the live rows whose owner is not the given account and decides whether the user should
// be asked about them. The table list drives two walks, one that condenses the rows to a count and
// newest change time, and one that lists them with labels; both build their condition with the
// same function, so they agree on what is foreign. The count and time are stored with the account
// as a text marker, which is later parsed and compared with the current state to reach the
// verdict.
const std::vector<ReconcileTable>& reconcileTables() {
  static const std::vector<ReconcileTable> tables{
      {"setlist_songs", std::nullopt, ""},
      {"song_tags", std::nullopt, ""},
      {"songs", "title", ""},
      {"setlists", "title", ""},
      {"tags", "name", ""},
      {"display_layouts", "name", ""},
      {"print_layouts", "name", ""},
      {"setlist_print_layouts", std::nullopt, ""},
      {"dmx_fixtures", "name", ""},
      {"dmx_scenes", "name", ""},
      {"dmx_chases", "name", ""},
      {"chord_fingerings", "chord_id", "is_user_created = 1"},
  };
  return tables;
}

// Tables without a label of their own borrow one from their parents. The LEFT JOINs keep a row
// whose parent is gone, with a NULL label, instead of losing it. The id column is qualified for
// joined queries because the joined tables have an "id" too.
ReconcileLabelQuery reconcileLabelQuery(const ReconcileTable& table) {
  if (table.table == "setlist_songs")
    return {"SELECT ss.id AS id, so.title AS primary_label, sl.title AS context_label FROM setlist_songs ss "
            "LEFT JOIN songs so ON so.id = ss.song_id LEFT JOIN setlists sl ON sl.id = ss.setlist_id",
            "ss.id", true};
  if (table.table == "song_tags")
    return {"SELECT st.id AS id, so.title AS primary_label, t.name AS context_label FROM song_tags st "
            "LEFT JOIN songs so ON so.id = st.song_id LEFT JOIN tags t ON t.id = st.tag_id",
            "st.id", true};
  // A set list's print layout shares the id of its set list, hence the join on id alone.
  if (table.table == "setlist_print_layouts")
    return {"SELECT spl.id AS id, sl.title AS primary_label FROM setlist_print_layouts spl "
            "LEFT JOIN setlists sl ON sl.id = spl.id",
            "spl.id", true};
  // Selecting NULL when there is no label column keeps "primary_label" in the result for every
  // table.
  const std::string label = table.labelColumn ? "\"" + *table.labelColumn + "\"" : std::string("NULL");
  return {"SELECT id, " + label + " AS primary_label FROM \"" + table.table + "\"", "id", false};
}

// Looks only at the ciphertext flag, so a row with an empty label, or one labelled with its id,
// still passes.
bool isReadableReconcileRow(const ReconcileRow& row) { return !row.labelIsCiphertext; }

std::vector<ReconcileRow> foreignRowsAll(const ReconcileScanResult& result) {
  std::vector<ReconcileRow> all = result.attached;
  all.insert(all.end(), result.labelled.begin(), result.labelled.end());
  all.insert(all.end(), result.genres.begin(), result.genres.end());
  return all;
}

// The text begins with " AND" because it is appended to a finished condition, and each "?" in it
// stands for the account id. A set list without a band is not excluded, nor is one whose band has
// neither an active membership of the account nor a matching row in bands. An entry is judged by
// its set list's band; an entry whose set list is missing stays foreign.
std::string foreignRowsFilter(std::string_view table) {
  if (table == "setlists")
    return " AND NOT (setlists.band_id IS NOT NULL AND (EXISTS (SELECT 1 FROM band_account_memberships bam WHERE "
           "bam.band_id = setlists.band_id AND bam.user_id = ? AND bam.status = 'active' AND bam.deleted_at IS NULL) "
           "OR EXISTS (SELECT 1 FROM bands b WHERE b.id = setlists.band_id AND (b.owner_id IS NULL OR b.owner_id = "
           "?))))";
  if (table == "setlist_songs")
    return " AND NOT EXISTS (SELECT 1 FROM setlists sl WHERE sl.id = setlist_songs.setlist_id AND (sl.band_id IS NOT "
           "NULL AND (EXISTS (SELECT 1 FROM band_account_memberships bam WHERE bam.band_id = sl.band_id AND "
           "bam.user_id = ? AND bam.status = 'active' AND bam.deleted_at IS NULL) OR EXISTS (SELECT 1 FROM bands b "
           "WHERE b.id = sl.band_id AND (b.owner_id IS NULL OR b.owner_id = ?)))))";
  return "";
}

WhereClause foreignRowsWhere(const ReconcileTable& table, const std::string& accountId) {
  WhereClause where;
  where.text = "deleted_at IS NULL AND owner_id IS NOT NULL AND owner_id != ?";
  if (!table.extraCondition.empty()) where.text += " AND " + table.extraCondition;
  where.text += foreignRowsFilter(table.table);
  // Binds the account id once per "?", which gives one value for songs and three for setlists.
  // This holds only while every placeholder in the text means the account, so an extra condition
  // must not bring a "?" of another meaning or one inside a literal.
  const auto marks = std::count(where.text.begin(), where.text.end(), '?');
  where.arguments.assign(static_cast<std::size_t>(marks), accountId);
  return where;
}

std::string toString(const ForeignRowsFingerprint& fingerprint) {
  return "ForeignRowsFingerprint(count: " + std::to_string(fingerprint.count) +
         ", newest: " + std::to_string(fingerprint.newest) + ")";
}

std::string_view toString(ForeignPromptVerdict verdict) {
  switch (verdict) {
    case ForeignPromptVerdict::due: return "due";
    case ForeignPromptVerdict::handled: return "handled";
    case ForeignPromptVerdict::legacyUpgrade: return "legacyUpgrade";
  }
  return "due";
}

// Must stay in step with parseForeignPromptMarker, which splits at the bars and expects three
// parts; the account id therefore must not contain one.
std::string formatForeignPromptMarker(const std::string& accountId, const ForeignRowsFingerprint& fingerprint) {
  return accountId + "|" + std::to_string(fingerprint.count) + "|" + std::to_string(fingerprint.newest);
}

namespace {

// Accepts the text only if all of it is a number that fits 64 bits: "12" and "-5" pass, while "",
// "12x" and "+5" give none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || at != end) return std::nullopt;
  return value;
}

}  // namespace

// Never fails: whatever cannot be read as count and time leaves the fingerprint empty, and the
// account id is still filled.
ParsedForeignPromptMarker parseForeignPromptMarker(std::string_view marker) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto bar = marker.find('|', start);
    // The last part runs to the end of the text, so even an empty marker yields one part.
    parts.push_back(marker.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  ParsedForeignPromptMarker parsed;
  // Without exactly three parts the whole marker is taken as the account id, so "u1" parses to
  // account u1 with no fingerprint.
  if (parts.size() != 3) {
    parsed.accountId = std::string(marker);
    return parsed;
  }
  parsed.accountId = std::string(parts[0]);
  const auto count = wholeNumber(parts[1]);
  const auto newest = wholeNumber(parts[2]);
  // Both numbers are needed: "u1|x|5" keeps account u1 but has no fingerprint.
  if (count && newest) parsed.fingerprint = ForeignRowsFingerprint{*count, *newest};
  return parsed;
}

// The order of the checks matters: no foreign rows means nothing to ask, whatever the marker says,
// and another account's marker is dismissed before its numbers are looked at.
ForeignPromptVerdict decideForeignPrompt(const ForeignRowsFingerprint& current, const std::optional<std::string>& marker,
                                         const std::string& accountId) {
  if (current.count == 0) return ForeignPromptVerdict::handled;
  if (!marker || marker->empty()) return ForeignPromptVerdict::due;
  const auto stored = parseForeignPromptMarker(*marker);
  if (stored.accountId != accountId) return ForeignPromptVerdict::due;
  if (!stored.fingerprint) return ForeignPromptVerdict::legacyUpgrade;
  // Neither value may have grown since the marker was written. With 5 rows and newest 100 stored,
  // a current 3 and 90 is handled, but 4 and 120 is due because a row has changed since.
  if (stored.fingerprint->count >= current.count && stored.fingerprint->newest >= current.newest)
    return ForeignPromptVerdict::handled;
  return ForeignPromptVerdict::due;
}

std::string encodeRestoredLibraryRows(const std::map<std::string, std::set<std::string>>& rows) {
  core::Json object = core::Json::object();
  for (const auto& [table, ids] : rows) {  // a map and a set are ascending already
    // Tables without ids are left out, so a map holding only empty sets is stored as an empty
    // object.
    if (ids.empty()) continue;
    object[table] = core::Json(std::vector<std::string>(ids.begin(), ids.end()));
  }
  return object.dump();
}

namespace {

std::vector<database::SqlValue> boundValues(const WhereClause& where) {
  return std::vector<database::SqlValue>(where.arguments.begin(), where.arguments.end());
}

}  // namespace

// Unlike the fingerprint and the scan, this catches nothing: a database error reaches the caller.
std::set<std::string> foreignRowIdsOn(database::Connection& db, const ReconcileTable& table, const std::string& accountId) {
  std::set<std::string> ids;
  const auto where = foreignRowsWhere(table, accountId);
  for (const auto& row : db.query("SELECT id FROM " + table.table + " WHERE " + where.text, boundValues(where)))
    if (const auto* id = row.find("id"); id && id->isText()) ids.insert(id->text());
  return ids;
}

ForeignRowsFingerprint foreignRowsFingerprintOn(database::Connection& db, const std::string& accountId) {
  ForeignRowsFingerprint fingerprint;
  for (const auto& table : reconcileTables()) {
    try {
      const auto where = foreignRowsWhere(table, accountId);
      const auto values = boundValues(where);
      const auto rows =
          db.query("SELECT COUNT(*) AS c, MAX(updated_at) AS m FROM " + table.table + " WHERE " + where.text, values);
      if (rows.empty()) continue;
      // COUNT gives a row even when nothing matches, but MAX is NULL then; the integer test keeps
      // that from touching `newest`.
      if (const auto* c = rows[0].find("c"); c && c->isInteger()) fingerprint.count += c->integer();
      if (const auto* m = rows[0].find("m"); m && m->isInteger() && m->integer() > fingerprint.newest)
        fingerprint.newest = m->integer();
    } catch (...) {
      diagnostics::logBasic("reconcile", "foreign_fingerprint_err",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      break;
    }
  }
  return fingerprint;
}

// Rows come in table order and by id within a table, so unchanged data gives the same list each
// time. After an error the rows found so far are returned.
std::vector<ReconcileRow> scanForeignRowsOn(database::Connection& db, const std::string& accountId) {
  std::vector<ReconcileRow> rows;
  for (const auto& table : reconcileTables()) {
    try {
      const auto where = foreignRowsWhere(table, accountId);
      const auto values = boundValues(where);
      const std::string label = table.labelColumn ? ", " + *table.labelColumn + " AS label" : "";
      for (const auto& found :
           db.query("SELECT id" + label + " FROM " + table.table + " WHERE " + where.text + " ORDER BY id", values)) {
        ReconcileRow row;
        row.table = table.table;
        if (const auto* id = found.find("id"); id && id->isText()) row.rowId = id->text();
        if (const auto* text = found.find("label"); text && text->isText()) row.label = text->text();
        row.hasReadableLabel = !row.label.empty();
        if (!row.hasReadableLabel) row.label = row.rowId;
        rows.push_back(std::move(row));
      }
    } catch (...) {
      diagnostics::logBasic("reconcile", "foreign_scan_err",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      break;
    }
  }
  diagnostics::logBasic("reconcile", "foreign scan done", {{"foreign", static_cast<std::int64_t>(rows.size())}});
  return rows;
}

}  // namespace qzv::cloud
