// The display_layouts rows of the open library: the device's default layout ("__default__", never
// synced or listed), the live named layouts in their order, and the change-logged layout write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::styles {

inline constexpr char kDefaultDisplayLayoutId[] = "__default__";

class DisplayLayoutsDao {
 public:
  explicit DisplayLayoutsDao(database::LibraryDatabase& database) : database_(database) {}

  // The "__default__" row, deleted or not; none when it does not exist.
  core::Task<std::optional<database::DisplayLayout>> loadDefaultDisplayLayout();
  // The live named layouts (deleted rows and the default layout left out), oldest first: their
  // creation time is also the order the user sees.
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> watchLayouts();
  // Upserts the layout (marked pending) in one transaction with its outbox entry ("update", the
  // payload's keys but id and sync_status as changed fields); the default layout gets no entry.
  // The values must carry an id.
  core::Task<void> saveDisplayLayout(database::DisplayLayoutsCompanion values);
  // Changes the given columns of the layout's row (marked pending) in one transaction with its
  // outbox entry; the default layout gets none. An id without a row still records the entry.
  core::Task<void> updateDisplayLayout(std::string id, database::DisplayLayoutsCompanion values);

 private:
  database::LibraryDatabase& database_;
};

// `updateDisplayLayout` inside a transaction the caller runs (a rename, each row of a reorder).
void updateDisplayLayoutOn(database::Connection& db, const std::string& id, database::DisplayLayoutsCompanion values);

// The outbox payload of a layout row: id, name, settings_json, created_at, updated_at (ISO 8601)
// and sync_status, each when present.
std::string displayLayoutPayload(const database::DisplayLayoutsCompanion& values);

// The values with a new sync status (and id when given): owner, version and row id left out.
database::DisplayLayoutsCompanion displayLayoutValuesWith(const database::DisplayLayoutsCompanion& values,
                                                          std::string syncStatus,
                                                          std::optional<std::string> id = std::nullopt);

// The default layout's settings: the stored row's, else the built-in record (also when the read
// fails: a library without a default layout looks the same).
core::Task<std::shared_ptr<const chordpro::DisplaySettings>> defaultLayoutSettings(database::LibraryDatabase& database);

}  // namespace qzv::styles
