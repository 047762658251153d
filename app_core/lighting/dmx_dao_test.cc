// The lighting library's data access on a real library database.
#include "lighting/dmx_dao.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/container.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "database/test_library.h"
#include "lighting/dmx_library.h"

namespace qzv::lighting {
namespace {

using core::runUntilComplete;

// Runs the data access object against a temporary library and checks three things: what the
// watched lists show, what the outbox holds after each write, and what the tables fill in or
// refuse. Tasks are driven to their end with runUntilComplete, while watched lists need settle()
// before they are read, as their new results arrive through the main loop. The last test goes one
// layer up, to DmxLibrary and the process-wide providers. The two builders give rows that pass the
// value check, so a test changes only the column it is about.
DmxFixturesCompanion daoFixture(std::string id, std::string name, std::int64_t sortOrder = 0) {
  DmxFixturesCompanion v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.universe = std::int64_t{1};
  v.baseAddress = std::int64_t{1};
  v.channelCount = std::int64_t{3};
  v.channelMapJson = std::string("[]");
  v.sortOrder = sortOrder;
  return v;
}

// Leaves sort_order unset, so scenes built here are ordered by name alone.
DmxScenesCompanion daoScene(std::string id, std::string name) {
  DmxScenesCompanion v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.valuesJson = std::string("{}");
  return v;
}

class DmxDaoTest : public database::TempLibraryTest {
 protected:
  template <class T>
  std::vector<std::string> names(const std::shared_ptr<database::WatchedQuery<std::vector<T>>>& list) {
    // Without this the list could still show its result from before the latest write. current() is
    // dereferenced below, so a first result must have arrived.
    settle();
    std::vector<std::string> out;
    for (const auto& row : *list->current()) out.push_back(row.name);
    return out;
  }

  DmxDao dao() { return DmxDao(*db_); }
  // Lets the watched queries deliver what was written so far.
  void settle() {
    // The order matters: the first drain lets pending notices start their re-runs, the empty task
    // then waits its turn after them, and the second drain delivers their results.
    core::drainMainLoop();
    runUntilComplete(db_->run([](database::Connection&) {}));  // behind the re-runs
    core::drainMainLoop();
  }
};

TEST_F(DmxDaoTest, ListsHoldLiveRowsBySortOrderThenNameAndFollowWrites) {
  DmxDao d = dao();
  auto list = d.watchFixtures();
  // The first result is awaited before any insert, so the names checked later can only come from
  // re-runs.
  runUntilComplete(list->first());
  runUntilComplete(d.insertFixtureRow(daoFixture("f1", "Wash", 1)));
  runUntilComplete(d.insertFixtureRow(daoFixture("f2", "Spot", 1)));
  // Inserted last but listed first, because order 0 comes before 1. "Spot" and "Wash" share order
  // 1, so the name decides between them.
  runUntilComplete(d.insertFixtureRow(daoFixture("f3", "Par", 0)));
  EXPECT_EQ(names(list), (std::vector<std::string>{"Par", "Spot", "Wash"}));

  EXPECT_TRUE(runUntilComplete(d.deleteFixture("f2")));
  EXPECT_EQ(names(list), (std::vector<std::string>{"Par", "Wash"}));
  EXPECT_FALSE(runUntilComplete(d.fixtureById("f2")).has_value());
  EXPECT_EQ(runUntilComplete(d.fixtureById("f1"))->name, "Wash");
  // A second delete, or one of an unknown id, changes nothing and queues nothing.
  const auto queued = outbox().size();
  EXPECT_FALSE(runUntilComplete(d.deleteFixture("f2")));
  EXPECT_FALSE(runUntilComplete(d.deleteFixture("nope")));
  EXPECT_EQ(outbox().size(), queued);
}

TEST_F(DmxDaoTest, WritesQueueOutboxRowsWithTheLightingPayloads) {
  DmxDao d = dao();
  runUntilComplete(d.insertFixtureRow(daoFixture("f1", "Wash")));
  DmxFixturesCompanion edit;
  edit.id = std::string("f1");
  edit.baseAddress = std::int64_t{10};
  // A present null, unlike the columns this edit leaves alone: it must reach the payload as null
  // and count as a changed field.
  edit.notes = std::nullopt;
  runUntilComplete(d.updateFixtureRow(edit));

  DmxChasesCompanion chase;
  chase.id = std::string("c1");
  chase.name = std::string("Run");
  chase.stepTimeMs = std::int64_t{500};
  chase.stepsJson = std::string("[]");
  // Order and version are set on purpose, so that their absence from the payload below proves they
  // are left out.
  chase.sortOrder = std::int64_t{4};
  chase.version = std::int64_t{2};
  runUntilComplete(d.insertChaseRow(chase));
  runUntilComplete(d.deleteChase("c1"));

  auto rows = outbox();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].targetTable, "dmx_fixtures");
  EXPECT_EQ(rows[0].operation, "insert");
  // Compared as text, which pins the order of the keys as well as their values.
  EXPECT_EQ(rows[0].payload,
            R"({"id":"f1","name":"Wash","universe":1,"base_address":1,"channel_count":3,"channel_map_json":"[]",)"
            R"("sort_order":0,"sync_status":"pending"})");
  EXPECT_EQ(rows[1].operation, "update");
  const auto update = nlohmann::json::parse(rows[1].payload);
  EXPECT_EQ(update["base_address"], 10);
  EXPECT_TRUE(update["notes"].is_null());
  EXPECT_EQ(update["sync_status"], "pending");
  // sync_status is in the payload but is not reported as a changed field.
  EXPECT_EQ(rows[1].changedFields, std::optional<std::string>(R"(["base_address","notes"])"));
  // A chase payload carries neither its order nor its version.
  EXPECT_EQ(rows[2].payload,
            R"({"id":"c1","name":"Run","step_time_ms":500,"steps_json":"[]","sync_status":"pending"})");
  EXPECT_EQ(rows[3].operation, "delete");
  EXPECT_EQ(rows[3].payload, R"({"id":"c1"})");

