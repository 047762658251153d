// Tests of the set-list rows' owner test, of the entries a pushed reorder marks synced and of a
// band's restore sent again without archived_at.
#include <gtest/gtest.h>

#include "cloud/backend/backend_errors.h"
#include "cloud/pull/local_purges.h"
#include "setlists/bands_sync.h"
#include "setlists/setlists_sync.h"
#include "database/test_library.h"

namespace qzv::setlists {
namespace {

using database::Connection;

class SetlistsSyncTest : public database::TempLibraryTest {
 protected:
  void sql(const std::string& text) {
    core::runUntilComplete(db_->run([&](Connection& c) { c.exec(text); }));
  }
  std::int64_t count(const std::string& text) {
    return core::runUntilComplete(db_->run([&](Connection& c) { return c.queryValue(text)->integer(); }));
  }
  // The purge through the set lists' and bands' bridges (the songs' markers find no bridge here).
  cloud::PurgeResult purge(std::vector<cloud::PurgeMarker> markers) {
    struct NoSongs final : cloud::LocalSongPurge {
      bool hardDeleteSongCascade(Connection&, const std::string&) override { return false; }
    } songs;
    const cloud::SyncedTables tables{{std::make_shared<BandsSync>(), std::make_shared<SetlistsSync>()}};
    return core::runUntilComplete(cloud::purgeRowsByMarkers(*db_, tables, songs, std::move(markers), "u1"));
  }
  std::optional<std::string> foreign(const std::string& table, core::Json row) {
    return core::runUntilComplete(
        db_->run([&](Connection& c) { return setlistForeignOwnerOn(c, table, row, "me"); }));
  }
};

TEST_F(SetlistsSyncTest, ASetlistRowIsAnothersUnlessItsSetlistOrBandIsMine) {
  sql("INSERT INTO bands (id, name, owner_id) VALUES ('b-mine', 'Mine', 'me'), ('b-other', 'Theirs', 'bob');"
      "INSERT INTO band_account_memberships (id, band_id, user_id, status, role) VALUES ('m', 'b-member', 'me', 'active', 'member');"
      "INSERT INTO bands (id, name, owner_id) VALUES ('b-member', 'Joined', 'carl');"
      "INSERT INTO setlists (id, title, owner_id) VALUES ('l-own', 'A', 'me'), ('l-bob', 'B', 'bob');"
      "INSERT INTO setlists (id, title, owner_id, band_id) VALUES ('l-band', 'C', 'bob', 'b-member'), "
      "('l-band-other', 'D', 'bob', 'b-other');");
  EXPECT_EQ(foreign("setlists", core::Json{{"id", "l-own"}, {"owner_id", "me"}}), std::nullopt);
  EXPECT_EQ(foreign("setlist_songs", core::Json{{"id", "e"}, {"setlist_id", "l-bob"}}), "bob");
  EXPECT_EQ(foreign("setlist_songs", core::Json{{"id", "e"}, {"setlist_id", "l-band"}, {"owner_id", "bob"}}), std::nullopt);
  EXPECT_EQ(foreign("setlist_sticky_notes", core::Json{{"id", "n"}, {"setlist_id", "l-band-other"}}), "bob");
  EXPECT_EQ(foreign("songs", core::Json{{"id", "s"}, {"owner_id", "bob"}}), std::nullopt);
  EXPECT_EQ(pickForeignOwner(false, std::nullopt, std::nullopt, "me"), std::nullopt);
  EXPECT_EQ(pickForeignOwner(false, "me", "bob", "me"), "bob");
}

TEST_F(SetlistsSyncTest, APushedReorderLeavesEntriesWithTheirOwnPushPending) {
  sql("INSERT INTO setlists (id, title) VALUES ('l1', 'L');"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status) VALUES ('a', 'l1', 's', 0, 'pending'), "
      "('b', 'l1', 's', 1, 'pending'), ('c', 'l1', 's', 2, 'pending');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
      "('setlist_songs', 'b', 'update', '{}', 'm');");
  const auto left = core::runUntilComplete(
      db_->run([](Connection& c) { return markReorderedEntriesSyncedOn(c, {"c", "a", "b"}, "l1"); }));
  EXPECT_EQ(left, (std::set<std::string>{"b"}));
  EXPECT_EQ(core::runUntilComplete(db_->run([](Connection& c) {
              return c.queryValue("SELECT group_concat(id || ':' || sync_status, ',') FROM (SELECT * FROM setlist_songs "
                                  "ORDER BY id)")
                  ->text();
            })),
            "a:synced,b:pending,c:synced");
}

// A band's purge marker takes its rows and keeps the account's live set lists of it as personal
// ones; a set list's takes its entries and print layout, and counts with or without a layout.
TEST_F(SetlistsSyncTest, APurgedBandTakesItsRowsAndDetachesTheUsersLiveSetlists) {
  sql("INSERT INTO bands (id, name) VALUES ('b1', 'B');"
      "INSERT INTO band_members (id, band_id, name) VALUES ('m1', 'b1', 'Ann');"
      "INSERT INTO setlists (id, title, band_id, owner_id) VALUES ('own', 'Mine', 'b1', 'u1');"
      "INSERT INTO setlists (id, title, band_id, owner_id, deleted_at) VALUES ('gone', 'Old', 'b1', 'u1', 5);"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'gone', 's1', 0);"
      "INSERT INTO setlist_print_layouts (id, settings_json) VALUES ('gone', '{}');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
      "('setlist_songs', 'gone', 'reorder', '{}', 'r'), ('band_members', 'm1', 'update', '{}', 'x');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id, synced_at) VALUES "
      "('bands', 'b1', 'update', '{}', 's', 9);"
      "INSERT INTO sync_dead_letter (mutation_id, table_name, record_id, operation, payload, reason) VALUES "
      "('d', 'bands', 'b1', 'update', '{}', 'x');");
  const auto result = purge({{"b1", 1, "bands"}, {"nowhere", 2, "bands"}, {"x", 3, "songs"}});
  EXPECT_EQ(result.purgedCount, 1);
  EXPECT_TRUE(result.touchedTables.count("setlist_print_layouts"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM bands"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM band_members"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM setlists WHERE id = 'own' AND band_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM setlists WHERE id = 'gone'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM setlist_songs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM setlist_print_layouts"), 0);
  // Unsynced entries (the reorder too) and dead letters go; a synced entry stays for the push.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_change_logs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_dead_letter"), 0);
  // A set list without a print layout is purged all the same.
  EXPECT_EQ(purge({{"own", 4, "setlists"}}).purgedCount, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM setlists"), 0);
}

TEST(BandsSync, ARestoreGoesAgainWithoutArchivedAtOnlyForThatRefusal) {
  const auto error = [](std::string code, std::string message) {
    return std::make_exception_ptr(cloud::PostgrestException(std::move(message), std::move(code), std::nullopt, std::nullopt, 400));
  };
  const auto noColumn = error("42703", "column \"archived_at\" of relation \"bands\" does not exist");
  const core::Json restore{{"deleted_at", nullptr}, {"archived_at", nullptr}};
  struct Case {
    const char* what;
    std::string table;
    core::Json fields;
    std::exception_ptr error;
    std::optional<core::Json> resent;
  };
  const Case cases[] = {
      {"a restore", "bands", restore, noColumn, core::Json{{"deleted_at", nullptr}}},
      {"only archived_at: nothing left", "bands", core::Json{{"archived_at", nullptr}}, noColumn, core::Json::object()},
      {"an archive is not a restore", "bands", core::Json{{"archived_at", "2026-01-01T00:00:00Z"}}, noColumn, std::nullopt},
      {"another table", "setlists", restore, noColumn, std::nullopt},
      {"another column missing", "bands", restore, error("42703", "column \"color\" does not exist"), std::nullopt},
      {"another code", "bands", restore, error("23505", "archived_at"), std::nullopt},
      {"not a backend error", "bands", restore, std::make_exception_ptr(std::runtime_error("42703 archived_at")),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(retryWithoutArchivedAt(c.table, c.fields, c.error), c.resent) << c.what;
}

}  // namespace
}  // namespace qzv::setlists
