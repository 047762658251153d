// The push of a song's text edited on two devices.
#include "cloud/push/sync_song_text.h"

#include <nlohmann/json.hpp>

#include "chordpro/meta_directives.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/synced_table.h"
#include "core/uuid.h"
#include "database/rows.h"
#include "database/sqlite.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::SqlValue;

namespace {
// The namespace of the conflict copies' ids (name-based on the entry's mutation id).
constexpr std::string_view kConflictCopyNamespace = "0b5d6f2e-6c1a-5d3e-9f47-2a8c1e4b7d90";
}  // namespace

// The second value tells an edit that began from a null text apart from an entry that carries no
// base. A payload {"__text_base":null} gives (none, true), while {} or text that is not an object
// gives (none, false). A base of another JSON type is read like null.
std::pair<std::optional<std::string>, bool> readTextBase(std::string_view payload) {
  const auto json = core::parseOutsideJson(payload);
  if (!json.is_object() || !json.contains("__text_base")) return {std::nullopt, false};
  const auto& base = json["__text_base"];
  return {base.is_string() ? std::optional(base.get<std::string>()) : std::nullopt, true};
}

// The payload's other keys stay. A payload that is not an object is replaced by one that holds
// just the base. The key is written even without a base, as null, so readTextBase still reports it
// as present afterwards.
std::string setTextBase(std::string_view payload, const std::optional<std::string>& base) {
  auto json = core::parseOutsideJson(payload);
  if (!json.is_object()) json = core::Json::object();
  json["__text_base"] = base ? core::Json(*base) : core::Json(nullptr);
  return core::encodeJsonText(json);
}

// changedFields is searched as plain text. The quotes in the search keep a longer column name that
// merely contains chordpro_text from matching.
bool isSongTextUpdateWithBase(const database::SyncChangeLog& entry) {
  return entry.targetTable == "songs" && entry.operation == "update" && entry.changedFields &&
         entry.changedFields->find("\"chordpro_text\"") != std::string::npos && readTextBase(entry.payload).second;
}

std::pair<SongTextPushVerdict, std::optional<std::string>> decideSongTextPush(const std::optional<std::string>& base,
                                                                              const std::optional<std::string>& local,
                                                                              const std::optional<std::string>& server) {
  const std::string b = base.value_or(""), l = local.value_or(""), s = server.value_or("");
  // The server still has the text the edit began from, or already has the edited text, so sending
  // overwrites no foreign change. With base "A" and local "B", a server text "A" or "B" gives
  // push, and "C" goes on to the merge.
  if (s == b || s == l) return {SongTextPushVerdict::push, std::nullopt};
  const chordpro::ChordProMergeResult merged = chordpro::mergeChordProEdits(false, b, l, s);
  if (merged.conflict) return {SongTextPushVerdict::conflictCopy, std::nullopt};
  // A merge that ends in the local text found nothing on the server to add, so the edit goes up as
  // it stands.
  if (merged.text != l) return {SongTextPushVerdict::merge, merged.text};
  return {SongTextPushVerdict::push, std::nullopt};
}

core::Task<std::optional<ServerSongTexts>> readServerSongTexts(BackendClient& client, const SyncedTables& tables,
                                                               const std::vector<database::SyncChangeLog>& entries,
                                                               std::string account, e2ee::LibraryDataKey* key) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // Several entries of one song ask for its row once. The set finds repeats, the vector keeps the
  // order of the entries.
  for (const auto& entry : entries)
    if (isSongTextUpdateWithBase(entry) && seen.insert(entry.recordId).second) ids.push_back(entry.recordId);
  ServerSongTexts texts;
  // An empty map means there was nothing to check, unlike the none below, which means the server
  // could not be read.
  if (ids.empty()) co_return texts;
  const SyncedTableRules& songs = tables.rulesOf("songs");
  std::exception_ptr failure;
  try {
    // 250 ids make three requests, of 100, 100 and 50; std::min keeps the last range inside the
    // vector.
    for (std::size_t i = 0; i < ids.size(); i += 100) {
      const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(i),
                                           ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + 100)));
      const nlohmann::json rows = co_await client.from("songs").select("*").eq("owner_id", account).in("id", chunk)
                                      .limit(static_cast<long long>(chunk.size())).execute();
      for (const auto& plain : rows) {
        if (!plain.contains("id") || !plain["id"].is_string()) continue;
        core::Json row = plain;
        bool readable = true;
        if (key) {
          row = decryptRowFields(*key, songs, row);
          // A row with a sealed column that did not open is still handed on, marked unreadable, so
          // the caller can tell it from a song the server has no row for. Without a key the row
          // counts as readable as it came.
          readable = !rowHasOpaqueCiphertext(songs, row);
        }
        texts[plain["id"].get<std::string>()] = {readable, std::move(row)};
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // One failed request drops the rows of the earlier ones too. A partial map would make the songs
  // not yet read look as if they were missing on the server.
  if (failure) {
    diagnostics::logToChannel("sync", "songs text check: server rows not read — text edits wait", failure,
                              {{"songs", ids.size()}, {"kind", diagnostics::classifyErrorKind(failure)}});
    co_return std::nullopt;
  }
  co_return texts;
}

void rebasePendingTextBasesOn(database::Connection& db, const std::string& songId,
                              const std::optional<std::string>& serverText, std::int64_t outboxId) {
  const auto rows = db.query(
      "SELECT id, payload FROM sync_change_logs WHERE synced_at IS NULL AND table_name = 'songs' AND record_id = ? AND id <> ?",
      {SqlValue(songId), SqlValue(outboxId)});
  for (const auto& row : rows) {
    const std::string payload = row.find("payload")->text();
    const auto [base, present] = readTextBase(payload);
    // Entries without a base stay without one. The comparison is between optionals, so a null base
    // and an empty server text differ here, although decideSongTextPush treats them alike.
    if (!present || base == serverText) continue;
    db.execute("UPDATE sync_change_logs SET payload = ? WHERE id = ?",
               {SqlValue(setTextBase(payload, serverText)), SqlValue(row.find("id")->integer())});
  }
}

// A name-based id depends on nothing but the namespace and the name. Entry 42 of song s1 without a
// mutation id is named "legacy-42/s1" in each run. Changing the namespace or this format would
// give a repeated run another id, and so a second copy of the same edit.
std::string conflictCopyIdFor(const database::SyncChangeLog& entry) {
  return core::nameBasedUuid(kConflictCopyNamespace,
                             entry.mutationId.value_or("legacy-" + std::to_string(entry.id)) + "/" + entry.recordId);
}

bool isSongContentField(std::string_view field) {
  for (const char* name : {"chordpro_text", "title", "artist", "album", "song_key", "capo", "tempo",
                           "content_modified_at", "band_content_at"})
    if (field == name) return true;
  return false;
}

}  // namespace qzv::cloud
