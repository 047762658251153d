// The lighting library's data-access object.
#include "lighting/dmx_dao.h"

#include "database/change_log.h"
#include "database/conditions.h"
#include "database/date_time.h"
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::lighting {

using database::ChangeLogDao;
using database::Connection;
using database::DateTime;
using database::OutboxEntry;
using database::Where;

namespace {

// Gives three tables one set of read and write paths, written as templates over a row type or a
// companion type. The public methods at the end only choose the type: reads go through a select
// that leaves out soft-deleted rows, and writes go through the change log's loggedWrite, which
// gets the operation name, the payload and a lambda that touches the table. Table name and payload
// function come from the Kind specialisation of the companion. The database is held by reference
// throughout, so it must outlive every task started here.
constexpr std::string_view kListOrder = "\"sort_order\" ASC, \"name\" ASC, \"id\" ASC";

Where live() { return Where{"deleted_at IS NULL", {}}; }

// The table-specific facts the shared write paths need.
template <class Companion>
struct Kind;

// The primary template is declared but not defined, so a write path used with a companion that has
// no specialisation here fails to compile.
template <>
struct Kind<DmxFixturesCompanion> {
  using Row = DmxFixtureRow;
  static constexpr const char* table = database::tables::dmx_fixtures::kTable;
  static std::string payload(const DmxFixturesCompanion& v) { return fixtureChangePayload(v); }
};

template <>
struct Kind<DmxScenesCompanion> {
  using Row = DmxSceneRow;
  static constexpr const char* table = database::tables::dmx_scenes::kTable;
  static std::string payload(const DmxScenesCompanion& v) { return sceneChangePayload(v); }
};

template <>
struct Kind<DmxChasesCompanion> {
  using Row = DmxChaseRow;
  static constexpr const char* table = database::tables::dmx_chases::kTable;
  static std::string payload(const DmxChasesCompanion& v) { return chaseChangePayload(v); }
};

template <class Row>
std::shared_ptr<database::WatchedQuery<std::vector<Row>>> watchLive(database::LibraryDatabase& db, const char* table) {
  // Naming the table here is what ties the query to writes on it. The lambda captures nothing, as
  // filter and order are the same for the three tables.
  return db.watch<std::vector<Row>>({table}, [](Connection& c) { return database::select<Row>(c, live(), kListOrder); });
}

template <class Row>
core::Task<std::optional<Row>> liveById(database::LibraryDatabase& db, std::string id) {
  co_return co_await db.run([id = std::move(id)](Connection& c) -> std::optional<Row> {
    // The id and the live filter are joined, so the id of a soft-deleted row gives an empty
    // result, just as an unknown id does.
    auto rows = database::select<Row>(c, Where::equals("id", id) && live(), {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

template <class Companion>
core::Task<void> insertRow(database::LibraryDatabase& db, Companion values) {
  // Set before the payload is built, so that the row and its outbox entry both say "pending".
  values.syncStatus = std::string("pending");
  const std::string id = values.id.value().value_or("");
  co_await ChangeLogDao(db).loggedWrite(Kind<Companion>::table, id, "insert", Kind<Companion>::payload(values),
                                        [values](Connection& c) { database::insert(c, values); });
}

template <class Companion>
core::Task<void> updateRow(database::LibraryDatabase& db, Companion values) {
  const std::string id = values.id.value().value_or("");
  // Both stamps come before the payload, so that the logged values and the written ones have one
  // source.
  values.syncStatus = std::string("pending");
  values.updatedAt = DateTime::now();
  const std::string payload = Kind<Companion>::payload(values);
  Companion write = values;
  // The payload above still has the id, but the UPDATE must not set the key column. A fresh
  // companion's id is absent, which takes the column out of the write; the row is found by the
  // condition instead.
  write.id = Companion{}.id;
  co_await ChangeLogDao(db).loggedWrite(
      Kind<Companion>::table, id, "update", payload,
      [write, id](Connection& c) { database::update(c, write, Where::equals("id", id)); },
      database::changedFieldNames(payload));
}

template <class Companion>
core::Task<bool> softDelete(database::LibraryDatabase& db, std::string id) {
  Companion v;
  // One reading of the clock serves both columns, so updated_at and deleted_at are equal.
  const DateTime now = DateTime::now();
  v.updatedAt = now;
  v.deletedAt = now;
  v.syncStatus = std::string("pending");
  // The live filter makes a second delete match no row: the lambda then returns false, and no
  // outbox row is queued.
  co_return co_await ChangeLogDao(db).loggedWrite(
      Kind<Companion>::table, id, "delete", database::idPayload(id),
      [v, id](Connection& c) { return database::update(c, v, Where::equals("id", id) && live()) > 0; });
}

}  // namespace

std::shared_ptr<database::WatchedQuery<std::vector<DmxFixtureRow>>> DmxDao::watchFixtures() {
  return watchLive<DmxFixtureRow>(database_, Kind<DmxFixturesCompanion>::table);
}
std::shared_ptr<database::WatchedQuery<std::vector<DmxSceneRow>>> DmxDao::watchScenes() {
  return watchLive<DmxSceneRow>(database_, Kind<DmxScenesCompanion>::table);
}
std::shared_ptr<database::WatchedQuery<std::vector<DmxChaseRow>>> DmxDao::watchChases() {
  return watchLive<DmxChaseRow>(database_, Kind<DmxChasesCompanion>::table);
}

// Not a coroutine itself: it hands on the database reference, so the task does not depend on this
// DmxDao staying alive.
core::Task<std::optional<DmxFixtureRow>> DmxDao::fixtureById(std::string id) {
  return liveById<DmxFixtureRow>(database_, std::move(id));
}
core::Task<std::optional<DmxSceneRow>> DmxDao::sceneById(std::string id) {
  return liveById<DmxSceneRow>(database_, std::move(id));
}
core::Task<std::optional<DmxChaseRow>> DmxDao::chaseById(std::string id) {
  return liveById<DmxChaseRow>(database_, std::move(id));
}

core::Task<void> DmxDao::insertFixtureRow(DmxFixturesCompanion values) { return insertRow(database_, std::move(values)); }
core::Task<void> DmxDao::insertSceneRow(DmxScenesCompanion values) { return insertRow(database_, std::move(values)); }
core::Task<void> DmxDao::insertChaseRow(DmxChasesCompanion values) { return insertRow(database_, std::move(values)); }

core::Task<void> DmxDao::updateFixtureRow(DmxFixturesCompanion values) { return updateRow(database_, std::move(values)); }
core::Task<void> DmxDao::updateSceneRow(DmxScenesCompanion values) { return updateRow(database_, std::move(values)); }
core::Task<void> DmxDao::updateChaseRow(DmxChasesCompanion values) { return updateRow(database_, std::move(values)); }

// An id does not tell the table, so the companion is named here, while inserts and updates deduce
// it from their argument.
core::Task<bool> DmxDao::deleteFixture(std::string id) { return softDelete<DmxFixturesCompanion>(database_, std::move(id)); }
core::Task<bool> DmxDao::deleteScene(std::string id) { return softDelete<DmxScenesCompanion>(database_, std::move(id)); }
core::Task<bool> DmxDao::deleteChase(std::string id) { return softDelete<DmxChasesCompanion>(database_, std::move(id)); }

}  // namespace qzv::lighting
