// Small helpers that the push's files share. Internal to cloud/: included by .cc files only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "cloud/backend/backend_client.h"
#include "database/conditions.h"
#include "cloud/push/sync_song_text.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/engine/sync_engine.h"
#include "core/json/tolerant_json.h"
#include "database/date_time.h"

namespace qzv::cloud::push_detail {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Rows of a table with sealed columns never go up without the data key.
inline void requireKeyForEncryptedTable(const SyncedTableRules& table, const e2ee::LibraryDataKey* key) {
  if (!key && !table.sealedColumns.empty()) throw KeylessEncryptedUploadRefused(table.name);
}

// The names of an entry's changed fields (a JSON array of texts); none for none or another value.
inline std::vector<std::string> decodeNames(const std::optional<std::string>& text) {
  std::vector<std::string> names;
  if (!text) return names;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_array()) return names;
  for (const auto& name : json)
    if (name.is_string()) names.push_back(name.get<std::string>());
  return names;
}

// The columns apply_field_lww refuses to write field by field.
inline bool isFieldWritable(std::string_view column) {
  return column != "id" && column != "owner_id" && column != "updated_at" && column != "sync_rev" &&
         column != "field_updated_at" && column != "sync_library_generation";
}

// A session that exists and does not end within 30 s.
inline bool sessionIsLive(BackendClient& client) {
  const auto session = client.auth().currentSession();
  if (!session) return false;
  const std::int64_t now = database::DateTime::now().unixSeconds();
  return session->expiresAt == 0 || now + 30 <= session->expiresAt;
}

}  // namespace qzv::cloud::push_detail

namespace qzv::cloud {

// The table names the push puts into SQL text: "^[a-z_][a-z0-9_]*$".
const std::regex& tableNamePattern();
// Stamps a local row for its upload (owner, the time of sending in whole seconds, then its bridge's
// preparation) and gives the row's own change time, never after `now` (its
// updated_at, else `changedAtFallback`): what last-writer-wins compares.
std::int64_t stampRowForUpload(core::Json& row, std::string_view table, const std::string& account,
                               std::int64_t changedAtFallback, std::int64_t now, const SyncedTables& tables);

}  // namespace qzv::cloud

namespace qzv::cloud {

// The state of one push run, shared by the push's files.
struct SyncEngine::Run {
  std::vector<std::string>& cycleErrors;
  std::set<std::string> heldBack;
  std::set<std::string>& touched;
  std::shared_ptr<BackendClient> client;
  std::string account;
  std::shared_ptr<e2ee::LibraryDataKey> key;
  std::optional<OutboxOwnerLedger> ledger;
  std::map<std::string, int> kept, childrenWaiting, parked;
  PushSummary summary;
  std::optional<ServerSongTexts> serverTexts;
  std::set<std::string> checkedSongs;
  int keptTexts = 0;
  // The server has no procedure for field writes of several rows: each goes on its own.
  bool fieldWritesOneByOne = false;
  // Rows whose bridge wrote entries of its own after they went up (a sheet file's pointer): those
  // entries follow in the same run. (table, row id)
  std::set<std::pair<std::string, std::string>> followUps;
  // The marks of delivered batches still being written, in the order of their batches: the next
  // requests go up meanwhile.
  std::deque<core::Task<void>> marks;
};

}  // namespace qzv::cloud
