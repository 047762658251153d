// Tests of how the push gathers pending entries into batches and cuts a batch into requests.
#include "cloud/push/push_batches.h"

#include <gtest/gtest.h>

#include "cloud/engine/synced_table.h"
#include "database/rows.h"

namespace qzv::cloud::push {
namespace {

// Without `fields` the entry names no changed columns; with it, `fields` is the text of a JSON
// list of column names.
database::SyncChangeLog entry(std::string table, std::string id, std::string operation = "insert",
                              std::optional<std::string> fields = std::nullopt) {
  database::SyncChangeLog e;
  e.targetTable = std::move(table);
  e.recordId = std::move(id);
  e.operation = std::move(operation);
  e.changedFields = std::move(fields);
  return e;
}

// The rules the batches read: a merged text, a table that sends its changes its own way and one
// whose inserts do.
SyncedTables testTables() {
  // No rules are added for band_songs, which the first test also queues; its entry must come out
  // with length 0.
  SyncedTables tables;
  tables.add(std::make_shared<PlainSyncedTables>(
      "test", std::vector<SyncedTableRules>{{.name = "songs", .mergedTextColumn = "chordpro_text"},
                                            {.name = "tags"},
                                            {.name = "genres"},
                                            {.name = "chord_fingerings", .batchesInserts = false, .batchesFieldWrites = false},
                                            {.name = "bands", .batchesFieldWrites = false}}));
  return tables;
}

TEST(PushBatches, ARunOfOneTableAndKindEndsAtAnotherTableAnotherKindOrARepeatedRow) {
  const SyncedTables tables = testTables();
  const std::vector<database::SyncChangeLog> entries{
      entry("songs", "s1"),         entry("songs", "s2"),          entry("songs", "s1"),  // s1 again: a new batch
      entry("songs", "s3"),         entry("tags", "t1"),           entry("tags", "t2", "update"),
      entry("tags", "t3", "delete"), entry("tags", "t4", "insert", R"(["name"])"),
      entry("tags", "__bulk__"),    entry("band_songs", "b1"),     entry("chord_fingerings", "f1"),
      entry("songs", "s4", "update", R"(["title"])"), entry("songs", "s5", "update", R"(["title","chordpro_text"])"),
      entry("songs", "s6", "hard_delete"), entry("bands", "b2", "update"), entry("genres", "g1"),
      entry("genres", "g2")};
  // One length for each entry, counted from that entry on. From index 0, s1 and s2 join and the
  // second s1 ends the run: 2. From index 1, s2, s1 and s3 all differ: 3. Index 5 gives 2 because
  // an update and a delete are both field writes. Index 7 gives 0 because it is an insert that
  // names fields. Index 11 gives 1 because s5, right after it, changes the merged text.
  const std::vector<std::size_t> expected{2, 3, 2, 1, 1, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
  for (std::size_t at = 0; at < entries.size(); ++at) EXPECT_EQ(batchLengthAt(entries, at, {}, tables), expected[at]) << at;
  EXPECT_EQ(batchKindOf(entries[5], {}, tables), BatchKind::fieldWrites);
  EXPECT_EQ(batchKindOf(entries[0], {}, tables), BatchKind::inserts);
  // The same entry gave 2 above; holding its table back takes it out of batching.
  EXPECT_EQ(batchLengthAt(entries, 15, {"genres"}, tables), 0u);
  EXPECT_EQ(batchLengthAt(entries, entries.size(), {}, tables), 0u);
  auto repair = entry("tags", "t9", "update", R"(["color"])");
  repair.origin = "system";
  EXPECT_EQ(batchKindOf(repair, {}, tables), std::nullopt);

  // Three entries past the limit, so the run must be cut there and the rest must form a run of its
  // own.
  std::vector<database::SyncChangeLog> many;
  for (std::size_t i = 0; i < kBatchRunLimit + 3; ++i) many.push_back(entry("songs", "s" + std::to_string(i)));
  EXPECT_EQ(batchLengthAt(many, 0, {}, tables), kBatchRunLimit);
  EXPECT_EQ(batchLengthAt(many, kBatchRunLimit, {}, tables), 3u);
}

TEST(PushBatches, RequestsAreCutByRowsAndBytesAndAnOversizedRowGoesAlone) {
  struct Case {
    std::vector<std::size_t> rows;
    std::size_t rowLimit, byteLimit;
    std::vector<std::size_t> sizes;
  };
  // In the fourth case 40 + 70 passes 100, so 40 goes alone; 70 + 30 is exactly 100 and still
  // fits; 100 fills a request, which leaves 1 for the last.
  const std::vector<Case> cases{
      {{}, 10, 100, {}},
      {{10, 10, 10}, 10, 100, {3}},
      {{10, 10, 10, 10, 10}, 2, 1'000, {2, 2, 1}},
      {{40, 70, 30, 100, 1}, 10, 100, {1, 2, 1, 1}},
      {{60, 40, 50, 50}, 10, 100, {2, 2}},
      {{250, 10, 10}, 10, 100, {1, 2}},  // larger than a request: alone
  };
  for (const auto& c : cases) EXPECT_EQ(requestSizes(c.rows, c.rowLimit, c.byteLimit), c.sizes);
}

}  // namespace
}  // namespace qzv::cloud::push
