// Tests of the local purges and id sets.
#include "cloud/pull/local_purges.h"

#include <gtest/gtest.h>

#include "cloud/engine/synced_table.h"
#include "database/test_library.h"
#include "library/library_sync.h"

namespace qzv::cloud {
namespace {

using database::Connection;
using database::SqlValue;

// The song alone (the storage's cascade is its own subsystem's, tested there).
class DeleteSongRow final : public LocalSongPurge {
 public:
  bool hardDeleteSongCascade(Connection& db, const std::string& id) override {
    return db.execute("DELETE FROM songs WHERE id = ?", {SqlValue(id)}) > 0;
  }
};

class LocalPurges : public database::TempLibraryTest {
 protected:
  void sql(const std::string& text) {
    core::runUntilComplete(db_->run([&](Connection& c) { c.exec(text); }));
  }
  std::int64_t count(const std::string& text) {
    return core::runUntilComplete(db_->run([&](Connection& c) { return c.queryValue(text)->integer(); }));
  }
  PurgeResult purge(std::vector<PurgeMarker> markers) {
    return core::runUntilComplete(purgeRowsByMarkers(*db_, tables, songs, std::move(markers), "u1"));
  }
  DeleteSongRow songs;
  // The songs' bridge purges through the song storage's cascade; a table without purge rules
  // (set lists here: their bridge is not registered) keeps its rows.
  SyncedTables tables{{std::make_shared<library::SongsSync>([](std::string) -> core::Task<void> { co_return; })}};
};

TEST_F(LocalPurges, ManyIdsAreLookedUpInChunksAndSongsAreReported) {
  std::vector<PurgeMarker> markers;
  core::runUntilComplete(db_->run([&](Connection& c) {
    for (int i = 0; i < 1200; ++i) {
      c.execute("INSERT INTO songs (id, title) VALUES (?, 'x')", {SqlValue("s" + std::to_string(i))});
      markers.push_back({"s" + std::to_string(i), i, "songs"});
    }
  }));
  const auto found = core::runUntilComplete(db_->run([](Connection& c) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1300; ++i) ids.push_back("s" + std::to_string(i));
    return selectExistingIds(c, "songs", ids);
  }));
  EXPECT_EQ(found.size(), 1200u);
  sql("INSERT INTO setlists (id, title) VALUES ('l1', 'L')");
  markers.push_back({"l1", 9999, "setlists"});
  const auto result = purge(markers);
  EXPECT_EQ(result.purgedCount, 1200);
  EXPECT_EQ(result.purgedWithAttachments.front(), "s0");
  EXPECT_EQ(result.touchedTables, (std::set<std::string>{"songs", "song_tags", "setlist_songs", "song_sticky_notes"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM setlists"), 1);
}

TEST_F(LocalPurges, OrphanJunctionRowsGoWithAllTheirEntries) {
  sql("INSERT INTO setlists (id, title) VALUES ('l1', 'L');"
      "INSERT INTO band_songs (id, band_id, song_id, payload) VALUES ('bs', 'b1', 'copy', '{}');"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'l1', 'copy', 0), "
      "('e2', 'l1', 'nothing', 1);"
      "INSERT INTO tags (id, name, deleted_at) VALUES ('t1', 'Old', 5);"
      "INSERT INTO songs (id, title) VALUES ('s1', 'S');"
      "INSERT INTO song_tags (id, song_id, tag_id) VALUES ('st1', 's1', 't1');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id, synced_at) VALUES "
      "('setlist_songs', 'e2', 'insert', '{}', 'm', 9);");
  EXPECT_EQ(core::runUntilComplete(dropOrphanJunctionRows(*db_, "setlist_songs", {"e1", "e2"})),
            (std::set<std::string>{"e2"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_change_logs"), 0);
  sql("UPDATE band_songs SET deleted_at = 7");
  EXPECT_EQ(core::runUntilComplete(dropOrphanJunctionRows(*db_, "setlist_songs", {"e1"})), (std::set<std::string>{"e1"}));
  // A soft-deleted tag is still a parent.
  EXPECT_TRUE(core::runUntilComplete(dropOrphanJunctionRows(*db_, "song_tags", {"st1"})).empty());
  EXPECT_TRUE(core::runUntilComplete(dropOrphanJunctionRows(*db_, "songs", {"s1"})).empty());
}

TEST_F(LocalPurges, IdSetsAndWithheldLedgers) {
  sql("INSERT INTO songs (id, title, sync_status) VALUES ('a', 'A', 'synced'), ('b', 'B', 'synced'), "
      "('c', 'C', 'pending');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
      "('songs', 'b', 'update', '{}', 'm'), ('songs', '__bulk__', 'update', '{}', 'n');"
      "INSERT INTO app_meta (key, value) VALUES ('sync_withheld:user:u1:songs', '{\"a\":true,\"b\":\"true\",\"c\":false}');");
  const auto [synced, pending] = core::runUntilComplete(db_->run([](Connection& c) {
    return std::make_pair(localSyncedIds(c, "songs"), pendingOutboxRecordIds(c, "songs"));
  }));
  EXPECT_EQ(synced, (std::set<std::string>{"a"}));
  EXPECT_EQ(pending, (std::set<std::string>{"b"}));
  const auto ledger = core::runUntilComplete(db_->run([this](Connection& c) {
    pruneWithheldLedgers(c, tables, "u1", {{"c", 1, "songs"}, {"a", 2, "setlists"}});
    return loadWithheldLedger(c, "u1", "songs");
  }));
  EXPECT_EQ(ledger, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
}

TEST(CollectIdPages, StopsAtAShortEmptyOrRepeatedPage) {
  int reads = 0;
  const auto thousand = [&](std::optional<std::string> after, int limit) -> core::Task<std::vector<std::string>> {
    ++reads;
    std::vector<std::string> page;
    if (!after)
      for (int i = 0; i < limit; ++i) page.push_back(std::to_string(100000 + i));
    co_return page;
  };
  EXPECT_EQ(core::runUntilComplete(collectIdPages(thousand)).size(), 1000u);
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace qzv::cloud
