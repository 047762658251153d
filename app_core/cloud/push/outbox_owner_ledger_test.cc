// Tests of the owners ledger, the outbox and local-row conditions and the synced-table rules.
#include "cloud/push/outbox_owner_ledger.h"

#include <gtest/gtest.h>

#include "cloud/engine/outbox_queries.h"
#include "cloud/engine/sync_tables.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

using database::Connection;
using Ledger = OutboxOwnerLedger;

// The parentheses of this call keep the commas of a brace list inside one macro argument, so a
// ledger literal can stand directly in EXPECT_EQ.
Ledger L(std::vector<OwnerSegment> s) { return Ledger(std::move(s)); }

TEST(OutboxOwnerLedger, AppendSegmentCases) {
  struct Case {
    const char* name;
    std::optional<Ledger> before;
    std::string account;
    std::optional<std::int64_t> lowest;
    std::int64_t next;
    Ledger after;
  };
  // In the fifth case the next id is 51, where B's segment starts, so B wrote nothing: its segment
  // goes and the two A segments join into one from 0. In the last case the lowest pending id 55
  // lies in B's segment, so A's ids 0 to 50 hold nothing pending and are dropped before C starts
  // at 70.
  const std::vector<Case> cases{
      {"first account owns everything", std::nullopt, "A", 1, 51, L({{"A", 0}})},
      {"switch with rows pending", L({{"A", 0}}), "B", 1, 51, L({{"A", 0}, {"B", 51}})},
      {"same account unchanged", L({{"A", 0}, {"B", 51}}), "B", 1, 99, L({{"A", 0}, {"B", 51}})},
      {"nothing pending keeps the last", L({{"A", 0}, {"B", 51}}), "C", std::nullopt, 81, L({{"C", 81}})},
      {"empty segment dropped, neighbours merge", L({{"A", 0}, {"B", 51}}), "A", 10, 51, L({{"A", 0}})},
      {"back to A after B wrote", L({{"A", 0}, {"B", 51}}), "A", 10, 61, L({{"A", 0}, {"B", 51}, {"A", 61}})},
      {"segments below the lowest pending go", L({{"A", 0}, {"B", 51}}), "C", 55, 70, L({{"B", 51}, {"C", 70}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ledger::appendSegment(c.before, c.account, c.lowest, c.next), c.after) << c.name;
  }
}

TEST(OutboxOwnerLedger, OwnersRangesAndStoredForm) {
  const Ledger ledger = L({{"A", 0}, {"B", 51}, {"A", 61}});
  EXPECT_EQ(ledger.ownerOf(30), "A");
  EXPECT_EQ(ledger.ownerOf(51), "B");
  EXPECT_EQ(ledger.ownerOf(70), "A");
  // An id below the first segment has no owner. This is what lets a ledger that starts above old
  // rows leave them to nobody.
  EXPECT_EQ(L({{"C", 81}}).ownerOf(10), std::nullopt);
  // The current account A owns two separate stretches. B's start at 51 ends the first one
  // exclusively, and the last one has no upper end, so rows still to be written fall into it.
  EXPECT_EQ(ledger.currentRanges(), (std::vector<OutboxIdRange>{{0, 51}, {61, std::nullopt}}));
  EXPECT_EQ(ledger.rangesOf("B"), (std::vector<OutboxIdRange>{{51, 61}}));
  EXPECT_TRUE(ledger.rangesOf("Z").empty());
  // The whole text is compared, so the key order and the missing white space are part of the
  // stored form.
  EXPECT_EQ(L({{"A", 0}, {"B", 418}}).toJsonText(), R"([{"from":0,"account":"A"},{"from":418,"account":"B"}])");
  EXPECT_EQ(Ledger::parse(ledger.toJsonText()), ledger);
  EXPECT_EQ(ledger.toString(), "OutboxOwnerLedger([OwnerSegment(A, 0), OwnerSegment(B, 51), OwnerSegment(A, 61)])");
}

TEST(OutboxOwnerLedger, ReadingRulesAreAllOrNothing) {
  // Among these are a start that decreases, a fractional start, a start given as text, an empty or
  // absent account and an element that is no object. One such segment refuses the whole text.
  for (const char* broken : {"", "[]", "{}", "not json", R"([{"from":5,"account":"A"},{"from":4,"account":"B"}])",
                             R"([{"from":1.5,"account":"A"}])", R"([{"from":0,"account":""}])",
                             R"([{"from":0}])", R"([{"from":"0","account":"A"}])", R"([1])"}) {
    EXPECT_FALSE(Ledger::parse(broken)) << broken;
  }
  // Unknown keys are ignored and equal starts are accepted, since a start may repeat but not
  // decrease. A's segment is then empty.
  EXPECT_EQ(Ledger::parse(R"([{"from":0,"account":"A","x":1},{"from":0,"account":"B"}])"),
            L({{"A", 0}, {"B", 0}}));
}

class LedgerStoreTest : public database::TempLibraryTest {
 protected:
  // Appends outbox rows; `synced` marks them pushed.
  void append(int count, const std::string& table = "songs", bool synced = false, const std::string& origin = "user",
              const std::string& recordPrefix = "s") {
    core::runUntilComplete(db_->run([&](Connection& c) {
      for (int i = 0; i < count; ++i) {
        // Record ids restart at 0 on each call, so two calls with the same table and prefix write
        // entries for the same records. That matters wherever distinct records are counted.
        database::OutboxEntry entry{table, recordPrefix + std::to_string(i), "update", "{}", std::nullopt, origin};
        database::ChangeLogDao::recordChangeOn(c, entry);
      }
      // This marks every row still pending, also those of earlier calls, not just the rows
      // appended here.
      if (synced) c.execute("UPDATE sync_change_logs SET synced_at = changed_at WHERE synced_at IS NULL");
    }));
  }
  void appendRaw(const std::string& table, const std::string& recordId, const std::string& payload) {
    core::runUntilComplete(db_->run([&](Connection& c) {
      database::ChangeLogDao::recordChangeOn(c, {table, recordId, "update", payload, std::nullopt, "user"});
    }));
  }
  Ledger record(const std::string& account) { return core::runUntilComplete(recordOutboxAccount(*db_, account)); }
  std::int64_t count() {
    return core::runUntilComplete(db_->run([](Connection& c) { return countCurrentAccountPendingRecords(c); }));
  }
  // The text is stored unchecked, which lets a test plant a ledger that the reading rules refuse.
  void storeLedger(const std::string& text) {
    core::runUntilComplete(database::writeAppMeta(*db_, std::string(kOutboxOwnersKey), text));
  }
};

TEST_F(LedgerStoreTest, RecordsAccountsOverTheOutbox) {
  append(50);
  // The 50 rows were written before any ledger existed. A missing ledger starts at 0, so the first
  // account takes them over.
  EXPECT_EQ(record("A"), L({{"A", 0}}));
  EXPECT_EQ(record("B"), L({{"A", 0}, {"B", 51}}));
  EXPECT_EQ(core::runUntilComplete(loadOutboxOwnerLedger(*db_)), L({{"A", 0}, {"B", 51}}));
  // Rows 51..60 pushed and deleted: the autoincrement counter keeps the next segment above them.
  append(10);
  core::runUntilComplete(db_->run([](Connection& c) { c.execute("DELETE FROM sync_change_logs WHERE id > 50"); }));
  // Only ids 1 to 50 are left in the table, so the highest remaining id plus one would be 51, the
  // start of B's own segment. The expected 61 shows that deleted ids are not handed out again.
  EXPECT_EQ(record("C"), L({{"A", 0}, {"B", 51}, {"C", 61}}));
}

TEST_F(LedgerStoreTest, ABrokenLedgerGivesThePendingRowsToNobody) {
  append(50);
  storeLedger(R"([{"from":1.5,"account":"A"}])");
  // The new account's rows start above everything written so far: the 50 rows are not B's.
  EXPECT_EQ(record("B"), L({{"B", 51}}));
  EXPECT_EQ(count(), 0);
  // These rows get ids 51 and 52, inside B's segment, so both count while the first 50 stay out.
  append(2, "songs", false, "user", "t");
  EXPECT_EQ(count(), 2);
}

TEST_F(LedgerStoreTest, DeletesPendingInOwnerRanges) {
  append(80);
  core::runUntilComplete(db_->run([](Connection& c) { c.execute("UPDATE sync_change_logs SET synced_at = changed_at WHERE id = 20"); }));
  // An empty list of ranges matches nothing, unlike an absent list, which matches every pending
  // row. Mixing the two up would delete everything.
  EXPECT_EQ(core::runUntilComplete(deletePendingInOwnerRanges(*db_, std::vector<OutboxIdRange>{})), 0);
  // The first range covers ids 1 to 50 without the synced 20, which makes 49, and the open one
  // covers 61 to 80, which makes 20: 69 in all.
  EXPECT_EQ(core::runUntilComplete(
                deletePendingInOwnerRanges(*db_, std::vector<OutboxIdRange>{{0, 51}, {61, std::nullopt}})),
            50 - 1 + 20);
  const auto left = outbox();
  ASSERT_EQ(left.size(), 11u);  // 51..60 pending and 20 synced
  EXPECT_EQ(left.front().id, 20);
  EXPECT_EQ(core::runUntilComplete(deletePendingInOwnerRanges(*db_, std::nullopt)), 10);
}

TEST_F(LedgerStoreTest, CountsDistinctRecordsOfTheCurrentAccount) {
  appendRaw("songs", "a", "{}");
  appendRaw("songs", "a", "{}");
  EXPECT_EQ(count(), 1);
  appendRaw("songs", "__bulk__", R"({"ids":["a","b"]})");
  // Record a is already counted from its own entries, so the bulk entry adds only b.
  EXPECT_EQ(count(), 2);
  appendRaw("songs", "__bulk__", "not json");
  // A bulk entry whose payload cannot be read still adds one, so the change does not vanish from
  // the count.
  EXPECT_EQ(count(), 3);
  // The same id in another table's bulk entry is another record, counted once with that table's own entry.
  appendRaw("tags", "__bulk__", R"({"ids":["a"]})");
  appendRaw("tags", "a", "{}");
  EXPECT_EQ(count(), 4);
  // This would be a fifth record, but entries of origin "system" are not user changes.
  append(1, "tags", false, "system");
  EXPECT_EQ(count(), 4);
  // Another account's segment: its rows do not count.
  record("A");
  record("B");
  EXPECT_EQ(count(), 0);
  appendRaw("songs", "c", "{}");
  EXPECT_EQ(count(), 1);
}

TEST(OutboxConditions, ExactTexts) {
  EXPECT_EQ(localScopeCondition("chords"), "deleted_at IS NULL AND (owner_id = ? OR owner_id IS NULL)");
  EXPECT_EQ(localScopeCondition("band_keys"), "owner_id = ?");
  EXPECT_EQ(localScopeCondition("setlists"), "(owner_id = ? OR owner_id IS NULL)");
  EXPECT_EQ(localScopeCondition("display_layouts"), "id <> '__default__' AND (owner_id = ? OR owner_id IS NULL)");
  EXPECT_EQ(localScopeCondition("chord_fingerings"), "is_user_created = 1 AND (owner_id = ? OR owner_id IS NULL)");
  // With an alternative parent, a row lacks its parent only when both lookups fail. The outer
  // parentheses keep the pair together when it is joined to other conditions.
  EXPECT_EQ(missingParentCondition("setlist_songs", "song_id", "songs", AlternativeParent{"band_songs", "song_id"}),
            "(NOT EXISTS (SELECT 1 FROM songs WHERE songs.id = setlist_songs.song_id) AND NOT EXISTS (SELECT 1 FROM "
            "band_songs WHERE band_songs.song_id = setlist_songs.song_id AND band_songs.deleted_at IS NULL))");
  EXPECT_EQ(missingParentCondition("song_tags", "tag_id", "tags"),
            "NOT EXISTS (SELECT 1 FROM tags WHERE tags.id = song_tags.tag_id)");
  // This form has one placeholder for the owner and keeps deleted songs. The next one has no
  // placeholder and leaves deleted songs out, so the two need different arguments bound.
  EXPECT_EQ(sheetSongsQuery(true, true),
            "SELECT id, deleted_at, attachment_json FROM songs WHERE song_content_kind = 'sheet' AND owner_id = ? AND "
            "attachment_json IS NOT NULL");
  EXPECT_EQ(sheetSongsQuery(false),
            "SELECT id, deleted_at, attachment_json FROM songs WHERE song_content_kind = 'sheet' AND deleted_at IS "
            "NULL AND attachment_json IS NOT NULL");
  EXPECT_FALSE(isNotBulkRecord("__bulk__"));
  EXPECT_TRUE(isNotBulkRecord("s1"));
}

TEST_F(LedgerStoreTest, PendingEntryMatchFindsOnlyTheWholeRowEntry) {
  core::runUntilComplete(db_->run([](Connection& c) {
    // Both entries are pending for the same record. Only the second has no list of changed fields,
    // which is what marks a whole-row entry.
    database::ChangeLogDao::recordChangeOn(c, {"songs", "a", "update", R"({"title":"x"})", database::FieldNames{"title"}, "user"});
    database::ChangeLogDao::recordChangeOn(c, {"songs", "a", "update", "{}", std::nullopt, "user"});
  }));
  const auto found = core::runUntilComplete(db_->run([](Connection& c) {
    return database::select<database::SyncChangeLog>(c, pendingEntryMatch("songs", "a"), {}, 1);
  }));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].changedFields);
  EXPECT_EQ(core::runUntilComplete(db_->run([](Connection& c) { return readPendingOutbox(c); })).size(), 2u);
}

