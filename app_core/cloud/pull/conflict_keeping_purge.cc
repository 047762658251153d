// The purge that keeps an edited song as a conflict copy.
#include "cloud/pull/conflict_keeping_purge.h"

#include <stdexcept>

#include "core/uuid.h"
#include "database/change_log.h"
#include "database/date_time.h"
#include "database/sqlite.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;

std::string_view ConflictKeepingSongPurge::copiesTable() { return "songs"; }

std::string defaultPurgeCopyTitle(const std::string& title) { return title + " (conflict copy)"; }

ConflictKeepingSongPurge::ConflictKeepingSongPurge(LocalSongPurge& inner,
                                                   std::function<std::string(const std::string&)> copyTitle)
    : inner_(inner), copyTitle_(std::move(copyTitle)) {
  if (!copyTitle_) throw std::invalid_argument("a kept copy needs its title rule");
}

bool ConflictKeepingSongPurge::hardDeleteSongCascade(Connection& db, const std::string& songId) {
  const bool edited =
      db.queryValue("SELECT 1 FROM sync_change_logs WHERE table_name = 'songs' AND record_id = ? AND synced_at IS NULL "
                    "LIMIT 1",
                    {SqlValue(songId)})
          .has_value();
  if (edited) {
    const auto title = db.queryValue("SELECT title FROM songs WHERE id = ? AND deleted_at IS NULL", {SqlValue(songId)});
    if (title && title->isText()) {
      const std::string sourceTitle = title->text();
      const std::string copyTitle = copyTitle_(sourceTitle);
      const std::string copyId = core::newUuid();
      std::string columns, selected;
      for (const auto& row : db.query("SELECT name FROM pragma_table_info('songs')")) {
        const std::string name = row.find("name")->text();
        columns += (columns.empty() ? "" : ", ") + name;
        std::string value = name;
        if (name == "id") value = "?1";
        else if (name == "title") value = "?2";
        else if (name == "sync_status") value = "'pending'";
        else if (name == "created_at" || name == "updated_at") value = "?3";
        else if (name == "version") value = "1";
        selected += (selected.empty() ? "" : ", ") + value;
      }
      db.execute("INSERT INTO songs (" + columns + ") SELECT " + selected + " FROM songs WHERE id = ?4",
                 {SqlValue(copyId), SqlValue(copyTitle), SqlValue(database::DateTime::now().unixSeconds()),
                  SqlValue(songId)});
      database::ChangeLogDao::recordChangeOn(db, {"songs", copyId, "insert", "{}", std::nullopt, "user"});
      copies.push_back({copyId, copyTitle, sourceTitle});
    }
  }
  return inner_.hardDeleteSongCascade(db, songId);
}

}  // namespace qzv::cloud