  auto stored = runUntilComplete(d.fixtureById("f1"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->baseAddress, 10);
  EXPECT_FALSE(stored->notes.has_value());
  EXPECT_EQ(stored->syncStatus, "pending");
}

TEST_F(DmxDaoTest, TableDefaultsAndChecks) {
  DmxDao d = dao();
  // A chase without loop and sort_order reads back looping at order 0.
  DmxChasesCompanion chase;
  chase.id = std::string("c1");
  chase.name = std::string("Run");
  chase.stepTimeMs = std::int64_t{500};
  chase.stepsJson = std::string("[]");
  runUntilComplete(d.insertChaseRow(chase));
  auto stored = runUntilComplete(d.chaseById("c1"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->loop);
  EXPECT_EQ(stored->sortOrder, 0);

  // The loop flag's check refuses 2, and the failed write queues nothing.
  const auto queued = outbox().size();
  // Raw SQL goes past the companion's value check, so the refusal comes from the table itself and
  // has a different exception type from the one below.
  EXPECT_THROW(runUntilComplete(db_->run([](database::Connection& c) {
                 c.execute("UPDATE dmx_chases SET loop = 2 WHERE id = 'c1'");
               })),
               database::SqliteException);

  // A fixture without its channel map fails the value check on that column alone.
  DmxFixturesCompanion noMap = daoFixture("f1", "Wash");
  // A default-constructed Value is absent, which is not the same as an empty text.
  noMap.channelMapJson = database::Value<std::string>();
  try {
    runUntilComplete(d.insertFixtureRow(noMap));
    ADD_FAILURE() << "the insert passed";
  } catch (const database::RowValueCheckError& e) {
    ASSERT_EQ(e.failures().size(), 1u);
    // The failure names the companion's member, not the column channel_map_json.
    EXPECT_EQ(e.failures()[0].field, "channelMapJson");
  }
  EXPECT_EQ(outbox().size(), queued);
  EXPECT_FALSE(runUntilComplete(d.fixtureById("f1")));

  // A scene's fade: null is absent, 0 is 0.
  DmxScenesCompanion a = daoScene("s1", "A");
  a.fadeInMs = std::nullopt;
  DmxScenesCompanion b = daoScene("s2", "B");
  b.fadeInMs = std::int64_t{0};
  runUntilComplete(d.insertSceneRow(a));
  runUntilComplete(d.insertSceneRow(b));
  EXPECT_FALSE(runUntilComplete(d.sceneById("s1"))->fadeInMs.has_value());
  EXPECT_EQ(runUntilComplete(d.sceneById("s2"))->fadeInMs, std::optional<std::int64_t>(0));
}

TEST_F(DmxDaoTest, TheLibraryListsRecordsAndLooksThemUp) {
  DmxLibrary library(*db_);
  EXPECT_FALSE(dmxSceneById(library, "s1"));  // not loaded yet
  DmxDao d = dao();
  DmxScenesCompanion s = daoScene("s1", "Warm");
  // Offsets are text keys in the JSON and integers in the record, so "0" is read back below with
  // at(0).
  s.valuesJson = std::string(R"({"f1":{"0":200}})");
  runUntilComplete(d.insertSceneRow(s));
  runUntilComplete(d.insertSceneRow(daoScene("s2", "Cold")));
  runUntilComplete(d.insertFixtureRow(daoFixture("f1", "Wash")));
  settle();

  ASSERT_TRUE(library.scenes().state());
  ASSERT_EQ(library.scenes().state()->size(), 2u);
  // "Cold" was inserted second but comes first by name.
  EXPECT_EQ(library.scenes().state()->front().name, "Cold");
  EXPECT_EQ(dmxSceneById(library, "s1")->values.at("f1").at(0), 200);
  ASSERT_TRUE(library.fixtures().state());
  EXPECT_EQ(library.fixtures().state()->size(), 1u);

  runUntilComplete(d.deleteScene("s1"));
  settle();
  EXPECT_FALSE(dmxSceneById(library, "s1"));
  EXPECT_TRUE(dmxSceneById(library, "s2"));
  // "s2" is the id of a scene, and the chase lookup must not find it.
  EXPECT_FALSE(dmxChaseById(library, "s2"));

  // The process's lists, as cue dispatch and the screens reach them.
  core::Container::global().override<database::LibraryDatabase>(db_);
  // The lists are made at their first use and delivered by their first runs.
  const auto loaded = [] { return dmxFixturesProvider().state() && dmxScenesProvider().state() && dmxChasesProvider().state(); };
  // The && chain reaches a later provider only once the earlier ones have loaded, so the lists may
  // need several rounds. The limit of 20 turns a list that never arrives into a failed assertion
  // instead of a hang.
  for (int i = 0; i < 20 && !loaded(); ++i) settle();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(dmxScenesProvider().state()->size(), 1u);
  EXPECT_EQ(dmxSceneById("s2")->name, "Cold");
  EXPECT_FALSE(dmxSceneById("s1"));
  // A loaded, empty list, as opposed to one that has no state yet.
  EXPECT_TRUE(dmxChasesProvider().state()->empty());
}

}  // namespace
}  // namespace qzv::lighting
