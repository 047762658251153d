// The work of a sync cycle right before its push.
#include "cloud/push/drafts_before_push.h"

#include <set>

#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_row_codec.h"
#include "database/library_database.h"
#include "database/sqlite.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;

// Runs the steps between the start of a sync cycle and its push, in a fixed order: the bands
// behind the songs with unsaved text are pulled, then those songs' own server rows, then the open
// screen is saved, then the remaining drafts are flushed. Pulling must come before saving, or a
// draft would be written against older rows. Each step catches and logs its own errors, so a
// failed pull or draft does not keep the later ones from running.
core::Task<void> SyncEngine::flushDraftsBeforePush(DraftsBeforePush& drafts, BandPullBeforeDrafts& bands) {
  const std::vector<std::string> unsavedText = drafts.unsavedTextSongIds();
  // The bands of the songs' band copies.
  if (!unsavedText.empty()) {
    // Declared outside the try so that a failed lookup leaves the set empty: no band is pulled,
    // yet the songs' own rows and the drafts still get their turn.
    std::set<std::string> bandIds;
    try {
      bandIds = co_await bands.bandsOfSongs(unsavedText);
    } catch (...) {
      diagnostics::logToChannel("sync", "band pull before draft save failed", std::current_exception());
    }
    for (const auto& band : bandIds) {
      try {
        co_await bands.pullBandImmediate(band);
      } catch (...) {
        diagnostics::logToChannel("sync", "band pull before draft save failed", std::current_exception(), {{"band_id", band}});
      }
    }
    diagnostics::logToChannel("sync", "pulled bands before saving drafts", nullptr, {{"bands", bandIds.size()}});
  }
  // The songs' own server rows, unless they carry unsynced local changes.
  if (!unsavedText.empty()) co_await pullRowsNow(std::string(drafts.draftTable()), unsavedText);
  // The open screen's edit, then every other draft.
  try {
    co_await drafts.boundarySave();
  } catch (...) {
    diagnostics::logToChannel("sync", "boundary save before push failed", std::current_exception());
  }
  // Asked only after the boundary save, so the list reflects what that save did to the drafts.
  const std::vector<std::string> dirty = drafts.unsavedSongIds();
  if (dirty.empty()) co_return;
  for (const auto& id : dirty) {
    try {
      co_await drafts.flushDraft(id);
    } catch (...) {
      diagnostics::logToChannel("sync", "flush draft before push failed", std::current_exception(), {{"song_id", id}});
    }
  }
  // The count is of drafts tried: with four drafts of which one throws, it still says 4.
  diagnostics::logToChannel("sync", "flushed song drafts before push", nullptr, {{"count", dirty.size()}});
}

// Does nothing when signed out: without a client the session is none as well. Ids whose local row
// is missing or deleted are dropped before the server is asked.
core::Task<void> SyncEngine::pullRowsNow(std::string table, std::vector<std::string> ids) {
  const auto client = client_();
  const auto session = client ? client->auth().currentSession() : std::nullopt;
  if (ids.empty() || !session) co_return;
  std::vector<std::string> live;
  std::set<std::string> pending;
  try {
    // Both results are assigned together and only on success, so after an error `live` is still
    // empty and the function returns below.
    std::tie(live, pending) = co_await database_.run([table, ids](Connection& db) {
      std::vector<std::string> out;
      for (const auto& id : ids)
        if (db.queryValue("SELECT 1 FROM " + table + " WHERE id = ? AND deleted_at IS NULL", {SqlValue(id)})) out.push_back(id);
      return std::make_pair(out, pendingOutboxRecordIds(db, table));
    });
  } catch (...) {
    diagnostics::logToChannel("sync", "song pull before draft save failed", std::current_exception());
  }
  if (live.empty()) co_return;
  const auto key = dataKey_();
  const SyncedTableRules& rules = tables_.rulesOf(table);
  std::set<std::string> changed;
  int applied = 0;
  try {
    // Asks in chunks of at most 100 ids, which bounds each request's id list: 250 live songs take
    // three requests of 100, 100 and 50.
    for (std::size_t i = 0; i < live.size(); i += 100) {
      const std::vector<std::string> chunk(live.begin() + static_cast<std::ptrdiff_t>(i),
                                           live.begin() + static_cast<std::ptrdiff_t>(std::min(live.size(), i + 100)));
      const nlohmann::json rows = co_await client->from(table).select("*").eq("owner_id", session->user.id)
                                      .in("id", chunk).limit(static_cast<long long>(chunk.size())).execute();
      for (const auto& plain : rows) {
        core::Json row = plain;
        if (key) {
          row = decryptRowFields(*key, rules, row);
          // A row that still holds ciphertext after decryption is skipped, so the local text is
          // not replaced by unreadable text.
          if (rowHasOpaqueCiphertext(rules, row)) continue;
        }
        co_await applyPulledRow(database_, rules, row, pending, &changed, localColumns_);
        ++applied;
      }
    }
  } catch (...) {
    // An error ends the remaining chunks too; rows applied before it are not undone here, and the
    // drafts are saved regardless.
    diagnostics::logToChannel("sync", "song pull before draft save failed", std::current_exception(),
                              {{"songs", live.size()}});
  }
  // (The database tells the watchers of the changed tables after each write.)
  diagnostics::logToChannel("sync", "pulled songs before saving drafts", nullptr, {{"songs", live.size()}, {"rows", applied}});
}

}  // namespace qzv::cloud