TEST(SyncTables, OrderAndMappers) {
  ASSERT_EQ(syncedTables().size(), 25u);
  EXPECT_EQ(syncTableOrderIndex("user_settings"), 24);
  // A table outside the list gets the list's size as its index and so sorts last. batchKindOf in
  // push_batches.cc compares against the same 25 written out, so a change in the number of synced
  // tables has to reach that bound too.
  EXPECT_EQ(syncTableOrderIndex("app_meta"), 25);
  database::SyncChangeLog songs, genres, unknown;
  songs.targetTable = "songs";
  genres.targetTable = "genres";
  unknown.targetTable = "nope";
  std::vector<database::SyncChangeLog> batch{songs, unknown, genres};
  std::sort(batch.begin(), batch.end(), compareOutboxBySyncOrder);
  EXPECT_EQ(batch[0].targetTable, "genres");
  EXPECT_EQ(batch[1].targetTable, "songs");
  EXPECT_EQ(batch[2].targetTable, "nope");
  EXPECT_FALSE(isUserTableForPush({}, "band_keys"));
  EXPECT_FALSE(isUserTableForPush({"songs"}, "songs"));
  EXPECT_TRUE(isUserTableForPush({}, "songs"));

  using settings::SyncDirection;
  using settings::SyncInterval;
  EXPECT_EQ(syncDirectionFromWire(std::nullopt), SyncDirection::bidirectional);
  EXPECT_EQ(syncDirectionFromWire(""), SyncDirection::bidirectional);
  // Matching is case-sensitive, and a missing, empty or unknown value falls back to both
  // directions.
  EXPECT_EQ(syncDirectionFromWire("SEND_ONLY"), SyncDirection::bidirectional);
  EXPECT_EQ(syncDirectionFromWire("send_only"), SyncDirection::sendOnly);
  // A number of minutes that is no known interval turns the timer off, while -1 is a value of its
  // own.
  EXPECT_EQ(syncIntervalFromMinutes(7), SyncInterval::off);
  EXPECT_EQ(syncIntervalFromMinutes(-1), SyncInterval::offNeverAsk);
  EXPECT_EQ(syncIntervalFromMinutes(1440), SyncInterval::day1);
  EXPECT_EQ(asIntOrNull(core::Json("12")), 12);
  // Text has to be a whole number, while a JSON number with a fraction is cut down, as 2.9 to 2
  // below.
  EXPECT_EQ(asIntOrNull(core::Json("1.5")), std::nullopt);
  EXPECT_EQ(asIntOrNull(core::Json(2.9)), 2);
  EXPECT_EQ(asIntOrNull(core::Json()), std::nullopt);
  const DeviceRecord device = deviceRecordFromJson(core::Json::parse(R"({"device_id":"d1","acknowledged_generation":3.7})"));
  EXPECT_EQ(device.platform, "unknown");
  EXPECT_EQ(device.appVersion, "");
  EXPECT_EQ(device.acknowledgedGeneration, 3);
  EXPECT_EQ(deviceRecordFromJson(core::Json::parse(R"({"device_id":"d1"})")).acknowledgedGeneration, 1);
  // Absent optional fields get defaults, but a device id of the wrong type is refused.
  EXPECT_THROW(deviceRecordFromJson(core::Json::parse(R"({"device_id":5})")), std::invalid_argument);
  EXPECT_EQ(jsonObjectOf(nlohmann::json::parse(R"({"device_id":"d2"})"))["device_id"], "d2");
  // Each text is valid JSON, so the exception comes from the object check and not from the parser.
  for (const char* notAnObject : {"[]", "null", "\"d1\"", "3"})
    EXPECT_THROW(jsonObjectOf(nlohmann::json::parse(notAnObject)), std::invalid_argument) << notAnObject;
  // Two of 25 steps done and half of the third give (2 + 50/100) / 25 = 0.1. With zero totals
  // there is no value, so nothing is divided by zero.
  EXPECT_DOUBLE_EQ(*passProgress(3, 25, 50, 100), 0.1);
  EXPECT_FALSE(passProgress(0, 0, 0, 0));
  EXPECT_EQ(receiveOnlyEffectKey("u"), "receive_only_effect:u");
  EXPECT_EQ(libraryGenerationKey("u"), "library_generation:u");
  using settings::SyncCountCategory;
  EXPECT_EQ(syncCountCategoryKey(SyncCountCategory::printLayouts), "print_layouts");
  EXPECT_EQ(syncCountCategoryLabel(SyncCountCategory::members), "Band members");
  // Both maps name only songs, yet the result holds all eight categories, with 0 of 0 for the
  // others, so a lookup with at() does not throw.
  const auto progress = categoryProgressOf({{SyncCountCategory::songs, 3}}, {{SyncCountCategory::songs, 9}});
  ASSERT_EQ(progress.size(), 8u);
  EXPECT_EQ(progress.at(SyncCountCategory::songs), (std::pair<int, int>{3, 9}));
  EXPECT_EQ(progress.at(SyncCountCategory::tags), (std::pair<int, int>{0, 0}));
}

}  // namespace
}  // namespace qzv::cloud
