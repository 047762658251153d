// The lighting library as the engine, the editors and the lighting page watch it: the fixtures,
// scenes and chases that are not deleted, as records, by sort_order, then name, re-delivered after
// every change of their table; null while a list has not loaded yet.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/notifier.h"
#include "database/library_database.h"
#include "lighting/dmx_dao.h"
#include "lighting/dmx_records.h"

namespace qzv::core {
class Container;
}

namespace qzv::lighting {

template <class T>
using DmxList = std::shared_ptr<const std::vector<T>>;

class DmxLibrary {
 public:
  static std::shared_ptr<DmxLibrary> create(core::Container& container);
  explicit DmxLibrary(database::LibraryDatabase& database);
  ~DmxLibrary();
  DmxLibrary(const DmxLibrary&) = delete;
  DmxLibrary& operator=(const DmxLibrary&) = delete;

  core::Notifier<DmxList<DmxFixture>>& fixtures() { return fixtures_; }
  core::Notifier<DmxList<DmxScene>>& scenes() { return scenes_; }
  core::Notifier<DmxList<DmxChase>>& chases() { return chases_; }
  DmxDao& dao() { return dao_; }

 private:
  DmxDao dao_;
  core::Notifier<DmxList<DmxFixture>> fixtures_{nullptr};
  core::Notifier<DmxList<DmxScene>> scenes_{nullptr};
  core::Notifier<DmxList<DmxChase>> chases_{nullptr};
  std::shared_ptr<database::WatchedQuery<std::vector<DmxFixtureRow>>> fixtureRows_;
  std::shared_ptr<database::WatchedQuery<std::vector<DmxSceneRow>>> sceneRows_;
  std::shared_ptr<database::WatchedQuery<std::vector<DmxChaseRow>>> chaseRows_;
  core::Connections connections_;
};

// The first record with the id in the current list; none while the list has not loaded or when
// no record has the id.
std::optional<DmxFixture> dmxFixtureById(DmxLibrary& library, const std::string& id);
std::optional<DmxScene> dmxSceneById(DmxLibrary& library, const std::string& id);
std::optional<DmxChase> dmxChaseById(DmxLibrary& library, const std::string& id);

// The process's library lists (its container's `DmxLibrary`), and the lookups cue dispatch makes
// in them.
core::Notifier<DmxList<DmxFixture>>& dmxFixturesProvider();
core::Notifier<DmxList<DmxScene>>& dmxScenesProvider();
core::Notifier<DmxList<DmxChase>>& dmxChasesProvider();
std::optional<DmxScene> dmxSceneById(const std::string& id);
std::optional<DmxChase> dmxChaseById(const std::string& id);

}  // namespace qzv::lighting
