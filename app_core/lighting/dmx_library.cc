// The lighting library lists built from the watched rows.
#include "lighting/dmx_library.h"

#include "core/container.h"

namespace qzv::lighting {

namespace {

// Turns watched database rows into lists of records and publishes them through notifiers.
// DmxLibrary starts one query per table, and follow() ties it to its notifier, mapping each
// snapshot row by row. The lookups scan the current list and return a copy of the record, so they
// find nothing before the first delivery. The overloads without a library argument use the one in
// the global container.
template <class Record, class Row, class Map>
sigc::connection follow(database::WatchedQuery<std::vector<Row>>& rows, core::Notifier<DmxList<Record>>& out,
                        Map map) {
  auto deliver = [&out, map](const std::shared_ptr<const std::vector<Row>>& snapshot) {
    // A query without a result yet leaves the list as it is, so null keeps meaning "not loaded"
    // and an empty list means "no rows".
    if (!snapshot) return;
    // Built anew for each snapshot, because readers may still hold the previous list.
    auto records = std::make_shared<std::vector<Record>>();
    records->reserve(snapshot->size());
    for (const auto& row : *snapshot) records->push_back(map(row));
    out.set(std::move(records));
  };
  auto connection = rows.notifier().watch(deliver);
  deliver(rows.current());  // a run that finished before the watch was connected
  return connection;
}

template <class Record>
std::optional<Record> firstWithId(const DmxList<Record>& list, const std::string& id) {
  if (!list) return std::nullopt;
  for (const auto& record : *list)
    if (record.id == id) return record;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<DmxLibrary> DmxLibrary::create(core::Container& container) {
  return std::make_shared<DmxLibrary>(container.get<database::LibraryDatabase>());
}

DmxLibrary::DmxLibrary(database::LibraryDatabase& database) : dao_(database) {
  fixtureRows_ = dao_.watchFixtures();
  sceneRows_ = dao_.watchScenes();
  chaseRows_ = dao_.watchChases();
  // The handlers write into the notifier members by reference; connections_ is declared after
  // those and so is destroyed before them.
  connections_.push_back(follow(*fixtureRows_, fixtures_, &fixtureFromRow));
  connections_.push_back(follow(*sceneRows_, scenes_, &sceneFromRow));
  connections_.push_back(follow(*chaseRows_, chases_, &chaseFromRow));
}

DmxLibrary::~DmxLibrary() {
}

std::optional<DmxFixture> dmxFixtureById(DmxLibrary& library, const std::string& id) {
  return firstWithId(library.fixtures().state(), id);
}

std::optional<DmxScene> dmxSceneById(DmxLibrary& library, const std::string& id) {
  return firstWithId(library.scenes().state(), id);
}

std::optional<DmxChase> dmxChaseById(DmxLibrary& library, const std::string& id) {
  return firstWithId(library.chases().state(), id);
}

core::Notifier<DmxList<DmxFixture>>& dmxFixturesProvider() { return core::Container::global().get<DmxLibrary>().fixtures(); }
core::Notifier<DmxList<DmxScene>>& dmxScenesProvider() { return core::Container::global().get<DmxLibrary>().scenes(); }
core::Notifier<DmxList<DmxChase>>& dmxChasesProvider() { return core::Container::global().get<DmxLibrary>().chases(); }
std::optional<DmxScene> dmxSceneById(const std::string& id) { return firstWithId(dmxScenesProvider().state(), id); }
std::optional<DmxChase> dmxChaseById(const std::string& id) { return firstWithId(dmxChasesProvider().state(), id); }

}  // namespace qzv::lighting
