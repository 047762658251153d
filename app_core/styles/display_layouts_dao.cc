// The display_layouts rows of the open library.
#include "styles/display_layouts_dao.h"

#include "core/report.h"
#include "database/change_log.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "styles/display_layouts.h"

namespace qzv::styles {

using database::Connection;
using database::DisplayLayout;
using database::DisplayLayoutsCompanion;
using database::SqlValue;
using database::Where;

namespace layouts = database::tables::display_layouts;

// Reads and writes layout rows, with the default layout treated apart: it is fetched by its fixed
// id, hidden from the watched list and left out of the change log. Both write paths first pass the
// caller's values through displayLayoutValuesWith, which marks them pending, and then derive the
// log payload from that same marked copy. The row and its log entry go through one transaction, so
// neither is stored without the other. defaultLayoutSettings turns the stored row into usable
// settings.
core::Task<std::optional<DisplayLayout>> DisplayLayoutsDao::loadDefaultDisplayLayout() {
  co_return co_await database_.run([](Connection& c) -> std::optional<DisplayLayout> {
    auto rows = database::select<DisplayLayout>(c, Where::equals(layouts::kId, SqlValue(std::string(kDefaultDisplayLayoutId))),
                                                {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

std::shared_ptr<database::WatchedQuery<std::vector<DisplayLayout>>> DisplayLayoutsDao::watchLayouts() {
  return database_.watch<std::vector<DisplayLayout>>({layouts::kTable}, [](Connection& c) {
    // The empty SqlValue picks rows without a deletion time. rowid breaks ties, so layouts created
    // in the same second keep a steady order.
    std::vector<DisplayLayout> rows =
        database::select<DisplayLayout>(c, Where::equals(layouts::kDeletedAt, SqlValue()), "created_at, rowid");
    std::erase_if(rows, [](const DisplayLayout& r) { return r.id == kDefaultDisplayLayoutId; });
    return rows;
  });
}

// Starts from an empty companion and copies chosen columns, so a column not named here, such as
// the owner, reaches neither the row nor the payload.
DisplayLayoutsCompanion displayLayoutValuesWith(const DisplayLayoutsCompanion& values, std::string syncStatus,
                                                std::optional<std::string> id) {
  DisplayLayoutsCompanion out;
  out.id = id ? database::Value<std::string>(*id) : values.id;
  out.name = values.name;
  out.settingsJson = values.settingsJson;
  out.createdAt = values.createdAt;
  out.updatedAt = values.updatedAt;
  out.deletedAt = values.deletedAt;
  out.syncStatus = std::move(syncStatus);
  return out;
}

std::string displayLayoutPayload(const DisplayLayoutsCompanion& values) { return database::changePayload(values); }

core::Task<void> DisplayLayoutsDao::saveDisplayLayout(DisplayLayoutsCompanion values) {
  const DisplayLayoutsCompanion marked = displayLayoutValuesWith(values, "pending");
  const std::string id = marked.id.value().value_or("");
  auto write = [marked](Connection& c) { database::upsert(c, marked); };
  if (id == kDefaultDisplayLayoutId) {
    co_await database_.transaction(write);
    co_return;
  }
  const std::string payload = displayLayoutPayload(marked);
  // The changed fields come from the payload itself, so the two cannot disagree. A layout saved
  // for the first time is logged as "update" too.
  co_await database::ChangeLogDao(database_).loggedWrite(layouts::kTable, id, "update", payload, write,
                                                         database::changedFieldNames(payload));
}

// Keeps two copies: the marked one carries the id for the payload, the other drops it for the row
// update. The caller must already have a transaction open on this connection.
void updateDisplayLayoutOn(Connection& db, const std::string& id, DisplayLayoutsCompanion values) {
  const DisplayLayoutsCompanion marked = displayLayoutValuesWith(values, "pending", id);
  DisplayLayoutsCompanion changes = marked;
  changes.id = database::DisplayLayoutsCompanion{}.id;  // the key is not rewritten
  database::update(db, changes, database::Where::equals(layouts::kId, database::SqlValue(id)));
  if (id == kDefaultDisplayLayoutId) return;
  const std::string payload = displayLayoutPayload(marked);
  database::ChangeLogDao::recordChangeOn(
      db, database::OutboxEntry{std::string(layouts::kTable), id, "update", payload, database::changedFieldNames(payload), "user"});
}

core::Task<void> DisplayLayoutsDao::updateDisplayLayout(std::string id, DisplayLayoutsCompanion values) {
  co_await database_.transaction([id, values](Connection& db) { updateDisplayLayoutOn(db, id, values); });
}

core::Task<std::shared_ptr<const chordpro::DisplaySettings>> defaultLayoutSettings(database::LibraryDatabase& database) {
  std::optional<DisplayLayout> row;
  try {
    row = co_await DisplayLayoutsDao(database).loadDefaultDisplayLayout();
  } catch (...) {
    core::ignoreFailure("display_layouts", "default layout read");
  }
  // A failed read leaves row empty, so it ends here just like a missing row.
  if (!row) co_return builtInDisplaySettings();
  co_return chordpro::decodeSongDisplaySettings(row->settingsJson);
}

}  // namespace qzv::styles
